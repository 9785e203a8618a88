"""Path models for `mc_price`: Python objects the engine advances in time and asks for values.

The engine calls, on the object passed as `py_state`:

- ``advance(t)`` once per distinct event time after the pricing time, with ``t`` in years
  from the pricing time, strictly increasing. The result is the discount factor of the step
  from the previous model time to ``t``: a float64 array with one entry per path, or one
  number for all paths; any other result (``None``) makes the engine use the dataset's
  base discount curve instead.
- ``get_value(name)`` for the undiscounted per-path values of a quantity at the current
  model time: a one-dimensional float64 array, or anything else (``None``) when the model
  does not know the name, which then comes from the dataset's forward curves.
- ``set_stat(key, value)`` with the statistics the dataset's FLAGS ask for.

A model object serves one valuation: it only moves forward and is never reset.
"""

from __future__ import annotations

import math
from collections.abc import Mapping

import numpy as np

from velkor.sampling import Normals, PseudoRandom


class StatisticsReceiver:
    """Keeps what the engine reports through ``set_stat``, by key."""

    def __init__(self) -> None:
        self.stats: dict[str, object] = {}

    def set_stat(self, key: str, value: object) -> None:
        self.stats[key] = value


class GeometricBrownianMotion(StatisticsReceiver):
    """Seeded risk-neutral geometric Brownian motion of one or more assets under a constant
    continuously compounded short rate.

    Each asset S follows dS = (rate - dividend_yield) S dt + vol S dW, simulated exactly
    between the times the engine asks for. Assets are independent unless ``correlation``
    (a positive semi-definite matrix in the order of ``spots``) is given. The shocks come
    from `normals` (see :mod:`velkor.sampling`: one array of shape (assets, paths) per step),
    by default pseudo-random normals drawn from `seed` at each step; with
    ``antithetic=True`` the second half of the paths mirrors the first half's shocks, which
    needs an even number of paths. ``get_value`` hands out read-only arrays that keep the
    values of the time they were asked at: a step never writes into an array it has handed
    out, so a model whose arrays are read-only (as after unpickling) advances all the same.
    """

    def __init__(
        self,
        spots: Mapping[str, float],
        vols: Mapping[str, float],
        rate: float,
        paths: int,
        seed: int,
        dividend_yields: Mapping[str, float] | None = None,
        correlation: np.ndarray | None = None,
        antithetic: bool = False,
        normals: Normals | None = None,
    ) -> None:
        super().__init__()
        if paths < 1:
            raise ValueError("paths must be at least 1")
        if antithetic and paths % 2:
            raise ValueError("antithetic paths need an even number of paths")
        missing = set(spots) - set(vols)
        if missing:
            raise ValueError(f"no volatility for {sorted(missing)}")
        self.names = list(spots)
        self.rate = float(rate)
        self.paths = int(paths)
        self.antithetic = antithetic
        self._vols = np.array([vols[name] for name in self.names], dtype=np.float64)
        yields = dividend_yields or {}
        self._yields = np.array([yields.get(name, 0.0) for name in self.names], dtype=np.float64)
        self._cholesky = None
        if correlation is not None:
            correlation = np.asarray(correlation, dtype=np.float64)
            if correlation.shape != (len(self.names), len(self.names)):
                raise ValueError("correlation must be a square matrix over the assets")
            self._cholesky = np.linalg.cholesky(correlation)
        self._normals = normals or PseudoRandom(antithetic=antithetic).normals(
            None, factors=len(self.names), paths=self.paths, seed=seed)
        self._values = np.tile(
            np.array([spots[name] for name in self.names], dtype=np.float64)[:, None],
            (1, self.paths),
        )
        self.time = 0.0

    def _shocks(self) -> np.ndarray:
        """A new array of correlated shocks, one row per asset: the step's only array of
        paths, which the step then turns into the new values in place."""
        z = self._normals.step()
        return z if self._cholesky is None else self._cholesky @ z

    def advance(self, t: float) -> float:
        dt = t - self.time
        if dt < 0:
            raise ValueError(f"cannot move back in time from {self.time} to {t}")
        drift = (self.rate - self._yields - 0.5 * self._vols**2) * dt
        # values * exp(drift + vol sqrt(dt) z), computed in the shocks' own array, which then
        # holds the values: the arrays of earlier steps, which get_value handed out or which
        # may be read-only (as after unpickling), are never written.
        values = self._shocks()
        values *= (self._vols * math.sqrt(dt))[:, None]
        values += drift[:, None]
        np.exp(values, out=values)
        values *= self._values
        self._values = values
        self.time = t
        return math.exp(-self.rate * dt)

    def get_value(self, name: str) -> np.ndarray | None:
        if name not in self.names:
            return None
        # No copy: advance never writes into this array again, so the view keeps the values
        # of this time; read-only, so that nobody else writes into it either.
        row: np.ndarray = self._values[self.names.index(name)]
        row.flags.writeable = False
        return row
