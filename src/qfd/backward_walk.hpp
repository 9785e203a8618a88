// The times the finite-difference walk steps through, and how it steps. By default a regular
// lattice (the last event's time minus whole steps) with every event time and, last, the
// pricing time, all in Crank-Nicolson steps. The walk's refinements (FdWalkSettings) treat
// kinks: a kink is a track's last choice (its expiry: the first the walk meets), where the
// track's value bends sharply. Choices before it meet a continuation that already leans towards
// their payoff, and a daily exercise schedule damped every day would lose the scheme's order.
// From the last event and from each kink the lattice starts afresh, its step shrunk to that
// time's distance from the pricing time over kink_steps; after each kink its first
// damping_steps steps are each two fully implicit half steps. A walk that starts with smooth
// payments (a bond) is not damped: the implicit steps would cost it accuracy for nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "model/model_error.hpp"
#include "qfd/crank.hpp"
#include "qfd/grid_geometry.hpp"
#include "qfd/state.hpp"

namespace velkor {

class TimeTable;

// Whether each row is a kink: the last choice (">" or "<") of its track.
[[nodiscard]] std::vector<bool> kink_rows(const TimeTable& timetable);

class BackwardWalk {
public:
    // Starts at state.ts, the last event's time, with a lattice step of h ms (at least 1).
    BackwardWalk(const FDCN& model, FdState& state, const TimeTable& timetable, std::int64_t h);

    // Steps through the lattice times later than stop, then to stop.
    [[nodiscard]] std::expected<void, ModelError> walk_to(std::int64_t stop);

    // To be called once the row, at time ts, is settled: a kink restarts the lattice there.
    void settled(std::size_t row, std::int64_t ts);

    // The times stood at, with their shifts, when the settings ask for them.
    [[nodiscard]] std::expected<GridGeometry, ModelError> geometry() const;

private:
    // The lattice from ts on, from the last event or a kink.
    void restart(std::int64_t ts);
    // One interval of the walk, damped or not.
    [[nodiscard]] std::expected<void, ModelError> step_to(std::int64_t target);
    [[nodiscard]] std::expected<void, ModelError> step(std::int64_t target, StepScheme scheme);

    const FDCN& model_;
    FdState& state_;
    const FdWalkSettings& settings_;
    std::int64_t pricing_ts_;
    std::int64_t h_;        // the lattice step, ms
    std::int64_t regular_;  // the next lattice time
    std::size_t damping_left_ = 0;
    std::vector<bool> kinks_;          // by row; empty when nothing refines the walk
    std::vector<std::int64_t> times_;  // when the geometry is kept
};

}  // namespace velkor
