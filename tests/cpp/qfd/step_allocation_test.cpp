// A valuation on the grid allocates per event, never per step: the number of heap allocations
// of a walk does not depend on how many steps it takes. Counted by standing in front of the C
// library's malloc, which every allocation (operator new included) goes through.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "contract.hpp"
#include "fake_model.hpp"
#include "qfd/crank/black_scholes.hpp"
#include "qfd/crank/hull_white.hpp"
#include "support/constants.hpp"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define VELKOR_COUNTS_MALLOC 1
namespace {
std::atomic<std::size_t> mallocs{0};
}  // namespace
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
#endif

namespace velkor {
namespace {

// A call on EQ over two years, with an exercise date after one, on a grid of 201 points.
BlackScholesCN model(std::type_identity<BlackScholesCN>, double timestep) {
    return BlackScholesCN(test::grid_params(test::usd_and_equity(), 100, timestep, P), "EQ", 0.2);
}

HullWhiteCN model(std::type_identity<HullWhiteCN>, double timestep) {
    return HullWhiteCN(test::grid_params(test::usd_and_equity(), 100, timestep, P), 0.1, 0.01);
}

// A local volatility that varies over the grid, in rows of half a year.
struct LocalVolGrid {};

BlackScholesCN model(std::type_identity<LocalVolGrid>, double timestep) {
    const double s = std::log(100.0);
    auto table = LocalVolTable::create({0.5, 1.0, 1.5, 2.0}, {s - 0.5, s, s + 0.5},
                                       {0.3, 0.2, 0.1, 0.35, 0.25, 0.15, 0.3, 0.2, 0.15, 0.3,
                                        0.2, 0.1});
    return BlackScholesCN(test::grid_params(test::usd_and_equity(), 100, timestep, P), "EQ", 0.2,
                          std::move(table.value()));
}

template <class Model>
std::size_t allocations_of_a_walk(double timestep) {
    const test::Contract contract({
        test::Row{P + year, "call", ">", 1.0, "exercise"},
        test::Row{P + year, "exercise", "+", 1.0, "EQ"},
        test::Row{P + year, "exercise", "+", -100.0, "USD"},
        test::Row{P + 2 * year, "call", ">", 1.0, "exercise"},
        test::Row{P + 2 * year, "exercise", "+", 1.0, "EQ"},
        test::Row{P + 2 * year, "exercise", "+", -100.0, "USD"},
    });
    const auto m = model(std::type_identity<Model>{}, timestep);
#ifdef VELKOR_COUNTS_MALLOC
    const std::size_t before = mallocs.load();
#endif
    auto ledger = m.calculate(contract.timetable());
    EXPECT_TRUE(ledger) << ledger.error().message();
#ifdef VELKOR_COUNTS_MALLOC
    return mallocs.load() - before;
#else
    return 0;
#endif
}

template <class Model>
class StepAllocation : public testing::Test {};

using Models = testing::Types<BlackScholesCN, HullWhiteCN, LocalVolGrid>;
TYPED_TEST_SUITE(StepAllocation, Models);

TYPED_TEST(StepAllocation, DoesNotGrowWithTheNumberOfSteps) {
#ifndef VELKOR_COUNTS_MALLOC
    GTEST_SKIP() << "allocations are counted with the GNU C library, without sanitizers";
#endif
    const std::size_t coarse = allocations_of_a_walk<TypeParam>(0.1);    // 20 steps
    const std::size_t fine = allocations_of_a_walk<TypeParam>(0.001);   // 2,000 steps
    EXPECT_GT(coarse, 0U);
    EXPECT_EQ(fine, coarse);
}

}  // namespace
}  // namespace velkor
