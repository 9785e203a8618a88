#include "qmc/exercise_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "support/expect_values.hpp"

namespace velkor {
namespace {

struct BasisSize {
    std::size_t variables;
    unsigned degree;
    std::size_t terms;  // (variables + degree choose degree)
};

class BasisSizes : public testing::TestWithParam<BasisSize> {};

TEST_P(BasisSizes, HoldEveryMonomialUpToTheDegree) {
    const auto& c = GetParam();
    EXPECT_EQ(PolynomialBasis(c.variables, c.degree).size(), c.terms);
}

INSTANTIATE_TEST_SUITE_P(Table, BasisSizes,
                         testing::Values(BasisSize{0, 3, 1}, BasisSize{1, 0, 1},
                                         BasisSize{1, 3, 4}, BasisSize{2, 2, 6},
                                         BasisSize{3, 3, 20}, BasisSize{5, 2, 21}));

// Gaussian regressors on 2000 paths, drawn with a fixed seed.
struct Sample {
    std::vector<ValueVector> columns;
    std::size_t paths;
};

Sample gaussian(std::size_t count, std::size_t paths) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> normal(50.0, 10.0);
    Sample sample{{}, paths};
    for (std::size_t j = 0; j < count; ++j) {
        ValueVector x = ValueVector::uninitialized(paths);
        for (std::size_t i = 0; i < paths; ++i) x[i] = normal(rng);
        sample.columns.push_back(std::move(x));
    }
    return sample;
}

std::vector<const ValueVector*> view(const std::vector<ValueVector>& columns) {
    std::vector<const ValueVector*> out;
    for (const auto& c : columns) out.push_back(&c);
    return out;
}

// A target inside the basis is recovered to rounding, even with a constant regressor and a
// regressor that repeats another one (both dropped by the solve, not refused).
TEST(ExerciseFit, RecoversAPolynomialTargetWithDegenerateRegressors) {
    Sample s = gaussian(2, 2000);
    s.columns.push_back(ValueVector{7.0});          // constant for every path
    s.columns.push_back(ValueVector(s.columns[0]));  // a copy of the first
    ValueVector target = ValueVector::uninitialized(s.paths);
    for (std::size_t i = 0; i < s.paths; ++i) {
        const double x = s.columns[0][i], y = s.columns[1][i];
        target[i] = 3.0 - 0.5 * x + 0.02 * x * y - 0.001 * x * x * x;
    }
    const PolynomialBasis basis(4, 3);
    const std::unique_ptr<bool[]> mask(new bool[s.paths]);
    for (std::size_t i = 0; i < s.paths; ++i) mask[i] = true;
    const auto regressors = view(s.columns);
    const ExerciseFit fit =
        fit_exercise(basis, regressors, target, std::span<const bool>(mask.get(), s.paths),
                     s.paths);
    const ValueVector predicted = predict_exercise(basis, fit, regressors, s.paths);
    for (std::size_t i = 0; i < s.paths; ++i)
        ASSERT_NEAR(predicted[i], target[i], 1e-8 * std::max(1.0, std::abs(target[i])));
    EXPECT_EQ(fit.scale[2], 0.0);
}

// Paths left out of the fit (not asked for, or with a NaN) do not move it; a path with a NaN
// regressor has no estimate.
TEST(ExerciseFit, IgnoresPathsNotAskedForAndNonFiniteInputs) {
    Sample s = gaussian(1, 1000);
    ValueVector target = ValueVector::uninitialized(s.paths);
    const std::unique_ptr<bool[]> mask(new bool[s.paths]);
    for (std::size_t i = 0; i < s.paths; ++i) {
        mask[i] = i % 2 == 0;
        target[i] = mask[i] ? 2.0 * s.columns[0][i] : 1e6;  // a wild value where unused
    }
    target[0] = std::nan("");
    s.columns[0][2] = std::nan("");
    const PolynomialBasis basis(1, 1);
    const auto regressors = view(s.columns);
    const ExerciseFit fit =
        fit_exercise(basis, regressors, target, std::span<const bool>(mask.get(), s.paths),
                     s.paths);
    const ValueVector predicted = predict_exercise(basis, fit, regressors, s.paths);
    EXPECT_NEAR(predicted[4], 2.0 * s.columns[0][4], 1e-9);
    EXPECT_TRUE(std::isnan(predicted[2]));
}

TEST(ExerciseFit, FlattensAndRefusesRulesOfAnotherShape) {
    const PolynomialBasis basis(2, 2);
    const ExerciseFit fit{test::values({1.0, 2.0}), test::values({0.5, 0.25}),
                          test::values({1, 2, 3, 4, 5, 6})};
    const ValueVector flat = fit.flatten();
    EXPECT_TRUE(test::same_values(flat, {1, 2, 0.5, 0.25, 1, 2, 3, 4, 5, 6}));
    const auto back = ExerciseFit::unflatten(flat, basis);
    ASSERT_TRUE(back);
    EXPECT_TRUE(test::same_values(back->coefficients, {1, 2, 3, 4, 5, 6}));
    const auto refused = ExerciseFit::unflatten(flat, PolynomialBasis(2, 3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "has 10 entries where 14 were expected (2 regressors, degree 3)");
}

}  // namespace
}  // namespace velkor
