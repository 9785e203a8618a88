#include "qfd/backward_walk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "contract.hpp"
#include "fake_model.hpp"
#include "qfd/fd1f_model.hpp"

namespace velkor {
namespace {

using test::Contract;
using test::FakeModel;
using test::Row;
using test::Step;

constexpr std::int64_t P = 1'700'000'000'000;  // pricing time
constexpr std::int64_t h = 86'400'000;          // one day

FakeModel model(std::int64_t step, FdWalkSettings walk) {
    FD1FParams params = test::grid_params(test::usd_only(), 2, test::years_for(step), P);
    params.walk = walk;
    return FakeModel(std::move(params));
}

Row row(std::int64_t ts, const char* track, const char* op, double quantity, const char* unit) {
    return Row{ts, track, op, quantity, unit};
}

TEST(KinkRows, AreEachTracksLastChoice) {
    const Contract contract({
        row(P + h, "A", ">", 1.0, "X"),      // A's earlier choice
        row(P + h, "X", "+", 1.0, "USD"),
        row(P + 2 * h, "B", "<", 1.0, "Y"),  // B's only choice
        row(P + 2 * h, "Y", "+", 1.0, "USD"),
        row(P + 3 * h, "A", ">", 1.0, "Z"),  // A's last choice
        row(P + 3 * h, "Z", "+", 1.0, "USD"),
        row(P + 4 * h, "A", "+", 1.0, "USD"),
    });
    EXPECT_EQ(kink_rows(contract.timetable()),
              (std::vector<bool>{false, false, true, false, true, false, false}));
}

// A choice at P + 10h and a payment at P + 100h, both on track 0, with steps of at most 40h.
const Contract option_in_a_longer_contract({row(P + 10 * h, "A", ">", 1.0, "X"),
                                            row(P + 10 * h, "X", "+", 1.0, "USD"),
                                            row(P + 100 * h, "A", "+", 0.0, "USD")});

struct RefinedCase {
    const char* name;
    friend void PrintTo(const RefinedCase& c, std::ostream* os) { *os << c.name; }
    FdWalkSettings walk;
    std::vector<Step> steps;  // latest first
};

class RefinedWalk : public testing::TestWithParam<RefinedCase> {};

TEST_P(RefinedWalk, StepsAsTheSettingsAsk) {
    const FakeModel m = model(40 * h, GetParam().walk);
    const auto ledger = calculate_fd(m, option_in_a_longer_contract.timetable());
    ASSERT_TRUE(ledger) << ledger.error().message();
    EXPECT_EQ(m.steps, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefinedWalk,
    testing::Values(
        // The specified lattice: 100h - 40k h, the choice's time, then the pricing time.
        RefinedCase{"plain",
                    {},
                    {{P + 100 * h, P + 60 * h},
                     {P + 60 * h, P + 20 * h},
                     {P + 20 * h, P + 10 * h},
                     {P + 10 * h, P}}},
        // The lattice starts afresh at the kink, and its first step is two implicit halves;
        // the walk's start, a smooth payment, is not damped.
        RefinedCase{"damped",
                    {.damping_steps = 1},
                    {{P + 100 * h, P + 60 * h},
                     {P + 60 * h, P + 20 * h},
                     {P + 20 * h, P + 10 * h},
                     {P + 10 * h, P + 5 * h},
                     {P + 5 * h, P}}},
        // From the last event, steps of at most 100h / 4 = 25h; from the kink, of 10h / 4.
        RefinedCase{"sized_to_kinks",
                    {.kink_steps = 4},
                    {{P + 100 * h, P + 75 * h},
                     {P + 75 * h, P + 50 * h},
                     {P + 50 * h, P + 25 * h},
                     {P + 25 * h, P + 10 * h},
                     {P + 10 * h, P + 15 * h / 2},
                     {P + 15 * h / 2, P + 5 * h},
                     {P + 5 * h, P + 5 * h / 2},
                     {P + 5 * h / 2, P}}},
        RefinedCase{"sized_and_damped_twice",
                    {.damping_steps = 2, .kink_steps = 4},
                    {{P + 100 * h, P + 75 * h},
                     {P + 75 * h, P + 50 * h},
                     {P + 50 * h, P + 25 * h},
                     {P + 25 * h, P + 10 * h},
                     {P + 10 * h, P + 35 * h / 4},
                     {P + 35 * h / 4, P + 15 * h / 2},
                     {P + 15 * h / 2, P + 25 * h / 4},
                     {P + 25 * h / 4, P + 5 * h},
                     {P + 5 * h, P + 5 * h / 2},
                     {P + 5 * h / 2, P}}}));

TEST(RefinedWalk, DampedStepsAreFullyImplicit) {
    // With A = B = 0 a Crank-Nicolson step multiplies every value by (1 - D) / (1 + D), a
    // fully implicit one by 1 / (1 + 2 D). Damped: the kink's first lattice step is two
    // implicit halves, the second one Crank-Nicolson.
    const Contract contract({row(P + 2 * h, "A", ">", 1.0, "X"), row(P + 2 * h, "X", "+", 5.0,
                                                                      "USD")});
    FakeModel m = model(h, {.damping_steps = 1});
    m.d = 0.01;
    const auto ledger = calculate_fd(m, contract.timetable());
    ASSERT_TRUE(ledger) << ledger.error().message();
    const double implicit = 1.0 / (1.0 + 0.02);
    const double crank_nicolson = (1.0 - 0.01) / (1.0 + 0.01);
    EXPECT_NEAR(price_fd(m, *ledger).value(), 5.0 * implicit * implicit * crank_nicolson, 1e-14);
}

TEST(RefinedWalk, KeepsEveryTimeItStoodAtWhenAsked) {
    const FakeModel m = model(40 * h, {.damping_steps = 1, .geometry = true});
    std::optional<GridGeometry> geometry;
    ASSERT_TRUE(calculate_fd(m, option_in_a_longer_contract.timetable(), &geometry));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(std::vector<std::int64_t>(geometry->times.begin(), geometry->times.end()),
              (std::vector<std::int64_t>{P + 100 * h, P + 60 * h, P + 20 * h, P + 10 * h,
                                         P + 5 * h, P}));
    EXPECT_EQ(geometry->shifts, ValueVector(6, 0.0));
    EXPECT_EQ(geometry->grid, ValueVector({1.0, 0.5, 0.0, -0.5, -1.0}));

    const FakeModel quiet = model(40 * h, {.damping_steps = 1});
    std::optional<GridGeometry> none;
    ASSERT_TRUE(calculate_fd(quiet, option_in_a_longer_contract.timetable(), &none));
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace velkor
