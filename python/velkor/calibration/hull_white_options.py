"""European interest-rate options in the Hull-White model ``dr = (θ(t) − a·r)·dt + σ(t)·dW``
fitted to the base curve, the model of :class:`velkor.HullWhiteGrid`: options on coupon bonds
in closed form, which price swaptions (Jamshidian's decomposition) and caps (puts on
zero-coupon bonds); σ constant or piecewise constant in time.

At the exercise time T every zero-coupon bond is ``P(T, t_i) = F_i·exp(−B_i·x − B_i²·v/2)``
under the T-forward measure, with ``F_i = P(0, t_i)/P(0, T)``,
``B_i = (1 − e^{−a(t_i − T)})/a`` and x normal with mean 0 and variance
``v = ∫_0^T σ(s)²·e^{−2a(T − s)} ds``: every bond is a decreasing function of the one
factor x, which makes an option on a coupon bond a sum of options on its bonds, each struck at
its value where the coupon bond is worth the strike.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from functools import partial
from typing import Any

import numpy as np
from scipy.special import ndtr

from velkor._discount import discount_factors
from velkor.calibration.rate_quotes import Cap, Swaption
from velkor._checks import finite as _finite
from velkor._checks import positive as _positive
from velkor.market import Market
from velkor.vol.black import Array

_NEWTON_STEPS = 100


@dataclass(frozen=True)
class PiecewiseVol:
    """σ(t): ``vols[j]`` up to ``times[j]`` (and after ``times[j − 1]``), the last vol
    beyond the last time."""

    vols: tuple[float, ...]
    times: tuple[float, ...] = ()

    def __post_init__(self) -> None:
        if len(self.vols) != len(self.times) + 1:
            raise ValueError(f"vol_times: expected one time fewer than vols ({len(self.vols)}), "
                             f"got {len(self.times)}")
        if any(b <= a for a, b in zip((0.0,) + self.times, self.times)):
            raise ValueError(f"vol_times: expected positive times rising strictly, got "
                             f"{list(self.times)}")

    def variance(self, meanrev: float, expiry: Array) -> Array:
        """``∫_0^T σ(s)²·e^{−2a(T − s)} ds`` at each T of `expiry`: the variance of the short
        rate's deviation from its fitted path."""
        total = np.zeros_like(expiry)
        starts = (0.0,) + self.times
        for vol, start, end in zip(self.vols, starts, self.times + (math.inf,)):
            stop = np.minimum(end, expiry)
            span = np.maximum(stop - start, 0.0)
            # (e^{−2a(T − stop)} − e^{−2a(T − start)})/(2a), the span itself for a = 0
            weight = span if meanrev == 0 else \
                -np.exp(-2.0 * meanrev * (expiry - stop)) * np.expm1(-2.0 * meanrev * span) \
                / (2.0 * meanrev)
            total += vol * vol * weight
        return total


@dataclass(frozen=True)
class BondOptions:
    """European options on coupon bonds, one per row: exercised at `expiry`, on `cash` paid
    at `expiry + spans` (rows padded with zero cash), struck at `strike`, puts or calls.
    `forwards` are the bonds' forward prices ``P(0, t)/P(0, T)`` and `discount` is
    ``P(0, T)``."""

    expiry: Array
    discount: Array
    cash: Array
    forwards: Array
    spans: Array
    strike: Array
    put: np.ndarray[Any, np.dtype[np.bool_]]

    @classmethod
    def of(cls, quote: Swaption | Cap, discount: Any) -> tuple[BondOptions, Array]:
        """The bond options a quote is made of, and how many of each it holds."""
        if isinstance(quote, Swaption):
            assert quote.payment_times is not None and quote.accruals is not None
            _, _, strike = quote.terms(discount)
            times = np.array(quote.payment_times)
            cash = strike * np.array(quote.accruals)
            cash[-1] += 1.0
            factors = discount(np.concatenate([[quote.expiry], times]))
            return cls(np.array([quote.expiry]), factors[:1], cash[None, :],
                       (factors[1:] / factors[0])[None, :], (times - quote.expiry)[None, :],
                       np.ones(1), np.array([quote.kind == "payer"])), np.ones(1)
        fixings, payments, fractions, _, strike = quote.caplets(discount)
        start, end = discount(fixings), discount(payments)
        # (1 + τK) puts on the bond from fixing to payment, struck at 1/(1 + τK).
        return cls(fixings, start, np.ones((fixings.size, 1)), (end / start)[:, None],
                   (payments - fixings)[:, None], 1.0 / (1.0 + fractions * strike),
                   np.ones(fixings.size, dtype=bool)), 1.0 + fractions * strike

    @classmethod
    def joined(cls, parts: Sequence[BondOptions]) -> BondOptions:
        """All rows of `parts`, padded to the longest bond."""
        width = max(part.cash.shape[1] for part in parts)

        def padded(name: str, fill: float) -> Array:
            return np.concatenate([np.pad(getattr(part, name),
                                          ((0, 0), (0, width - part.cash.shape[1])),
                                          constant_values=fill) for part in parts])

        return cls(np.concatenate([part.expiry for part in parts]),
                   np.concatenate([part.discount for part in parts]), padded("cash", 0.0),
                   padded("forwards", 1.0), padded("spans", 0.0),
                   np.concatenate([part.strike for part in parts]),
                   np.concatenate([part.put for part in parts]))

    def prices(self, meanrev: float, vol: PiecewiseVol) -> Array:
        """Every row's price: each bond struck at its value where the coupon bond is worth
        the strike, found by Newton's method in a bracket, all rows at once."""
        factors = bond_factor(meanrev, self.spans)
        variance = vol.variance(meanrev, self.expiry)[:, None]
        weighted = self.cash * self.forwards * np.exp(-0.5 * factors * factors * variance)

        def worth(x: Array) -> tuple[Array, Array]:
            values = weighted * np.exp(-factors * x[:, None])
            return values.sum(axis=1) - self.strike, -(values * factors).sum(axis=1)

        # The coupon bond falls with x: bracket the root, then Newton steps within it.
        low, high = np.full(self.strike.size, -1.0), np.ones(self.strike.size)
        for _ in range(60):
            below = worth(low)[0] < 0
            above = worth(high)[0] > 0
            if not (below.any() or above.any()):
                break
            low, high = np.where(below, 2.0 * low, low), np.where(above, 2.0 * high, high)
        x = np.zeros(self.strike.size)
        for _ in range(_NEWTON_STEPS):
            value, slope = worth(x)
            low, high = np.where(value > 0, x, low), np.where(value > 0, high, x)
            following = x - value / slope
            following = np.where((following > low) & (following < high), following,
                                 0.5 * (low + high))
            done = np.abs(following - x) <= 1e-15 * np.maximum(1.0, np.abs(x))
            x = following
            if done.all():
                break
        deviation = factors * np.sqrt(variance)
        strikes = self.forwards * np.exp(-0.5 * deviation * deviation - factors * x[:, None])
        with np.errstate(divide="ignore", invalid="ignore"):
            d1 = np.log(self.forwards / strikes) / deviation + 0.5 * deviation
        d1 = np.where(deviation > 0, d1, np.where(self.forwards >= strikes, np.inf, -np.inf))
        d2 = d1 - deviation
        puts = strikes * ndtr(-d2) - self.forwards * ndtr(-d1)
        calls = self.forwards * ndtr(d1) - strikes * ndtr(d2)
        result: Array = self.discount * (self.cash * np.where(self.put[:, None], puts,
                                                              calls)).sum(axis=1)
        return result


def bond_factor(meanrev: float, span: Array) -> Array:
    """``B = (1 − e^{−a·span})/a``, the bond's sensitivity to the short rate (span for
    a = 0)."""
    if meanrev == 0:
        return span
    result: Array = -np.expm1(-meanrev * span) / meanrev
    return result


def hull_white_price(quote: Swaption | Cap, market: Market, *, meanrev: float,
                     vol: float | Sequence[float], vol_times: Sequence[float] = ()) -> float:
    """The Hull-White price of a swaption or cap on the market's base curve.

    Parameters
    ----------
    quote
        A :class:`Swaption` or :class:`Cap`; its vol is not used, its strike is (at the money
        when None).
    market
        The market whose base curve the model fits.
    meanrev, vol
        The model's mean reversion and volatility, as :class:`velkor.HullWhiteGrid` takes
        them; or volatilities piecewise constant in time, ``vol[j]`` up to
        ``vol_times[j]``.

    Examples
    --------
    >>> import velkor
    >>> from velkor.calibration import Swaption, hull_white_price
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> swaption = Swaption(expiry=1.0, tenor=5.0, vol=0.2)
    >>> round(hull_white_price(swaption, market, meanrev=0.05, vol=0.01), 6)
    0.015795
    """
    if not isinstance(quote, (Swaption, Cap)):
        raise TypeError(f"quote: expected a Swaption or a Cap, got {type(quote).__name__}")
    options, holdings = BondOptions.of(quote, partial(discount_factors, market))
    return float(np.dot(holdings, options.prices(_finite(meanrev, "meanrev"),
                                                 piecewise(vol, vol_times))))


def piecewise(vol: float | Sequence[float], vol_times: Sequence[float] = ()) -> PiecewiseVol:
    """`vol` (one number, or one per span of `vol_times`) as a :class:`PiecewiseVol`."""
    vols = (vol,) if isinstance(vol, (int, float)) else tuple(vol)
    return PiecewiseVol(tuple(_positive(each, "vol") for each in vols),
                        tuple(_positive(t, "vol_times") for t in vol_times))
