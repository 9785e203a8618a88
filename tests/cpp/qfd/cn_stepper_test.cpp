#include "qfd/cn_stepper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <tuple>
#include <vector>

#include "timetable/op.hpp"

namespace velkor {
namespace {

using Vectors = std::vector<std::vector<double>>;

// The size of one step's drift and discount against its diffusion.
struct Scales {
    double drift = 0.9;      // |B_i| < drift * A
    double discount = 0.05;  // 0 <= D_i < discount
};

// Coefficients of a stable step (|B_i| < A_i and D_i >= 0, so the implicit matrix is diagonally
// dominant), per point or, with uniform, one value each for the whole grid.
CnCoefficients random_coefficients(std::size_t n, std::uint64_t seed, bool uniform = false,
                                   Scales scales = {}) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    CnCoefficients c;
    const std::size_t entries = uniform ? 1 : n;
    c.a = ValueVector(entries);
    c.b = ValueVector(entries);
    c.d = ValueVector(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        c.a[i] = 0.1 + 3.0 * u(random);
        c.b[i] = c.a[i] * scales.drift * (2.0 * u(random) - 1.0);
        c.d[i] = scales.discount * u(random);
    }
    return c;
}

Vectors random_vectors(std::size_t n, std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(-100.0, 100.0);
    Vectors out(count, std::vector<double>(n));
    for (auto& v : out)
        for (double& x : v) x = u(random);
    return out;
}

// The straightforward step: the explicit product, then the Thomas solve, as written.
void reference_step(const CnCoefficients& c, Vectors& vectors) {
    const auto m = cn_rows(c, vectors.front().size()).value();
    for (auto& v : vectors) {
        const ValueVector x = m.implicit_m.solve(m.explicit_m.product(v).span());
        v.assign(x.begin(), x.end());
    }
}

// The fully implicit step over the same interval, as written: K twice over, v <- (Id - 2K)^-1 v,
// the implicit matrix being -(Id - 2K).
void reference_implicit_step(const CnCoefficients& c, Vectors& vectors) {
    CnCoefficients twice = c;
    for (double& a : twice.a) a *= 2.0;
    for (double& b : twice.b) b *= 2.0;
    for (double& d : twice.d) d *= 2.0;
    const auto m = cn_rows(twice, vectors.front().size()).value();
    for (auto& v : vectors) {
        const ValueVector x = m.implicit_m.solve(v);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = -x[i];
    }
}

void reference(StepScheme scheme, const CnCoefficients& c, Vectors& vectors) {
    if (scheme == StepScheme::implicit) {
        reference_implicit_step(c, vectors);
    } else {
        reference_step(c, vectors);
    }
}

// The stepper's results, given the coefficients of one step after another.
class Stepped {
public:
    explicit Stepped(Vectors vectors) : vectors_(std::move(vectors)) {}

    testing::AssertionResult step(const CnCoefficients& c,
                                  StepScheme scheme = StepScheme::crank_nicolson) {
        stepper_.next() = c;
        std::vector<std::span<double>> spans(vectors_.begin(), vectors_.end());
        auto stepped = stepper_.step(vectors_.front().size(), spans, scheme);
        if (!stepped) return testing::AssertionFailure() << stepped.error().message();
        return testing::AssertionSuccess();
    }

    const Vectors& vectors() const { return vectors_; }

private:
    CnStepper stepper_;
    Vectors vectors_;
};

// Stored reciprocal pivots change the last bits, never more: the largest difference from the
// reference is within 1e-12 of the largest reference value, track by track.
testing::AssertionResult close_to(const Vectors& actual, const Vectors& expected) {
    for (std::size_t t = 0; t < expected.size(); ++t) {
        double scale = 0.0;
        double worst = 0.0;
        for (std::size_t i = 0; i < expected[t].size(); ++i) {
            scale = std::max(scale, std::fabs(expected[t][i]));
            worst = std::max(worst, std::fabs(actual[t][i] - expected[t][i]));
        }
        if (!(worst <= 1e-12 * scale))
            return testing::AssertionFailure()
                   << "track " << t << " differs by " << worst << " at a scale of " << scale;
    }
    return testing::AssertionSuccess();
}

// Grid sizes from the degenerate one and two rows up to a real grid, and track counts that
// fill every width of the groups swept side by side.
// Both schemes: Crank-Nicolson against product-then-solve, the implicit step against its solve.
class OneStep
    : public testing::TestWithParam<std::tuple<StepScheme, std::size_t, std::size_t>> {};

TEST_P(OneStep, MatchesTheReference) {
    const auto [scheme, n, tracks] = GetParam();
    const CnCoefficients c = random_coefficients(n, n);
    Vectors expected = random_vectors(n, tracks, 1000 * n + tracks);
    Stepped stepped(expected);
    ASSERT_TRUE(stepped.step(c, scheme));
    reference(scheme, c, expected);
    EXPECT_TRUE(close_to(stepped.vectors(), expected));
}

INSTANTIATE_TEST_SUITE_P(Sizes, OneStep,
                         testing::Combine(testing::Values(StepScheme::crank_nicolson,
                                                          StepScheme::implicit),
                                          testing::Values(1, 2, 3, 6, 801),
                                          testing::Values(1, 2, 3, 4, 5, 9)));

// Damping alternates the schemes on equal coefficients: the factorisation of one scheme must
// never serve the other.
TEST(CnStepper, EqualCoefficientsInTheOtherSchemeAreFactorisedAfresh) {
    constexpr std::size_t n = 51;
    const CnCoefficients c = random_coefficients(n, 7);
    Vectors expected = random_vectors(n, 2, 8);
    Stepped stepped(expected);
    for (StepScheme scheme : {StepScheme::implicit, StepScheme::implicit,
                              StepScheme::crank_nicolson, StepScheme::implicit}) {
        ASSERT_TRUE(stepped.step(c, scheme));
        reference(scheme, c, expected);
    }
    EXPECT_TRUE(close_to(stepped.vectors(), expected));
}

// A thousand steps of a real run: long stretches of equal coefficients, which reuse one
// factorisation, broken by others, uniform and per point, that must each be built afresh.
// Drift and discounting are as small against the diffusion as on a real grid: a strong drift
// at the boundary rows makes values grow, and then any two ways of rounding drift apart.
TEST(CnStepper, RunsOfStepsFollowTheReference) {
    constexpr std::size_t n = 201;
    constexpr Scales real{0.1, 1e-4};
    const CnCoefficients regular = random_coefficients(n, 1, true, real);
    const CnCoefficients short_step = random_coefficients(n, 2, true, real);
    const CnCoefficients per_point = random_coefficients(n, 3, false, real);
    Vectors expected = random_vectors(n, 3, 4);
    Stepped stepped(expected);
    for (int k = 0; k < 1000; ++k) {
        const CnCoefficients& c =
            k % 250 == 100 ? short_step : (k % 250 == 200 ? per_point : regular);
        ASSERT_TRUE(stepped.step(c)) << k;
        reference_step(c, expected);
    }
    EXPECT_TRUE(close_to(stepped.vectors(), expected));
}

// A model that names what its coefficients are made from is taken at its word: equal sources
// reuse the factorisation without comparing the entries, other sources are built afresh.
TEST(CnStepper, ComparesSourcesWhereBothCoefficientsHaveOne) {
    constexpr std::size_t n = 31;
    CnCoefficients first = random_coefficients(n, 1);
    CnCoefficients second = random_coefficients(n, 2);
    first.source = CnCoefficients::Source{1.0};
    second.source = first.source;
    Vectors expected = random_vectors(n, 2, 3);
    Stepped stepped(expected);
    ASSERT_TRUE(stepped.step(first));
    ASSERT_TRUE(stepped.step(second));
    reference_step(first, expected);
    reference_step(first, expected);
    EXPECT_TRUE(close_to(stepped.vectors(), expected));
    second.source = CnCoefficients::Source{2.0};
    ASSERT_TRUE(stepped.step(second));
    reference_step(second, expected);
    EXPECT_TRUE(close_to(stepped.vectors(), expected));
}

TEST(CnStepper, RefusesCoefficientsOfAnotherLength) {
    CnCoefficients c = random_coefficients(5, 1);
    c.b = ValueVector{0.1, 0.2};
    const Vectors before = random_vectors(5, 2, 1);
    Stepped stepped(before);
    const auto result = stepped.step(c);
    EXPECT_FALSE(result);
    EXPECT_STREQ(result.message(),
                 "Crank-Nicolson coefficients of 2 entries for a grid of 5 points");
    EXPECT_EQ(stepped.vectors(), before);
}

TEST(CnStepper, StepsEveryTrackOfALedger) {
    constexpr std::size_t n = 40;
    const CnCoefficients c = random_coefficients(n, 5);
    Vectors expected = random_vectors(n, 6, 6);
    Ledger ledger(n);
    for (std::size_t t = 0; t < expected.size(); ++t)
        ASSERT_TRUE(ledger.one_track_event(
            Op::Add{}, t, ValueVector{std::span<const double>(expected[t])}, t, 0));
    CnStepper stepper;
    stepper.next() = c;
    ASSERT_TRUE(stepper.step(ledger));
    reference_step(c, expected);
    Vectors actual;
    for (std::size_t t = 0; t < expected.size(); ++t) {
        const ValueVector& pv = ledger.pv_vec(t)->get();
        actual.emplace_back(pv.begin(), pv.end());
    }
    EXPECT_TRUE(close_to(actual, expected));
}

}  // namespace
}  // namespace velkor
