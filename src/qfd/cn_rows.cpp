/*
 * Builds the tridiagonal rows of one Crank-Nicolson step from a model's coefficients, each either
 * broadcast from one entry or given per point. explicit_rows writes the explicit rows scaled by a
 * weight, and cn_rows derives the implicit matrix from them entry by entry.
 */
#include "qfd/cn_rows.hpp"

#include <string>

#include "core/vector_ops.hpp"

namespace velkor {

namespace {

ModelError length_error(std::size_t entries, std::size_t n) {
    return ModelError::Message{"Crank-Nicolson coefficients of " + std::to_string(entries) +
                               " entries for a grid of " + std::to_string(n) + " points"};
}

}  // namespace

std::expected<void, ModelError> explicit_rows(const CnCoefficients& c, std::size_t n,
                                              double* __restrict lower, double* __restrict diag,
                                              double* __restrict upper, double weight) {
    // Only a is checked here; b and d are checked by for_each_broadcast, whose failure becomes the
    // same length error.
    if (c.a.size() != 1 && c.a.size() != n) return std::unexpected(length_error(c.a.size(), n));
    // weight is 1 or 2, so scaling the coefficients by it is exact.
    const auto row = [&](std::size_t i, double ai, double bi, double di) {
        ai = weight * ai;
        bi = weight * bi;
        di = weight * di;
        lower[i] = -ai - bi;
        // With weight 1, a = 0.1 and b = d = 0, an interior row is (-0.1, -0.8, -0.1).
        diag[i] = (-1.0 + 2.0 * ai) + di;
        upper[i] = bi - ai;
    };
    std::expected<void, LengthMismatch> interior;
    if (c.a.size() == 1) {
        const double a0 = c.a[0];
        interior = for_each_broadcast(n, c.b, c.d, [&](std::size_t i, double bi, double di) {
            row(i, a0, bi, di);
        });
    } else {
        const double* __restrict a = c.a.data();
        interior = for_each_broadcast(n, c.b, c.d, [&](std::size_t i, double bi, double di) {
            row(i, a[i], bi, di);
        });
    }
    if (!interior) return std::unexpected(length_error(interior.error().right, n));
    // When n is zero, nothing is written and the call succeeds.
    if (n > 0) {
        // The outer entries of the end rows keep the interior formula; they are never read.
        const double b_top = weight * c.b[0];
        // c.b.size() - 1 is entry 0 when b is broadcast and point n - 1 otherwise, so one
        // expression serves both shapes; the same holds for d.
        const double b_bottom = weight * c.b[c.b.size() - 1];
        diag[0] = (-1.0 - 2.0 * b_top) + weight * c.d[0];
        upper[0] = 2.0 * b_top;
        lower[n - 1] = -(2.0 * b_bottom);
        diag[n - 1] = (-1.0 + 2.0 * b_bottom) + weight * c.d[c.d.size() - 1];
    }
    return {};
}

std::expected<CnMatrices, ModelError> cn_rows(const CnCoefficients& c, std::size_t n) {
    CnMatrices m{Tridiagonal::uninitialized(n), Tridiagonal::uninitialized(n)};
    Tridiagonal& e = m.explicit_m;
    Tridiagonal& im = m.implicit_m;
    if (auto rows = explicit_rows(c, n, e.lower.data(), e.diag.data(), e.upper.data()); !rows)
        return std::unexpected(std::move(rows.error()));
    for (std::size_t i = 0; i < n; ++i) {
        im.lower[i] = -e.lower[i];
        // For the interior row above, the implicit row is (0.1, -1.2, 0.1).
        im.diag[i] = -2.0 - e.diag[i];
        im.upper[i] = -e.upper[i];
    }
    return m;
}

}  // namespace velkor
