"""The Hull-White short rate of the base currency, fitted to its zero curve: the
:class:`HullWhite` path model factory."""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from velkor._checks import finite as _finite
from velkor._checks import positive as _positive
from velkor.engines import PathModel
from velkor.market import Market
from velkor.models.sampled import StepTimes, resolve_sampling
from velkor.sampling import Normals, Sampling

Array = np.ndarray[Any, np.dtype[np.float64]]

# Below this |meanrev · step| the closed forms lose digits to cancellation; their Taylor
# series are exact to double precision there.
_SERIES_BELOW = 1e-4
# The step of the forward rate's one-sided difference, in years: within one piece of a
# curve (whose pieces are days apart at the least), so exact for a piecewise linear growth.
_FORWARD_STEP = 1e-6


@dataclass(frozen=True, kw_only=True)
class HullWhite:
    """The Hull-White short rate of the market's base currency, fitted to its zero curve,
    with the conventions of :class:`velkor.HullWhiteGrid`: ``r(t) = x(t) + φ(t)``,
    ``dx = −meanrev·x dt + vol dW``, ``x(0) = 0``, and φ such that the model reproduces the
    curve's discount factors.

    Each step simulates the rate deviation x and its integral exactly (jointly normal), and
    returns the paths' discount factors over the step to the engine; zero-coupon bonds
    therefore price on the curve up to sampling error. Other assets keep their forwards.
    The model values the short rate under the name ``"{base}.short_rate"``, which regression
    exercise uses as a regressor.

    Parameters
    ----------
    meanrev
        The mean reversion speed per year (0 is the Ho-Lee model).
    vol
        The short rate's volatility.
    sampling
        How the shocks are drawn (:mod:`velkor.sampling`); :class:`velkor.Sobol` lays a
        Brownian bridge over the event times (in the rate's own clock).

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> bond = velkor.products.zero_coupon_bond(maturity="2035-01-01", currency="USD")
    >>> engine = velkor.MonteCarlo(velkor.HullWhite(meanrev=0.05, vol=0.01), paths=20_000,
    ...                            seed=1)
    >>> mc = velkor.price(bond, market, engine)
    >>> abs(mc.price - velkor.price(bond, market).price) < 3 * mc.stderr
    True
    """

    meanrev: float
    vol: float
    sampling: Sampling | None = None

    def __post_init__(self) -> None:
        object.__setattr__(self, "meanrev", _finite(self.meanrev, "meanrev"))
        object.__setattr__(self, "vol", _positive(self.vol, "vol"))
        object.__setattr__(self, "sampling", resolve_sampling(self.sampling, False))

    def __call__(self, market: Market, *, paths: int, seed: int,
                 times: Sequence[float] | None = None) -> PathModel:
        """A fresh model for one valuation in `market`, whose event times (years after the
        pricing time) are `times` (needed by :class:`velkor.Sobol` sampling)."""
        assert self.sampling is not None
        base = market.base

        def growth(t: float) -> float:
            return float(market.growth(base, t)[0])

        # Two shocks per step: the rate's Brownian motion in its own clock (where a bridge
        # helps) and the part of the rate's integral that the rate does not explain.
        clock = None if times is None else [_variance_clock(self.meanrev, t) for t in times]
        normals = self.sampling.normals(clock, factors=2, paths=paths, seed=seed)
        return _ShortRatePaths(self.meanrev, self.vol, base, growth, paths, normals, times)


class _ShortRatePaths:
    """One valuation's Hull-White paths: ``advance`` returns the step's discount factors."""

    def __init__(self, meanrev: float, vol: float, base: str, growth: Callable[[float], float],
                 paths: int, normals: Normals, times: Sequence[float] | None) -> None:
        self._a = meanrev
        self._vol = vol
        self._growth = growth
        self._normals = normals
        self._steps = StepTimes(times)
        self._x = np.zeros(paths)
        self._time = 0.0
        self.regressors = (f"{base}.short_rate",)

    def advance(self, t: float) -> Array:
        self._steps.check(t)
        a, vol, start = self._a, self._vol, self._time
        dt = t - start
        if dt <= 0:
            raise ValueError(f"advance: cannot move from {start:g} to {t:g} years")
        z = self._normals.step()
        decay = math.exp(-a * dt)
        b = _decay_integral(a, dt)
        var_x = vol**2 * _decay_integral(2 * a, dt)
        var_i = vol**2 * _integral_variance(a, dt)
        cov = 0.5 * vol**2 * b * b
        # x at t given x at start, then the integral given both: exact joint sampling.
        sd_x = math.sqrt(var_x)
        x = self._x
        new_x = x * decay + sd_x * z[0]
        residual = math.sqrt(max(var_i - cov * cov / var_x, 0.0)) if var_x > 0 else 0.0
        integral = x * b + (cov / var_x) * (new_x - x * decay) + residual * z[1]
        # The curve's discount over the step, less the integral's convexity, keeps E[D] = P.
        log_step = (self._growth(start) - self._growth(t)
                    - 0.5 * vol**2 * (_integral_variance(a, t) - _integral_variance(a, start)))
        factors: Array = np.exp(log_step - integral)
        self._x = new_x
        self._time = t
        return factors

    def get_value(self, name: str) -> Array | None:
        if name != self.regressors[0]:
            return None
        a, t = self._a, self._time
        shift = self._forward_rate(t) + 0.5 * self._vol**2 * _decay_integral(a, t) ** 2
        rate: Array = self._x + shift
        return rate

    def _forward_rate(self, t: float) -> float:
        """The curve's instantaneous forward rate at t, as the engine reads the curve (the
        slope of its piece after t)."""
        return (self._growth(t + _FORWARD_STEP) - self._growth(t)) / _FORWARD_STEP


def _decay_integral(a: float, t: float) -> float:
    """∫₀ᵗ e^(−a·s) ds = (1 − e^(−a·t)) / a."""
    return -math.expm1(-a * t) / a if a else t


def _integral_variance(a: float, t: float) -> float:
    """Var(∫₀ᵗ x ds) / vol² for x(0) = 0: (t − 2B(a, t) + B(2a, t)) / a²."""
    u = a * t
    if abs(u) < _SERIES_BELOW:
        return t**3 * (1.0 / 3.0 - u / 4.0 + 7.0 * u * u / 60.0)
    return (t - 2.0 * _decay_integral(a, t) + _decay_integral(2 * a, t)) / (a * a)


def _variance_clock(a: float, t: float) -> float:
    """The time at which a standard Brownian motion B has the spread of x(t)·e^(a·t)/vol:
    x(t) = vol·e^(−a·t)·B(τ(t)), τ(t) = (e^(2a·t) − 1) / (2a)."""
    return math.expm1(2 * a * t) / (2 * a) if a else t
