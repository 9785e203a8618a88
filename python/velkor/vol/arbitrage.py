"""Static arbitrage in a surface of smiles: butterfly arbitrage (a negative density within one
expiry) and calendar arbitrage (total variance falling from one expiry to the next at some
moneyness), looked for on a grid of log-moneyness that reaches far into the wings."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np
import pyarrow as pa

from velkor.vol.slices import Array, Slice, butterfly_density

# Violations smaller than this (in the density, or in total variance) are rounding.
TOLERANCE = 1e-10


@dataclass(frozen=True)
class ArbitrageReport:
    """Where a surface has static arbitrage: one row per expiry with butterfly arbitrage
    and per pair of expiries with calendar arbitrage, at its worst point.

    Attributes
    ----------
    table
        Columns ``kind`` ("butterfly" or "calendar"), ``expiry`` (of the slice, or the later
        of the pair), ``earlier_expiry`` (the pair's earlier one; null for butterflies),
        ``log_moneyness`` (``ln(K/F)`` of the worst point) and ``value`` (the density there,
        or the fall in total variance, negative).
    """

    table: pa.Table

    @property
    def free(self) -> bool:
        """Whether the surface is free of static arbitrage."""
        return self.table.num_rows == 0

    def __str__(self) -> str:
        if self.free:
            return "no static arbitrage"
        lines = []
        for row in self.table.to_pylist():
            if row["kind"] == "butterfly":
                lines.append(f"butterfly arbitrage at expiry {row['expiry']:g}: density "
                             f"{row['value']:.3g} at log-moneyness {row['log_moneyness']:.3g}")
            else:
                lines.append(f"calendar arbitrage between expiries {row['earlier_expiry']:g} "
                             f"and {row['expiry']:g}: total variance falls by "
                             f"{-row['value']:.3g} at log-moneyness "
                             f"{row['log_moneyness']:.3g}")
        return "; ".join(lines)


def check_arbitrage(expiries: Sequence[float], slices: Sequence[Slice]) -> ArbitrageReport:
    """The static arbitrage of `slices` at `expiries` (rising)."""
    deepest = max(float(each.derivatives(np.zeros(1))[0][0]) for each in slices)
    reach = max(2.0, 8.0 * float(np.sqrt(max(deepest, 0.0))))
    wings = np.geomspace(reach, 50.0 * reach, 40)
    grid = np.concatenate([-wings[::-1], np.linspace(-reach, reach, 2001), wings])
    rows: list[tuple[str, float, float | None, float, float]] = []
    previous: Array | None = None
    for index, (expiry, each) in enumerate(zip(expiries, slices)):
        w, w_k, w_kk = each.derivatives(grid)
        density = np.where(w > 0, butterfly_density(grid, w, w_k, w_kk), -np.inf)
        worst = int(np.argmin(density))
        if density[worst] < -TOLERANCE:
            rows.append(("butterfly", expiry, None, float(grid[worst]),
                         float(max(density[worst], np.finfo(float).min))))
        if previous is not None:
            rise = w - previous
            worst = int(np.argmin(rise))
            if rise[worst] < -TOLERANCE:
                rows.append(("calendar", expiry, expiries[index - 1], float(grid[worst]),
                             float(rise[worst])))
        previous = w
    kinds, expiry_column, earlier, moneyness, values = zip(*rows) if rows else ([],) * 5
    return ArbitrageReport(pa.table({
        "kind": pa.array(kinds, pa.string()),
        "expiry": pa.array(expiry_column, pa.float64()),
        "earlier_expiry": pa.array(earlier, pa.float64()),
        "log_moneyness": pa.array(moneyness, pa.float64()),
        "value": pa.array(values, pa.float64()),
    }))
