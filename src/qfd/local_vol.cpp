/*
 * Checks a local-volatility table and samples it onto a grid. GridVariance stores, for each time
 * row, the square of the vols interpolated at every grid point, and notes the rows whose variance
 * is the same everywhere. For a step, rows picks the table rows the step spans. uniform or fill
 * then blend those rows by each row's share of the step's length, giving one value or one value
 * per point.
 */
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

// The vols of one row at every grid point, walking the nodes along the grid: linear between
// nodes, the nearest node's outside them.
void vols_on_grid(std::span<const double> nodes, std::span<const double> vols,
                  std::span<const double> grid, double* out) {
    // A falling grid is walked from its end, so x rises and k only moves forward: one pass covers
    // the whole grid and all the nodes.
    const bool falling = grid.size() > 1 && grid.front() > grid.back();
    std::size_t k = 0;  // the first node above the point
    for (std::size_t n = 0; n < grid.size(); ++n) {
        const std::size_t i = falling ? grid.size() - 1 - n : n;
        const double x = grid[i];
        while (k < nodes.size() && nodes[k] <= x) ++k;
        // Outside the nodes the nearest vol is kept: nodes 0 and 1 with vols 0.2 and 0.3 give 0.2
        // below 0, 0.3 from 1 up, and 0.25 at x = 0.5.
        if (k == 0) {
            out[i] = vols.front();
        } else if (k == nodes.size()) {
            out[i] = vols.back();
        } else {
            const double weight = (x - nodes[k - 1]) / (nodes[k] - nodes[k - 1]);
            out[i] = vols[k - 1] + weight * (vols[k] - vols[k - 1]);
        }
    }
}

}  // namespace

std::expected<LocalVolTable, std::string> LocalVolTable::create(ValueVector times,
                                                                ValueVector log_spots,
                                                                ValueVector vols) {
    // The test !(times[0] > 0.0) also refuses NaN, so every time lies strictly after the pricing
    // time.
    if (times.empty() || !(times[0] > 0.0) || !rises_strictly(times))
        return std::unexpected("TIMES must be finite years after the pricing time, rising "
                               "strictly, at least one");
    if (log_spots.empty() || !rises_strictly(log_spots))
        return std::unexpected("LOG_SPOTS must be finite, rising strictly, at least one");
    // vols is stored row by row: row j, for the j-th time, holds one vol per log-spot.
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
        double* variance = rows_.data() + j * points_;
        vols_on_grid(table.log_spots.span(), {table.vols.data() + j * nodes, nodes}, grid,
                     variance);
        for (std::size_t i = 0; i < points_; ++i) variance[i] = variance[i] * variance[i];
        const bool one = std::all_of(variance, variance + points_,
                                     [&](double v) { return v == variance[0]; });
        // NaN marks a row that varies over the grid, or a grid with no points; uniform tests for
        // this marker.
        uniform_[j] = one && points_ > 0 ? variance[0] : std::nan("");
    }
}

GridVariance::Rows GridVariance::rows(double earlier, double later) const {
    const std::size_t last = times_.size() - 1;
    // first_row is the index of the first time after earlier, clamped to the last row. With times
    // 1 and 2, earlier = 1.5 gives row 1, and earlier = 3 also gives row 1.
    const auto first_row = std::min(
        static_cast<std::size_t>(std::upper_bound(times_.begin(), times_.end(), earlier) -
                                 times_.begin()),
        last);
    // last_row is the first time at or after later, clamped, and never before first_row. A step
    // from 0.5 to 1.5 over times 1 and 2 spans rows 0 and 1.
    const auto last_row = std::max(
        first_row, std::min(static_cast<std::size_t>(
                                std::lower_bound(times_.begin(), times_.end(), later) -
                                times_.begin()),
                            last));
    return {first_row, last_row};
}

double GridVariance::share(std::size_t j, double earlier, double later) const {
    // Row j covers the years from times[j-1] to times[j]; the first row reaches back without bound
    // and the last reaches forward. A step from 0.5 to 1.5 over times 1 and 2 gives row 1 a share
    // of 0.5.
    const double from = j == 0 ? earlier : std::max(earlier, times_[j - 1]);
    const double to = j == times_.size() - 1 ? later : std::min(later, times_[j]);
    return (to - from) / (later - earlier);
}

// The first row's variance plus the others' differences from it, each weighted by its share
// of the step: exactly the first row's where they all agree.
std::optional<double> GridVariance::uniform(Rows rows, double earlier, double later) const {
    // Any varying row among those spanned rules out a single value.
    for (std::size_t j = rows.first; j <= rows.last; ++j)
        if (std::isnan(uniform_[j])) return std::nullopt;
    double variance = uniform_[rows.first];
    for (std::size_t j = rows.first + 1; j <= rows.last; ++j)
        variance += share(j, earlier, later) * (uniform_[j] - uniform_[rows.first]);
    return variance;
}

void GridVariance::fill(Rows rows, double earlier, double later, ValueVector& per_point) const {
    // The buffer is reallocated only when its size differs, so the stepper's buffer is reused from
    // step to step.
    if (per_point.size() != points_) per_point = ValueVector::uninitialized(points_);
    const double* __restrict first = rows_.data() + rows.first * points_;
    double* __restrict out = per_point.data();
    std::copy(first, first + points_, out);
    // Adds each later row's difference from the first row, weighted by its share, which is
    // uniform's blend done per point.
    for (std::size_t j = rows.first + 1; j <= rows.last; ++j) {
        const double weight = share(j, earlier, later);
        const double* __restrict other = rows_.data() + j * points_;
        for (std::size_t i = 0; i < points_; ++i) out[i] += weight * (other[i] - first[i]);
    }
}

}  // namespace velkor
