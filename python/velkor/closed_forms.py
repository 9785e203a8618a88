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
def hull_white_bond_option(rate: float, meanrev: float, vol: float, expiry: float,
                           maturity: float, strike: float, kind: str = "call") -> float:
    """The Hull-White price of an option at `expiry` to buy (a call) or sell (a put) for
    `strike` a bond paying 1 at `maturity`, on a flat continuously compounded `rate`."""
    return _hull_white_options(rate, meanrev, vol, expiry, [maturity], [1.0], strike,
                               kind == "put")


def hull_white_swaption(rate: float, meanrev: float, vol: float, expiry: float,
                        payments: list[float], fixed_rate: float, frequency: int = 1,
                        notional: float = 1.0, side: str = "payer") -> float:
    """The Hull-White price of a European swaption at `expiry` into a swap whose fixed leg
    pays ``notional·fixed_rate/frequency`` at each of `payments` (years) and whose floating
    leg is worth ``notional`` at `expiry` less ``notional`` at the last payment, on a flat
    `rate`: the swaption of :func:`velkor.products.european_swaption`.

    Jamshidian's decomposition: the swap is a coupon bond against par, and with one factor
    the option on it is a sum of options on each payment's bond, struck at that bond's price
    where the whole coupon bond is worth par (see
    :func:`velkor.calibration.hull_white_price`, which prices it on any curve)."""
    coupons = [fixed_rate / frequency] * len(payments)
    coupons[-1] += 1.0
    return notional * _hull_white_options(rate, meanrev, vol, expiry, payments, coupons, 1.0,
                                          side == "payer")


def _hull_white_options(rate: float, meanrev: float, vol: float, expiry: float,
                        payments: Sequence[float], cash: Sequence[float], strike: float,
                        put: bool) -> float:
    """An option at `expiry` on the bond paying `cash` at `payments`, struck at `strike`,
    on a flat `rate`."""
    import numpy as np

    from velkor.calibration.hull_white_options import BondOptions, PiecewiseVol

    spans = np.array(payments, dtype=np.float64) - expiry
    options = BondOptions(np.array([expiry]), np.array([math.exp(-rate * expiry)]),
                          np.array([cash], dtype=np.float64), np.exp(-rate * spans)[None, :],
                          spans[None, :], np.array([strike]), np.array([put]))
    return float(options.prices(meanrev, PiecewiseVol((vol,)))[0])
