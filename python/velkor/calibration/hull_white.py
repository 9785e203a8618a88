"""Hull-White calibration: the mean reversion and the volatility (one number, or piecewise
constant in time) that reprice swaption or cap quotes best, in implied volatility, in the
convention of :class:`velkor.HullWhiteGrid`."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from functools import partial
from typing import Any

import numpy as np
import pyarrow as pa
from scipy.optimize import least_squares

from velkor._discount import discount_factors
from velkor.calibration.hull_white_options import BondOptions, PiecewiseVol
from velkor.calibration.rate_quotes import Cap, Swaption, cap_implied_vols
from velkor._checks import finite as _finite
from velkor.engines import HullWhiteGrid
from velkor.market import Market
from velkor.vol.black import Model
from velkor.vol.implied import implied_vol

Quote = Swaption | Cap

_MEANREV_BOUNDS = (-1.0, 5.0)
_VOL_BOUNDS = (1e-8, 1.0)


@dataclass(frozen=True, kw_only=True)
class HullWhiteCalibration:
    """The result of :func:`calibrate_hull_white`.

    Attributes
    ----------
    meanrev
        The mean reversion per year.
    vols, vol_times
        The short rate's volatility, ``vols[j]`` up to ``vol_times[j]`` and the last beyond
        (one vol and no times when it is constant).
    rms_error
        The root mean square of the implied volatility errors of the quotes.
    fit
        Each quote's ``label`` (``"1x5"`` for a swaption into five years, ``"cap 5"``),
        ``expiry``, quoted ``vol``, the model's ``model_vol`` and the ``error``.
    """

    meanrev: float
    vols: tuple[float, ...]
    vol_times: tuple[float, ...]
    rms_error: float
    fit: pa.Table

    @property
    def vol(self) -> float:
        """The constant volatility (an error for a piecewise one)."""
        if len(self.vols) > 1:
            raise ValueError(f"vol: the volatility is piecewise constant, {list(self.vols)} "
                             f"with steps at {list(self.vol_times)}; see vols and vol_times")
        return self.vols[0]

    def engine(self, **settings: Any) -> HullWhiteGrid:
        """A :class:`velkor.HullWhiteGrid` with the calibrated mean reversion and volatility
        (constant only), and `settings` (``n_x``, ``max_x``, ``timestep``, ``stats``)."""
        return HullWhiteGrid(meanrev=self.meanrev, vol=self.vol, **settings)


def calibrate_hull_white(quotes: Sequence[Quote], market: Market, *,
                         meanrev: float | None = None, piecewise_vol: bool = False,
                         initial_meanrev: float = 0.05) -> HullWhiteCalibration:
    """The Hull-White parameters that reprice swaption or cap quotes best in implied
    volatility.

    Parameters
    ----------
    quotes
        :class:`Swaption` and :class:`Cap` quotes.
    market
        The market whose base curve the model fits (as :class:`velkor.HullWhiteGrid` fits
        it).
    meanrev
        A mean reversion to keep; None fits it too.
    piecewise_vol
        Fit a volatility piecewise constant in time, with a step at each quote's expiry
        (a cap's last fixing), instead of one number.
    initial_meanrev
        Where the fit of the mean reversion starts.

    Notes
    -----
    Swaptions are priced by Jamshidian's decomposition and caps as puts on zero-coupon
    bonds (:func:`hull_white_price`), each turned into its implied volatility of the quoted
    kind; a bounded least-squares fit (SciPy's trust region reflective method) minimises the
    squared volatility errors themselves.

    Examples
    --------
    >>> import velkor
    >>> from velkor.calibration import Swaption, calibrate_hull_white
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> quotes = [Swaption(expiry=e, tenor=t, vol=v, vol_type="normal")
    ...           for e, t, v in [(1, 5, 0.0095), (2, 5, 0.0092), (5, 5, 0.0086), (1, 10, 0.009)]]
    >>> result = calibrate_hull_white(quotes, market)
    >>> round(result.meanrev, 4), round(result.vol, 5), round(result.rms_error, 5)
    (0.0325, 0.01005, 0.00018)
    >>> result.engine().meanrev == result.meanrev
    True
    """
    quotes = list(quotes)
    if not quotes or not all(isinstance(quote, (Swaption, Cap)) for quote in quotes):
        raise TypeError("quotes: expected Swaption and Cap quotes, at least one")
    discount = partial(discount_factors, market)
    expiries = np.array([quote.expiry for quote in quotes])
    vol_times = tuple(sorted(set(expiries.tolist()))[:-1]) if piecewise_vol else ()
    fixed_meanrev = None if meanrev is None else _finite(meanrev, "meanrev")
    fitted = [] if fixed_meanrev is not None else [initial_meanrev]
    count = len(fitted) + len(vol_times) + 1
    if count > len(quotes):
        raise ValueError(f"quotes: {len(quotes)} quote(s) cannot fix {count} parameters; fix "
                         "meanrev, or fit one vol instead of a piecewise one")
    targets = np.array([quote.vol for quote in quotes])
    parts = [BondOptions.of(quote, discount) for quote in quotes]
    options = BondOptions.joined([part[0] for part in parts])
    holdings = np.concatenate([part[1] for part in parts])
    owner = np.concatenate([np.full(part[1].size, index) for index, part in enumerate(parts)])
    swaptions = [(index, quote) for index, quote in enumerate(quotes)
                 if isinstance(quote, Swaption)]
    caps = [(index, quote) for index, quote in enumerate(quotes) if isinstance(quote, Cap)]
    # Each group of swaptions of one volatility type, with their annuities, forward swap
    # rates, strikes and option kinds.
    groups: list[tuple[Model, np.ndarray[Any, Any], np.ndarray[Any, Any], list[str]]] = []
    vol_types: tuple[Model, ...] = ("lognormal", "normal")
    for vol_type in vol_types:
        members = [(index, quote) for index, quote in swaptions if quote.vol_type == vol_type]
        if members:
            terms = np.array([quote.terms(discount) for _, quote in members])
            kinds = ["call" if quote.kind == "payer" else "put" for _, quote in members]
            groups.append((vol_type, np.array([index for index, _ in members]), terms, kinds))
    cap_rows = np.array([index for index, _ in caps], dtype=np.intp)

    def unpack(x: np.ndarray[Any, Any]) -> tuple[float, PiecewiseVol]:
        a = float(x[0]) if fixed_meanrev is None else fixed_meanrev
        return a, PiecewiseVol(tuple(float(v) for v in x[len(fitted):]), vol_times)

    def model_vols(x: np.ndarray[Any, Any]) -> np.ndarray[Any, np.dtype[np.float64]]:
        premiums = np.bincount(owner, holdings * options.prices(*unpack(x)),
                               len(quotes)).astype(np.float64)
        result = np.empty(len(quotes))
        for vol_type, rows, terms, kinds in groups:
            annuity, forward, strike = terms.T
            result[rows] = implied_vol(premiums[rows] / annuity, forward=forward,
                                       strike=strike, expiry=expiries[rows], kind=kinds,
                                       model=vol_type, on_error="nan")
        if caps:
            result[cap_rows] = cap_implied_vols([quote for _, quote in caps],
                                                premiums[cap_rows], discount)
        return result

    def residuals(x: np.ndarray[Any, Any]) -> np.ndarray[Any, np.dtype[np.float64]]:
        # A premium beyond the reach of any vol counts as a whole unit of vol off.
        result: np.ndarray[Any, np.dtype[np.float64]] = np.nan_to_num(model_vols(x) - targets,
                                                                      nan=1.0)
        return result

    vol_count = count - len(fitted)
    start = np.array(fitted + [_initial_vol(quotes[0], discount)] * vol_count)
    lower = np.array([_MEANREV_BOUNDS[0]] * len(fitted) + [_VOL_BOUNDS[0]] * vol_count)
    upper = np.array([_MEANREV_BOUNDS[1]] * len(fitted) + [_VOL_BOUNDS[1]] * vol_count)
    solution = least_squares(residuals, np.clip(start, lower, upper), bounds=(lower, upper),
                             method="trf", x_scale="jac", xtol=1e-12, ftol=1e-14, gtol=1e-14)
    a, vol = unpack(solution.x)
    model = model_vols(solution.x)
    errors = model - targets
    table = pa.table({
        "label": pa.array([quote.label for quote in quotes]),
        "expiry": pa.array(expiries), "vol": pa.array(targets), "model_vol": pa.array(model),
        "error": pa.array(errors)})
    return HullWhiteCalibration(meanrev=a, vols=vol.vols, vol_times=vol.times,
                                rms_error=math.sqrt(float(np.mean(errors**2))), fit=table)


def _initial_vol(quote: Quote, discount: Any) -> float:
    """The short rate's normal volatility the first quote suggests."""
    if quote.vol_type == "normal":
        return quote.vol
    if isinstance(quote, Swaption):
        return quote.vol * abs(quote.terms(discount)[1])
    return quote.vol * float(np.mean(np.abs(quote.caplets(discount)[3])))

