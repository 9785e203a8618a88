// The Crank-Nicolson scheme shared by every one-factor model: the interface a model supplies
// (`FDCN`: its starting state, the coefficients of each step's rows, and any quantity it
// carries on its grid), and `step_back`, which moves every track of a state back to an earlier
// time. A step never moves forward, and one under 1e-10 years is skipped without touching the
// state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/value_vector.hpp"
#include "ledger/ledger.hpp"
#include "model/model_error.hpp"
#include "qfd/cn_rows.hpp"
#include "qfd/cn_stepper.hpp"
#include "qfd/fd1f_params.hpp"
#include "qfd/grid_geometry.hpp"
#include "qfd/state.hpp"

namespace velkor {

class TimeTable;

class FDCN {
public:
    virtual ~FDCN() = default;

    // The grid settings every one-factor model is built on.
    [[nodiscard]] virtual const FD1FParams& grid_params() const = 0;

    // The pricing flow's operations, the same for every model: the grid walk
    // (`calculate_fd`) and the value at the grid centre (`price_fd`).
    [[nodiscard]] std::expected<Ledger, ModelError> calculate(const TimeTable& timetable) const;
    [[nodiscard]] std::expected<double, ModelError> price(const Ledger& ledger) const;
    [[nodiscard]] std::uint32_t flags() const { return grid_params().flags; }
    // The last calculate's geometry, when the settings ask for it.
    [[nodiscard]] const std::optional<GridGeometry>& geometry() const noexcept {
        return geometry_;
    }

    // The state at the time of the timetable's last event, with the model's grid.
    [[nodiscard]] virtual std::expected<FdState, ModelError> create_state_cn(
        const TimeTable& timetable) const = 0;

    // The coefficients of the rows of the step from state.ts back to the earlier time ts,
    // written into out, whose buffers are reused from step to step. A step whose coefficients
    // equal the previous step's reuses its factorisation.
    [[nodiscard]] virtual std::expected<void, ModelError> cn_coefficients(
        const FdState& state, std::int64_t ts, CnCoefficients& out) const = 0;

    // A named quantity the model carries on its grid, one value per point; none by default.
    [[nodiscard]] virtual std::expected<std::optional<ValueVector>, ModelError> get_model_val_cn(
        const FdState& state, std::string_view name) const;

    // What the model adds to the grid's values to get its state variable over the step from
    // `later` back to `earlier` (Hull-White's shift of the short rate); 0 by default.
    [[nodiscard]] virtual std::expected<double, ModelError> grid_shift(std::int64_t later,
                                                                       std::int64_t earlier) const;

protected:
    FDCN() = default;
    FDCN(const FDCN&) = default;
    FDCN(FDCN&&) = default;
    FDCN& operator=(const FDCN&) = default;
    FDCN& operator=(FDCN&&) = default;

private:
    // Written by calculate, which the pricing flow calls once on a model of its own.
    mutable std::optional<GridGeometry> geometry_;
};

// Moves every track vector of the state back to ts and sets state.ts to it. Steps shorter than
// 1e-10 years (about 3 ms, or towards a later time) are skipped; a model error leaves the state
// untouched.
[[nodiscard]] std::expected<void, ModelError> step_back(
    const FDCN& model, FdState& state, std::int64_t ts,
    StepScheme scheme = StepScheme::crank_nicolson);

// Whether step_back from `from` to `to` moves at all.
[[nodiscard]] bool steps_between(std::int64_t from, std::int64_t to);

}  // namespace velkor
