// A local volatility of the Black-Scholes grid: sigma(t, ln S) given as a table at rising times
// and rising log-spot nodes. Row j holds from times[j - 1] (from the pricing time for row 0)
// to times[j], and the last row beyond it as well: piecewise constant in time, so that a run of
// equal steps within one row repeats its coefficients and reuses one factorisation. Between
// nodes the vol is linear in log-spot, and outside them it stays at the nearest node's.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/value_vector.hpp"

namespace velkor {

struct LocalVolTable {
    ValueVector times;      // years from the pricing time, rising strictly, the first after 0
    ValueVector log_spots;  // rising strictly
    ValueVector vols;       // a row of one vol per log-spot for each time, row after row

    // The table, or why it cannot be one: the times and nodes must rise strictly (the first
    // time after 0), and every vol be a finite number that is not negative, one per time and
    // node.
    [[nodiscard]] static std::expected<LocalVolTable, std::string> create(ValueVector times,
                                                                          ValueVector log_spots,
                                                                          ValueVector vols);
};

// The table's variance at the points of one grid, every row computed once.
class GridVariance {
public:
    // The grid's points fall or rise (the engine's fall).
    GridVariance(const LocalVolTable& table, std::span<const double> grid);

    // The rows whose times a step overlaps, first to last.
    struct Rows {
        std::size_t first;
        std::size_t last;
    };

    // The rows of the step from `earlier` to `later` years: from the row after `earlier` to
    // the row that holds `later`, the last row also beyond its time.
    [[nodiscard]] Rows rows(double earlier, double later) const;

    // The variance over the step from `earlier` to `later` years, averaged over those times:
    // a step within one row takes that row as it stands, rows the step spans in part count
    // by the time they hold. When every row of the step is one variance over the whole grid,
    // that average; otherwise none, and `fill` gives it per point.
    [[nodiscard]] std::optional<double> uniform(Rows rows, double earlier, double later) const;
    void fill(Rows rows, double earlier, double later, ValueVector& per_point) const;

    [[nodiscard]] std::size_t points() const noexcept { return points_; }

private:
    // The share of the step from `earlier` to `later` that row j holds.
    [[nodiscard]] double share(std::size_t j, double earlier, double later) const;

    std::vector<double> times_;
    std::size_t points_;
    std::vector<double> rows_;     // one row of variances per time, points_ each
    std::vector<double> uniform_;  // each row's variance where the whole row has one, else NaN
};

}  // namespace velkor
