/*
 * Checks the points once, stores one slope per segment, and answers queries by finding the segment
 * through segment_of with a hint kept across calls. Both at and slope_over reject queries outside
 * the data first, since segment needs x within it.
 */
#include "asset/linear_interpolator.hpp"

#include "asset/segment_search.hpp"

namespace velkor {

std::expected<LinearInterpolator, std::string> LinearInterpolator::build(ValueVector xs,
                                                                          ValueVector ys) {
    constexpr std::size_t kMinPoints = 2;
    // The count comes from ys; a short xs passes here and then fails the length check.
    if (ys.size() < kMinPoints)
        return std::unexpected("The chosen Interpolation strategy needs at least " +
                               std::to_string(kMinPoints) + " data points");
    // Written as "not greater" so that a NaN anywhere fails too.
    for (std::size_t i = 1; i < xs.size(); ++i)
        if (!(xs[i] > xs[i - 1]))
            return std::unexpected(
                std::string("Values in the x axis need to be strictly monotonic rising"));
    if (xs.size() != ys.size())
        return std::unexpected("Lengths of x and data axis need to match. Got x: " +
                               std::to_string(xs.size()) + ", data: " +
                               std::to_string(ys.size()));
    // For example, xs {0, 1, 3} and ys {0, 2, 3} give slopes {2, 0.5}.
    ValueVector slopes = ValueVector::uninitialized(xs.size() - 1);
    for (std::size_t i = 0; i + 1 < xs.size(); ++i)
        slopes[i] = (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
    return LinearInterpolator(
        std::make_shared<const Points>(Points{std::move(xs), std::move(ys), std::move(slopes)}));
}

std::size_t LinearInterpolator::segment(double x) const {
    return segment_of(points_->xs, x, last_segment_);
}

std::optional<double> LinearInterpolator::at(double x) const {
    const ValueVector& xs = points_->xs;
    const ValueVector& ys = points_->ys;
    const std::size_t n = xs.size();
    // Negated so that a NaN x also yields nothing.
    if (!(x >= xs[0] && x <= xs[n - 1])) return std::nullopt;
    const std::size_t i = segment(x);
    const std::size_t j = i + 1;
    // At the right end x = x_{n-1}, segment returns n-2, so j stays a valid index.
    return ys[i] + (x - xs[i]) * (ys[j] - ys[i]) / (xs[j] - xs[i]);
}

std::optional<double> LinearInterpolator::slope_over(double lo, double hi) const {
    const ValueVector& xs = points_->xs;
    const std::size_t n = xs.size();
    // With the example above, slope_over(1, 3) lies in segment 1 and gives 0.5, while
    // slope_over(0.5, 2) spans two segments and fails the hi > xs[i + 1] check below.
    if (!(lo >= xs[0] && hi <= xs[n - 1] && lo <= hi)) return std::nullopt;
    const std::size_t i = segment(lo);
    if (hi > xs[i + 1]) return std::nullopt;
    return points_->slopes[i];
}

}  // namespace velkor
