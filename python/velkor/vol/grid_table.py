"""A surface's local volatility as the Black-Scholes grid reads it: a table of vols at times and
log-spots, the "LOCAL_VOL" of the engine's "BS" section. The engine holds each row for the
span of time up to the row's time and interpolates linearly in log-spot between the nodes, so
the table holds each row's value in the middle of its span, and has its nodes close enough
that the interpolation costs nothing against the grid's own error."""

from __future__ import annotations

import math
import weakref
from collections import OrderedDict
from collections.abc import Callable

import numpy as np

from velkor.vol.slices import Array
from velkor.vol.surface import VolSurface

LOG_SPOT_NODES = 401
"""Nodes of the table in log-spot, evenly spread over the grid."""

KEPT_TABLES = 16
"""Tables kept per surface for later pricings (the most recently used): a surface never
changes, so a table for the same forwards, grid and horizon is the same."""

_Key = tuple[float, float, float, int, bytes]
_kept: weakref.WeakKeyDictionary[VolSurface, OrderedDict[_Key, dict[str, Array]]] = \
    weakref.WeakKeyDictionary()


def local_vol_table(surface: VolSurface, log_forward: Callable[[Array], Array],
                    log_spots: tuple[float, float], horizon: float,
                    rows: int) -> dict[str, Array]:
    """The table of `surface`'s local volatility over ``ln S`` from ``log_spots[0]`` to
    ``log_spots[1]`` and times up to `horizon` years: about `rows` spans of equal length
    (each at least one), split at the surface's expiries, where the local volatility jumps.
    `log_forward` gives the logarithm of the asset's forward at times in years. The arrays
    are read-only: the table is kept for later calls with the same surface (or an equal
    one), forwards, spots and horizon.

    Raises
    ------
    ValueError
        Where the surface has no local volatility (it has arbitrage there).
    """
    breaks = [t for t in surface.expiries if t < horizon] + [horizon]
    ends: list[Array] = []
    start = 0.0
    for end in breaks:
        count = max(1, math.ceil((end - start) / horizon * rows - 1e-9))
        ends.append(start + (end - start) * (np.arange(count) + 1.0) / count)
        start = end
    times = np.concatenate(ends)
    middles = 0.5 * (np.concatenate([[0.0], times[:-1]]) + times)
    log_forwards = np.asarray(log_forward(middles), dtype=np.float64)
    key = (log_spots[0], log_spots[1], horizon, rows, log_forwards.tobytes())
    try:
        tables = _kept.setdefault(surface, OrderedDict())
    except TypeError:  # a surface of smiles that cannot be hashed is not kept
        tables = OrderedDict()
    table = tables.get(key)
    if table is None:
        table = _table(surface, times, middles, log_forwards, log_spots)
        tables[key] = table
        while len(tables) > KEPT_TABLES:
            tables.popitem(last=False)
    else:
        tables.move_to_end(key)
    return dict(table)


def _table(surface: VolSurface, times: Array, middles: Array, log_forwards: Array,
           log_spots: tuple[float, float]) -> dict[str, Array]:
    nodes = np.linspace(log_spots[0], log_spots[1], LOG_SPOT_NODES)
    moneyness = nodes[None, :] - log_forwards[:, None]
    vols = np.asarray(surface.local_vol(middles[:, None], moneyness), dtype=np.float64)
    bad = ~np.isfinite(vols)
    if bad.any():
        row, column = np.argwhere(bad)[0]
        raise ValueError(f"surface: it has no local volatility at {middles[row]:.4g} years and "
                         f"spot {math.exp(nodes[column]):.6g} (log-moneyness "
                         f"{moneyness[row, column]:.4g}), where the grid needs one: it has "
                         "arbitrage there (see VolSurface.arbitrage)")
    table = {"TIMES": times, "LOG_SPOTS": nodes, "VOLS": vols}
    for array in table.values():
        array.flags.writeable = False
    return table
