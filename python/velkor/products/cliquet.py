"""Cliquets: the sum of an asset's period returns, each floored and capped."""

from __future__ import annotations

import math
from collections.abc import Sequence
from functools import partial
from typing import Any

import numpy as np

from velkor._checks import finite, sequence
from velkor.contract import Contract
from velkor.products._schedule import names, times
from velkor.times import TimeLike, to_milliseconds

Array = np.ndarray[Any, np.dtype[np.float64]]


def _level(value: Array) -> Array:
    return value


def _period_return(value: Array, level: Array, *, floor: float, cap: float) -> Array:
    return np.clip(value / level - 1.0, floor, cap)


def cliquet(*, asset: str, start: TimeLike, resets: Sequence[TimeLike], notional: float = 1.0,
            floor: float = 0.0, cap: float | None = None, currency: str,
            name: str = "cliquet") -> Contract:
    """A cliquet paying each period's return of `asset`, floored and capped, at the end of
    the period.

    Cash flows: with levels S_0 at `start` and S_i at each reset, at reset i the payment
    ``notional·min(max(S_i/S_{i−1} − 1, floor), cap)`` of `currency`. The snapper
    ``{name}.fix`` records each period's starting level as the snap ``{name}.level``; the
    phrase ``{name}.return`` is the period's floored and capped return. Price with Monte
    Carlo (or Fixed). A cliquet started before the pricing time takes its past levels from
    the fixings of :func:`velkor.price`: the periods that ended have paid, and the current
    one starts from its level.

    Examples
    --------
    >>> import velkor
    >>> c = velkor.products.cliquet(asset="EQ", start="2025-01-01", currency="USD",
    ...                             resets=["2025-04-01", "2025-07-01"], cap=0.05)
    >>> len(c)
    5
    """
    names(asset=asset, currency=currency, name=name)
    floor = finite(floor, "floor")
    cap = math.inf if cap is None or cap == math.inf else finite(cap, "cap")
    if cap < floor:
        raise ValueError(f"cap: expected at least the floor {floor}, got {cap}")
    first = to_milliseconds(start, argument="start")
    stamps = times([first, *sequence(resets, "resets", "times")], "resets")
    fix, level, period = f"{name}.fix", f"{name}.level", f"{name}.return"
    contract = (Contract(price=name)
                .snapper(fix, _level, [asset], [level])
                .phrase(period, partial(_period_return, floor=floor, cap=cap),
                        [asset, level])
                .snap(first, name, fix))
    for stamp in stamps[1:]:
        contract = contract.pay(stamp, name, notional, period).snap(stamp, name, fix)
    return contract
