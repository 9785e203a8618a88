"""Dupire local volatility paths: the :class:`LocalVol` path model factory, on a
:class:`velkor.VolSurface`."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from velkor._callbacks import Refusal
from velkor._checks import integer as _integer
from velkor.engines import PathModel
from velkor.market import Market
from velkor.models._on_forwards import Array, OnForwards, SteppedLogMartingale
from velkor.models.sampled import resolve_sampling
from velkor.sampling import Sampling
from velkor.vol.surface import VolSurface


@dataclass(frozen=True, kw_only=True)
class LocalVol:
    """One asset whose volatility depends on the time and on where the asset is: the surface's
    local volatility, so that the model reprices the surface's European options.

    The asset is its forward (from the market) times ``M = e^X``, with
    ``dX = −σ²/2·dt + σ(t, X)·dW`` and ``σ(t, x) = surface.local_vol(t, x)``, x the log
    forward moneyness. Each step freezes σ at the step's start and middle time, so ``E[M]``
    stays 1 exactly at every step; payments are discounted with the market's base curve.

    Parameters
    ----------
    surface
        The implied volatility surface, in log forward moneyness: the market's forward sets
        the moneyness of the paths, so a market moved against the surface's own forwards
        keeps the smile by moneyness. None (the default) takes the market's surface of
        `asset` (``surfaces`` of :class:`velkor.Market`).
    asset
        The simulated asset (by default the surface's own).
    steps_per_year
        Monte Carlo steps per year: between the engine's event times the paths take equal
        steps of at most ``1/steps_per_year`` years.
    sampling
        How the shocks are drawn (:mod:`velkor.sampling`): :class:`velkor.PseudoRandom`
        (the default) or :class:`velkor.Sobol` points with a Brownian bridge over every
        step (which holds steps × paths numbers).

    Raises
    ------
    ValueError
        When no asset is named, or (while simulating) when a path reaches a point where the
        surface has arbitrage and so no local volatility.

    Examples
    --------
    >>> import velkor
    >>> from velkor.vol.svi import SVI
    >>> surface = velkor.VolSurface(expiries=[1.0], asset="EQ",
    ...                             slices=[SVI(a=0.02, b=0.1, rho=-0.5, m=0.0, sigma=0.2)])
    >>> engine = velkor.MonteCarlo(velkor.LocalVol(surface=surface), paths=20_000, seed=7)
    """

    surface: VolSurface | None = None
    asset: str | None = None
    steps_per_year: int = 100
    sampling: Sampling | None = None

    def __post_init__(self) -> None:
        if self.surface is not None and not isinstance(self.surface, VolSurface):
            raise TypeError(f"surface: expected a VolSurface, got "
                            f"{type(self.surface).__name__}")
        asset = self.asset if self.asset is not None or self.surface is None \
            else self.surface.asset
        if not isinstance(asset, str) or not asset:
            raise ValueError("asset: name the simulated asset (the surface names none)")
        object.__setattr__(self, "asset", asset)
        _integer(self.steps_per_year, "steps_per_year", 1)
        object.__setattr__(self, "sampling", resolve_sampling(self.sampling, False))

    def __call__(self, market: Market, *, paths: int, seed: int,
                 times: Sequence[float] | None = None) -> PathModel:
        """A fresh model for one valuation in `market`, whose event times (years after the
        pricing time) are `times` (needed by :class:`velkor.Sobol` sampling)."""
        assert self.asset is not None and self.sampling is not None
        surface = self.surface if self.surface is not None else market.surface(self.asset)
        martingale = _LocalVolPaths(self.asset, surface, self.sampling, times, paths, seed,
                                    self.steps_per_year)
        return OnForwards(martingale, market, [self.asset], times, "asset")

    def surface_assets(self, market: Market) -> frozenset[str]:
        """The simulated asset when its surface is the market's."""
        assert self.asset is not None
        return frozenset({self.asset}) if self.surface is None else frozenset()


class _LocalVolPaths(SteppedLogMartingale):
    """The log martingale X of the local volatility model, path by path."""

    def __init__(self, asset: str, surface: VolSurface, sampling: Sampling,
                 times: Sequence[float] | None, paths: int, seed: int,
                 steps_per_year: int) -> None:
        super().__init__(asset, sampling, times, 1, paths, seed, steps_per_year)
        self._surface = surface

    def step(self, start: float, dt: float, shocks: Array) -> None:
        middle = start + 0.5 * dt
        vol = np.asarray(self._surface.local_vol(middle, self._x), dtype=np.float64)
        if not np.isfinite(vol).all():
            where = float(self._x[np.argmax(~np.isfinite(vol))])
            raise Refusal(f"the surface has no local volatility at {middle:g} years and "
                             f"log-moneyness {where:.4g}: it has arbitrage there (see "
                             "VolSurface.arbitrage)")
        self._x += vol * (math.sqrt(dt) * shocks[0] - 0.5 * dt * vol)
