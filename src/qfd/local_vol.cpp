#include "qfd/local_vol.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/number_format.hpp"

namespace velkor {
namespace {

bool rises_strictly(const ValueVector& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]) || (i > 0 && !(values[i - 1] < values[i]))) return false;
    return true;
}

// The vol at x on one row: linear between nodes, the nearest node's outside them.
double vol_at(std::span<const double> nodes, std::span<const double> vols, double x) {
    if (nodes.size() == 1 || x <= nodes.front()) return vols.front();
    if (x >= nodes.back()) return vols.back();
    const auto upper = std::upper_bound(nodes.begin(), nodes.end(), x);
    const auto k = static_cast<std::size_t>(upper - nodes.begin());
    const double weight = (x - nodes[k - 1]) / (nodes[k] - nodes[k - 1]);
    return vols[k - 1] + weight * (vols[k] - vols[k - 1]);
}

}  // namespace

std::expected<LocalVolTable, std::string> LocalVolTable::create(ValueVector times,
                                                                ValueVector log_spots,
                                                                ValueVector vols) {
    if (times.empty() || !(times[0] > 0.0) || !rises_strictly(times))
        return std::unexpected("TIMES must be finite years after the pricing time, rising "
                               "strictly, at least one");
    if (log_spots.empty() || !rises_strictly(log_spots))
        return std::unexpected("LOG_SPOTS must be finite, rising strictly, at least one");
    if (vols.size() != times.size() * log_spots.size())
        return std::unexpected("VOLS must have " + std::to_string(times.size()) + " rows of " +
                               std::to_string(log_spots.size()) + " vols, one per time and " +
                               "log-spot; got " + std::to_string(vols.size()) + " vols");
    for (std::size_t i = 0; i < vols.size(); ++i)
        if (!(std::isfinite(vols[i]) && vols[i] >= 0.0))
            return std::unexpected("VOLS must be finite and not negative; row " +
                                   std::to_string(i / log_spots.size()) + " has " +
                                   format_number(vols[i]));
    return LocalVolTable{std::move(times), std::move(log_spots), std::move(vols)};
}

GridVariance::GridVariance(const LocalVolTable& table, std::span<const double> grid)
    : times_(table.times.begin(), table.times.end()), points_(grid.size()) {
    const std::size_t nodes = table.log_spots.size();
    rows_.resize(times_.size() * points_);
    uniform_.resize(times_.size());
    for (std::size_t j = 0; j < times_.size(); ++j) {
        const std::span<const double> vols(table.vols.data() + j * nodes, nodes);
        double* variance = rows_.data() + j * points_;
        for (std::size_t i = 0; i < points_; ++i) {
            const double vol = vol_at(table.log_spots.span(), vols, grid[i]);
            variance[i] = vol * vol;
        }
        const bool one = std::all_of(variance, variance + points_,
                                     [&](double v) { return v == variance[0]; });
        uniform_[j] = one && points_ > 0 ? variance[0] : std::nan("");
    }
}

std::optional<double> GridVariance::over(double earlier, double later,
                                         ValueVector& per_point) const {
    // The rows whose times the step overlaps: from the row after `earlier` to the row that
    // holds `later`, the last row beyond the last time.
    const std::size_t last = times_.size() - 1;
    const auto first_row = std::min(
        static_cast<std::size_t>(std::upper_bound(times_.begin(), times_.end(), earlier) -
                                 times_.begin()),
        last);
    const auto last_row = std::max(
        first_row, std::min(static_cast<std::size_t>(
                                std::lower_bound(times_.begin(), times_.end(), later) -
                                times_.begin()),
                            last));
    // The variance of the first row plus the others' differences from it, each weighted by the
    // share of the step it holds: exactly the first row's where they all agree.
    const double span = later - earlier;
    const auto share = [&](std::size_t j) {
        const double from = j == 0 ? earlier : std::max(earlier, times_[j - 1]);
        const double to = j == last ? later : std::min(later, times_[j]);
        return (to - from) / span;
    };
    bool uniform = true;
    for (std::size_t j = first_row; j <= last_row; ++j) uniform = uniform && !std::isnan(uniform_[j]);
    if (uniform) {
        double variance = uniform_[first_row];
        for (std::size_t j = first_row + 1; j <= last_row; ++j)
            variance += share(j) * (uniform_[j] - uniform_[first_row]);
        return variance;
    }
    if (per_point.size() != points_) per_point = ValueVector::uninitialized(points_);
    const std::span<const double> base = row(first_row);
    std::copy(base.begin(), base.end(), per_point.begin());
    double* __restrict out = per_point.data();
    for (std::size_t j = first_row + 1; j <= last_row; ++j) {
        const double weight = share(j);
        const double* __restrict other = rows_.data() + j * points_;
        const double* __restrict first = base.data();
        for (std::size_t i = 0; i < points_; ++i) out[i] += weight * (other[i] - first[i]);
    }
    return std::nullopt;
}

}  // namespace velkor
