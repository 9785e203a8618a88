// The points of a curve where the caller keeps them: rows of (time, value) at any byte strides,
// read in place, as a NumPy array lays them out.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/value_vector.hpp"

namespace velkor {

struct CurvePoints {
    const char* base;
    std::size_t rows;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t column_stride;

    // Strides may be negative or unaligned; memcpy reads any of them.
    [[nodiscard]] double time(std::size_t i) const noexcept { return read(row(i)); }
    [[nodiscard]] double value(std::size_t i) const noexcept {
        return read(row(i) + column_stride);
    }

    // The times and the values, each copied into a contiguous vector.
    [[nodiscard]] std::pair<ValueVector, ValueVector> columns() const {
        auto times = ValueVector::uninitialized(rows);
        auto values = ValueVector::uninitialized(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            times[i] = time(i);
            values[i] = value(i);
        }
        return {std::move(times), std::move(values)};
    }

private:
    [[nodiscard]] const char* row(std::size_t i) const noexcept {
        return base + static_cast<std::ptrdiff_t>(i) * row_stride;
    }
    static double read(const char* at) noexcept {
        double x;
        std::memcpy(&x, at, sizeof x);
        return x;
    }
};

}  // namespace velkor
