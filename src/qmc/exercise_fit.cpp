/*
 * Fits and applies the regression exercise rule. fit_exercise keeps the usable paths and takes
 * each regressor's centre and scale from them. It then evaluates the PolynomialBasis on them block
 * by block through gather_scaled and evaluate, accumulates the normal equations in lane sums, and
 * solves them by a Jacobi eigen-decomposition that drops near-zero directions. predict_exercise
 * repeats the same scaling and evaluation on every path. Centre, scale and basis terms are matched
 * to regressors by position, so a fit only fits regressors given in the order it was fitted with.
 * flatten and unflatten store a fit as one vector of 2k + size() entries.
 */
#include "qmc/exercise_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velkor {
namespace {

// Eigenvalues below this fraction of the largest are taken as zero: directions the sample
// cannot tell apart (a constant regressor, one regressor repeating another).
constexpr double kRelativeCutoff = 1e-11;
// Paths whose basis rows are built at a time: the work stays in the cache.
constexpr std::size_t kBlock = 256;

// Depth-first over the variables: this variable takes each exponent 0..left and the later ones
// share the rest, so every exponent list of total at most the starting `left` is pushed once. For
// 2 variables and degree 2 the order is (0,0),(0,1),(0,2),(1,0),(1,1),(2,0), six terms. With no
// variables the single empty list, the constant, is pushed. Every position from `variable` on is 0
// on entry and again on return.
void add_terms(std::vector<std::vector<unsigned>>& terms, std::vector<unsigned>& exps,
               std::size_t variable, unsigned left) {
    if (variable == exps.size()) {
        terms.push_back(exps);
        return;
    }
    for (unsigned e = 0; e <= left; ++e) {
        exps[variable] = e;
        add_terms(terms, exps, variable + 1, left - e);
    }
    exps[variable] = 0;
}

// A vector of one entry stands for every path.
double entry(const ValueVector& v, std::size_t i) { return v.size() == 1 ? v[0] : v[i]; }

// The scaled regressors of the paths `rows` into z (one row of `stride` per regressor).
void gather_scaled(const ExerciseFit& fit, RegressorView regressors, const std::size_t* rows,
                   std::size_t n, std::size_t stride, double* z) {
    // A regressor with scale 0 gives z = 0 on every path, so its Hermite factors are constants.
    // They repeat the constant term, and solve_symmetric drops them.
    for (std::size_t j = 0; j < regressors.size(); ++j) {
        const ValueVector& x = *regressors[j];
        const double centre = fit.centre[j], scale = fit.scale[j];
        double* zj = z + j * stride;
        if (x.size() == 1) {
            for (std::size_t b = 0; b < n; ++b) zj[b] = (x[0] - centre) * scale;
        } else {
            for (std::size_t b = 0; b < n; ++b) zj[b] = (x[rows[b]] - centre) * scale;
        }
    }
}

// Sums of products kept in kLanes independent partial sums, so that the loops vectorise
// without reordering any one sum.
constexpr std::size_t kLanes = 4;

// Solves the symmetric system G b = r in the least-squares sense (cyclic Jacobi
// eigen-decomposition, small eigenvalues dropped). G is n x n, row-major, and is destroyed.
ValueVector solve_symmetric(std::vector<double>& g, const std::vector<double>& r, std::size_t n) {
    // v starts as the identity and collects every rotation. On exit its columns are the
    // eigenvectors, matching the eigenvalues left on g's diagonal.
    std::vector<double> v(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            diag += g[i * n + i] * g[i * n + i];
            for (std::size_t j = i + 1; j < n; ++j) off += g[i * n + j] * g[i * n + j];
        }
        // Stops once the off-diagonal squares are negligible beside the diagonal, or after 100
        // sweeps. n <= 1 has no off-diagonal and stops at once.
        if (off <= 1e-30 * diag || off == 0.0) break;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                const double gpq = g[p * n + q];
                if (gpq == 0.0) continue;
                // t is the smaller root of t^2 + 2 theta t - 1 = 0, so the rotation turns at most
                // 45 degrees and zeroes g[p][q]. theta = 0 gives t = 1, and a huge theta gives t
                // near 0.
                const double theta = (g[q * n + q] - g[p * n + p]) / (2.0 * gpq);
                const double t = std::copysign(1.0, theta) /
                                 (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (std::size_t k = 0; k < n; ++k) {  // G <- G J (columns p, q)
                    const double gkp = g[k * n + p], gkq = g[k * n + q];
                    g[k * n + p] = c * gkp - s * gkq;
                    g[k * n + q] = s * gkp + c * gkq;
                }
                for (std::size_t k = 0; k < n; ++k) {  // G <- J^T G (rows p, q)
                    const double gpk = g[p * n + k], gqk = g[q * n + k];
                    g[p * n + k] = c * gpk - s * gqk;
                    g[q * n + k] = s * gpk + c * gqk;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    const double vkp = v[k * n + p], vkq = v[k * n + q];
                    v[k * n + p] = c * vkp - s * vkq;
                    v[k * n + q] = s * vkp + c * vkq;
                }
            }
    }
    // b = sum over kept eigenpairs of (v_e . r / lambda_e) v_e, the pseudo-inverse solution.
    // Dropped directions add nothing to b, so a repeated regressor splits no weight onto them. The
    // negated test also skips NaN and rounding-negative eigenvalues. If every eigenvalue is 0, b
    // stays all zero.
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, g[i * n + i]);
    ValueVector b(n, 0.0);
    for (std::size_t e = 0; e < n; ++e) {
        const double lambda = g[e * n + e];
        if (!(lambda > kRelativeCutoff * largest)) continue;
        double projection = 0.0;
        for (std::size_t k = 0; k < n; ++k) projection += v[k * n + e] * r[k];
        projection /= lambda;
        for (std::size_t k = 0; k < n; ++k) b[k] += projection * v[k * n + e];
    }
    return b;
}

}  // namespace

// Within one total degree the stable sort keeps add_terms' order. Two variables of degree 2 give
// 1, He1(z1), He1(z0), He2(z1), He1(z0)He1(z1), He2(z0). This index order is the coefficient order
// of a flattened rule.
PolynomialBasis::PolynomialBasis(std::size_t count, unsigned degree)
    : variables_(count), degree_(degree) {
    std::vector<std::vector<unsigned>> all;
    std::vector<unsigned> exps(count, 0);
    add_terms(all, exps, 0, degree);
    // Lower total degree first, so the constant is term 0.
    std::ranges::stable_sort(all, {}, [](const auto& t) {
        unsigned total = 0;
        for (unsigned e : t) total += e;
        return total;
    });
    for (const auto& t : all) {
        auto& factors = terms_.emplace_back();
        for (std::size_t j = 0; j < count; ++j)
            if (t[j] > 0) factors.emplace_back(j, t[j]);
    }
}

void PolynomialBasis::evaluate(const double* z, std::size_t n, std::size_t stride, double* work,
                               double* out) const {
    // work row k of variable j, at (j * width + k) * stride, holds He_k(z_j). For example He2 =
    // z^2 - 1 and He3 = z^3 - 3z. Only the first n entries of each row are written.
    const std::size_t width = degree_ + 1;
    // Probabilists' Hermite polynomials: He0 = 1, He1 = z, He(k+1) = z He(k) - k He(k-1).
    for (std::size_t j = 0; j < variables_; ++j) {
        const double* zj = z + j * stride;
        double* h = work + j * width * stride;
        for (std::size_t b = 0; b < n; ++b) h[b] = 1.0;
        if (degree_ >= 1)
            for (std::size_t b = 0; b < n; ++b) h[stride + b] = zj[b];
        for (unsigned k = 1; k < degree_; ++k) {
            const double* prev = h + (k - 1) * stride;
            const double* cur = h + k * stride;
            double* next = h + (k + 1) * stride;
            const double kk = k;
            for (std::size_t b = 0; b < n; ++b) next[b] = zj[b] * cur[b] - kk * prev[b];
        }
    }
    // Each term multiplies the He rows of its factors. The constant has no factors and stays 1.
    for (std::size_t t = 0; t < terms_.size(); ++t) {
        double* o = out + t * stride;
        for (std::size_t b = 0; b < n; ++b) o[b] = 1.0;
        for (const auto& [j, e] : terms_[t]) {
            const double* h = work + (j * width + e) * stride;
            for (std::size_t b = 0; b < n; ++b) o[b] *= h[b];
        }
    }
}

ValueVector ExerciseFit::flatten() const {
    ValueVector flat = ValueVector::uninitialized(centre.size() + scale.size() +
                                                  coefficients.size());
    std::size_t k = 0;
    for (const ValueVector* part : {&centre, &scale, &coefficients})
        for (double x : part->span()) flat[k++] = x;
    return flat;
}

std::expected<ExerciseFit, std::string> ExerciseFit::unflatten(const ValueVector& flat,
                                                               const PolynomialBasis& basis) {
    const std::size_t k = basis.variables();
    // Two regressors at degree 2 give 2 * 2 + 6 = 10 entries.
    const std::size_t expected = 2 * k + basis.size();
    if (flat.size() != expected)
        return std::unexpected("has " + std::to_string(flat.size()) + " entries where " +
                               std::to_string(expected) + " were expected (" +
                               std::to_string(k) + " regressors, degree " +
                               std::to_string(basis.degree()) + ")");
    auto part = [&](std::size_t from, std::size_t count) {
        return ValueVector(flat.span().subspan(from, count));
    };
    // With no regressors only the coefficients are read; centre and scale stay empty.
    if (k == 0) return ExerciseFit{ValueVector(), ValueVector(), part(0, basis.size())};
    return ExerciseFit{part(0, k), part(k, k), part(2 * k, basis.size())};
}

ExerciseFit fit_exercise(const PolynomialBasis& basis, RegressorView regressors,
                         const ValueVector& target, std::span<const bool> use,
                         std::size_t paths) {
    const std::size_t k = regressors.size();
    const std::size_t p = basis.size();
    // The fitted paths: those asked for whose inputs are all finite.
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < paths; ++i) {
        // use and target are read at every index below `paths`.
        if (!use[i] || !std::isfinite(entry(target, i))) continue;
        bool finite = true;
        for (const ValueVector* x : regressors) finite = finite && std::isfinite(entry(*x, i));
        if (finite) rows.push_back(i);
    }
    ExerciseFit fit{ValueVector(k, 0.0), ValueVector(k, 0.0), ValueVector(p, 0.0)};
    // With no usable path every coefficient stays 0. Every finite prediction is then exactly 0,
    // which the strict tests in exercise treat as neither exercise nor hold.
    if (rows.empty()) return fit;
    const double count = static_cast<double>(rows.size());
    for (std::size_t j = 0; j < k; ++j) {
        double sum = 0.0;
        for (std::size_t i : rows) sum += entry(*regressors[j], i);
        const double centre = sum / count;
        double squares = 0.0;
        for (std::size_t i : rows) {
            const double d = entry(*regressors[j], i) - centre;
            squares += d * d;
        }
        // Population deviation, dividing by the path count. The cutoff is relative to the centre's
        // size, with a floor of 1, so a large constant regressor with rounding noise still counts
        // as constant.
        const double deviation = std::sqrt(squares / count);
        fit.centre[j] = centre;
        // A regressor that does not vary is the constant term again: left out.
        fit.scale[j] = deviation > 1e-14 * std::max(1.0, std::abs(centre)) ? 1.0 / deviation
                                                                           : 0.0;
    }
    // The normal equations of the scaled basis, accumulated block by block, lane by lane.
    const std::size_t width = basis.degree() + 1;
    std::vector<double> z(k * kBlock), work(k * width * kBlock), block(p * kBlock),
        target_block(kBlock), gram_lanes(p * p * kLanes, 0.0), rhs_lanes(p * kLanes, 0.0);
    for (std::size_t start = 0; start < rows.size(); start += kBlock) {
        const std::size_t n = std::min(kBlock, rows.size() - start);
        // n rounded up to a multiple of kLanes, for example 10 to 12. It stays within kBlock
        // because 256 is a multiple of 4. The entries between n and padded may still hold the
        // previous block's values, so they are zeroed before the lane loops read them.
        const std::size_t padded = (n + kLanes - 1) / kLanes * kLanes;
        gather_scaled(fit, regressors, rows.data() + start, n, kBlock, z.data());
        basis.evaluate(z.data(), n, kBlock, work.data(), block.data());
        for (std::size_t b = 0; b < n; ++b) target_block[b] = entry(target, rows[start + b]);
        // Padding rows add nothing.
        for (std::size_t t = 0; t < p; ++t)
            for (std::size_t b = n; b < padded; ++b) block[t * kBlock + b] = 0.0;
        for (std::size_t b = n; b < padded; ++b) target_block[b] = 0.0;
        // Only the upper triangle t >= s is accumulated. Lane l sums the entries whose index is l
        // modulo kLanes.
        for (std::size_t s = 0; s < p; ++s) {
            const double* bs = block.data() + s * kBlock;
            for (std::size_t t = s; t < p; ++t) {
                const double* bt = block.data() + t * kBlock;
                double* lanes = gram_lanes.data() + (s * p + t) * kLanes;
                for (std::size_t b = 0; b < padded; b += kLanes)
                    for (std::size_t l = 0; l < kLanes; ++l) lanes[l] += bs[b + l] * bt[b + l];
            }
            double* lanes = rhs_lanes.data() + s * kLanes;
            for (std::size_t b = 0; b < padded; b += kLanes)
                for (std::size_t l = 0; l < kLanes; ++l)
                    lanes[l] += bs[b + l] * target_block[b + l];
        }
    }
    std::vector<double> gram(p * p, 0.0), rhs(p, 0.0);
    for (std::size_t s = 0; s < p; ++s) {
        for (std::size_t t = s; t < p; ++t)
            for (std::size_t l = 0; l < kLanes; ++l)
                gram[s * p + t] += gram_lanes[(s * p + t) * kLanes + l];
        for (std::size_t l = 0; l < kLanes; ++l) rhs[s] += rhs_lanes[s * kLanes + l];
    }
    // The lower triangle is copied from the upper one, because the solve rotates full rows and
    // columns.
    for (std::size_t s = 0; s < p; ++s)
        for (std::size_t t = 0; t < s; ++t) gram[s * p + t] = gram[t * p + s];
    // Solves B^T B c = B^T target, the least-squares coefficients of the basis.
    fit.coefficients = solve_symmetric(gram, rhs, p);
    return fit;
}

ValueVector predict_exercise(const PolynomialBasis& basis, const ExerciseFit& fit,
                             RegressorView regressors, std::size_t paths) {
    const std::size_t k = regressors.size();
    const std::size_t p = basis.size();
    const std::size_t width = basis.degree() + 1;
    std::vector<double> z(k * kBlock), work(k * width * kBlock), block(p * kBlock);
    std::vector<std::size_t> rows(kBlock);
    ValueVector out = ValueVector::uninitialized(paths);
    // Same blocking as the fit, but over every path in order, with rows simply start + b.
    for (std::size_t start = 0; start < paths; start += kBlock) {
        const std::size_t n = std::min(kBlock, paths - start);
        for (std::size_t b = 0; b < n; ++b) rows[b] = start + b;
        gather_scaled(fit, regressors, rows.data(), n, kBlock, z.data());
        basis.evaluate(z.data(), n, kBlock, work.data(), block.data());
        double* o = out.data() + start;
        for (std::size_t b = 0; b < n; ++b) o[b] = 0.0;
        for (std::size_t t = 0; t < p; ++t) {
            const double c = fit.coefficients[t];
            const double* bt = block.data() + t * kBlock;
            for (std::size_t b = 0; b < n; ++b) o[b] += c * bt[b];
        }
        // A path whose regressors are not all finite has no estimate.
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        // Set explicitly, whatever value the arithmetic gave. Because NaN compares false, the
        // callers' tests > 0 and < 0 never exercise such a path.
        for (std::size_t j = 0; j < k; ++j) {
            const ValueVector& x = *regressors[j];
            for (std::size_t b = 0; b < n; ++b)
                if (!std::isfinite(x.size() == 1 ? x[0] : x[start + b])) o[b] = none;
        }
    }
    return out;
}

}  // namespace velkor
