#include "qfd/cn_rows.hpp"

#include <string>

#include "core/vector_ops.hpp"

namespace velkor {

std::expected<void, ModelError> explicit_rows(const CnCoefficients& c, std::size_t n,
                                              double* __restrict lower, double* __restrict diag,
                                              double* __restrict upper, double weight) {
    // weight is 1 or 2, so scaling the coefficients by it is exact.
    const double a = weight * c.a;
    auto interior = for_each_broadcast(n, c.b, c.d, [&](std::size_t i, double bi, double di) {
        bi = weight * bi;
        di = weight * di;
        lower[i] = -a - bi;
        diag[i] = (-1.0 + 2.0 * a) + di;
        upper[i] = bi - a;
    });
    if (!interior)
        return std::unexpected(ModelError::Message{
            "Crank-Nicolson coefficients of " + std::to_string(interior.error().right) +
            " entries for a grid of " + std::to_string(n) + " points"});
    if (n > 0) {
        // The outer entries of the end rows keep the interior formula; they are never read.
        const double b_top = weight * c.b[0];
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
        im.diag[i] = -2.0 - e.diag[i];
        im.upper[i] = -e.upper[i];
    }
    return m;
}

}  // namespace velkor
