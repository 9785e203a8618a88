// Curves shaped by the optional settings: linear zero rates, a natural cubic spline, and the
// flat forward past the last point. The default shape is covered by forward_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "asset/forward.hpp"

namespace velkor {
namespace {

constexpr auto kZero = Interpolation::LinearZero;
constexpr auto kCubic = Interpolation::NaturalCubic;
constexpr auto kLinear = Interpolation::Linear;
constexpr auto kFlat = Extrapolation::FlatForward;
constexpr auto kNone = Extrapolation::None;

std::expected<AssetLogFwd, AssetError> build(const std::vector<double>& times,
                                             const std::vector<double>& values,
                                             CurveShape shape) {
    return AssetLogFwd::create(ValueVector(std::span<const double>(times)),
                               ValueVector(std::span<const double>(values)), FwdBase::Base{},
                               shape);
}

struct ShapeCase {
    const char* name;
    CurveShape shape;
    std::vector<double> times;
    std::vector<double> values;
    double t;
    std::optional<double> expected;  // none: OutOfRange at t
};

class ShapedValue : public testing::TestWithParam<ShapeCase> {};

TEST_P(ShapedValue, FollowsItsShape) {
    const ShapeCase& c = GetParam();
    auto curve = build(c.times, c.values, c.shape);
    ASSERT_TRUE(curve.has_value()) << curve.error().message();
    auto y = curve->log_value(c.t);
    if (!c.expected) {
        ASSERT_FALSE(y.has_value()) << *y;
        EXPECT_EQ(std::get<AssetError::OutOfRange>(y.error().value).time, c.t);
        return;
    }
    ASSERT_TRUE(y.has_value()) << y.error().message();
    // Short decimals through a few operations: a few ulps.
    EXPECT_NEAR(*y, *c.expected, 1e-15);
}

// Y of (0, 0), (1, 0.02), (3, 0.09): average rates 0.02 and 0.03, held at 0.02 before t = 1.
const std::vector<double> kTimes = {0.0, 1.0, 3.0};
const std::vector<double> kRates = {0.0, 0.02, 0.09};
// A natural spline through (0, 0), (1, 1), (2, 0): second derivative -3 at t = 1.
const std::vector<double> kHump = {0.0, 1.0, 0.0};

INSTANTIATE_TEST_SUITE_P(
    Curves, ShapedValue,
    testing::Values(
        ShapeCase{"zero_at_point", {kZero, kNone}, kTimes, kRates, 1.0, 0.02},
        ShapeCase{"zero_between", {kZero, kNone}, kTimes, kRates, 2.0, 2.0 * 0.025},
        ShapeCase{"zero_before_first_rate", {kZero, kNone}, kTimes, kRates, 0.5, 0.01},
        ShapeCase{"zero_from_origin_value", {kZero, kNone}, {0.0, 2.0}, {4.0, 4.1}, 1.0, 4.05},
        // Times from before 0 (a curve seen from a later date): rates from the first point.
        ShapeCase{"zero_from_before_zero", {kZero, kNone}, {-1.0, 1.0, 3.0}, {-0.02, 0.02, 0.1},
                  2.0, -0.02 + 3.0 * 0.025},
        ShapeCase{"zero_past_end", {kZero, kNone}, kTimes, kRates, 3.5, std::nullopt},
        // After a first time past 0 the curve is pinned to Y(0) = 0 as every curve is.
        ShapeCase{"zero_late_start", {kZero, kNone}, {1.0, 2.0}, {0.02, 0.06}, 1.5,
                  1.5 * 0.025},
        ShapeCase{"cubic_on_a_line", {kCubic, kNone}, {0.0, 1.0, 3.0}, {0.0, 2.0, 6.0}, 2.0,
                  4.0},
        ShapeCase{"cubic_hump", {kCubic, kNone}, {0.0, 1.0, 2.0}, kHump, 0.5, 0.6875},
        ShapeCase{"cubic_at_point", {kCubic, kNone}, {0.0, 1.0, 2.0}, kHump, 1.0, 1.0},
        ShapeCase{"cubic_past_end", {kCubic, kNone}, {0.0, 1.0, 2.0}, kHump, 2.5, std::nullopt},
        // Flat forward: the rate dY/dt at the last point, held.
        ShapeCase{"linear_tail", {kLinear, kFlat}, {0.0, 1.0, 2.0}, {0.0, 0.03, 0.07}, 3.0,
                  0.11},
        ShapeCase{"zero_tail", {kZero, kFlat}, kTimes, kRates, 4.0, 0.09 + 0.045},
        ShapeCase{"cubic_tail", {kCubic, kFlat}, {0.0, 1.0, 2.0}, kHump, 3.0, -1.5},
        ShapeCase{"one_point_tail", {kLinear, kFlat}, {2.0}, {0.1}, 3.0, 0.15},
        ShapeCase{"one_point_at_zero_no_tail", {kLinear, kFlat}, {0.0}, {0.1}, 1.0,
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The spline's defining properties on uneven points: slopes continuous at the inner points,
// no curvature at the ends.
TEST(CurveShape, NaturalCubicHasContinuousSlopesAndStraightEnds) {
    auto curve = build({0.0, 1.0, 2.5, 4.0}, {0.0, 0.3, 0.2, 0.9}, {kCubic, kNone});
    ASSERT_TRUE(curve.has_value());
    const double h = 1e-6;
    auto y = [&](double t) { return curve->log_value(t).value(); };
    for (double knot : {1.0, 2.5}) {
        const double left = (y(knot) - y(knot - h)) / h;
        const double right = (y(knot + h) - y(knot)) / h;
        EXPECT_NEAR(left, right, 1e-5) << knot;
    }
    // Second derivative 0 at both ends.
    EXPECT_NEAR((y(2 * h) - 2 * y(h) + y(0.0)) / (h * h), 0.0, 1e-3);
    EXPECT_NEAR((y(4.0) - 2 * y(4.0 - h) + y(4.0 - 2 * h)) / (h * h), 0.0, 1e-3);
}

TEST(CurveShape, RateInTheTailIsTheHeldForward) {
    auto curve = build({0.0, 1.0, 2.0}, {0.0, 0.03, 0.07}, {kLinear, kFlat});
    ASSERT_TRUE(curve.has_value());
    EXPECT_EQ(curve->rate(2.5, 40.0).value(), 0.04000000000000001);
    EXPECT_NEAR(curve->rate(1.5, 3.0).value(), (0.11 - 0.05) / 1.5, 1e-15);
}

struct ShapeFailure {
    const char* name;
    CurveShape shape;
    std::vector<double> times;
    std::vector<double> values;
    const char* message;
};

class ShapedBuildFailure : public testing::TestWithParam<ShapeFailure> {};

TEST_P(ShapedBuildFailure, ReportsTheFirstFailedCheck) {
    const ShapeFailure& c = GetParam();
    auto built = build(c.times, c.values, c.shape);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, ShapedBuildFailure,
    testing::Values(
        ShapeFailure{"cubic_equal_times", {kCubic, kNone}, {0.0, 1.0, 1.0}, {0.0, 0.1, 0.2},
                     "BuilderError Values in the x axis need to be strictly monotonic rising"},
        ShapeFailure{"zero_lengths", {kZero, kNone}, {0.0, 1.0, 2.0}, {0.0, 0.1},
                     "BuilderError Lengths of x and data axis need to match. Got x: 3, data: "
                     "2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor
