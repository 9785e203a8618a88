// Where a grid valuation stood: the state variable at each grid point, every time the backward
// walk stopped at, and the shift the model added to the state variable there. Kept only when
// the caller asks for it, so that it reads the engine's geometry instead of rebuilding it.
#pragma once

#include <cstdint>

#include "core/value_vector.hpp"

namespace velkor {

struct GridGeometry {
    ValueVector grid;                  // as FdState::grid: from the highest value down
    FlatVector<std::int64_t> times;  // ms, in walk order: from the last event down
    // One per time: the shift of the step that arrived at it (for the first time, of the step
    // that left it). 0 where the grid holds the state variable itself.
    ValueVector shifts;
};

}  // namespace velkor
