// The segment of a sorted grid that holds a point, found from the segment of the previous
// query: engines ask for rising times, which mostly stay in one segment.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/value_vector.hpp"

namespace velkor {

// The segment i with xs[i] <= x < xs[i+1], the last one for the right end; x lies within
// [xs[0], xs[n-1]] and n >= 2. `hint` is read and updated.
inline std::size_t segment_of(const ValueVector& xs, double x, std::size_t& hint) {
    const std::size_t n = xs.size();
    std::size_t i = hint;
    if (!(xs[i] <= x && (x < xs[i + 1] || i + 2 == n))) {
        const auto upper = std::upper_bound(xs.begin(), xs.end(), x);
        i = std::min(static_cast<std::size_t>(upper - xs.begin()), n - 1) - 1;
        hint = i;
    }
    return i;
}

}  // namespace velkor
