// Settings of the one-factor finite-difference grid, read from the dataset: the grid has
// n_grid = 2 * n_x + 1 points spanning the state variable from -max_x to +max_x.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asset/assets.hpp"

namespace velkor {

// Refinements of the backward walk, each off by default: the walk then takes the regular
// lattice of one step size from the last event, all in Crank-Nicolson steps.
struct FdWalkSettings {
    // Lattice steps after each kink that are taken as two fully implicit half steps
    // (Rannacher's damping of the oscillations a kink leaves).
    std::size_t damping_steps = 0;
    // When not 0: from the last event and from each kink on, steps of at most that time's
    // distance from the pricing time over kink_steps, so an option that ends early in a long
    // contract gets as many steps as it would alone.
    std::size_t kink_steps = 0;
    // Whether the walk's times and shifts are kept for the caller (see GridGeometry).
    bool geometry = false;

    // Either refinement restarts the lattice at each kink.
    [[nodiscard]] bool refined() const noexcept { return damping_steps > 0 || kink_steps > 0; }
};

struct FD1FParams {
    Assets assets;
    std::size_t n_x;
    double max_x;
    std::size_t n_grid;
    double timestep;          // years
    std::int64_t pricing_ts;  // milliseconds since the epoch, UTC
    std::uint32_t flags;
    FdWalkSettings walk = {};
};

}  // namespace velkor
