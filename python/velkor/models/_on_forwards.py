"""One simulated asset as its market forward times a unit-mean martingale: the path model the
Monte Carlo engine drives for the single-asset models (Heston, local volatility), so that
spots, forwards and discounting all come from the market."""

from __future__ import annotations

import math
from typing import Any, Protocol

import numpy as np

from velkor.market import ForwardCurve, Market

Array = np.ndarray[Any, np.dtype[np.float64]]


class Martingale(Protocol):
    """Per-path values of a unit-mean martingale that only moves forward in time."""

    def advance(self, t: float, /) -> None: ...

    @property
    def values(self) -> Array: ...


class SteppedLogMartingale:
    """A unit-mean martingale ``M = e^X`` simulated on its own time steps: between the
    engine's times, equal steps of at most ``1/steps_per_year`` years, each taken by
    :meth:`step`."""

    def __init__(self, paths: int, seed: int, steps_per_year: int) -> None:
        self._rng = np.random.default_rng(seed)
        self._x = np.zeros(paths)
        self._steps_per_year = steps_per_year
        self._time = 0.0

    @property
    def values(self) -> Array:
        values: Array = np.exp(self._x)
        return values

    def advance(self, t: float) -> None:
        span = t - self._time
        if span < 0:
            raise ValueError(f"cannot move back in time from {self._time} to {t}")
        steps = max(1, math.ceil(span * self._steps_per_year - 1e-9))
        dt = span / steps
        for step in range(steps):
            self.step(self._time + step * dt, dt)
        self._time = t

    def step(self, start: float, dt: float) -> None:
        """Moves X (and the model's own state) from `start` to ``start + dt``."""
        raise NotImplementedError


class OnForwards:
    """``get_value(asset)`` is the forward curve's value at the current time, as the engines
    read it, times the martingale; other names fall back to the market (None), and so does
    discounting."""

    def __init__(self, asset: str, martingale: Martingale, market: Market) -> None:
        if not isinstance(market.curves.get(asset), ForwardCurve):
            raise ValueError(f"asset: {asset!r} has no forward curve in the market; its curves "
                             f"are {sorted(market.curves)}")
        self._asset = asset
        self._martingale = martingale
        self._market = market
        self._time = 0.0

    def advance(self, t: float) -> None:
        self._martingale.advance(t)
        self._time = t

    def get_value(self, name: str) -> Array | None:
        if name != self._asset:
            return None
        values: Array = self._martingale.values * np.exp(
            self._market.growth(self._asset, self._time))
        return values
