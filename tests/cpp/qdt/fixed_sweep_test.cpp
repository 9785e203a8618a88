#include "qdt/fixed_sweep.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../qfd/contract.hpp"
#include "model/interrupt.hpp"
#include "qdt/fixed.hpp"
#include "support/constants.hpp"

namespace velkor {
namespace {

Fixed flat_usd() {
    std::vector<NamedCurve> curves;
    curves.emplace_back("USD", *AssetLogFwd::create(ValueVector{1.0, 30.0}, ValueVector{0.0, 0.0},
                                                    FwdBase::Base{}));
    return Fixed{FixedParams{Assets("USD", std::move(curves)), P, 0}};
}

int polls = 0;
bool stop = false;
bool count_and_answer() {
    ++polls;
    return stop;
}

// Plain-number events are counted too: a contract long enough to spend the poll budget a few
// times asks the host's hook in each pass, and stops when it says so.
TEST(FixedSweep, AsksTheInterruptHookAndStopsWhenTold) {
    std::vector<test::Row> rows(300'000, test::Row{P + year, "main", "+", 1.0, "USD"});
    const test::Contract contract(rows);
    const Fixed fixed = flat_usd();
    for (const bool answer : {false, true}) {
        polls = 0;
        stop = answer;
        const InterruptScope scope(count_and_answer);
        const auto ledger = fixed.calculate(contract.timetable());
        if (answer) {
            ASSERT_FALSE(ledger);
            EXPECT_TRUE(ledger.error().is_interrupted());
            EXPECT_EQ(polls, 1);
        } else {
            ASSERT_TRUE(ledger);
            EXPECT_EQ(*fixed.price(*ledger), 300'000.0);
            EXPECT_GE(polls, 2);
        }
    }
}

}  // namespace
}  // namespace velkor
