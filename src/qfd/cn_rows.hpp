// The rows of one Crank-Nicolson step, common to every one-factor model. A model gives the
// diffusion A, the drift B and the discount D, each as one value for the whole grid or one per
// point (a local volatility makes A vary); from them the explicit matrix E has the interior
// row (-A_i - B_i, -1 + 2A_i + D_i, B_i - A_i), the top row (., -1 - 2B_0 + D_0, 2B_0) and the
// bottom row (-2B_{n-1}, -1 + 2B_{n-1} + D_{n-1}, .): no diffusion at the ends, and the
// one-sided difference towards the interior. The implicit matrix I is (-lower, -2 - diag,
// -upper) of E, row by row, and one step is v <- I^-1 (E v).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>

#include "core/value_vector.hpp"
#include "model/model_error.hpp"
#include "qfd/tridiagonal.hpp"

namespace velkor {

struct CnCoefficients {
    // What a model made per-point coefficients from, in its own terms: coefficients of equal
    // sources are equal, so a model that would make the same again leaves them as they are,
    // and the stepper compares the sources instead of the grid's worth of coefficients.
    using Source = std::array<double, 8>;

    ValueVector a{0.0};  // diffusion: one entry, or one per grid point
    ValueVector b;       // drift: likewise
    ValueVector d;       // discount: likewise
    std::optional<Source> source;

    // One value of each for the whole grid. Never touches the heap: one entry is inline.
    void set_uniform(double diffusion, double drift, double discount) {
        a = ValueVector{diffusion};
        b = ValueVector{drift};
        d = ValueVector{discount};
        source.reset();
    }

    // Whether both make the same rows: by their sources when both have one, else entry by
    // entry.
    [[nodiscard]] bool same_as(const CnCoefficients& other) const {
        if (source && other.source) return *source == *other.source;
        return a == other.a && b == other.b && d == other.d;
    }

    friend bool operator==(const CnCoefficients&, const CnCoefficients&) = default;
};

// The explicit matrix's rows on n points, written into lower, diag and upper (n entries
// each), with K taken `weight` times (1 for Crank-Nicolson; 2 gives the fully implicit step
// (Id - 2K)^-1 from the implicit rows). a, b or d of a length other than 1 or n is refused and
// nothing is written.
[[nodiscard]] std::expected<void, ModelError> explicit_rows(const CnCoefficients& c,
                                                            std::size_t n, double* lower,
                                                            double* diag, double* upper,
                                                            double weight = 1.0);

// The pair of one step as whole matrices.
struct CnMatrices {
    Tridiagonal implicit_m;
    Tridiagonal explicit_m;
};

[[nodiscard]] std::expected<CnMatrices, ModelError> cn_rows(const CnCoefficients& c,
                                                            std::size_t n);

}  // namespace velkor
