"""Quotes of interest-rate options for calibration: European swaptions and caps by their
implied volatilities, with their payment schedules in years and year fractions (a regular
schedule from the tenor and frequency, or explicit times), and their market prices from the
base curve by Black's or Bachelier's formula."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any, Literal

import numpy as np

from velkor._checks import finite as _finite
from velkor._checks import integer as _integer
from velkor._checks import positive as _positive
from scipy.special import ndtr

from velkor.vol.black import Array, Model, black_price, normal_price

def _schedule(start: float, length: float | None, frequency: int,
              payment_times: Sequence[float] | None, accruals: Sequence[float] | None,
              what: str) -> tuple[tuple[float, ...], tuple[float, ...]]:
    """Payment times and accruals: given, or every ``1/frequency`` years over `length`."""
    if payment_times is None:
        if length is None:
            raise TypeError(f"{what}: give its length, or payment_times and accruals")
        count = length * frequency
        if abs(count - round(count)) > 1e-9 or round(count) < 1:
            raise ValueError(f"{what}: {length:g} years is not a whole number of periods of "
                             f"1/{frequency} year")
        times = tuple(start + (i + 1) / frequency for i in range(round(count)))
        return times, (1.0 / frequency,) * len(times)
    times = tuple(_positive(t, "payment_times") for t in payment_times)
    fractions = tuple(_positive(a, "accruals") for a in accruals) if accruals is not None \
        else tuple(np.diff((start,) + times))
    if len(fractions) != len(times) or not times:
        raise ValueError(f"payment_times, accruals: expected one accrual per payment time, got "
                         f"{len(times)} times and {len(fractions)} accruals")
    if times[0] <= start or any(b <= a for a, b in zip(times, times[1:])):
        raise ValueError(f"payment_times: expected times after {start:g} years, rising "
                         f"strictly, got {list(times)}")
    return times, fractions


def _vol_type(value: str) -> Model:
    if value not in ("lognormal", "normal"):
        raise ValueError(f"vol_type: expected 'lognormal' or 'normal', got {value!r}")
    return value  # type: ignore[return-value]  # checked above


def _market_price(vol_type: Model, forward: float, strike: float, expiry: float,
                  vol: float, kind: str) -> float:
    price = black_price if vol_type == "lognormal" else normal_price
    return float(price(forward=forward, strike=strike, expiry=expiry, vol=vol, kind=kind))


@dataclass(frozen=True, kw_only=True)
class Swaption:
    """A European swaption quote: the option, at `expiry`, to enter a swap starting then,
    whose floating leg is worth 1 at the start less 1 at the end (one curve).

    Parameters
    ----------
    expiry
        Years from the pricing time to the exercise, which is the swap's start.
    vol
        The quoted implied volatility (lognormal, or normal: absolute, per square-root
        year).
    tenor, frequency
        The swap's length in years and its fixed payments a year: payments every
        ``1/frequency`` years, each accruing ``1/frequency``.
    payment_times, accruals
        Or the fixed leg itself: payment times in years from the pricing time and their
        year fractions (as your day count makes them).
    strike
        The fixed rate; None is at the money (the forward swap rate).
    vol_type
        ``"lognormal"`` (Black) or ``"normal"`` (Bachelier).
    kind
        ``"payer"`` (pay fixed) or ``"receiver"``.

    Examples
    --------
    >>> from velkor.calibration import Swaption
    >>> Swaption(expiry=1.0, tenor=2.0, frequency=2, vol=0.2).payment_times
    (1.5, 2.0, 2.5, 3.0)
    """

    expiry: float
    vol: float
    tenor: float | None = None
    frequency: int = 1
    payment_times: Sequence[float] | None = None
    accruals: Sequence[float] | None = None
    strike: float | None = None
    vol_type: Model = "lognormal"
    kind: Literal["payer", "receiver"] = "payer"

    def __post_init__(self) -> None:
        object.__setattr__(self, "expiry", _positive(self.expiry, "expiry"))
        object.__setattr__(self, "vol", _positive(self.vol, "vol"))
        _integer(self.frequency, "frequency", 1, 12)
        if self.tenor is not None and self.payment_times is not None:
            raise TypeError("tenor, payment_times: give one of them")
        times, fractions = _schedule(self.expiry, self.tenor, self.frequency,
                                     self.payment_times, self.accruals, "tenor")
        object.__setattr__(self, "payment_times", times)
        object.__setattr__(self, "accruals", fractions)
        if self.strike is not None:
            object.__setattr__(self, "strike", _finite(self.strike, "strike"))
        object.__setattr__(self, "vol_type", _vol_type(self.vol_type))
        if self.kind not in ("payer", "receiver"):
            raise ValueError(f"kind: expected 'payer' or 'receiver', got {self.kind!r}")

    @property
    def label(self) -> str:
        """``"1.0x2.0"``: expiry by the swap's length, in years."""
        assert self.payment_times is not None
        return f"{self.expiry:g}x{self.payment_times[-1] - self.expiry:g}"

    def terms(self, discount: Any) -> tuple[float, float, float]:
        """The annuity ``Σ τ_i·P(t_i)``, the forward swap rate and the strike, with
        `discount` the base curve's discount factors by time."""
        assert self.payment_times is not None and self.accruals is not None
        factors = discount(np.array((self.expiry,) + tuple(self.payment_times)))
        annuity = float(np.dot(self.accruals, factors[1:]))
        forward = (float(factors[0]) - float(factors[-1])) / annuity
        return annuity, forward, forward if self.strike is None else float(self.strike)

    def market_price(self, discount: Any) -> float:
        """The quote's premium: the annuity times Black's (or Bachelier's) formula."""
        annuity, forward, strike = self.terms(discount)
        return annuity * _market_price(self.vol_type, forward, strike, self.expiry, self.vol,
                                       "call" if self.kind == "payer" else "put")


@dataclass(frozen=True, kw_only=True)
class Cap:
    """A cap quote: caplets on the forward rate of each period, each paying
    ``τ·max(L − strike, 0)`` at the period's end, priced at one flat implied volatility.

    The first period, whose rate is known today, is not part of the cap.

    Parameters
    ----------
    maturity
        Years from the pricing time to the last payment.
    vol
        The quoted flat implied volatility (lognormal, or normal).
    frequency
        Periods a year: the periods are ``1/frequency`` years long and accrue as much.
    payment_times, accruals
        Or the periods themselves: the end of each period in years and its year fraction,
        the first period starting at the pricing time.
    strike
        None is at the money: the forward swap rate over the caplets' periods.
    vol_type
        ``"lognormal"`` (Black) or ``"normal"`` (Bachelier).

    Examples
    --------
    >>> from velkor.calibration import Cap
    >>> Cap(maturity=1.0, frequency=4, vol=0.3).payment_times
    (0.25, 0.5, 0.75, 1.0)
    """

    maturity: float | None = None
    vol: float
    frequency: int = 4
    payment_times: Sequence[float] | None = None
    accruals: Sequence[float] | None = None
    strike: float | None = None
    vol_type: Model = "lognormal"

    def __post_init__(self) -> None:
        object.__setattr__(self, "vol", _positive(self.vol, "vol"))
        _integer(self.frequency, "frequency", 1, 12)
        if (self.maturity is None) == (self.payment_times is None):
            raise TypeError("maturity, payment_times: give one of them")
        if self.maturity is not None:
            object.__setattr__(self, "maturity", _positive(self.maturity, "maturity"))
        times, fractions = _schedule(0.0, self.maturity, self.frequency, self.payment_times,
                                     self.accruals, "maturity")
        if len(times) < 2:
            raise ValueError("maturity: a cap needs at least two periods (the first is "
                             "known today)")
        object.__setattr__(self, "payment_times", times)
        object.__setattr__(self, "accruals", fractions)
        object.__setattr__(self, "maturity", times[-1])
        if self.strike is not None:
            object.__setattr__(self, "strike", _finite(self.strike, "strike"))
        object.__setattr__(self, "vol_type", _vol_type(self.vol_type))

    @property
    def expiry(self) -> float:
        """The last caplet's fixing time, where a piecewise volatility of the cap ends."""
        assert self.payment_times is not None
        return float(self.payment_times[-2])

    @property
    def label(self) -> str:
        """``"cap 5.0"``: the cap's maturity in years."""
        return f"cap {self.maturity:g}"

    def caplets(self, discount: Any) -> tuple[Array, Array, Array, Array, float]:
        """Per caplet (from the second period): its fixing time, payment time, accrual and
        forward rate; and the strike."""
        assert self.payment_times is not None and self.accruals is not None
        ends = np.array(self.payment_times)
        starts = np.concatenate([[0.0], ends[:-1]])
        fractions = np.array(self.accruals)
        factors = discount(np.concatenate([[0.0], ends]))
        forwards = (factors[:-1] / factors[1:] - 1.0) / fractions
        if self.strike is None:
            strike = float(np.dot(forwards[1:], fractions[1:] * factors[2:])
                           / np.dot(fractions[1:], factors[2:]))
        else:
            strike = float(self.strike)
        return starts[1:], ends[1:], fractions[1:], forwards[1:], strike

    def market_price(self, discount: Any) -> float:
        """The cap's premium at its quoted flat volatility."""
        fixings, payments, fractions, forwards, strike = self.caplets(discount)
        price = black_price if self.vol_type == "lognormal" else normal_price
        values = price(forward=forwards, strike=strike, expiry=fixings, vol=self.vol)
        return float(np.dot(np.asarray(values), fractions * discount(payments)))


def cap_implied_vols(caps: Sequence[Cap], premiums: Array, discount: Any) -> Array:
    """The flat volatility of each cap at which it is worth its premium (NaN for a premium
    below the caplets' intrinsic value): Newton's method from the quoted vols, in brackets
    that bisection keeps, all caps at once."""
    parts = [cap.caplets(discount) for cap in caps]
    owner = np.concatenate([np.full(part[0].size, index) for index, part in enumerate(parts)])
    fixings, payments, fractions, forwards = (np.concatenate([part[field] for part in parts])
                                              for field in range(4))
    strikes = np.array([part[4] for part in parts])[owner]
    scale = fractions * discount(payments)
    normal = np.array([cap.vol_type == "normal" for cap in caps])[owner]
    root_t = np.sqrt(fixings)

    def value_and_vega(vols: Array) -> tuple[Array, Array]:
        s = np.maximum(vols[owner], 1e-300) * root_t
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            d_normal = (forwards - strikes) / s
            d1 = np.log(np.abs(forwards / strikes)) / s + 0.5 * s
            bachelier = (forwards - strikes) * ndtr(d_normal) \
                + s * np.exp(-0.5 * d_normal**2) / math.sqrt(2.0 * math.pi)
            black = forwards * ndtr(d1) - strikes * ndtr(d1 - s)
            vega = np.where(normal, 1.0, forwards) \
                * np.exp(-0.5 * np.where(normal, d_normal, d1) ** 2) / math.sqrt(2.0 * math.pi)
        value = np.bincount(owner, scale * np.where(normal, bachelier, black), len(caps))
        return (value.astype(np.float64),
                np.bincount(owner, scale * vega * root_t, len(caps)).astype(np.float64))

    floor, _ = value_and_vega(np.zeros(len(caps)))
    vols = np.array([cap.vol for cap in caps])
    low, high = np.zeros(len(caps)), np.full(len(caps), np.inf)
    for _ in range(200):
        value, vega = value_and_vega(vols)
        low = np.where(value < premiums, vols, low)
        high = np.where(value < premiums, high, vols)
        step = (value - premiums) / vega
        following = vols - step
        bisect = np.where(np.isfinite(high), 0.5 * (low + high), 2.0 * vols)
        following = np.where((following > low) & (following < high), following, bisect)
        if (np.abs(following - vols) <= 1e-15 * vols).all():
            vols = following
            break
        vols = following
    result: Array = np.where(premiums > floor, vols, np.nan)
    return result
