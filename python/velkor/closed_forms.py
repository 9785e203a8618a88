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
