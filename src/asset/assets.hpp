// The market data of one valuation: the base asset's name and one forward curve per asset,
// found by name. Built once per pricing call, then read-only.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asset/asset_error.hpp"
#include "asset/forward.hpp"
#include "core/name_map.hpp"

namespace velkor {

// A curve with its asset's name.
using NamedCurve = std::pair<std::string, AssetLogFwd>;

class Assets {
public:
    // The curves under distinct names.
    Assets(std::string base, std::vector<NamedCurve> curves);

    [[nodiscard]] const std::string& base() const noexcept { return base_; }

    [[nodiscard]] std::expected<std::reference_wrapper<const AssetLogFwd>, AssetError>
    asset_by_name(std::string_view name) const;
    // The named curve, or null.
    [[nodiscard]] const AssetLogFwd* find(std::string_view name) const;

    // The forward value of one unit of the asset at t: 1 for the base asset, whatever t.
    // Curve failures come back unwrapped.
    [[nodiscard]] std::expected<double, AssetError> asset_value(std::string_view name,
                                                                double t) const;
    // asset_value once the curve is found: for an engine that looks each name up once.
    [[nodiscard]] static std::expected<double, AssetError> curve_value(const AssetLogFwd& curve,
                                                                       std::string_view name,
                                                                       double t);

    // exp(-Y(t)) of the base curve; curve failures wrapped as the "discount factor" spot.
    [[nodiscard]] std::expected<double, AssetError> discount_factor(double t) const;

    // Average rate of the base curve; failures wrapped as the "discount" rate.
    [[nodiscard]] std::expected<double, AssetError> discount_rate(double t1, double t2) const;

    // Average growth rate of the named curve; failures wrapped with the asset's name, except
    // a missing asset.
    [[nodiscard]] std::expected<double, AssetError> asset_rate(std::string_view name, double t1,
                                                               double t2) const;

private:
    // The base curve, or NotFound naming the base.
    [[nodiscard]] std::expected<std::reference_wrapper<const AssetLogFwd>, AssetError> base_curve()
        const;

    // The position of the named curve in curves_, or kNoCurve.
    [[nodiscard]] std::size_t position(std::string_view name) const;

    // A dataset has a few assets, and comparing a few names costs less than hashing one.
    static constexpr std::size_t kLinearSearchLimit = 8;
    static constexpr std::size_t kNoCurve = static_cast<std::size_t>(-1);

    std::string base_;
    std::vector<NamedCurve> curves_;
    // Positions in curves_ by name, when there are more than kLinearSearchLimit curves.
    NameMap<std::size_t> positions_;
    std::size_t base_position_ = kNoCurve;  // kNoCurve when the base has no curve
};

}  // namespace velkor
