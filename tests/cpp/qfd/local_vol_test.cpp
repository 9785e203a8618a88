#include "qfd/local_vol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "contract.hpp"
#include "fake_model.hpp"
#include "qfd/crank/black_scholes.hpp"
#include "support/constants.hpp"

namespace velkor {
namespace {

LocalVolTable table(ValueVector times, ValueVector log_spots, ValueVector vols) {
    auto made = LocalVolTable::create(std::move(times), std::move(log_spots), std::move(vols));
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
}

struct Refusal {
    const char* name;
    ValueVector times;
    ValueVector log_spots;
    ValueVector vols;
    std::string message;
};

class LocalVolTableRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(LocalVolTableRefuses, WithItsReason) {
    const Refusal& c = GetParam();
    const auto made = LocalVolTable::create(c.times, c.log_spots, c.vols);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.message);
}

const std::string kTimes =
    "TIMES must be finite years after the pricing time, rising strictly, at least one";
const std::string kNodes = "LOG_SPOTS must be finite, rising strictly, at least one";

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalVolTableRefuses,
    testing::Values(Refusal{"NoTimes", {}, {0.0}, {}, kTimes},
                    Refusal{"TimeZero", {0.0, 1.0}, {0.0}, {0.2, 0.2}, kTimes},
                    Refusal{"TimesFalling", {1.0, 0.5}, {0.0}, {0.2, 0.2}, kTimes},
                    Refusal{"NodesEqual", {1.0}, {4.0, 4.0}, {0.2, 0.2}, kNodes},
                    Refusal{"NodeNaN", {1.0}, {std::nan("")}, {0.2}, kNodes},
                    Refusal{"TooFewVols",
                            {0.5, 1.0},
                            {4.0, 5.0},
                            {0.2, 0.2, 0.2},
                            "VOLS must have 2 rows of 2 vols, one per time and log-spot; got 3 "
                            "vols"},
                    Refusal{"NegativeVol",
                            {0.5, 1.0},
                            {4.0},
                            {0.2, -0.1},
                            "VOLS must be finite and not negative; row 1 has -0.1"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Vols 0.1 and 0.3 at ln S = 1 and 2 in the first half year, 0.2 everywhere after it.
class GridVarianceTest : public testing::Test {
protected:
    LocalVolTable smile = table({0.5, 1.0}, {1.0, 2.0}, {0.1, 0.3, 0.2, 0.2});
    std::vector<double> grid{2.5, 2.0, 1.5, 1.0, 0.5};
    GridVariance variance{smile, grid};
    ValueVector per_point;

    // The step's variance: one number, or per point in per_point.
    std::optional<double> over(double earlier, double later) {
        const auto rows = variance.rows(earlier, later);
        if (auto one = variance.uniform(rows, earlier, later)) return one;
        variance.fill(rows, earlier, later, per_point);
        return std::nullopt;
    }
};

TEST_F(GridVarianceTest, IsLinearInLogSpotBetweenNodesAndFlatOutside) {
    ASSERT_FALSE(over(0.1, 0.2));
    ASSERT_EQ(per_point.size(), 5U);
    const double expected[] = {0.09, 0.09, 0.04, 0.01, 0.01};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(per_point[i], expected[i], 1e-17) << i;
}

// A row that is one variance over the grid is returned as a number; a step across rows weighs
// each by the time it holds, the last row also beyond its time.
TEST_F(GridVarianceTest, AveragesTheRowsAStepSpans) {
    EXPECT_EQ(over(0.5, 0.75), 0.2 * 0.2);
    EXPECT_EQ(over(2.0, 3.0), 0.2 * 0.2);
    ASSERT_FALSE(over(0.25, 1.0));
    EXPECT_NEAR(per_point[0], (0.09 + 2.0 * 0.04) / 3.0, 1e-17);
    EXPECT_NEAR(per_point[3], (0.01 + 2.0 * 0.04) / 3.0, 1e-17);
}

// Both ends of a step on row boundaries: the rows on either side do not count.
TEST_F(GridVarianceTest, AStepBetweenBoundariesTakesOneRow) {
    ASSERT_FALSE(over(0.0, 0.5));
    EXPECT_EQ(per_point[2], 0.2 * 0.2);
    EXPECT_EQ(over(0.5, 1.0), 0.2 * 0.2);
}

// n_x = 2, max_x = 1 around ln 100: dx = 0.5.
BlackScholesCN model(std::optional<LocalVolTable> local_vol, double vol = 0.2) {
    return BlackScholesCN(test::grid_params(test::usd_and_equity(), 2, 0.01, P), "EQ", vol,
                          std::move(local_vol));
}

std::expected<CnCoefficients, ModelError> coefficients(const BlackScholesCN& bs,
                                                       std::int64_t later,
                                                       std::int64_t earlier) {
    const test::Contract contract({test::Row{later, "A", "+", 1.0, "EQ"}});
    auto state = bs.create_state_cn(contract.timetable());
    if (!state) return std::unexpected(std::move(state.error()));
    CnCoefficients c;
    if (auto made = bs.cn_coefficients(*state, earlier, c); !made)
        return std::unexpected(std::move(made.error()));
    return c;
}

// A constant local vol is the constant vol, coefficient for coefficient; the vol given beside
// it does not count.
TEST(BlackScholesLocalVol, ConstantTableHasTheConstantVolsCoefficients) {
    const double log_spot = std::log(100.0);
    const auto flat = coefficients(
        model(table({0.25, 2.0}, {log_spot - 0.3, log_spot + 0.3}, {0.2, 0.2, 0.2, 0.2}), 0.7),
        P + year, P + year / 2);
    const auto constant = coefficients(model(std::nullopt), P + year, P + year / 2);
    ASSERT_TRUE(flat && constant);
    EXPECT_EQ(*flat, *constant);
}

// From 1 year back to half a year, mu = 5%, r = 3%, Delta = 0.5, dx = 0.5: A_i = var_i / 2,
// B_i = (0.05 - var_i / 2) / 4, and D = 0.0075 for the whole grid.
TEST(BlackScholesLocalVol, DiffusionAndDriftFollowEachPointsVariance) {
    const double log_spot = std::log(100.0);
    const auto c = coefficients(model(table({2.0}, {log_spot - 0.5, log_spot + 0.5}, {0.3, 0.1})),
                                P + year, P + year / 2);
    ASSERT_TRUE(c) << c.error().message();
    ASSERT_EQ(c->a.size(), 5U);
    ASSERT_EQ(c->b.size(), 5U);
    ASSERT_EQ(c->d.size(), 1U);
    const double variance[] = {0.01, 0.01, 0.04, 0.09, 0.09};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(c->a[i], variance[i] / 2.0, 1e-16) << i;
        EXPECT_NEAR(c->b[i], (0.05 - variance[i] / 2.0) / 4.0, 1e-16) << i;
    }
    EXPECT_NEAR(c->d[0], 0.0075, 1e-17);
}

}  // namespace
}  // namespace velkor
