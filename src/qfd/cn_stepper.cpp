#include "qfd/cn_stepper.hpp"

#include <algorithm>
#include <utility>

namespace velkor {
namespace {

// The implicit matrix's factorisation, read-only during the sweeps.
struct Factors {
    const double* multipliers;
    const double* scaled_reciprocal_pivots;
    const double* ratios;
    std::size_t n;
};

// Up to this many vectors are swept side by side: each sweep is a chain of dependent
// multiply-subtract pairs, so independent vectors fill the pipeline that a single chain leaves
// idle. The vectors are shared out evenly over as few groups as possible.
constexpr std::size_t kLanes = 4;

// One step of K vectors in place (n >= 2), each through its own work vector. The explicit
// matrix is -2 Id - I entry by entry, so I^-1 E v = -2 I^-1 v - v: the forward elimination
// runs on v itself, and the back substitution, with pivots scaled by -2, ends in -2 I^-1 v.
// The implicit step is -I^-1 v: pivots scaled by -1, and nothing subtracted.
template <std::size_t K, StepScheme Scheme>
void sweep(const Factors& f, double* const* v, double* const* work) {
    const auto result = [](double x, double before) {
        if constexpr (Scheme == StepScheme::implicit) {
            return x;
        } else {
            return x - before;
        }
    };
    const std::size_t n = f.n;
    double d[K];
    for (std::size_t k = 0; k < K; ++k) {
        d[k] = v[k][0];
        work[k][0] = d[k];
    }
    for (std::size_t i = 1; i < n; ++i) {
        const double m = f.multipliers[i];
        for (std::size_t k = 0; k < K; ++k) {
            d[k] = v[k][i] - m * d[k];
            work[k][i] = d[k];
        }
    }
    const std::size_t last = n - 1;
    double x[K];
    for (std::size_t k = 0; k < K; ++k) {
        x[k] = d[k] * f.scaled_reciprocal_pivots[last];
        v[k][last] = result(x[k], v[k][last]);
    }
    for (std::size_t i = last; i-- > 0;) {
        const double p = f.scaled_reciprocal_pivots[i];
        const double u = f.ratios[i];
        for (std::size_t k = 0; k < K; ++k) {
            x[k] = work[k][i] * p - u * x[k];
            v[k][i] = result(x[k], v[k][i]);
        }
    }
}

template <StepScheme Scheme>
void sweep_group(const Factors& f, double* const* v, double* const* work, std::size_t lanes) {
    switch (lanes) {
        case 1: return sweep<1, Scheme>(f, v, work);
        case 2: return sweep<2, Scheme>(f, v, work);
        case 3: return sweep<3, Scheme>(f, v, work);
        default: return sweep<kLanes, Scheme>(f, v, work);
    }
}

}  // namespace

std::expected<void, ModelError> CnStepper::prepare(std::size_t n, StepScheme scheme) {
    if (built_valid_ && n == built_n_ && scheme == built_scheme_ && next_.same_as(built_))
        return {};
    lower_.resize(n);
    diag_.resize(n);
    upper_.resize(n);
    multipliers_.resize(n);
    scaled_reciprocal_pivots_.resize(n);
    ratios_.resize(n);
    const bool implicit = scheme == StepScheme::implicit;
    if (auto rows = explicit_rows(next_, n, lower_.data(), diag_.data(), upper_.data(),
                                  implicit ? 2.0 : 1.0);
        !rows) {
        built_valid_ = false;
        return rows;
    }
    // The Thomas algorithm on the implicit rows (-lower, -2 - diag, -upper), as
    // Tridiagonal::solve runs it, with each pivot's reciprocal (times the scale) and ratio
    // stored.
    const double scale = implicit ? -1.0 : -2.0;
    double pivot = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double own = -2.0 - diag_[i];
        if (i == 0) {
            pivot = own;
        } else {
            const double m = (-lower_[i]) / pivot;
            multipliers_[i] = m;
            pivot = own - (-upper_[i - 1]) * m;
        }
        scaled_reciprocal_pivots_[i] = scale / pivot;
        ratios_[i] = (-upper_[i]) / pivot;
    }
    std::swap(built_, next_);
    built_n_ = n;
    built_scheme_ = scheme;
    built_valid_ = true;
    return {};
}

std::expected<void, ModelError> CnStepper::step(std::size_t n,
                                                std::span<const std::span<double>> vectors,
                                                StepScheme scheme) {
    if (auto prepared = prepare(n, scheme); !prepared) return prepared;
    if (vectors.empty() || n == 0) return {};
    const bool implicit = scheme == StepScheme::implicit;
    if (n == 1) {
        for (std::span<double> v : vectors) {
            const double x = v[0] * scaled_reciprocal_pivots_[0];
            v[0] = implicit ? x : x - v[0];
        }
        return {};
    }
    const Factors f{multipliers_.data(), scaled_reciprocal_pivots_.data(), ratios_.data(), n};
    const std::size_t groups = (vectors.size() + kLanes - 1) / kLanes;
    const std::size_t widest = std::min(vectors.size(), kLanes);
    work_.resize(widest * n);
    double* group[kLanes];
    double* work[kLanes];
    for (std::size_t k = 0; k < widest; ++k) work[k] = work_.data() + k * n;
    for (std::size_t g = 0, first = 0; g < groups; ++g) {
        // The first (size % groups) groups take one vector more than the others.
        const std::size_t lanes = vectors.size() / groups + (g < vectors.size() % groups ? 1 : 0);
        for (std::size_t k = 0; k < lanes; ++k) group[k] = vectors[first + k].data();
        if (implicit) {
            sweep_group<StepScheme::implicit>(f, group, work, lanes);
        } else {
            sweep_group<StepScheme::crank_nicolson>(f, group, work, lanes);
        }
        first += lanes;
    }
    return {};
}

std::expected<void, ModelError> CnStepper::step(Ledger& ledger, StepScheme scheme) {
    tracks_.clear();
    ledger.pvs_by_track_mut([this](TrackKey, std::span<double> pv) { tracks_.push_back(pv); });
    return step(ledger.size(), tracks_, scheme);
}

}  // namespace velkor
