"""Closed-form prices used to check the engines' results."""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import Literal


def _normal_cdf(x: float) -> float:
    return 0.5 * math.erfc(-x / math.sqrt(2.0))


def black_scholes_call(spot: float, strike: float, rate: float, vol: float, expiry: float,
                       dividend_yield: float = 0.0) -> float:
    """The Black-Scholes price of a European call."""
    discount = math.exp(-rate * expiry)
    forward = spot * math.exp((rate - dividend_yield) * expiry)
    if expiry <= 0 or vol <= 0:
        return discount * max(forward - strike, 0.0)
    sd = vol * math.sqrt(expiry)
    d1 = (math.log(forward / strike) + 0.5 * sd * sd) / sd
    return discount * (forward * _normal_cdf(d1) - strike * _normal_cdf(d1 - sd))


def black_scholes_put(spot: float, strike: float, rate: float, vol: float, expiry: float,
                      dividend_yield: float = 0.0) -> float:
    """The Black-Scholes price of a European put, by put-call parity."""
    discount = math.exp(-rate * expiry)
    forward = spot * math.exp((rate - dividend_yield) * expiry)
    call = black_scholes_call(spot, strike, rate, vol, expiry, dividend_yield)
    return call - discount * (forward - strike)


def geometric_asian(spot: float, strike: float, rate: float, vol: float,
                    fixings: Sequence[float], payment: float | None = None,
                    kind: Literal["call", "put"] = "call", dividend_yield: float = 0.0) -> float:
    """The Black-Scholes price of an option on the geometric average of the spot at the
    `fixings` (years), paid at `payment` (by default the last fixing)."""
    n = len(fixings)
    paid = fixings[-1] if payment is None else payment
    mean = math.log(spot) + (rate - dividend_yield - 0.5 * vol * vol) * sum(fixings) / n
    variance = vol * vol * sum(min(s, t) for s in fixings for t in fixings) / (n * n)
    discount = math.exp(-rate * paid)
    forward = math.exp(mean + 0.5 * variance)
    if variance <= 0:
        intrinsic = forward - strike if kind == "call" else strike - forward
        return discount * max(intrinsic, 0.0)
    sd = math.sqrt(variance)
    d2 = (mean - math.log(strike)) / sd
    if kind == "call":
        return discount * (forward * _normal_cdf(d2 + sd) - strike * _normal_cdf(d2))
    return discount * (strike * _normal_cdf(-d2) - forward * _normal_cdf(-d2 - sd))
def _decay(meanrev: float, years: float) -> float:
    """(1 - e^(-meanrev·years)) / meanrev, and `years` without mean reversion."""
    return -math.expm1(-meanrev * years) / meanrev if meanrev else years


def hull_white_bond_option(rate: float, meanrev: float, vol: float, expiry: float,
                           maturity: float, strike: float, kind: str = "call") -> float:
    """The Hull-White price of an option at `expiry` to buy (a call) or sell (a put) for
    `strike` a bond paying 1 at `maturity`, on a flat continuously compounded `rate`."""
    spread = vol * _decay(meanrev, maturity - expiry) * math.sqrt(_decay(2 * meanrev, expiry))
    bond, cash = math.exp(-rate * maturity), strike * math.exp(-rate * expiry)
    d = math.log(bond / cash) / spread + spread / 2
    call = bond * _normal_cdf(d) - cash * _normal_cdf(d - spread)
    return call if kind == "call" else call - bond + cash


def hull_white_swaption(rate: float, meanrev: float, vol: float, expiry: float,
                        payments: list[float], fixed_rate: float, frequency: int = 1,
                        notional: float = 1.0, side: str = "payer") -> float:
    """The Hull-White price of a European swaption at `expiry` into a swap whose fixed leg
    pays ``notional·fixed_rate/frequency`` at each of `payments` (years) and whose floating
    leg is worth ``notional`` at `expiry` less ``notional`` at the last payment, on a flat
    `rate`: the swaption of :func:`velkor.products.european_swaption`.

    Jamshidian's decomposition: the swap is a coupon bond against par, and with one factor
    the option on it is a sum of options on each payment's bond, struck at that bond's price
    where the whole coupon bond is worth par."""
    from scipy.optimize import brentq

    coupons = [fixed_rate / frequency] * len(payments)
    coupons[-1] += 1.0
    variance = vol**2 * _decay(2 * meanrev, expiry)

    def bond(time: float, deviation: float) -> float:
        """The bond paying 1 at `time`, at `expiry` when the short rate deviates by
        `deviation` from its fitted path."""
        b = _decay(meanrev, time - expiry)
        return math.exp(-rate * (time - expiry) - b * deviation - 0.5 * b * b * variance)

    critical = brentq(lambda x: sum(c * bond(t, x) for c, t in zip(coupons, payments)) - 1.0,
                      -1.0, 1.0, xtol=1e-15)
    kind = "put" if side == "payer" else "call"
    return notional * sum(c * hull_white_bond_option(rate, meanrev, vol, expiry, t,
                                                     bond(t, critical), kind)
                          for c, t in zip(coupons, payments))
