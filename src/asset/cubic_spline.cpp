/*
 * Solves for the natural spline's second derivatives once, then evaluates the cubic on whichever
 * segment holds x. The points are shared read-only across copies.
 */
#include "asset/cubic_spline.hpp"

#include "asset/segment_search.hpp"

namespace velkor {

CubicSpline CubicSpline::build(ValueVector xs, ValueVector ys) {
    const std::size_t n = xs.size();
    // The second derivatives solve a tridiagonal system (Thomas' algorithm), 0 at both ends.
    ValueVector second(n, 0.0);
    // With two points the second derivatives stay zero, and the spline is the straight line
    // through them.
    if (n > 2) {
        ValueVector diagonal = ValueVector::uninitialized(n);
        ValueVector rhs = ValueVector::uninitialized(n);
        // The Thomas forward sweep is folded into assembly: the coupling of rows i-1 and i is h =
        // xs[i] - xs[i-1] on both sides, so left serves as both sub- and superdiagonal.
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const double left = xs[i] - xs[i - 1];
            const double right = xs[i + 1] - xs[i];
            diagonal[i] = 2.0 * (left + right);
            rhs[i] = 6.0 * ((ys[i + 1] - ys[i]) / right - (ys[i] - ys[i - 1]) / left);
            if (i > 1) {
                const double factor = left / diagonal[i - 1];
                diagonal[i] -= factor * left;
                rhs[i] -= factor * rhs[i - 1];
            }
        }
        // The second derivative at n-1 stays 0 as the boundary. The unsigned loop ends when i
        // steps from 1 to 0, so it never wraps.
        for (std::size_t i = n - 2; i >= 1; --i) {
            const double right = xs[i + 1] - xs[i];
            second[i] = (rhs[i] - right * second[i + 1]) / diagonal[i];
        }
    }
    return CubicSpline(std::make_shared<const Points>(
        Points{std::move(xs), std::move(ys), std::move(second)}));
}

std::optional<double> CubicSpline::at(double x) const {
    const Points& p = *points_;
    const std::size_t n = p.xs.size();
    // Negated so that a NaN x also fails.
    if (!(x >= p.xs[0] && x <= p.xs[n - 1])) return std::nullopt;
    const std::size_t i = segment_of(p.xs, x, last_segment_);
    const double h = p.xs[i + 1] - p.xs[i];
    const double a = (p.xs[i + 1] - x) / h;
    const double b = (x - p.xs[i]) / h;
    // At x = xs[i], a = 1 and b = 0, so the cubic terms vanish and the result is ys[i].
    return a * p.ys[i] + b * p.ys[i + 1] +
           ((a * a * a - a) * p.second[i] + (b * b * b - b) * p.second[i + 1]) * (h * h) / 6.0;
}

double CubicSpline::end_slope() const noexcept {
    const Points& p = *points_;
    const std::size_t n = p.xs.size();
    const double h = p.xs[n - 1] - p.xs[n - 2];
    // The spline's derivative evaluated at a = 0, b = 1 (the segment's right end). It needs n >=
    // 2.
    return (p.ys[n - 1] - p.ys[n - 2]) / h + h * (p.second[n - 2] + 2.0 * p.second[n - 1]) / 6.0;
}

}  // namespace velkor
