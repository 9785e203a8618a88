#include "asset/forward.hpp"

namespace velkor {
namespace {

// LinearZero: the average rates of the points since the curve's origin, (y_i - y_o) / (t_i -
// t_o). The origin is the first point when the times start at 0 or before (its own rate is then
// the next point's), else (0, 0), where every curve is pinned.
ValueVector average_rates(const ValueVector& times, const ValueVector& values, double origin_time,
                          double origin_value) {
    ValueVector rates = ValueVector::uninitialized(times.size());
    const bool from_first = times[0] == origin_time;
    for (std::size_t i = from_first ? 1 : 0; i < times.size(); ++i)
        rates[i] = (values[i] - origin_value) / (times[i] - origin_time);
    if (from_first) rates[0] = rates[1];
    return rates;
}

}  // namespace

std::expected<AssetLogFwd, AssetError> AssetLogFwd::create(ValueVector times, ValueVector values,
                                                           FwdBase kind, CurveShape shape) {
    if (times.empty() || values.empty())
        return std::unexpected(AssetError::Builder{"A curve needs at least one data point"});
    const double first_time = times[0];
    const double first_value = values[0];
    AssetLogFwd curve(std::move(kind), first_time, first_value);
    curve.interpolation_ = shape.interpolation;
    const bool extrapolates = shape.extrapolation == Extrapolation::FlatForward;
    if (times.size() == 1 && values.size() == 1) {
        // One point after 0: the line through the origin goes on.
        if (extrapolates && first_time > 0.0)
            curve.tail_ = Tail{first_time, first_value, first_value / first_time};
        return curve;
    }
    if (shape.interpolation == Interpolation::Linear) {
        auto interp = LinearInterpolator::build(std::move(times), std::move(values));
        if (!interp) return std::unexpected(AssetError::Builder{std::move(interp.error())});
        if (extrapolates) curve.tail_ = Tail{interp->last_x(), interp->last_y(), interp->last_slope()};
        curve.interp_ = std::move(*interp);
        return curve;
    }
    // The other shapes check the points as the linear interpolator does, in its order.
    const double last_time = times[times.size() - 1];
    const double last_value = values[values.size() - 1];
    auto checked = LinearInterpolator::build(times, values);
    if (!checked) return std::unexpected(AssetError::Builder{std::move(checked.error())});
    if (shape.interpolation == Interpolation::NaturalCubic) {
        CubicSpline spline = CubicSpline::build(std::move(times), std::move(values));
        if (extrapolates) curve.tail_ = Tail{last_time, last_value, spline.end_slope()};
        curve.spline_ = std::move(spline);
        return curve;
    }
    if (first_time <= 0.0) {
        curve.origin_time_ = first_time;
        curve.origin_value_ = first_value;
    }
    ValueVector rates = average_rates(times, values, curve.origin_time_, curve.origin_value_);
    const double last_rate = rates[rates.size() - 1];
    auto interp = LinearInterpolator::build(std::move(times), std::move(rates));
    if (!interp) return std::unexpected(AssetError::Builder{std::move(interp.error())});
    // d/dt (y_o + (t - t_o) r(t)) = r + (t - t_o) r' at the last point.
    if (extrapolates)
        curve.tail_ = Tail{last_time, last_value,
                           last_rate + (last_time - curve.origin_time_) * interp->last_slope()};
    curve.interp_ = std::move(*interp);
    return curve;
}

std::optional<double> AssetLogFwd::interpolated(double t) const {
    switch (interpolation_) {
        case Interpolation::Linear:
            return interp_->at(t);
        case Interpolation::LinearZero:
            if (auto rate = interp_->at(t)) return origin_value_ + (t - origin_time_) * *rate;
            return std::nullopt;
        case Interpolation::NaturalCubic:
            return spline_->at(t);
    }
    return std::nullopt;
}

std::expected<double, AssetError> AssetLogFwd::log_value(double t) const {
    // Pins Y(0) = 0 when the data starts later, so values at the pricing time are 1.
    if (first_time_ > 0.0 && t <= first_time_) return t * first_value_ / first_time_;
    if (tail_ && t > tail_->time) return tail_->value + tail_->slope * (t - tail_->time);
    if (!interp_ && !spline_) return std::unexpected(AssetError::OutOfRange{t});
    if (auto y = interpolated(t)) return *y;
    return std::unexpected(AssetError::OutOfRange{t});
}

std::expected<double, AssetError> AssetLogFwd::rate(double t1, double t2) const {
    if (t1 == t2) return std::unexpected(AssetError::DivideByZero{});
    // Within one linear piece the average rate is its slope: taken as stored, it is the same
    // number for every pair of times in the piece, which a difference of values is not.
    const double lo = t1 < t2 ? t1 : t2;
    const double hi = t1 < t2 ? t2 : t1;
    if (lo <= hi) {  // neither is NaN
        if (first_time_ > 0.0 && hi <= first_time_) return first_value_ / first_time_;
        if (tail_ && lo >= tail_->time) return tail_->slope;
        if (interp_ && interpolation_ == Interpolation::Linear)
            if (auto slope = interp_->slope_over(lo, hi)) return *slope;
    }
    auto y1 = log_value(t1);
    if (!y1) return std::unexpected(std::move(y1.error()));
    auto y2 = log_value(t2);
    if (!y2) return std::unexpected(std::move(y2.error()));
    return (*y1 - *y2) / (t1 - t2);
}

}  // namespace velkor
