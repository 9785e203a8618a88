"""A surface's local volatility as the Black-Scholes grid reads it: a table of vols at times and
log-spots, the "LOCAL_VOL" of the engine's "BS" section. The engine holds each row for the
span of time up to the row's time and interpolates linearly in log-spot between the nodes, so
the table holds each row's value in the middle of its span, and has its nodes close enough
that the interpolation costs nothing against the grid's own error."""

from __future__ import annotations

import math
from collections.abc import Callable

import numpy as np

from velkor.vol.slices import Array
from velkor.vol.surface import VolSurface

LOG_SPOT_NODES = 401
"""Nodes of the table in log-spot, evenly spread over the grid."""


def local_vol_table(surface: VolSurface, log_forward: Callable[[Array], Array],
                    log_spots: tuple[float, float], horizon: float,
                    rows: int) -> dict[str, Array]:
    """The table of `surface`'s local volatility over ``ln S`` from ``log_spots[0]`` to
    ``log_spots[1]`` and times up to `horizon` years: about `rows` spans of equal length
    (each at least one), split at the surface's expiries, where the local volatility jumps.
    `log_forward` gives the logarithm of the asset's forward at times in years.

    Raises
    ------
    ValueError
        Where the surface has no local volatility (it has arbitrage there).
    """
    breaks = [t for t in surface.expiries if t < horizon] + [horizon]
    ends: list[float] = []
    start = 0.0
    for end in breaks:
        count = max(1, math.ceil((end - start) / horizon * rows - 1e-9))
        ends.extend(start + (end - start) * (np.arange(count) + 1.0) / count)
        start = end
    times = np.array(ends)
    middles = 0.5 * (np.concatenate([[0.0], times[:-1]]) + times)
    nodes = np.linspace(log_spots[0], log_spots[1], LOG_SPOT_NODES)
    moneyness = nodes[None, :] - np.asarray(log_forward(middles), dtype=np.float64)[:, None]
    vols = np.asarray(surface.local_vol(middles[:, None], moneyness), dtype=np.float64)
    bad = ~np.isfinite(vols)
    if bad.any():
        row, column = np.argwhere(bad)[0]
        raise ValueError(f"surface: it has no local volatility at {middles[row]:.4g} years and "
                         f"spot {math.exp(nodes[column]):.6g} (log-moneyness "
                         f"{moneyness[row, column]:.4g}), where the grid needs one: it has "
                         "arbitrage there (see VolSurface.arbitrage)")
    return {"TIMES": times, "LOG_SPOTS": nodes, "VOLS": vols}
