"""Discount factors of a market's base curve as the engines read it: ``rate·t`` linear between
the curve's points, a straight line from 0 before its first point, nothing past its last."""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import ArrayLike

from velkor.market import Market

Array = np.ndarray[Any, np.dtype[np.float64]]


def discount_factors(market: Market, times: ArrayLike) -> Array:
    """The base curve's discount factors from the pricing time to `times` (years).

    Raises
    ------
    ValueError
        For a time before the pricing time or after the curve's last point.
    """
    years = np.asarray(times, dtype=np.float64)
    points = market.dataset()["ASSETS"][market.base][1]
    last = float(points[-1, 0])
    if years.size and (years.min() < 0 or years.max() > last):
        bad = float(years.min() if years.min() < 0 else years.max())
        raise ValueError(f"time: {bad:g} years is outside the base curve {market.base!r}, "
                         f"which runs from the pricing time to {last:g} years")
    knots, accrued = points[:, 0], points[:, 0] * points[:, 1]
    if knots[0] > 0:
        knots, accrued = np.concatenate([[0.0], knots]), np.concatenate([[0.0], accrued])
    result: Array = np.exp(-np.interp(years, knots, accrued))
    return result
