/*
 * Builds the Black-Scholes state and the coefficients of each step. create_state_cn shifts the
 * grid by the log of the asset's value at the pricing time. With a local volatility, it also
 * samples that volatility's variance onto the grid once. cn_coefficients uses the sampled variance
 * per point, or a single uniform A, B and D when the volatility is constant or uniform over the
 * rows the step spans. get_model_val_cn turns the grid back into spot values.
 */
#include "qfd/crank/black_scholes.hpp"

#include <cmath>

#include "model/pricing_model.hpp"
#include "qfd/fd1f_model.hpp"
#include "qfd/grid_time.hpp"

namespace velkor {

static_assert(PricingModel<BlackScholesCN>);

std::expected<FdState, ModelError> BlackScholesCN::create_state_cn(
    const TimeTable& timetable) const {
    auto state = state_at_last_event(params, timetable);
    if (!state) return state;
    auto spot = params.assets.asset_value(asset, 0.0);
    if (!spot) return std::unexpected(ModelError(std::move(spot.error())));
    const double log_spot = std::log(*spot);
    for (double& x : state->grid) x = x + log_spot;
    // This GridVariance is bound to this grid's size; cn_coefficients refuses any state whose grid
    // size differs from it.
    if (local_vol) grid_variance_ = std::make_shared<GridVariance>(*local_vol, state->grid.span());
    return state;
}

std::expected<void, ModelError> BlackScholesCN::cn_coefficients(const FdState& state,
                                                               std::int64_t ts,
                                                               CnCoefficients& out) const {
    const double tau_s = year_fraction(state.ts, params.pricing_ts);
    const double tau_t = year_fraction(ts, params.pricing_ts);
    const double delta = year_fraction(state.ts, ts);
    const double dx = state.dx;
    auto r = params.assets.discount_rate(tau_s, tau_t);
    if (!r) return std::unexpected(ModelError(std::move(r.error())));
    auto mu = params.assets.asset_rate(asset, tau_s, tau_t);
    if (!mu) return std::unexpected(ModelError(std::move(mu.error())));
    // D is half the step times the average discount rate: a step of 0.01 years at r = 0.05 gives d
    // = 0.00025.
    const double d = (delta * 0.5) * *r;
    const auto uniform = [&](double variance) {
        // A = variance delta / (4 dx^2) and B = (mu - variance / 2) delta / (4 dx), with the same
        // scales used in the per-point loop below.
        const double a = variance * (0.25 * delta) / (dx * dx);
        const double b = (*mu - 0.5 * variance) * (0.25 * delta) / dx;
        out.set_uniform(a, b, d);
    };
    if (!local_vol) {
        uniform(vol * vol);
        return {};
    }
    if (!grid_variance_ || grid_variance_->points() != state.grid.size())
        return std::unexpected(ModelError::Message{"the local volatility has no grid: the "
                                                   "state was not made by create_state_cn"});
    const auto rows = grid_variance_->rows(tau_t, tau_s);
    if (auto one = grid_variance_->uniform(rows, tau_t, tau_s)) {
        uniform(*one);
        return {};
    }
    // Steps within one row differ only by their length and the curves' rates.
    const bool one_row = rows.first == rows.last;
    const CnCoefficients::Source source{static_cast<double>(rows.first),
                                        static_cast<double>(rows.last),
                                        one_row ? 0.0 : tau_t,
                                        one_row ? 0.0 : tau_s,
                                        delta,
                                        dx,
                                        *mu,
                                        *r};
    // An equal source means out still holds this step's per-point A and B from the previous call,
    // so they are kept as they are.
    if (out.source == source) return {};
    // The step's variance per point, in a; from it A and B in place, each linear in the
    // variance.
    grid_variance_->fill(rows, tau_t, tau_s, out.a);
    const std::size_t points = out.a.size();
    if (out.b.size() != points) out.b = ValueVector::uninitialized(points);
    out.d = ValueVector{d};
    out.source = source;
    const double a_scale = (0.25 * delta) / (dx * dx);
    const double b_scale = (0.25 * delta) / dx;
    const double drift = *mu * b_scale;
    const double half_b_scale = 0.5 * b_scale;
    double* __restrict a = out.a.data();
    double* __restrict b = out.b.data();
    for (std::size_t i = 0; i < points; ++i) {
        // a[i] holds the variance on entry and A after the update; b[i] is computed from the same
        // variance.
        const double variance = a[i];
        a[i] = variance * a_scale;
        b[i] = drift - variance * half_b_scale;
    }
    return {};
}

std::expected<std::optional<ValueVector>, ModelError> BlackScholesCN::get_model_val_cn(
    const FdState& state, std::string_view name) const {
    if (name != asset) return std::nullopt;
    ValueVector spot = ValueVector::uninitialized(state.grid.size());
    // The grid holds the log-spot, so exp gives the spot at each point.
    for (std::size_t i = 0; i < spot.size(); ++i) spot[i] = std::exp(state.grid[i]);
    return spot;
}

}  // namespace velkor
