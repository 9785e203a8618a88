"""Gatheral and Jacquier's surface SVI: every expiry's smile
``w(k) = θ/2·(1 + ρφk + sqrt((φk + ρ)² + 1 − ρ²))`` shares ρ and the power law
``φ(θ) = η/(θ^γ·(1 + θ)^(1−γ))``, with θ the expiry's at-the-money total variance.

With θ rising with the expiry, ``η·(1 + |ρ|) ≤ 2`` and ``0 < γ ≤ 1/2`` the surface is free of
static arbitrage (their Theorems 4.1 and 4.2), so the fit keeps its parameters there.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy.optimize import least_squares

from velkor.vol.slices import Array

_RHO_BOUND = 0.999


@dataclass(frozen=True)
class SSVISlice:
    """The SSVI smile of one expiry, with at-the-money total variance `theta`.

    Examples
    --------
    >>> import numpy as np
    >>> from velkor.vol.ssvi import SSVISlice
    >>> SSVISlice(theta=0.04, rho=-0.5, eta=1.0, gamma=0.4).derivatives(np.array([0.0]))[0]
    array([0.04])
    """

    theta: float
    rho: float
    eta: float
    gamma: float

    @property
    def phi(self) -> float:
        """The smile's curvature factor φ(θ)."""
        return float(self.eta / (self.theta**self.gamma * (1.0 + self.theta) ** (1.0 - self.gamma)))

    def derivatives(self, k: Array) -> tuple[Array, Array, Array]:
        phi, rho = self.phi, self.rho
        z = phi * k + rho
        root = np.sqrt(z * z + 1.0 - rho * rho)
        half = 0.5 * self.theta
        w = half * (1.0 + rho * phi * k + root)
        w_k = half * phi * (rho + z / root)
        w_kk = half * phi * phi * (1.0 - rho * rho) / root**3
        return w, w_k, w_kk

    def parameters(self) -> dict[str, float]:
        return {"theta": self.theta, "rho": self.rho, "eta": self.eta, "gamma": self.gamma}


def fit_ssvi(expiries: Array, k: list[Array], vol: list[Array],
             weights: list[Array]) -> list[SSVISlice]:
    """The SSVI slices closest to the implied volatilities `vol[i]` at log-moneyness `k[i]`
    of each of `expiries` (rising), in weighted least squares: parameters ``(ρ, η·(1 + |ρ|),
    γ)`` and the rises of θ from one expiry to the next, all within bounds that keep the
    surface free of arbitrage."""
    count = len(expiries)
    at_the_money = np.array([float(np.interp(0.0, ks, vs * vs)) * t
                             for ks, vs, t in zip(k, vol, expiries)])
    rises = np.diff(np.maximum.accumulate(np.maximum(at_the_money, 1e-8)), prepend=0.0)
    rises[0] = max(rises[0], 1e-8)
    root_weights = [np.sqrt(each) for each in weights]

    def slices(x: Array) -> list[SSVISlice]:
        rho, scaled_eta, gamma = (float(value) for value in x[:3])
        eta = scaled_eta / (1.0 + abs(rho))
        return [SSVISlice(theta=float(theta), rho=rho, eta=eta, gamma=gamma)
                for theta in np.cumsum(x[3:])]

    def residuals(x: Array) -> Array:
        return np.concatenate([
            (np.sqrt(each.derivatives(ks)[0] / t) - vs) * ws
            for each, ks, vs, ws, t in zip(slices(x), k, vol, root_weights, expiries)])

    lower = np.concatenate([[-_RHO_BOUND, 1e-6, 1e-3], [1e-10] + [0.0] * (count - 1)])
    upper = np.concatenate([[_RHO_BOUND, 2.0, 0.5], [np.inf] * count])
    best = None
    for rho in (-0.6, 0.0, 0.6):
        start = np.concatenate([[rho, 1.0, 0.4], rises])
        result = least_squares(residuals, np.clip(start, lower, upper), bounds=(lower, upper),
                               method="trf", x_scale="jac", xtol=1e-12, ftol=1e-12,
                               gtol=1e-12, max_nfev=5000)
        if best is None or result.cost < best.cost:
            best = result
    assert best is not None
    return slices(best.x)
