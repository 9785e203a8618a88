"""Simulated assets as their market forwards times unit-mean martingales: the path model the
Monte Carlo engine drives for every asset model here (lognormal, Heston, local volatility),
so that spots, forwards and discounting all come from the market; and the sub-steps of the
models that step between the engine's times."""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from typing import Any, Protocol

import numpy as np

from velkor._callbacks import Refusal
from velkor.market import ForwardCurve, Market
from velkor.models.sampled import StepTimes
from velkor.sampling import Normals, Sampling

Array = np.ndarray[Any, np.dtype[np.float64]]


class Martingales(Protocol):
    """Per-path values of unit-mean martingales by asset name, moving only forward in
    time."""

    def advance(self, t: float, /) -> object: ...

    def get_value(self, name: str, /) -> Array | None: ...


class OnForwards:
    """``get_value(asset)`` is the asset's forward at the current time, as the engines read
    the curve, times its martingale; other names fall back to the market (None), and so does
    discounting. `setting` names the model's setting in messages, and `paths` the paths of
    an asset (a format with ``{name}``) when they underflow."""

    def __init__(self, martingales: Martingales, market: Market, assets: Iterable[str],
                 times: Sequence[float] | None, setting: str,
                 paths: str = "{setting}: the paths of {name!r}") -> None:
        for name in assets:
            if not isinstance(market.curves.get(name), ForwardCurve):
                raise ValueError(f"{setting}: {name!r} has no forward curve in the market; its "
                                 f"curves are {sorted(market.curves)}")
        self._martingales = martingales
        self._market = market
        self._paths = paths.replace("{setting}", setting)
        self._time = 0.0
        self._steps = StepTimes(times)

    def advance(self, t: float) -> None:
        self._steps.check(t)
        self._martingales.advance(t)
        self._time = t

    def get_value(self, name: str) -> Array | None:
        martingale = self._martingales.get_value(name)
        if martingale is None:
            return None
        # A martingale beyond a double's range underflows to 0.
        if martingale.size and not martingale.min() > 0.0:
            raise Refusal(f"{self._paths.format(name=name)} underflow to 0 by {self._time:g} "
                          "years; the volatility is too large to simulate")
        values: Array = martingale * np.exp(self._market.growth(name, self._time))
        return values


def sub_steps(times: Sequence[float], steps_per_year: int) -> list[float]:
    """Every time a model stepping between `times` stands at: equal steps of at most
    ``1/steps_per_year`` years from each time to the next."""
    result: list[float] = []
    start = 0.0
    for end in times:
        count = _steps_between(start, end, steps_per_year)
        result.extend(start + (end - start) * (k + 1) / count for k in range(count - 1))
        result.append(end)
        start = end
    return result


def _steps_between(start: float, end: float, steps_per_year: int) -> int:
    return max(1, math.ceil((end - start) * steps_per_year - 1e-9))


class SteppedLogMartingale:
    """A unit-mean martingale ``M = e^X`` of one asset, simulated on its own time steps:
    between the engine's times, equal steps of at most ``1/steps_per_year`` years, each taken
    by :meth:`step` with the step's shocks (`factors` standard normals per path) from the
    model's sampling, laid over every sub-step."""

    def __init__(self, asset: str, sampling: Sampling, times: Sequence[float] | None,
                 factors: int, paths: int, seed: int, steps_per_year: int) -> None:
        self._asset = asset
        laid = None if times is None else sub_steps(times, steps_per_year)
        self._normals: Normals = sampling.normals(laid, factors=factors, paths=paths, seed=seed)
        self._x = np.zeros(paths)
        self._steps_per_year = steps_per_year
        self._time = 0.0

    def get_value(self, name: str) -> Array | None:
        if name != self._asset:
            return None
        values: Array = np.exp(self._x)
        return values

    def advance(self, t: float) -> None:
        span = t - self._time
        if span < 0:
            raise ValueError(f"cannot move back in time from {self._time} to {t}")
        steps = _steps_between(self._time, t, self._steps_per_year)
        dt = span / steps
        for step in range(steps):
            self.step(self._time + step * dt, dt, self._normals.step())
        self._time = t

    def step(self, start: float, dt: float, shocks: Array) -> None:
        """Moves X (and the model's own state) from `start` to ``start + dt``."""
        raise NotImplementedError
