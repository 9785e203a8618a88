"""Lognormal assets around the market's forwards: the :class:`GBM` path model factory."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from velkor._frozen import FrozenMapping
from velkor._callbacks import Refusal
from velkor._checks import positive as _positive
from velkor.engines import PathModel
from velkor.market import Market
from velkor.paths import GeometricBrownianMotion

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
        Volatility per square-root year of each simulated asset.
    correlation
        Correlation matrix of the assets' Brownian motions, in the order of `vols`
        (independent when None).
    antithetic
        Mirror the first half of the paths' shocks in the second half (needs an even number
        of paths).

    Examples
    --------
    >>> import velkor
    >>> model = velkor.GBM(vols={"EQ": 0.2, "FX": 0.1}, correlation=[[1, 0.3], [0.3, 1]])
    >>> engine = velkor.MonteCarlo(model, paths=20_000, seed=7)
    """

    vols: Mapping[str, float]
    correlation: Sequence[Sequence[float]] | None = None
    antithetic: bool = False

    def __post_init__(self) -> None:
        if not isinstance(self.vols, Mapping):
            raise TypeError(f"vols: expected a mapping of asset names to volatilities, got "
                            f"{type(self.vols).__name__}")
        vols = FrozenMapping({_asset_name(name): _positive(vol, f"vols[{name!r}]")
                              for name, vol in self.vols.items()})
        object.__setattr__(self, "vols", vols)
        if not isinstance(self.antithetic, (bool, np.bool_)):
            raise TypeError(f"antithetic: expected True or False, got "
                            f"{type(self.antithetic).__name__} {self.antithetic!r}")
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

    def __call__(self, market: Market, *, paths: int, seed: int) -> PathModel:
        """A fresh model for one valuation in `market`."""
        curves: dict[str, tuple[Array, Array]] = {}
        for name in self.vols:
            kind, points = market.dataset()["ASSETS"].get(name, ("missing", None))
            if kind != "FORWARDS":
                raise ValueError(f"vols: {name!r} has no forward curve in the market; its "
                                 f"curves are {sorted(market.curves)}")
            curves[name] = (points[:, 0], np.log(points[:, 1]))
        correlation = None if self.correlation is None else np.array(self.correlation)
        martingales = GeometricBrownianMotion(
            {name: 1.0 for name in self.vols}, dict(self.vols), 0.0, paths, seed,
            correlation=correlation, antithetic=self.antithetic,
        )
        return _OnForwards(martingales, curves)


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


class _OnForwards:
    """Unit-mean lognormal martingales scaled by forward curves; discounting is left to the
    engine's base curve (``advance`` returns None)."""

    def __init__(self, martingales: GeometricBrownianMotion,
                 curves: dict[str, tuple[Array, Array]]) -> None:
        self._martingales = martingales
        self._curves = curves
        self._time = 0.0

    def advance(self, t: float) -> None:
        self._martingales.advance(t)
        self._time = t

    def get_value(self, name: str) -> Array | None:
        curve = self._curves.get(name)
        if curve is None:
            return None
        times, log_forwards = curve
        if self._time > times[-1]:
            raise Refusal(f"the forward curve of {name!r} ends at {times[-1]:g} years, "
                             f"before {self._time:g} years")
        martingale = self._martingales.get_value(name)
        assert martingale is not None
        # exp(σW − σ²t/2) beyond a double's range underflows to 0.
        if martingale.size and not martingale.min() > 0.0:
            raise Refusal(f"vols[{name!r}]: the lognormal paths underflow to 0 by "
                             f"{self._time:g} years; the volatility is too large to simulate")
        values: Array = martingale * np.exp(np.interp(self._time, times, log_forwards))
        return values
