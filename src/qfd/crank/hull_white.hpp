// The Hull-White model on the finite-difference grid: the grid holds the deviation x of the
// base currency's short rate from a deterministic shift phi, recomputed for every step from
// the base curve; x reverts to zero at speed meanrev with constant volatility. A meanrev of 0
// is the Ho-Lee model. The shift's convexity term is taken at the earlier end of each step, a
// first-order error in time, or with midpoint_shift at the step's middle, which keeps the
// scheme of second order.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "model/model_error.hpp"
#include "qfd/crank.hpp"
#include "qfd/fd1f_params.hpp"

namespace velkor {

class HullWhiteCN final : public FDCN {
public:
    FD1FParams params;
    double meanrev;  // per year
    double vol;      // of the short rate
    bool midpoint_shift;

    HullWhiteCN(FD1FParams grid, double mean_reversion, double volatility,
                bool shift_at_midpoint = false)
        : params(std::move(grid)),
          meanrev(mean_reversion),
          vol(volatility),
          midpoint_shift(shift_at_midpoint) {}

    [[nodiscard]] const FD1FParams& grid_params() const override { return params; }
    // Grid point i holds the deviation max_x - i dx.
    [[nodiscard]] std::expected<FdState, ModelError> create_state_cn(
        const TimeTable& timetable) const override;
    // Drift and discount per point; phi follows the mean reversion continuously down to 0.
    [[nodiscard]] std::expected<void, ModelError> cn_coefficients(
        const FdState& state, std::int64_t ts, CnCoefficients& out) const override;
    // phi over the step: the base curve's average rate plus the convexity term.
    [[nodiscard]] std::expected<double, ModelError> grid_shift(
        std::int64_t later, std::int64_t earlier) const override;
};

// (1 - e^(-meanrev tau)) / meanrev, and tau itself at meanrev = 0 (its limit), to full
// precision for every meanrev near 0.
[[nodiscard]] double hull_white_decay_over_meanrev(double meanrev, double tau);

}  // namespace velkor
