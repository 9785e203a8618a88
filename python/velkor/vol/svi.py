"""Gatheral's SVI smile, ``w(k) = a + b·(ρ·(k − m) + sqrt((k − m)² + σ²))`` in total
implied variance, and its fit to the quotes of one expiry.

The fit is a least-squares problem in implied volatility over parameters that keep the
smile sound by construction (its minimum variance not negative, its wings' slopes within Roger
Lee's bound of 2), with penalties that push it away from butterfly arbitrage (a negative
density) and from calendar arbitrage against the previous expiry's smile.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
from scipy.optimize import least_squares

from velkor.vol.slices import Array, Slice, butterfly_density

# Where the fit looks for arbitrage, in standard deviations of the expiry's at-the-money
# total variance, and how hard it pushes back (in volatility per unit of the violation).
_PENALTY_GRID = np.linspace(-6.0, 6.0, 49)
_PENALTY_WEIGHT = 10.0


@dataclass(frozen=True)
class SVI:
    """A raw SVI slice: ``w(k) = a + b·(ρ·(k − m) + sqrt((k − m)² + σ²))``.

    Examples
    --------
    >>> import numpy as np
    >>> from velkor.vol.svi import SVI
    >>> smile = SVI(a=0.01, b=0.1, rho=-0.4, m=0.05, sigma=0.2)
    >>> smile.derivatives(np.array([0.0]))[0].round(6)
    array([0.032616])
    """

    a: float
    b: float
    rho: float
    m: float
    sigma: float

    def derivatives(self, k: Array) -> tuple[Array, Array, Array]:
        y = k - self.m
        root = np.sqrt(y * y + self.sigma**2)
        w = self.a + self.b * (self.rho * y + root)
        w_k = self.b * (self.rho + y / root)
        w_kk = self.b * self.sigma**2 / root**3
        return w, w_k, w_kk

    def parameters(self) -> dict[str, float]:
        return {"a": self.a, "b": self.b, "rho": self.rho, "m": self.m, "sigma": self.sigma}

    @classmethod
    def fit(cls, k: Array, vol: Array, expiry: float, weights: Array,
            previous: Slice | None = None) -> SVI:
        """The slice closest to the implied volatilities `vol` at log-moneyness `k`, in
        weighted least squares, kept above `previous` (the slice of the expiry before)."""
        total = vol * vol * expiry
        scale = math.sqrt(max(float(np.interp(0.0, k, total)) if k.size > 1 else total[0],
                              1e-12))
        grid = _PENALTY_GRID * scale + float(np.average(k, weights=weights))
        grid = np.union1d(grid, np.linspace(k.min(), k.max(), 25))
        below = None if previous is None else previous.derivatives(grid)[0]
        root_weights = np.sqrt(weights)

        def residuals(x: Array) -> Array:
            smile = _from_box(x)
            w, w_k, w_kk = smile.derivatives(k)
            misfit = (np.sqrt(np.maximum(w, 0.0) / expiry) - vol) * root_weights
            gw, gw_k, gw_kk = smile.derivatives(grid)
            density = butterfly_density(grid, gw, gw_k, gw_kk)
            penalties = [np.minimum(density, 0.0)]
            if below is not None:
                penalties.append(np.minimum(gw - below, 0.0) / scale)
            return np.concatenate([misfit, _PENALTY_WEIGHT * np.concatenate(penalties)])

        lower, upper = _box_bounds(k, total)
        best = None
        for start in _starts(k, total, lower, upper):
            result = least_squares(residuals, start, bounds=(lower, upper), method="trf",
                                   x_scale="jac", xtol=1e-10, ftol=1e-10, gtol=1e-10,
                                   max_nfev=2000)
            if best is None or result.cost < best.cost:
                best = result
        assert best is not None
        return _from_box(best.x)


def _from_box(x: Array) -> SVI:
    """The slice of box-bounded parameters ``(minimum variance, left wing's slope, right
    wing's slope, m, σ)``: the minimum variance ``a + b·σ·sqrt(1 − ρ²)`` is not negative,
    and the wings' slopes ``b·(1 − ρ)`` and ``b·(1 + ρ)`` are from 0 to 2."""
    floor, left, right, m, sigma = (float(value) for value in x)
    b = 0.5 * (left + right)
    rho = (right - left) / (right + left) if b > 0 else 0.0
    return SVI(a=floor - b * sigma * math.sqrt(max(1.0 - rho * rho, 0.0)), b=b, rho=rho, m=m,
               sigma=sigma)


def _box_bounds(k: Array, total: Array) -> tuple[Array, Array]:
    span = max(float(k.max() - k.min()), 0.1)
    lower = np.array([0.0, 0.0, 0.0, float(k.min()) - span, 1e-4])
    upper = np.array([float(total.max()), 2.0, 2.0, float(k.max()) + span, 4.0 * span])
    return lower, upper


def _starts(k: Array, total: Array, lower: Array, upper: Array) -> list[Array]:
    """A few starting points: the smile's bottom at the lowest quote, wings from the outer
    quotes' slopes, narrow and wide."""
    bottom = int(np.argmin(total))
    left = (total[0] - total[bottom]) / max(k[bottom] - k[0], 1e-6)
    right = (total[-1] - total[bottom]) / max(k[-1] - k[bottom], 1e-6)
    starts = []
    for sigma in (0.05, 0.3):
        for skew in (1.0, 0.5):
            start = np.array([0.9 * total[bottom], max(left, 0.01) * skew,
                              max(right, 0.01) / skew, k[bottom],
                              sigma * (k[-1] - k[0]) + 1e-3])
            starts.append(np.clip(start, lower + 1e-12, upper - 1e-12))
    return starts
