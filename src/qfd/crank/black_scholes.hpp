// The Black-Scholes model on the finite-difference grid: the log-spot of one asset with
// constant volatility, or with a local volatility that depends on the time and the spot,
// centred on the log of today's spot. Drift and discounting over a step are the average rates
// of the asset's and the base currency's curves over that step.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/model_error.hpp"
#include "qfd/crank.hpp"
#include "qfd/fd1f_params.hpp"
#include "qfd/local_vol.hpp"

namespace velkor {

class BlackScholesCN final : public FDCN {
public:
    FD1FParams params;
    std::string asset;  // a name in params.assets
    double vol;         // per square-root year
    // When given, the volatility instead of vol.
    std::optional<LocalVolTable> local_vol;

    BlackScholesCN(FD1FParams grid, std::string asset_name, double volatility,
                   std::optional<LocalVolTable> local_volatility = std::nullopt)
        : params(std::move(grid)),
          asset(std::move(asset_name)),
          vol(volatility),
          local_vol(std::move(local_volatility)) {}

    [[nodiscard]] const FD1FParams& grid_params() const override { return params; }
    // Grid point i holds ln S0 + max_x - i dx, S0 the asset's value at the pricing time.
    [[nodiscard]] std::expected<FdState, ModelError> create_state_cn(
        const TimeTable& timetable) const override;
    // One value of A, B and D for the whole grid, or with a local volatility A and B per
    // point where the step's variance varies over the grid: within one segment of both curves
    // (and one row of the local volatility), steps of equal length have equal coefficients.
    [[nodiscard]] std::expected<void, ModelError> cn_coefficients(
        const FdState& state, std::int64_t ts, CnCoefficients& out) const override;
    // The spot exp(grid) for the modelled asset, none for any other name.
    [[nodiscard]] std::expected<std::optional<ValueVector>, ModelError> get_model_val_cn(
        const FdState& state, std::string_view name) const override;

private:
    // The local volatility's variance on the grid, made when the grid is (a pricing call
    // builds one grid per model).
    mutable std::shared_ptr<const GridVariance> grid_variance_;
};

}  // namespace velkor
