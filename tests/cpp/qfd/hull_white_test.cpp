#include "qfd/crank/hull_white.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "contract.hpp"
#include "fake_model.hpp"
#include "support/constants.hpp"

namespace velkor {
namespace {

// n_x = 2, max_x = 0.1: grid (0.1, 0.05, 0, -0.05, -0.1), dx = 0.05. USD: flat 2% zero rate.
HullWhiteCN model(double meanrev, double vol = 0.01, double max_x = 0.1) {
    FD1FParams params = test::grid_params(test::usd_only(), 2, 0.01, P);
    params.max_x = max_x;
    return HullWhiteCN(std::move(params), meanrev, vol);
}

// From 1 year back to half a year with a = 0.1 and sigma = 0.01: Delta = 0.5, so
// A = 1e-4 * 0.125 / 0.0025 = 0.005, B_i = -x_i * 0.1 * 0.125 / 0.05 = -0.25 x_i and
// D_i = (x_i + phi) * 0.25 with phi = sigma^2 / (2 a^2) (1 - e^(-a * 0.5))^2 + r.
TEST(HullWhiteCN, CoefficientsOfOneStep) {
    const HullWhiteCN hw = model(0.1);
    const FdState state = FdState::create(2, 0.1, P + year);
    CnCoefficients c;
    ASSERT_TRUE(hw.cn_coefficients(state, P + year / 2, c));
    const double r = hw.params.assets.discount_rate(1.0, 0.5).value();
    const double phi = 0.005 * std::pow(1.0 - std::exp(-0.05), 2) + r;
    const double x[] = {0.1, 0.05, 0.0, -0.05, -0.1};
    EXPECT_NEAR(c.a[0], 0.005, 1e-18);
    ASSERT_EQ(c.b.size(), 5U);
    ASSERT_EQ(c.d.size(), 5U);
    constexpr double tolerance = 1e-17;  // rounding of entries under 0.1
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(c.b[i], -0.25 * x[i], tolerance) << i;
        EXPECT_NEAR(c.d[i], (x[i] + phi) * 0.25, tolerance) << i;
    }
}

// The shift of a step is the base curve's average rate over it plus the convexity
// sigma^2 / 2 ((1 - e^(-a tau)) / a)^2, at the step's earlier end or, asked for, its middle;
// the step's discount coefficients carry it.
TEST(HullWhiteCN, ShiftsTheRateByTheConvexityAtTheStartOrTheMiddleOfTheStep) {
    for (const bool midpoint : {false, true}) {
        HullWhiteCN hw = model(0.1);
        hw.midpoint_shift = midpoint;
        const double tau = midpoint ? 0.75 : 0.5;
        const double convexity = 0.5e-4 * std::pow(-std::expm1(-0.1 * tau) / 0.1, 2);
        const double r = hw.params.assets.discount_rate(1.0, 0.5).value();
        const auto shift = hw.grid_shift(P + year, P + year / 2);
        ASSERT_TRUE(shift);
        EXPECT_NEAR(*shift, r + convexity, 1e-17) << midpoint;
        CnCoefficients c;
        ASSERT_TRUE(hw.cn_coefficients(FdState::create(2, 0.1, P + year), P + year / 2, c));
        EXPECT_EQ(c.d[2], *shift * 0.25) << midpoint;  // at x = 0
    }
}

struct DecayCase {
    double meanrev;
    double tau;
    friend void PrintTo(const DecayCase& c, std::ostream* os) {
        *os << "meanrev " << c.meanrev << ", tau " << c.tau;
    }
};

// (1 - e^(-a tau)) / a to within 3e-16 of an extended-precision reference for every
// mean reversion, down to 0 (where it is tau, the Ho-Lee limit) and through a subnormal one.
class DecayOverMeanrev : public testing::TestWithParam<DecayCase> {};

TEST_P(DecayOverMeanrev, KeepsFullPrecision) {
    const auto [a, tau] = GetParam();
    const long double x = static_cast<long double>(a) * tau;
    const long double reference =
        std::fabs(x) < 1e-4L ? tau * (1 - x / 2 + x * x / 6 - x * x * x / 24 + x * x * x * x / 120)
                             : -std::expm1(-x) / a;
    const double actual = hull_white_decay_over_meanrev(a, tau);
    EXPECT_NEAR(actual, static_cast<double>(reference),
                3e-16 * std::fabs(static_cast<double>(reference)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecayOverMeanrev,
    testing::Values(DecayCase{0.0, 3.7}, DecayCase{5e-324, 3.7}, DecayCase{-1e-300, 3.7},
                    DecayCase{1e-12, 3.7}, DecayCase{2.7e-9, 3.7}, DecayCase{2.71e-9, 3.7},
                    DecayCase{1e-6, 3.7}, DecayCase{-1e-6, 3.7}, DecayCase{0.03, 3.7},
                    DecayCase{1.5, 3.7}, DecayCase{0.1, -0.25}, DecayCase{0.0, -0.25}));

TEST(HullWhiteCN, ValuesAssetsByTheirForwardAsOneEntry) {
    const HullWhiteCN hw = model(0.1);
    const FdState state = FdState::create(2, 0.1, P);
    EXPECT_FALSE(hw.get_model_val_cn(state, "USD")->has_value());
    const auto v = asset_value(hw, state, ValueVector{2.5}, "USD", P + year);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, ValueVector{2.5});
}

}  // namespace
}  // namespace velkor
