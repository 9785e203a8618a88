"""European option prices in the Heston model by one Fourier integral (Lewis's formula), with
the Black price of the same expected variance as a control variate.

For ``X = ln(S_T/F)`` with characteristic function φ, the normalised out-of-the-money price
(over ``discount·sqrt(F·K)``) is the Black one at the control variate's volatility less
``(1/π)·∫ Re[e^{iuk}·(φ(u − i/2) − φ_BS(u − i/2))]/(u² + 1/4) du`` with ``k = ln(F/K)``.
The difference decays much faster than either term and vanishes at the money's leading
order, so the integral needs few nodes and keeps the small prices' precision. φ is the
"little trap" form of Albrecher et al., continuous in u for every parameter set.

The integral runs over ``[0, U]`` per expiry, U where the integrand's bound has fallen
below the tolerance, on Gauss-Kronrod panels (equal in sqrt(u)) whose number doubles until
QUADPACK's error estimate meets the tolerance; every strike of an expiry shares its nodes and
characteristic function values, and all expiries are evaluated together.
"""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from velkor.vol.black import Array, log_normalised_black

ComplexArray = np.ndarray[Any, np.dtype[np.complex128]]

# The 15-point Kronrod rule on [-1, 1] and its embedded 7-point Gauss rule (every second
# node), as in QUADPACK.
_KRONROD_HALF = np.array([0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                          0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                          0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                          0.207784955007898467600689403773245])
_KRONROD_NODES = np.concatenate([-_KRONROD_HALF, [0.0], _KRONROD_HALF[::-1]])
_KRONROD_HALF_WEIGHTS = np.array([
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649])
_KRONROD_WEIGHTS = np.concatenate([_KRONROD_HALF_WEIGHTS, [0.209482141084727828012999174891714],
                                   _KRONROD_HALF_WEIGHTS[::-1]])
_GAUSS_HALF_WEIGHTS = np.array([0.129484966168869693270611432679082,
                                0.279705391489276667901467771423780,
                                0.381830050505118944950369775488975])
_GAUSS_WEIGHTS = np.concatenate([_GAUSS_HALF_WEIGHTS, [0.417959183673469387755102040816327],
                                 _GAUSS_HALF_WEIGHTS[::-1]])
_FIRST_PANELS = 8
_MAX_PANELS = 8192
# The geometric grid of u on which the integrand's bound is looked at to place U.
_PROBES = 0.25 * 2.0 ** (np.arange(120) / 3.0)


def heston_characteristic(u: np.ndarray[Any, Any], expiry: float | Array, v0: float,
                          kappa: float, theta: float, sigma: float,
                          rho: float) -> ComplexArray:
    """``E[exp(i·u·ln(S_T/F))]`` in the Heston model, for complex u."""
    return _Characteristic(u, expiry, v0, kappa, theta, sigma, rho).value


class _Characteristic:
    """φ = exp(C + D·v0) and the pieces it is made of, kept for its gradient."""

    def __init__(self, u: np.ndarray[Any, Any], expiry: float | Array, v0: float,
                 kappa: float, theta: float, sigma: float, rho: float) -> None:
        self.parameters = (v0, kappa, theta, sigma, rho)
        self.expiry = expiry
        self.iu = iu = 1j * u
        self.beta = beta = kappa - rho * sigma * iu
        self.quadratic = quadratic = iu + u * u
        self.d = d = np.sqrt(beta * beta + sigma * sigma * quadratic)
        # β − d = −σ²(iu + u²)/(β + d): no cancellation for small σ, and no division by σ².
        self.plus = plus = beta + d
        self.m = m = -quadratic / plus                # (β − d)/σ²
        self.g = g = sigma * sigma * m / plus         # (β − d)/(β + d)
        # 1 − e^{−dT}, and ln((1 − g·e^{−dT})/(1 − g)) = ln(1 + g·(1 − e^{−dT})/(1 − g)):
        # small for small σ or T, where NumPy's complex expm1 and log1p lose their digits.
        self.growth = growth = -_expm1(-d * expiry)
        self.log_ratio = log_ratio = _log1p(g * growth / (1.0 - g))
        self.c = kappa * theta * (m * expiry - 2.0 * log_ratio / (sigma * sigma))
        self.denominator = 1.0 - g * (1.0 - growth)  # 1 − g·e^{−dT}
        self.dd = m * growth / self.denominator
        self.value: ComplexArray = np.exp(self.c + self.dd * v0)

    def gradient(self) -> list[ComplexArray]:
        """∂φ/∂p for p = v0, κ, θ, σ, ρ."""
        v0, kappa, theta, sigma, rho = self.parameters
        beta, d, m, g, plus, t = self.beta, self.d, self.m, self.g, self.plus, self.expiry
        decay = 1.0 - self.growth
        logs = [self.dd, None, self.c / theta, None, None]
        # (∂β, ∂σ) for κ, σ, ρ: β = κ − ρσ·iu.
        for index, (d_beta, d_sigma) in ((1, (1.0, 0.0)), (3, (-rho * self.iu, 1.0)),
                                         (4, (-sigma * self.iu, 0.0))):
            d_d = (beta * d_beta + sigma * self.quadratic * d_sigma) / d
            d_m = -m * (d_beta + d_d) / plus
            d_g = 2.0 * (d * d_beta - beta * d_d) / (plus * plus)
            d_decay = -t * decay * d_d
            d_log_ratio = -(d_g * decay + g * d_decay) / self.denominator + d_g / (1.0 - g)
            d_c = kappa * theta * (d_m * t - 2.0 * d_log_ratio / sigma**2
                                   + 4.0 * self.log_ratio * d_sigma / sigma**3)
            if index == 1:
                d_c = d_c + theta * (m * t - 2.0 * self.log_ratio / sigma**2)
            d_dd = (d_m * self.growth - m * d_decay) / self.denominator \
                + self.dd * (d_g * decay + g * d_decay) / self.denominator
            logs[index] = d_c + d_dd * v0
        return [self.value * each for each in logs]


def _expm1(z: np.ndarray[Any, Any]) -> ComplexArray:
    """``e^z − 1`` to full relative precision for small z."""
    x, y = z.real, z.imag
    real = np.expm1(x) * np.cos(y) - 2.0 * np.sin(0.5 * y) ** 2
    result: ComplexArray = real + 1j * np.exp(x) * np.sin(y)
    return result


def _log1p(z: np.ndarray[Any, Any]) -> ComplexArray:
    """``ln(1 + z)`` to full relative precision for small z."""
    x, y = z.real, z.imag
    result: ComplexArray = 0.5 * np.log1p(x * (2.0 + x) + y * y) + 1j * np.arctan2(y, 1.0 + x)
    return result


def expected_variance(expiry: Array, v0: float, kappa: float, theta: float) -> Array:
    """``E[∫_0^T v dt]``, the total variance of the control variate."""
    kt = kappa * expiry
    # (1 − e^{−κT})/κ, kept accurate for small κT.
    factor = np.where(kt > 1e-8, -np.expm1(-kt) / np.where(kt > 0, kappa, 1.0),
                      expiry * (1.0 - 0.5 * kt))
    result: Array = theta * expiry + (v0 - theta) * factor
    return result


def heston_otm_prices(log_moneyness: Array, expiry: Array, v0: float, kappa: float,
                      theta: float, sigma: float, rho: float, tolerance: float,
                      panels: int = _FIRST_PANELS) -> tuple[Array, int]:
    """Normalised out-of-the-money prices (over ``discount·sqrt(F·K)``) for
    ``k = ln(F/K)`` (a call where k ≤ 0, a put where k > 0), each to `tolerance`, and the
    number of panels that reached it (a good first number for the next, similar call)."""
    parameters = (v0, kappa, theta, sigma, rho)
    expiries, which = np.unique(expiry, return_inverse=True)
    total_variance = expected_variance(expiries, v0, kappa, theta)
    control = np.zeros_like(log_moneyness)
    positive = total_variance[which] > 0
    log_b, _ = log_normalised_black(-np.abs(log_moneyness[positive]),
                                    np.sqrt(total_variance[which][positive]))
    control[positive] = np.exp(log_b)
    upper = _upper_limits(expiries, total_variance, parameters, tolerance)
    while True:
        correction, error = _kronrod_sum(log_moneyness, which, expiries, total_variance,
                                         upper, panels, parameters)
        if error <= tolerance:
            break
        if panels >= _MAX_PANELS:
            raise ArithmeticError(
                f"the Heston integral did not converge to {tolerance:g} (error {error:.3g}) "
                f"with {_MAX_PANELS} panels; parameters (v0, kappa, theta, sigma, rho) = "
                f"{parameters}")
        panels *= 2
    result: Array = np.maximum(control - correction / math.pi, 0.0)
    return result, panels


def _difference(u: Array, expiry: Array, total_variance: Array,
                parameters: tuple[float, float, float, float, float]) -> ComplexArray:
    """``(φ(u − i/2) − φ_BS(u − i/2))/(u² + 1/4)`` for expiries (a column) and u (rows)."""
    shift = 0.25 + u * u
    heston = heston_characteristic(u - 0.5j, expiry, *parameters)
    result: ComplexArray = (heston - np.exp(-0.5 * total_variance * shift)) / shift
    return result


def _upper_limits(expiries: Array, total_variance: Array,
                  parameters: tuple[float, float, float, float, float],
                  tolerance: float) -> Array:
    """Per expiry the U beyond which the bound of the integrand times u (a bound of its tail
    for an integrand falling at least as 1/u²) stays below the tolerance."""
    bound = np.abs(_difference(_PROBES[None, :], expiries[:, None], total_variance[:, None],
                               parameters)) * _PROBES
    above = bound > 0.01 * tolerance
    last = np.where(above.any(axis=1), _PROBES.size - 1 - np.argmax(above[:, ::-1], axis=1),
                    -1)
    upper: Array = _PROBES[np.minimum(last + 1, _PROBES.size - 1)]
    return upper


def heston_otm_gradient(log_moneyness: Array, expiry: Array, v0: float, kappa: float,
                        theta: float, sigma: float, rho: float, tolerance: float,
                        panels: int) -> Array:
    """The derivatives of :func:`heston_otm_prices` by v0, κ, θ, σ and ρ (rows), on the
    nodes of `panels` panels: ``−(1/π)·∫ Re[e^{iuk}·∂φ/∂p(u − i/2)]/(u² + 1/4) du``, the
    control variate's own dependence cancelling out."""
    parameters = (v0, kappa, theta, sigma, rho)
    expiries, which = np.unique(expiry, return_inverse=True)
    total_variance = expected_variance(expiries, v0, kappa, theta)
    upper = _upper_limits(expiries, total_variance, parameters, tolerance)
    u, scale = _nodes(upper, panels)
    weights = np.tile(_KRONROD_WEIGHTS, panels) * scale / (0.25 + u * u)
    gradient = _Characteristic(u - 0.5j, expiries[:, None], *parameters).gradient()
    phase = np.exp(1j * log_moneyness[:, None] * u[which])
    result: Array = -np.stack([(phase * (each * weights)[which]).real.sum(axis=1)
                               for each in gradient]) / math.pi
    return result


def _nodes(upper: Array, panels: int) -> tuple[Array, Array]:
    """The Kronrod nodes in ``u = U·x²`` on `panels` equal panels of x in [0, 1] (fine
    where the integrand changes fastest, near 0; coarse in the tail, where it is small), for
    each expiry's U (rows), and ``du/dx`` times half a panel's width there."""
    starts = np.arange(panels)[:, None]
    x = ((starts + 0.5 * (_KRONROD_NODES[None, :] + 1.0)) / panels).ravel()
    u: Array = upper[:, None] * (x * x)[None, :]
    scale: Array = upper[:, None] * (x / panels)[None, :]
    return u, scale


def _kronrod_sum(k: Array, which: np.ndarray[Any, np.dtype[np.intp]], expiries: Array,
                 total_variance: Array, upper: Array, panels: int,
                 parameters: tuple[float, float, float, float, float]) -> tuple[Array, float]:
    """The integral for every option on the nodes of :func:`_nodes`, and an estimate of the
    largest error (QUADPACK's, from the embedded Gauss rule)."""
    u, scale = _nodes(upper, panels)
    values = _difference(u, expiries[:, None], total_variance[:, None], parameters) * scale
    terms = (np.exp(1j * k[:, None] * u[which]) * values[which]).real.reshape(
        k.size, panels, _KRONROD_NODES.size)
    kronrod = terms @ _KRONROD_WEIGHTS
    gauss = terms[:, :, 1::2] @ _GAUSS_WEIGHTS
    error = float(((200.0 * np.abs(kronrod - gauss)) ** 1.5).sum(axis=1).max())
    result: Array = kronrod.sum(axis=1)
    return result, error
