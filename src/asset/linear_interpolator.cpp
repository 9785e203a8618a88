#include "asset/linear_interpolator.hpp"

#include <algorithm>

namespace velkor {

std::expected<LinearInterpolator, std::string> LinearInterpolator::build(ValueVector xs,
                                                                          ValueVector ys) {
    constexpr std::size_t kMinPoints = 2;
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
    ValueVector slopes = ValueVector::uninitialized(xs.size() - 1);
    for (std::size_t i = 0; i + 1 < xs.size(); ++i)
        slopes[i] = (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
    return LinearInterpolator(
        std::make_shared<const Points>(Points{std::move(xs), std::move(ys), std::move(slopes)}));
}

std::size_t LinearInterpolator::segment(double x) const {
    const ValueVector& xs = points_->xs;
    const std::size_t n = xs.size();
    std::size_t i = last_segment_;
    if (!(xs[i] <= x && (x < xs[i + 1] || i + 2 == n))) {
        const auto upper = std::upper_bound(xs.begin(), xs.end(), x);
        i = std::min(static_cast<std::size_t>(upper - xs.begin()), n - 1) - 1;
        last_segment_ = i;
    }
    return i;
}

std::optional<double> LinearInterpolator::at(double x) const {
    const ValueVector& xs = points_->xs;
    const ValueVector& ys = points_->ys;
    const std::size_t n = xs.size();
    if (!(x >= xs[0] && x <= xs[n - 1])) return std::nullopt;
    const std::size_t i = segment(x);
    const std::size_t j = i + 1;
    return ys[i] + (x - xs[i]) * (ys[j] - ys[i]) / (xs[j] - xs[i]);
}

std::optional<double> LinearInterpolator::slope_over(double lo, double hi) const {
    const ValueVector& xs = points_->xs;
    const std::size_t n = xs.size();
    if (!(lo >= xs[0] && hi <= xs[n - 1] && lo <= hi)) return std::nullopt;
    const std::size_t i = segment(lo);
    if (hi > xs[i + 1]) return std::nullopt;
    return points_->slopes[i];
}

}  // namespace velkor
