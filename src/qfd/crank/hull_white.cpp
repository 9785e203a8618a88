#include "qfd/crank/hull_white.hpp"

#include <cmath>

#include "model/pricing_model.hpp"
#include "qfd/fd1f_model.hpp"
#include "qfd/grid_time.hpp"

namespace velkor {

static_assert(PricingModel<HullWhiteCN>);

double hull_white_decay_over_meanrev(double meanrev, double tau) {
    const double x = meanrev * tau;
    // Below 1e-8 the next term of the series, x^2 / 6, is under half an ulp; it also keeps
    // a subnormal product meanrev * tau from costing precision.
    if (std::fabs(x) < 1e-8) return tau * (1.0 - 0.5 * x);
    return -std::expm1(-x) / meanrev;
}

std::expected<FdState, ModelError> HullWhiteCN::create_state_cn(
    const TimeTable& timetable) const {
    return state_at_last_event(params, timetable);
}

std::expected<double, ModelError> HullWhiteCN::grid_shift(std::int64_t later,
                                                         std::int64_t earlier) const {
    const double tau_s = year_fraction(later, params.pricing_ts);
    const double tau_t = year_fraction(earlier, params.pricing_ts);
    auto r = params.assets.discount_rate(tau_s, tau_t);
    if (!r) return std::unexpected(ModelError(std::move(r.error())));
    // The convexity shift sigma^2 / 2 ((1 - e^(-a tau)) / a)^2 at the earlier end of the step,
    // or at its middle.
    const double tau = midpoint_shift ? 0.5 * (tau_s + tau_t) : tau_t;
    const double g = hull_white_decay_over_meanrev(meanrev, tau);
    return ((0.5 * (vol * vol)) * g) * g + *r;
}

std::expected<void, ModelError> HullWhiteCN::cn_coefficients(const FdState& state,
                                                            std::int64_t ts,
                                                            CnCoefficients& out) const {
    const double delta = year_fraction(state.ts, ts);
    const double dx = state.dx;
    auto phi_step = grid_shift(state.ts, ts);
    if (!phi_step) return std::unexpected(std::move(phi_step.error()));
    const double phi = *phi_step;
    const double variance = vol * vol;
    const double drift_scale = meanrev * (0.25 * delta);
    const double half_step = delta * 0.5;
    const std::size_t points = state.grid.size();
    // Sized once: the stepper hands the same buffers back step after step.
    if (out.b.size() != points) out.b = ValueVector::uninitialized(points);
    if (out.d.size() != points) out.d = ValueVector::uninitialized(points);
    out.a = ValueVector{variance * (0.25 * delta) / (dx * dx)};
    for (std::size_t i = 0; i < points; ++i) {
        const double x = state.grid[i];
        out.b[i] = -(x * drift_scale) / dx;
        out.d[i] = (x + phi) * half_step;
    }
    return {};
}

}  // namespace velkor
