/*
 * Holds one valuation's curves by name and answers value, discount and rate queries on them,
 * turning each curve failure into an AssetError. Every lookup goes through position, which scans
 * the vector for up to kLinearSearchLimit curves and otherwise uses a hash map filled once in the
 * constructor. The base curve's position is also found once, at construction. Each public query
 * finds its curve, checks its FwdBase kind where needed, then asks the curve for a log value or a
 * rate.
 */
#include "asset/assets.hpp"

#include <cmath>

namespace velkor {
namespace {

// A NotImplemented error naming both the asset and the non-standard base's own name.
AssetError non_standard(std::string_view name, const FwdBase::NonStandard& kind) {
    return AssetError::NotImplemented{"Asset " + std::string(name) +
                                      " forwards are in a non-standard base: " + kind.name};
}

}  // namespace

Assets::Assets(std::string base, std::vector<NamedCurve> curves)
    : base_(std::move(base)), curves_(std::move(curves)) {
    // positions_ stays empty for small sets, and position applies the same size test, so the two
    // paths never disagree. With duplicate names, emplace keeps the first position, just as the
    // linear scan returns the first match.
    if (curves_.size() > kLinearSearchLimit) {
        positions_.reserve(curves_.size());
        for (std::size_t i = 0; i < curves_.size(); ++i) positions_.emplace(curves_[i].first, i);
    }
    // A base with no curve is not an error here; base_curve reports NotFound only when a discount
    // is asked for.
    base_position_ = position(base_);
}

std::size_t Assets::position(std::string_view name) const {
    if (curves_.size() <= kLinearSearchLimit) {
        for (std::size_t i = 0; i < curves_.size(); ++i)
            if (curves_[i].first == name) return i;
        return kNoCurve;
    }
    const auto found = positions_.find(name);
    return found == positions_.end() ? kNoCurve : found->second;
}

std::expected<std::reference_wrapper<const AssetLogFwd>, AssetError> Assets::asset_by_name(
    std::string_view name) const {
    const AssetLogFwd* curve = find(name);
    if (curve == nullptr) return std::unexpected(AssetError::NotFound{std::string(name)});
    return std::cref(*curve);
}

const AssetLogFwd* Assets::find(std::string_view name) const {
    const std::size_t i = position(name);
    return i == kNoCurve ? nullptr : &curves_[i].second;
}

std::expected<std::reference_wrapper<const AssetLogFwd>, AssetError> Assets::base_curve() const {
    if (base_position_ == kNoCurve) return std::unexpected(AssetError::NotFound{base_});
    return std::cref(curves_[base_position_].second);
}

std::expected<double, AssetError> Assets::asset_value(std::string_view name, double t) const {
    auto found = asset_by_name(name);
    if (!found) return std::unexpected(std::move(found.error()));
    return curve_value(*found, name, t);
}

std::expected<double, AssetError> Assets::curve_value(const AssetLogFwd& curve,
                                                      std::string_view name, double t) {
    // A base-kind curve is worth 1 without being read, so t is never checked against it.
    if (std::holds_alternative<FwdBase::Base>(curve.kind().value)) return 1.0;
    if (const auto* other = std::get_if<FwdBase::NonStandard>(&curve.kind().value))
        return std::unexpected(non_standard(name, *other));
    // The curve holds the log forward Y(t); the value returned is exp(Y).
    auto y = curve.log_value(t);
    if (!y) return std::unexpected(std::move(y.error()));
    return std::exp(*y);
}

std::expected<double, AssetError> Assets::discount_factor(double t) const {
    auto found = base_curve();
    if (!found) return std::unexpected(std::move(found.error()));
    const AssetLogFwd& curve = *found;
    // Only a Base-kind curve discounts; an InBase or NonStandard base curve is refused.
    if (!std::holds_alternative<FwdBase::Base>(curve.kind().value))
        return std::unexpected(
            AssetError::NotImplemented{"Discount is only supported for base asset"});
    auto y = curve.log_value(t);
    if (!y)
        return std::unexpected(AssetError::spot_error("discount factor", t, std::move(y.error())));
    // For example, Y(t) = 0.05 gives a factor of about 0.9512.
    return std::exp(-*y);
}

std::expected<double, AssetError> Assets::discount_rate(double t1, double t2) const {
    auto found = base_curve();
    if (!found) return std::unexpected(std::move(found.error()));
    // The rate is taken whatever the base curve's kind.
    auto rate = found->get().rate(t1, t2);
    if (!rate)
        return std::unexpected(
            AssetError::rate_error("discount", t1, t2, std::move(rate.error())));
    return *rate;
}

std::expected<double, AssetError> Assets::asset_rate(std::string_view name, double t1,
                                                     double t2) const {
    auto found = asset_by_name(name);
    if (!found) return std::unexpected(std::move(found.error()));
    const AssetLogFwd& curve = *found;
    // A NotFound from the lookup comes back as it is, while a NonStandard kind is wrapped with the
    // rate's context.
    if (const auto* other = std::get_if<FwdBase::NonStandard>(&curve.kind().value))
        return std::unexpected(AssetError::rate_error(name, t1, t2, non_standard(name, *other)));
    auto rate = curve.rate(t1, t2);
    if (!rate)
        return std::unexpected(AssetError::rate_error(name, t1, t2, std::move(rate.error())));
    return *rate;
}

}  // namespace velkor
