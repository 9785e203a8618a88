"""Heston calibration: the five parameters that reprice a set of option quotes best, in
implied volatility."""

from __future__ import annotations

import math
from collections.abc import Mapping
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
import pyarrow as pa
from scipy.optimize import least_squares

from velkor.models.heston import Heston
from velkor.models.heston_fourier import heston_otm_gradient, heston_otm_prices
from velkor.vol.implied import black_total_vol
from velkor.vol.quotes import Quotes, read_quotes
from velkor.vol.slices import Array
from velkor.vol.surface import VolSurface

if TYPE_CHECKING:
    from velkor.market import Market

PARAMETERS = ("v0", "kappa", "theta", "sigma", "rho")
# Calibration prices are exact to this much of discount·sqrt(F·K): far below a quote's
# precision, and cheaper than the prices of Heston.european_price.
_PRICE_TOLERANCE = 1e-10
_LOWER = np.array([1e-6, 1e-3, 1e-6, 1e-3, -0.999])
_UPPER = np.array([4.0, 50.0, 4.0, 10.0, 0.999])


@dataclass(frozen=True, kw_only=True)
class HestonCalibration:
    """The result of :func:`calibrate_heston`.

    Attributes
    ----------
    model
        The calibrated :class:`velkor.Heston`.
    rms_error
        The root mean square of the implied volatility errors (weighted as the quotes are).
    fit
        Each quote's ``expiry``, ``strike``, ``log_moneyness``, quoted ``vol``, the model's
        ``model_vol`` and the ``error`` between them.
    evaluations
        How many times the quotes were priced.
    """

    model: Heston
    rms_error: float
    fit: pa.Table
    evaluations: int


def calibrate_heston(quotes: Any, *, market: Market | None = None, asset: str | None = None,
                     initial: Mapping[str, float] | Heston | None = None) -> HestonCalibration:
    """The Heston parameters closest to option quotes in implied volatility.

    Parameters
    ----------
    quotes
        A :class:`velkor.VolSurface` (its vols where it was quoted, or, for a surface built
        without quotes, at its expiries and nine moneyness points across two at-the-money
        standard deviations), or a quote table as :meth:`velkor.VolSurface.from_quotes`
        reads it.
    market, asset
        Where forwards, discount factors and the pricing time come from when the table does
        not give them; `asset` also names the model's asset (by default the surface's).
    initial
        A starting point: a :class:`velkor.Heston` or some of ``v0``, ``kappa``, ``theta``,
        ``sigma`` and ``rho``. By default the variances come from the shortest and longest
        expiries' at-the-money vols, with ``kappa = 2``, ``sigma = 0.5`` and ``rho = -0.5``.

    Notes
    -----
    A bounded least-squares fit (SciPy's trust region reflective method) of the implied
    volatility errors themselves, so the result is the best fit in the measure its
    ``rms_error`` reports; every evaluation prices all quotes by one
    Fourier integral per expiry.

    Examples
    --------
    >>> import velkor, numpy as np, pyarrow as pa
    >>> true = velkor.Heston(asset="EQ", v0=0.04, kappa=1.5, theta=0.06, sigma=0.5, rho=-0.6)
    >>> t, strikes = np.repeat([0.5, 1.0, 2.0], 5), np.tile([80.0, 90, 100, 110, 120], 3)
    >>> prices = true.european_price(forward=100.0, strike=strikes, expiry=t)
    >>> vols = velkor.implied_vol(prices, forward=100.0, strike=strikes, expiry=t)
    >>> quotes = pa.table({"expiry": t, "strike": strikes, "vol": vols, "forward": [100.0] * 15})
    >>> result = velkor.calibration.calibrate_heston(quotes, asset="EQ")
    >>> round(result.model.rho, 4), result.rms_error < 1e-8
    (-0.6, True)
    """
    if isinstance(quotes, VolSurface):
        read = _surface_quotes(quotes)
        asset = asset if asset is not None else quotes.asset
    else:
        read = read_quotes(quotes, market=market, asset=asset)
    if not isinstance(asset, str) or not asset:
        raise ValueError("asset: name the asset of the calibrated model")
    k = read.log_moneyness
    root_t = np.sqrt(read.expiry)
    quoted_total = read.vol * root_t
    root_weights = np.sqrt(read.weight / read.weight.mean())
    evaluations = 0
    panels = 2  # the Fourier integral's panels: each evaluation starts from the last's

    def model_vols(x: Array) -> Array:
        nonlocal evaluations, panels
        evaluations += 1
        v0, kappa, theta, sigma, rho = (float(value) for value in x)
        otm, panels = heston_otm_prices(-k, read.expiry, v0, kappa, theta, sigma, rho,
                                        tolerance=_PRICE_TOLERANCE, panels=panels)
        vols: Array = np.zeros_like(otm)
        positive = otm > 0
        vols[positive] = black_total_vol(-np.abs(k[positive]), otm[positive],
                                         quoted_total[positive]) / root_t[positive]
        return vols

    def residuals(x: Array) -> Array:
        vols = model_vols(x)
        last[:] = [x.copy(), vols]
        result: Array = (vols - read.vol) * root_weights
        return result

    def jacobian(x: Array) -> Array:
        # The residuals were just evaluated here (least_squares asks for both at a point).
        vols = last[1] if np.array_equal(x, last[0]) else model_vols(x)
        v0, kappa, theta, sigma, rho = (float(value) for value in x)
        prices = heston_otm_gradient(-k, read.expiry, v0, kappa, theta, sigma, rho,
                                     tolerance=_PRICE_TOLERANCE, panels=panels)
        # dσ/dp = (db/dp)/(vega·sqrt(T)), vega = db/ds = φ(x/s)·exp(−s²/8) at s = σ·sqrt(T).
        s = vols * root_t
        with np.errstate(divide="ignore", over="ignore", invalid="ignore"):
            vega = np.exp(-0.5 * (k / s) ** 2 - 0.125 * s * s) / math.sqrt(2.0 * math.pi)
            result: Array = np.where(s > 0, prices / (vega * root_t) * root_weights, 0.0).T
        return result

    last: list[Any] = [None, None]
    start = np.clip(_initial(read, initial), _LOWER, _UPPER)
    solution = least_squares(residuals, start, jac=jacobian, bounds=(_LOWER, _UPPER),
                             method="trf", x_scale="jac", xtol=1e-10, ftol=1e-12, gtol=1e-12)
    v0, kappa, theta, sigma, rho = (float(value) for value in solution.x)
    fitted = model_vols(solution.x)
    errors = fitted - read.vol
    table = pa.table({name: pa.array(values) for name, values in {
        "expiry": read.expiry, "strike": read.strike, "log_moneyness": k, "vol": read.vol,
        "model_vol": fitted, "error": errors}.items()})
    return HestonCalibration(
        model=Heston(asset=asset, v0=v0, kappa=kappa, theta=theta, sigma=sigma, rho=rho),
        rms_error=math.sqrt(float(np.average(errors**2, weights=read.weight))),
        fit=table, evaluations=evaluations)


def _initial(quotes: Quotes, initial: Mapping[str, float] | Heston | None) -> Array:
    groups = quotes.expiries()
    at_the_money = [float(np.interp(0.0, quotes.log_moneyness[rows], quotes.vol[rows])) ** 2
                    for _, rows in groups]
    guess = {"v0": at_the_money[0], "kappa": 2.0, "theta": at_the_money[-1], "sigma": 0.5,
             "rho": -0.5}
    if isinstance(initial, Heston):
        guess = {name: getattr(initial, name) for name in PARAMETERS}
    elif initial is not None:
        unknown = sorted(set(initial) - set(PARAMETERS))
        if unknown:
            raise ValueError(f"initial: unknown parameter {unknown[0]!r}, expected some of "
                             f"{list(PARAMETERS)}")
        guess.update({name: float(value) for name, value in initial.items()})
    return np.array([guess[name] for name in PARAMETERS])


def _surface_quotes(surface: VolSurface) -> Quotes:
    """The surface's own quotes with the surface's vols, or, without quotes, its expiries at
    nine moneyness points across two at-the-money standard deviations."""
    if surface.quotes is not None:
        read = surface.quotes
        expiry, strike, forward, weight = read.expiry, read.strike, read.forward, read.weight
        k = read.log_moneyness
    else:
        expiry = np.repeat(np.array(surface.expiries), 9)
        deviation = np.sqrt(np.asarray(surface.total_variance(expiry, 0.0)))
        k = np.tile(np.linspace(-2.0, 2.0, 9), len(surface.expiries)) * deviation
        forward = np.ones_like(k)
        strike, weight = np.exp(k), np.ones_like(k)
    vol = np.asarray(surface.vol(expiry, k), dtype=np.float64)
    return Quotes(expiry=expiry, strike=strike, forward=forward, vol=vol, weight=weight)
