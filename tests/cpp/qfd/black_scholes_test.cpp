#include "qfd/crank/black_scholes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "contract.hpp"
#include "fake_model.hpp"
#include "support/constants.hpp"

namespace velkor {
namespace {

// n_x = 2, max_x = 1: dx = 0.5.
BlackScholesCN model(const char* asset = "EQ", double vol = 0.2) {
    return BlackScholesCN(test::grid_params(test::usd_and_equity(), 2, 0.01, P), asset, vol);
}

// The grid as create_state_cn builds it, at any time.
FdState state_at(std::int64_t ts) {
    FdState state = FdState::create(2, 1.0, ts);
    for (double& x : state.grid) x += std::log(100.0);
    return state;
}

TEST(BlackScholesCN, GridIsCentredOnTheLogSpot) {
    const BlackScholesCN bs = model();
    const test::Contract contract({test::Row{P + year, "A", "+", 1.0, "EQ"}});
    const auto state = bs.create_state_cn(contract.timetable());
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->ts, P + year);
    EXPECT_EQ(state->grid[2], std::log(100.0));
    EXPECT_NEAR(state->grid[0], std::log(100.0) + 1.0, 1e-15);
    EXPECT_NEAR(state->grid[4], std::log(100.0) - 1.0, 1e-15);
    EXPECT_EQ(state->dx, 0.5);
}

TEST(BlackScholesCN, CarriesItsOwnAssetAsTheSpotOnTheGrid) {
    const BlackScholesCN bs = model();
    const FdState state = state_at(P);
    const auto spot = bs.get_model_val_cn(state, "EQ");
    ASSERT_TRUE(spot && spot->has_value());
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((**spot)[i], std::exp(state.grid[i]));
    EXPECT_FALSE(bs.get_model_val_cn(state, "USD")->has_value());
    EXPECT_FALSE(bs.get_model_val_cn(state, "eq")->has_value());
}

// From 1 year back to half a year: r = 3%, mu = 5%, sigma = 0.2, Delta = 0.5, dx = 0.5, so
// A = 0.04 * 0.125 / 0.25 = 0.02, B = (0.05 - 0.02) * 0.125 / 0.5 = 0.0075 and
// D = 0.25 * 0.03 = 0.0075, each one value for the whole grid. The forward curve's slope
// carries the rounding of its log values: 1e-16 on B.
TEST(BlackScholesCN, CoefficientsOfOneStep) {
    const BlackScholesCN bs = model();
    CnCoefficients c;
    ASSERT_TRUE(bs.cn_coefficients(state_at(P + year), P + year / 2, c));
    ASSERT_EQ(c.a.size(), 1U);
    EXPECT_NEAR(c.a[0], 0.02, 1e-17);
    ASSERT_EQ(c.b.size(), 1U);
    ASSERT_EQ(c.d.size(), 1U);
    EXPECT_NEAR(c.b[0], 0.0075, 1e-16);
    EXPECT_NEAR(c.d[0], 0.0075, 1e-17);
}

// Equal steps anywhere within one piece of both curves have the very same coefficients, so
// a run of them is factorised once.
TEST(BlackScholesCN, EqualStepsWithinOnePieceHaveEqualCoefficients) {
    const BlackScholesCN bs = model();
    CnCoefficients late;
    CnCoefficients early;
    ASSERT_TRUE(bs.cn_coefficients(state_at(P + 2 * year - 1000), P + 2 * year - 8'761'000,
                                   late));
    ASSERT_TRUE(bs.cn_coefficients(state_at(P + 8'760'000), P, early));
    EXPECT_EQ(late, early);
}

TEST(BlackScholesCN, StepBeyondTheCurvesFails) {
    const BlackScholesCN bs = model();
    CnCoefficients c;
    const auto m = bs.cn_coefficients(state_at(P + 3 * year), P + 5 * year / 2, c);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(),
              "Error in 'discount' rate from time 2.5 to 3, caused by \n'Error: Interpolation out "
              "of range at time 3.\n Perhaps the time range in forwards/discount data is too "
              "short.'");
}

TEST(BlackScholesCN, UnknownAssetFailsWhenTheGridIsBuilt) {
    const BlackScholesCN bs = model("XYZ");
    const test::Contract contract({test::Row{P + year, "A", "+", 1.0, "USD"}});
    const auto state = bs.create_state_cn(contract.timetable());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message(),
              "Asset 'XYZ' not found in snaps, expressions, or in dataset[ASSETS]");
}

}  // namespace
}  // namespace velkor
