// Piecewise-linear interpolation over strictly rising x values, without extrapolation: a
// query outside [x_0, x_{n-1}] (both ends included) or NaN has no value. Holds n >= 2 points.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/value_vector.hpp"

namespace velkor {

class LinearInterpolator {
public:
    // Checks, in this order, the number of points, the strict rise of xs and the equal
    // lengths; a failure is the builder's message.
    [[nodiscard]] static std::expected<LinearInterpolator, std::string> build(ValueVector xs,
                                                                              ValueVector ys);

    // The value at x, or nothing when x is outside the data. O(log n).
    [[nodiscard]] std::optional<double> at(double x) const;

    // The slope of the one segment that holds both lo <= hi (its ends included), computed once
    // when the data is built, or nothing when they lie in different segments or outside.
    [[nodiscard]] std::optional<double> slope_over(double lo, double hi) const;

    [[nodiscard]] double last_x() const noexcept { return points_->xs[points_->xs.size() - 1]; }
    [[nodiscard]] double last_y() const noexcept { return points_->ys[points_->ys.size() - 1]; }
    // The slope of the last segment.
    [[nodiscard]] double last_slope() const noexcept {
        return points_->slopes[points_->slopes.size() - 1];
    }

private:
    struct Points {
        ValueVector xs;
        ValueVector ys;
        ValueVector slopes;  // n - 1 entries, one per segment
    };
    explicit LinearInterpolator(std::shared_ptr<const Points> points)
        : points_(std::move(points)) {}

    // The segment i with x_i <= x < x_{i+1}, the last one for the right end; x in the data.
    [[nodiscard]] std::size_t segment(double x) const;

    // Read-only once built, so copies of a curve share them.
    std::shared_ptr<const Points> points_;
    // The segment of the previous query: engines ask for rising times, which mostly stay in
    // one segment. Only a search hint; a curve belongs to one valuation on one thread.
    mutable std::size_t last_segment_ = 0;
};

}  // namespace velkor
