"""The Heston stochastic volatility model: the :class:`Heston` path model factory (Andersen's
quadratic-exponential scheme) and its semi-analytic European prices.

The asset is its forward times ``M``, a unit-mean martingale with
``dM/M = sqrt(v)·dW``, and the variance v follows ``dv = κ(θ − v)dt + σ·sqrt(v)·dZ`` with
``corr(dW, dZ) = ρ``.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import ArrayLike
from scipy.special import ndtr

from velkor._checks import finite as _finite
from velkor._checks import integer as _integer
from velkor._checks import positive as _positive
from velkor.engines import PathModel
from velkor.market import Market
from velkor.models._on_forwards import OnForwards, SteppedLogMartingale
from velkor.models.heston_fourier import heston_otm_prices
from velkor.models.sampled import resolve_sampling
from velkor.sampling import Sampling
from velkor.vol.black import Array, option_inputs

# The QE scheme switches from the quadratic to the exponential variance draw above this
# ratio of the step's variance to its squared mean (Andersen's choice).
_PSI_SWITCH = 1.5
# Fourier prices are exact to this much of discount·sqrt(F·K).
PRICE_TOLERANCE = 1e-13


@dataclass(frozen=True, kw_only=True)
class Heston:
    """Heston stochastic volatility for one asset, around the market's forwards.

    Parameters
    ----------
    asset
        The simulated asset; other assets keep their forwards.
    v0
        The variance today (a volatility of 20% is 0.04).
    kappa
        The variance's speed of mean reversion per year.
    theta
        The variance it reverts to.
    sigma
        The volatility of the variance.
    rho
        The correlation of the asset's and the variance's Brownian motions.
    steps_per_year
        Monte Carlo steps per year: between the engine's event times the paths take equal
        steps of at most ``1/steps_per_year`` years.
    sampling
        How the shocks are drawn (:mod:`velkor.sampling`), two per step (the variance's and
        the asset's): :class:`velkor.PseudoRandom` (the default) or :class:`velkor.Sobol`
        points with a Brownian bridge over every step (which holds 2 × steps × paths
        numbers).

    Notes
    -----
    The paths follow Andersen's quadratic-exponential scheme ("Efficient simulation of the
    Heston stochastic volatility model", 2008) with its martingale correction: the variance
    never goes negative, and the simulated asset's mean is its forward at every step, so
    discretisation leaves forwards exact and costs only the smile a little. Payments are
    discounted with the market's base curve.

    Examples
    --------
    >>> import velkor
    >>> model = velkor.Heston(asset="EQ", v0=0.04, kappa=1.5, theta=0.05, sigma=0.6, rho=-0.7)
    >>> round(model.european_price(forward=100.0, strike=100.0, expiry=1.0), 6)
    7.26458
    >>> engine = velkor.MonteCarlo(model, paths=20_000, seed=7)
    """

    asset: str
    v0: float
    kappa: float
    theta: float
    sigma: float
    rho: float
    steps_per_year: int = 52
    sampling: Sampling | None = None

    def __post_init__(self) -> None:
        if not isinstance(self.asset, str) or not self.asset:
            raise TypeError(f"asset: expected the name of an asset (str), got {self.asset!r}")
        v0 = _finite(self.v0, "v0")
        if v0 < 0:
            raise ValueError(f"v0: expected a variance that is not negative, got {v0}")
        object.__setattr__(self, "v0", v0)
        for name in ("kappa", "theta", "sigma"):
            object.__setattr__(self, name, _positive(getattr(self, name), name))
        rho = _finite(self.rho, "rho")
        if not -1.0 <= rho <= 1.0:
            raise ValueError(f"rho: expected a correlation from -1 to 1, got {rho}")
        object.__setattr__(self, "rho", rho)
        _integer(self.steps_per_year, "steps_per_year", 1)
        object.__setattr__(self, "sampling", resolve_sampling(self.sampling, False))

    @property
    def feller(self) -> bool:
        """Whether ``2κθ ≥ σ²`` (the Feller condition): the variance then never reaches 0."""
        return 2.0 * self.kappa * self.theta >= self.sigma**2

    def european_price(self, *, strike: ArrayLike, expiry: ArrayLike,
                       forward: ArrayLike | None = None, spot: ArrayLike | None = None,
                       rate: ArrayLike = 0.0, dividend_yield: ArrayLike = 0.0,
                       discount: ArrayLike | None = None, kind: Any = "call") -> float | Array:
        """Semi-analytic prices of European options, exact to about 1e-13 of
        ``discount·sqrt(forward·strike)``.

        The arguments are those of :func:`velkor.vol.black_price` without the volatility:
        a forward (or a spot with `rate` and `dividend_yield`), the discount factor (or
        `rate`), strikes, years to expiry and the kinds, broadcast together.

        Examples
        --------
        >>> import velkor
        >>> model = velkor.Heston(asset="EQ", v0=0.04, kappa=1.5, theta=0.05, sigma=0.6,
        ...                       rho=-0.7)
        >>> model.european_price(spot=100.0, rate=0.03, strike=[90.0, 110.0], expiry=0.5,
        ...                      kind="put").round(6)
        array([2.015722, 9.911923])
        """
        inputs, _ = option_inputs(model="lognormal", strike=strike, expiry=expiry,
                                  forward=forward, spot=spot, rate=rate,
                                  dividend_yield=dividend_yield, discount=discount, kind=kind)
        shape = inputs.forward.shape
        log_moneyness = np.log(inputs.forward / inputs.strike).ravel()
        otm, _ = heston_otm_prices(log_moneyness, inputs.expiry.ravel(), self.v0, self.kappa,
                                   self.theta, self.sigma, self.rho, PRICE_TOLERANCE)
        scale = inputs.discount * np.sqrt(inputs.forward * inputs.strike)
        upper = inputs.discount * np.where(inputs.is_call, inputs.forward, inputs.strike)
        prices = np.minimum(inputs.intrinsic + scale * otm.reshape(shape), upper)
        return inputs.shaped(prices)

    def __call__(self, market: Market, *, paths: int, seed: int,
                 times: Sequence[float] | None = None) -> PathModel:
        """A fresh model for one valuation in `market`, whose event times (years after the
        pricing time) are `times` (needed by :class:`velkor.Sobol` sampling)."""
        return OnForwards(_QuadraticExponential(self, times, paths, seed), market, [self.asset],
                          times, "asset")


class _QuadraticExponential(SteppedLogMartingale):
    """The unit-mean martingale M and the variance v of the Heston model, path by path."""

    def __init__(self, model: Heston, times: Sequence[float] | None, paths: int,
                 seed: int) -> None:
        assert model.sampling is not None
        super().__init__(model.asset, model.sampling, times, 2, paths, seed,
                         model.steps_per_year)
        self._model = model
        self._variance = np.full(paths, model.v0)

    def step(self, start: float, dt: float, shocks: Array) -> None:
        kappa, theta, sigma, rho = (self._model.kappa, self._model.theta, self._model.sigma,
                                    self._model.rho)
        v = self._variance
        # The variance's shock drives both of its draws: the quadratic one through the normal
        # itself, the exponential one through its uniform.
        variance_shock, normal = shocks[0], shocks[1]
        uniform, survival = ndtr(variance_shock), ndtr(-variance_shock)
        decay = math.exp(-kappa * dt)
        mean = theta + (v - theta) * decay
        spread = v * (sigma * sigma * decay * (1.0 - decay) / kappa) \
            + theta * sigma * sigma * (1.0 - decay) ** 2 / (2.0 * kappa)
        psi = spread / (mean * mean)
        quadratic = psi <= _PSI_SWITCH
        # ln M' = ln M + K0 + K1·v + K2·v' + sqrt(K3·v + K4·v')·Z, central weights
        # (γ1 = γ2 = 1/2); K0 is the martingale correction, which makes E[M'/M | v] = 1
        # for the step's own distribution of v' (Andersen's plain K0 where the moment it
        # needs does not exist).
        k1 = 0.5 * dt * (kappa * rho / sigma - 0.5) - rho / sigma
        k2 = 0.5 * dt * (kappa * rho / sigma - 0.5) + rho / sigma
        k3 = k4 = 0.5 * dt * (1.0 - rho * rho)
        moment = k2 + 0.5 * k4
        plain_k0 = -rho * kappa * theta * dt / sigma
        with np.errstate(invalid="ignore", divide="ignore"):
            # Both branches on every path (each well defined on the other's paths), then the
            # one each path takes: cheaper than indexing by branch.
            inverse = 2.0 / np.minimum(psi, _PSI_SWITCH)
            b2 = inverse - 1.0 + np.sqrt(inverse * (inverse - 1.0))
            a = mean / (1.0 + b2)
            quadratic_v = a * (np.sqrt(b2) + variance_shock) ** 2
            twice = 2.0 * moment * a
            quadratic_k0 = np.where(twice < 1.0,
                                    -moment * b2 * a / (1.0 - twice) + 0.5 * np.log1p(-twice),
                                    np.nan)
            p = np.maximum((psi - 1.0) / (psi + 1.0), 0.0)
            beta = (1.0 - p) / mean
            exponential_v = np.where(uniform <= p, 0.0, np.log((1.0 - p) / survival) / beta)
            exponential_k0 = np.where(moment < beta,
                                      -np.log(p + beta * (1.0 - p) / (beta - moment)), np.nan)
        next_v = np.where(quadratic, quadratic_v, exponential_v)
        k0 = np.where(quadratic, quadratic_k0, exponential_k0) - (k1 + 0.5 * k3) * v
        k0 = np.where(np.isnan(k0), plain_k0, k0)
        self._x += k0 + k1 * v + k2 * next_v + np.sqrt(k3 * v + k4 * next_v) * normal
        self._variance = next_v
