// The host's way to stop a long valuation: the hook is asked once a budget of work is spent,
// a "stop" is the Interrupted error, and scopes nest.
#include "model/interrupt.hpp"

#include <gtest/gtest.h>

namespace velkor {
namespace {

int g_calls = 0;
bool counting_hook() {
    ++g_calls;
    return false;
}
bool stop_hook() { return true; }

TEST(InterruptPoll, AsksTheHookOnlyOnceTheWorkBudgetIsSpent) {
    g_calls = 0;
    const InterruptScope scope(&counting_hook);
    constexpr std::size_t step = kInterruptPollWork / 1000;
    for (int i = 0; i < 999; ++i) ASSERT_TRUE(poll_interrupt(step));
    EXPECT_EQ(g_calls, 0);
    EXPECT_TRUE(poll_interrupt(step));
    EXPECT_EQ(g_calls, 1);
    EXPECT_TRUE(poll_interrupt_now());
    EXPECT_EQ(g_calls, 2);
}

TEST(InterruptPoll, AStopIsTheInterruptedError) {
    const InterruptScope scope(&stop_hook);
    const auto polled = poll_interrupt(kInterruptPollWork);
    ASSERT_FALSE(polled);
    EXPECT_TRUE(polled.error().is_interrupted());
    EXPECT_EQ(polled.error().message(), "Valuation interrupted");
}

TEST(InterruptPoll, WithoutAHookNothingStopsAndAnInnerScopeHidesTheOuterOne) {
    EXPECT_TRUE(poll_interrupt_now());
    {
        const InterruptScope outer(&stop_hook);
        {
            const InterruptScope inner(&counting_hook);
            EXPECT_TRUE(poll_interrupt_now());
        }
        EXPECT_FALSE(poll_interrupt_now());
    }
    EXPECT_TRUE(poll_interrupt_now());
}

}  // namespace
}  // namespace velkor
