#include "qfd/backward_walk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "contract.hpp"
#include "fake_model.hpp"
#include "qfd/fd1f_model.hpp"
#include "support/constants.hpp"

namespace velkor {
namespace {

using test::Contract;
using test::FakeModel;
using test::Row;
using test::Step;

constexpr std::int64_t day = 86'400'000;

FakeModel walk_model(std::int64_t step, FdWalkSettings walk) {
    FD1FParams params = test::grid_params(test::usd_only(), 2, test::years_for(step), P);
    params.walk = walk;
    return FakeModel(std::move(params));
}

Row event(std::int64_t ts, const char* track, const char* op, double quantity, const char* unit) {
    return Row{ts, track, op, quantity, unit};
}

TEST(KinkRows, AreEachTracksLastChoice) {
    const Contract contract({
        event(P + day, "A", ">", 1.0, "X"),      // A's earlier choice
        event(P + day, "X", "+", 1.0, "USD"),
        event(P + 2 * day, "B", "<", 1.0, "Y"),  // B's only choice
        event(P + 2 * day, "Y", "+", 1.0, "USD"),
        event(P + 3 * day, "A", ">", 1.0, "Z"),  // A's last choice
        event(P + 3 * day, "Z", "+", 1.0, "USD"),
        event(P + 4 * day, "A", "+", 1.0, "USD"),
    });
    EXPECT_EQ(kink_rows(contract.timetable()),
              (std::vector<bool>{false, false, true, false, true, false, false}));
}

// A choice in 10 days and a payment in 100, both on track 0, with steps of at most 40 days.
const Contract option_in_a_longer_contract({event(P + 10 * day, "A", ">", 1.0, "X"),
                                            event(P + 10 * day, "X", "+", 1.0, "USD"),
                                            event(P + 100 * day, "A", "+", 0.0, "USD")});

struct RefinedCase {
    const char* name;
    friend void PrintTo(const RefinedCase& c, std::ostream* os) { *os << c.name; }
    FdWalkSettings walk;
    std::vector<Step> steps;  // latest first
};

class RefinedWalk : public testing::TestWithParam<RefinedCase> {};

TEST_P(RefinedWalk, StepsAsTheSettingsAsk) {
    const FakeModel m = walk_model(40 * day, GetParam().walk);
    const auto ledger = calculate_fd(m, option_in_a_longer_contract.timetable());
    ASSERT_TRUE(ledger) << ledger.error().message();
    EXPECT_EQ(m.steps, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefinedWalk,
    testing::Values(
        // The specified lattice: 100 days less whole 40-day steps, the choice's time, then
        // the pricing time.
        RefinedCase{"plain",
                    {},
                    {{P + 100 * day, P + 60 * day},
                     {P + 60 * day, P + 20 * day},
                     {P + 20 * day, P + 10 * day},
                     {P + 10 * day, P}}},
        // The lattice starts afresh at the kink, and its first step is two implicit halves;
        // the walk's start, a smooth payment, is not damped.
        RefinedCase{"damped",
                    {.damping_steps = 1},
                    {{P + 100 * day, P + 60 * day},
                     {P + 60 * day, P + 20 * day},
                     {P + 20 * day, P + 10 * day},
                     {P + 10 * day, P + 5 * day},
                     {P + 5 * day, P}}},
        // From the last event, steps of at most 100 / 4 = 25 days; from the kink, of 10 / 4.
        RefinedCase{"sized_to_kinks",
                    {.kink_steps = 4},
                    {{P + 100 * day, P + 75 * day},
                     {P + 75 * day, P + 50 * day},
                     {P + 50 * day, P + 25 * day},
                     {P + 25 * day, P + 10 * day},
                     {P + 10 * day, P + 15 * day / 2},
                     {P + 15 * day / 2, P + 5 * day},
                     {P + 5 * day, P + 5 * day / 2},
                     {P + 5 * day / 2, P}}},
        RefinedCase{"sized_and_damped_twice",
                    {.damping_steps = 2, .kink_steps = 4},
                    {{P + 100 * day, P + 75 * day},
                     {P + 75 * day, P + 50 * day},
                     {P + 50 * day, P + 25 * day},
                     {P + 25 * day, P + 10 * day},
                     {P + 10 * day, P + 35 * day / 4},
                     {P + 35 * day / 4, P + 15 * day / 2},
                     {P + 15 * day / 2, P + 25 * day / 4},
                     {P + 25 * day / 4, P + 5 * day},
                     {P + 5 * day, P + 5 * day / 2},
                     {P + 5 * day / 2, P}}}));

TEST(RefinedWalk, DampedStepsAreFullyImplicit) {
    // With A = B = 0 a Crank-Nicolson step multiplies every value by (1 - D) / (1 + D), a
    // fully implicit one by 1 / (1 + 2 D). Damped: the kink's first lattice step is two
    // implicit halves, the second one Crank-Nicolson.
    const Contract contract({event(P + 2 * day, "A", ">", 1.0, "X"), event(P + 2 * day, "X", "+", 5.0,
                                                                      "USD")});
    FakeModel m = walk_model(day, {.damping_steps = 1});
    m.d = 0.01;
    const auto ledger = calculate_fd(m, contract.timetable());
    ASSERT_TRUE(ledger) << ledger.error().message();
    const double implicit = 1.0 / (1.0 + 0.02);
    const double crank_nicolson = (1.0 - 0.01) / (1.0 + 0.01);
    EXPECT_NEAR(price_fd(m, *ledger).value(), 5.0 * implicit * implicit * crank_nicolson, 1e-14);
}

TEST(RefinedWalk, KeepsEveryTimeItStoodAtWhenAsked) {
    const FakeModel m = walk_model(40 * day, {.damping_steps = 1, .geometry = true});
    std::optional<GridGeometry> geometry;
    ASSERT_TRUE(calculate_fd(m, option_in_a_longer_contract.timetable(), &geometry));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(std::vector<std::int64_t>(geometry->times.begin(), geometry->times.end()),
              (std::vector<std::int64_t>{P + 100 * day, P + 60 * day, P + 20 * day, P + 10 * day,
                                         P + 5 * day, P}));
    EXPECT_EQ(geometry->shifts, ValueVector(6, 0.0));
    EXPECT_EQ(geometry->grid, ValueVector({1.0, 0.5, 0.0, -0.5, -1.0}));

    const FakeModel quiet = walk_model(40 * day, {.damping_steps = 1});
    std::optional<GridGeometry> none;
    ASSERT_TRUE(calculate_fd(quiet, option_in_a_longer_contract.timetable(), &none));
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace velkor
