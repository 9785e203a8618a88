// The least-squares fit behind regression exercise: the expected gain of exercising, as a
// polynomial in a few per-path regressors. Regressors are centred and scaled on the fitted
// paths and the basis is the products of Hermite polynomials of the scaled values, nearly
// orthogonal for bell-shaped regressors, so the normal equations stay well conditioned; a
// regressor that does not vary (or repeats another) is dropped by the solve, not refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/value_vector.hpp"

namespace velkor {

// The monomials of total degree up to `degree` in `count` variables, as exponent lists.
class PolynomialBasis {
public:
    PolynomialBasis(std::size_t count, unsigned degree);

    [[nodiscard]] std::size_t variables() const noexcept { return variables_; }
    [[nodiscard]] unsigned degree() const noexcept { return degree_; }
    // Number of basis functions, the constant included.
    [[nodiscard]] std::size_t size() const noexcept { return terms_.size(); }

    // Every basis function at `n` points: z holds the scaled values variable by variable
    // (variables() rows of `stride` entries), out receives size() rows of `stride` entries,
    // work holds variables() * (degree() + 1) rows of `stride` entries.
    void evaluate(const double* z, std::size_t n, std::size_t stride, double* work,
                  double* out) const;

private:
    std::size_t variables_;
    unsigned degree_;
    // Per term, its factors: (variable, exponent) for every exponent above 0.
    std::vector<std::vector<std::pair<std::size_t, unsigned>>> terms_;
};

// A fitted rule: how to scale each regressor, and the basis coefficients.
struct ExerciseFit {
    ValueVector centre;  // per regressor
    ValueVector scale;   // per regressor: 1 / standard deviation, 0 for a constant
    ValueVector coefficients;

    // As one vector: centre, scale, coefficients.
    [[nodiscard]] ValueVector flatten() const;
    // The inverse of flatten for `regressors` regressors in `basis`; a vector of another
    // length is refused with a text saying what was expected.
    [[nodiscard]] static std::expected<ExerciseFit, std::string> unflatten(
        const ValueVector& flat, const PolynomialBasis& basis);
};

// The per-path regressors of one decision: each has one entry per path, or one for all.
using Regressors = std::vector<ValueVector>;
using RegressorView = std::span<const ValueVector* const>;

// Fits target ≈ basis(regressors) on the paths where `use` is true and every input is
// finite. `paths` is the number of paths; target has `paths` entries.
[[nodiscard]] ExerciseFit fit_exercise(const PolynomialBasis& basis, RegressorView regressors,
                                       const ValueVector& target, std::span<const bool> use,
                                       std::size_t paths);

// The fitted polynomial on every path (NaN where a regressor is not finite).
[[nodiscard]] ValueVector predict_exercise(const PolynomialBasis& basis, const ExerciseFit& fit,
                                           RegressorView regressors, std::size_t paths);

}  // namespace velkor
