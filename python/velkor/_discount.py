"""Discount factors of a market's base curve as the engines read it, at many times at once."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

if TYPE_CHECKING:
    from velkor.market import Market

Array = np.ndarray[Any, np.dtype[np.float64]]


def discount_factors(market: Market, times: ArrayLike) -> Array:
    """The base curve's discount factors from the pricing time to `times` (years).

    Raises
    ------
    ValueError
        For a time before the pricing time, or after the end of a curve that does not
        extrapolate.
    """
    years = np.asarray(times, dtype=np.float64)
    if years.size and not years.min() >= 0:
        bad = float(years.min()) if not np.isnan(years).any() else float("nan")
        raise ValueError(f"time: {bad:g} years is before the pricing time of the base curve "
                         f"{market.base!r}")
    result: Array = np.exp(-market.growth(market.base, years)).reshape(years.shape)
    return result
