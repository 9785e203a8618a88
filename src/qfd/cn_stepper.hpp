// One Crank-Nicolson step applied in place to many vectors: v <- I^-1 (E v), with the explicit
// matrix E and the implicit matrix I built from the step's coefficients; or, for damping a
// kink, one fully implicit step v <- (Id - 2K)^-1 v over the same interval. The factorisation of
// I (multipliers, reciprocal pivots and back-substitution ratios) is kept from step to step and
// rebuilt only when the coefficients change, so a run of equal steps factorises once, and the
// sweeps only multiply and subtract. Every vector ends within rounding of
// I.solve(E.product(v)). The buffers grow to the grid's size once and are then reused.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "ledger/ledger.hpp"
#include "model/model_error.hpp"
#include "qfd/cn_rows.hpp"

namespace velkor {

// How a step weighs its two ends: Crank-Nicolson's half and half, or all at the earlier end
// (first order, but it damps the high frequencies a kink leaves, which Crank-Nicolson keeps).
enum class StepScheme { crank_nicolson, implicit };

class CnStepper {
public:
    // Where the model writes the coefficients of the next step.
    [[nodiscard]] CnCoefficients& next() noexcept { return next_; }

    // Applies the step of next()'s coefficients to every vector (n entries each, not checked
    // here). Coefficients of a length other than 1 or n are refused and nothing changes.
    [[nodiscard]] std::expected<void, ModelError> step(
        std::size_t n, std::span<const std::span<double>> vectors,
        StepScheme scheme = StepScheme::crank_nicolson);

    // Every present-value vector of the ledger (all of the ledger's size).
    [[nodiscard]] std::expected<void, ModelError> step(
        Ledger& ledger, StepScheme scheme = StepScheme::crank_nicolson);

private:
    // Rows and factorisation for next()'s coefficients on n points, unless already built.
    [[nodiscard]] std::expected<void, ModelError> prepare(std::size_t n, StepScheme scheme);

    CnCoefficients next_;
    CnCoefficients built_;  // the coefficients the buffers below were built from
    std::size_t built_n_ = 0;
    StepScheme built_scheme_ = StepScheme::crank_nicolson;
    bool built_valid_ = false;
    // The explicit rows the implicit ones derive from.
    std::vector<double> lower_;
    std::vector<double> diag_;
    std::vector<double> upper_;
    // The implicit matrix's factorisation: row i of the forward elimination subtracts
    // multipliers_[i] times row i - 1; back substitution, scaled by -2 (Crank-Nicolson) or
    // -1 (implicit), is x_i = d_i * scaled_reciprocal_pivots_[i] - ratios_[i] * x_{i+1}.
    std::vector<double> multipliers_;
    std::vector<double> scaled_reciprocal_pivots_;
    std::vector<double> ratios_;
    std::vector<double> work_;  // the eliminated right-hand sides, n per vector of a group
    std::vector<std::span<double>> tracks_;
};

}  // namespace velkor
