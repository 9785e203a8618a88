// A natural cubic spline through n >= 2 points with strictly rising x: twice continuously
// differentiable, its second derivative 0 at both ends. It reproduces straight lines
// exactly. No value outside [x_0, x_{n-1}] (both ends included) or at NaN.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "core/value_vector.hpp"

namespace velkor {

class CubicSpline {
public:
    // The points must rise strictly in x, n >= 2, with as many y as x (checked by the caller).
    [[nodiscard]] static CubicSpline build(ValueVector xs, ValueVector ys);

    // The value at x, or nothing outside the data. O(log n), O(1) for rising queries.
    [[nodiscard]] std::optional<double> at(double x) const;

    // The slope at the last point, from the left.
    [[nodiscard]] double end_slope() const noexcept;

    [[nodiscard]] double last_x() const noexcept { return points_->xs[points_->xs.size() - 1]; }
    [[nodiscard]] double last_y() const noexcept { return points_->ys[points_->ys.size() - 1]; }

private:
    struct Points {
        ValueVector xs;
        ValueVector ys;
        ValueVector second;  // the second derivative at each point
    };
    explicit CubicSpline(std::shared_ptr<const Points> points) : points_(std::move(points)) {}

    // Read-only once built, so copies of a curve share them.
    std::shared_ptr<const Points> points_;
    // A search hint only; a curve belongs to one valuation on one thread.
    mutable std::size_t last_segment_ = 0;
};

}  // namespace velkor
