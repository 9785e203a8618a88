"""Lognormal assets around the market's forwards: the :class:`GBM` path model factory."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from velkor._frozen import FrozenMapping
from velkor._checks import positive as _positive
from velkor.engines import PathModel
from velkor.market import Market
from velkor.models._on_forwards import OnForwards
from velkor.models.sampled import resolve_sampling
from velkor.paths import GeometricBrownianMotion
from velkor.sampling import Sampling

Array = np.ndarray[Any, np.dtype[np.float64]]


@dataclass(frozen=True, kw_only=True)
class GBM:
    """Lognormal assets with constant volatilities around the market's forwards.

    Each asset is its forward curve's value times a unit-mean lognormal martingale,
    ``F(t)·exp(σ·W(t) − σ²t/2)`` (the exact risk-neutral dynamics for deterministic rates),
    simulated by :class:`velkor.paths.GeometricBrownianMotion`; payments are discounted with
    the market's base curve. Assets not named here keep their forwards.

    Parameters
    ----------
    vols
        Volatility per square-root year of each simulated asset; an asset whose vol is None
        takes it from the market's surface (``surfaces`` of :class:`velkor.Market`): the
        surface's at-the-money implied vol (at the forward) at the contract's last event.
        None (the default) simulates every asset that has a surface in the market, so.
    correlation
        Correlation matrix of the assets' Brownian motions, in the order of `vols`
        (independent when None); not with ``vols=None``, whose assets have no order.
    antithetic
        Mirror the first half of the paths' shocks in the second half (needs an even number
        of paths): short for ``sampling=velkor.PseudoRandom(antithetic=True)``.
    sampling
        How the shocks are drawn (:mod:`velkor.sampling`): :class:`velkor.PseudoRandom`
        (the default) or :class:`velkor.Sobol` points with a Brownian bridge.

    Examples
    --------
    >>> import velkor
    >>> model = velkor.GBM(vols={"EQ": 0.2, "FX": 0.1}, correlation=[[1, 0.3], [0.3, 1]])
    >>> engine = velkor.MonteCarlo(model, paths=20_000, seed=7)
    >>> velkor.GBM(vols={"EQ": 0.2}, sampling=velkor.Sobol(replications=8)).sampling
    Sobol(replications=8, bridge=True)
    """

    vols: Mapping[str, float | None] | None = None
    correlation: Sequence[Sequence[float]] | None = None
    antithetic: bool = False
    sampling: Sampling | None = None

    def __post_init__(self) -> None:
        if self.vols is None:
            if self.correlation is not None:
                raise ValueError("correlation: give vols= too, in the order of the matrix "
                                 "(None for a vol from the market's surface)")
        elif not isinstance(self.vols, Mapping):
            raise TypeError(f"vols: expected a mapping of asset names to volatilities, got "
                            f"{type(self.vols).__name__}")
        else:
            object.__setattr__(self, "vols", FrozenMapping({
                _asset_name(name): None if vol is None else _positive(vol, f"vols[{name!r}]")
                for name, vol in self.vols.items()}))
        vols = self.vols or {}
        if not isinstance(self.antithetic, (bool, np.bool_)):
            raise TypeError(f"antithetic: expected True or False, got "
                            f"{type(self.antithetic).__name__} {self.antithetic!r}")
        object.__setattr__(self, "sampling", resolve_sampling(self.sampling, self.antithetic))
        if self.correlation is not None:
            matrix = _matrix(self.correlation)
            if matrix.shape != (len(vols), len(vols)):
                raise ValueError(f"correlation: expected a {len(vols)}x{len(vols)} matrix in the "
                                 f"order of vols {list(vols)}, got shape {matrix.shape}")
            if not np.allclose(matrix, matrix.T) or not np.allclose(np.diag(matrix), 1.0):
                raise ValueError("correlation: expected a symmetric matrix with ones on the "
                                 "diagonal")
            if np.linalg.eigvalsh(matrix).min() < -1e-12:
                raise ValueError("correlation: expected a positive semi-definite matrix")
            object.__setattr__(self, "correlation", tuple(map(tuple, matrix.tolist())))

    def __call__(self, market: Market, *, paths: int, seed: int,
                 times: Sequence[float] | None = None) -> PathModel:
        """A fresh model for one valuation in `market`, whose event times (years after the
        pricing time) are `times` (needed by :class:`velkor.Sobol` sampling, and by vols
        taken from the market's surfaces)."""
        vols = self.market_vols(market, times)
        correlation = None if self.correlation is None else np.array(self.correlation)
        assert self.sampling is not None
        normals = self.sampling.normals(times, factors=len(vols), paths=paths, seed=seed)
        martingales = GeometricBrownianMotion(
            dict.fromkeys(vols, 1.0), vols, 0.0, paths, seed, correlation=correlation,
            normals=normals,
        )
        return OnForwards(martingales, market, vols, times, "vols",
                          paths="vols[{name!r}]: the lognormal paths")

    def market_vols(self, market: Market,
                    times: Sequence[float] | None = None) -> dict[str, float]:
        """The vol of each simulated asset in `market` for a contract whose event times are
        `times` (years after the pricing time): as given, or the at-the-money vol of the
        market's surface at the last of `times`.

        Raises
        ------
        ValueError
            For an asset without a vol of its own nor a surface in the market, or when a vol
            from a surface is asked for without `times`.

        Examples
        --------
        >>> import velkor
        >>> from velkor.vol import SVI
        >>> surface = velkor.VolSurface(expiries=[1.0], slices=[SVI(a=0.04, b=0.0, rho=0.0,
        ...                                                         m=0.0, sigma=0.1)])
        >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
        ...                        curves={"USD": velkor.ZeroCurve.flat(0.03),
        ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)},
        ...                        surfaces={"EQ": surface})
        >>> velkor.GBM().market_vols(market, times=[0.5, 1.0])
        {'EQ': 0.2}
        """
        named = dict.fromkeys(market.surfaces) if self.vols is None else dict(self.vols)
        if self.vols is None and not named:
            raise ValueError("vols: GBM() takes its vols from the market's surfaces, and the "
                             "market has none; give vols={asset: vol}")
        vols: dict[str, float] = {}
        for name, vol in named.items():
            if vol is None:
                surface = market.surface(name)
                if times is None:
                    raise ValueError(f"vols[{name!r}]: the vol from the market's surface is "
                                     "taken at the contract's last event, and the model was "
                                     "given no event times; price with velkor.price")
                horizon = times[-1] if len(times) else surface.expiries[0]
                vol = float(surface.vol(horizon, 0.0))
            vols[name] = vol
        return vols

    def surface_assets(self, market: Market) -> frozenset[str]:
        """The assets whose vols come from `market`'s surfaces."""
        if self.vols is None:
            return frozenset(market.surfaces)
        return frozenset(name for name, vol in self.vols.items() if vol is None)


def _asset_name(name: object) -> str:
    if not isinstance(name, str) or not name:
        raise TypeError(f"vols: expected asset names (str) as keys, got {name!r}")
    return name


def _matrix(correlation: object) -> Array:
    try:
        if isinstance(correlation, (str, bytes)):
            raise TypeError
        matrix: Array = np.array(correlation, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"correlation: expected a square matrix of numbers, got "
                        f"{type(correlation).__name__} {correlation!r:.60}") from None
    if not np.isfinite(matrix).all():
        raise ValueError("correlation: expected finite numbers")
    return matrix
