"""A fixed-rate bond's analytics: dirty and clean prices from a curve or a yield, accrued
interest, yield to maturity, Macaulay and modified duration, convexity, BPV and Z-spread,
computed on its coupons as QuantLib's ``BondFunctions`` computes them: prices and accrued
interest per 100 of notional, a coupon on the settlement date already paid."""

from __future__ import annotations

import datetime as dt
import math
from collections.abc import Callable
from dataclasses import dataclass
from functools import cached_property
from typing import TYPE_CHECKING, Any, NamedTuple

import numpy as np
import pyarrow as pa
from scipy.optimize import brentq

from velkor._checks import finite, positive
from velkor.analytics._conventions import Instrument
from velkor.analytics.yields import Compounding, Yield
from velkor.conventions.dates import DateLike, add_months, to_date
from velkor.conventions.daycount import DayCount
from velkor.conventions.legs import fixed_leg
from velkor.curves.yield_curve import YieldCurve
from velkor.market import Market
from velkor.products._schedule import regular_schedule
from velkor.products.bonds import fixed_rate_bond
from velkor.times import TimeLike

if TYPE_CHECKING:
    from velkor.contract import Contract

Curve = Market | YieldCurve
"""A discount curve: a market's base curve, or a :class:`velkor.YieldCurve`."""

_BASIS_POINT = 1e-4
_RTOL = 4 * float(np.finfo(np.float64).eps)  # the finest brentq accepts


class Flow(NamedTuple):
    """A bond's cash flow: a coupon (with its accrual and reference periods) or the
    redemption (without)."""

    payment: dt.date
    amount: float
    accrual_start: dt.date | None = None
    accrual_end: dt.date | None = None
    ref_start: dt.date | None = None
    ref_end: dt.date | None = None


@dataclass(frozen=True, kw_only=True)
class FixedRateBond(Instrument):
    """A fixed-rate bullet bond for analytics: the terms of
    :func:`velkor.products.fixed_rate_bond`, whose contract it prices.

    Prices and accrued interest are per 100 of notional; a cash flow on the settlement date
    counts as paid (QuantLib's default). Yields are :class:`Yield` s, with the day count,
    compounding and frequency they are quoted in.

    Parameters
    ----------
    start, maturity, coupon, frequency, notional, currency, name
        As for :func:`velkor.products.fixed_rate_bond`.
    day_count, calendar, convention, termination_convention
        The conventions, as for :func:`velkor.products.fixed_rate_bond`. Without any, the
        periods are whole months accruing 1/`frequency` each, measured within a period as
        ACT/ACT (ICMA).
    payment_lag, payment_convention, end_of_month, stub, first_date, next_to_last_date
        As for :func:`velkor.products.fixed_rate_bond`.

    Examples
    --------
    >>> import velkor
    >>> from velkor.analytics import FixedRateBond
    >>> bond = FixedRateBond(start="2022-02-15", maturity="2032-02-15", coupon=0.0425,
    ...                      frequency=2, currency="USD", day_count="ACT/ACT (ICMA)")
    >>> round(bond.accrued_interest("2025-03-14"), 6)
    0.316989
    >>> y = bond.yield_to_maturity(98.5, settlement="2025-03-14")
    >>> round(y.rate, 8), y.compounding, y.frequency
    (0.04504029, 'compounded', 2)
    >>> round(bond.modified_duration(y, settlement="2025-03-14"), 6)
    5.911869
    """

    start: TimeLike
    maturity: TimeLike
    coupon: float
    frequency: int = 1
    notional: float = 100.0
    currency: str
    name: str = "bond"

    def __post_init__(self) -> None:
        object.__setattr__(self, "coupon", finite(self.coupon, "coupon"))
        object.__setattr__(self, "notional", positive(self.notional, "notional"))
        self.flows  # noqa: B018  # the terms are checked when built

    # -- the bond ---------------------------------------------------------------------------

    @cached_property
    def contract(self) -> Contract:
        """The bond as a contract, for :func:`velkor.price` and the engines."""
        return fixed_rate_bond(**self._keywords())

    @cached_property
    def accrual(self) -> DayCount:
        """The day count the coupons accrue by."""
        return self._terms.counter("ACT/ACT (ICMA)")

    @cached_property
    def flows(self) -> tuple[Flow, ...]:
        """The coupons, in order, then the redemption."""
        terms, notional = self._terms, self.notional
        if not terms.named:
            ends = [to_date(ms, argument="maturity") for ms in regular_schedule(
                self.start, self.maturity, self.frequency, end_argument="maturity")]
            starts = [to_date(self.start, argument="start"), *ends[:-1]]
            amount = notional * self.coupon / self.frequency
            coupons = [Flow(end, amount, begin, end, begin, end)
                       for begin, end in zip(starts, ends)]
        else:
            schedule = terms.schedule(self.start, self.maturity, frequency=self.frequency)
            legs = fixed_leg(schedule, self.accrual, lag=terms.lag(), roll=terms.paying_roll())
            coupons = [Flow(c.payment, notional * self.coupon * c.fraction, c.start, c.end,
                            *ref) for c, ref in zip(legs, schedule.reference_periods())]
        return (*coupons, Flow(coupons[-1].payment, notional))

    def cashflows(self) -> pa.Table:
        """The cash flows: ``payment`` date, ``amount``, and for coupons the accrual period
        (``accrual_start``, ``accrual_end``)."""
        return pa.table({name: pa.array([getattr(f, name) for f in self.flows])
                         for name in ("payment", "amount", "accrual_start", "accrual_end")})

    # -- accrued interest and prices from a curve -------------------------------------------

    def accrued_interest(self, settlement: DateLike) -> float:
        """The interest accrued on the coupon running at `settlement`, per 100 of notional
        (0 on a coupon date: that coupon is paid)."""
        day = to_date(settlement, argument="settlement")
        coming = [f for f in self.flows if f.payment > day]
        if not coming:
            return 0.0
        total = 0.0
        for flow in coming:
            if flow.payment != coming[0].payment or flow.accrual_start is None:
                continue
            assert flow.accrual_end is not None
            if flow.accrual_start < day <= flow.payment:
                fraction = self.accrual.fraction(flow.accrual_start, min(day, flow.accrual_end),
                                                 flow.ref_start, flow.ref_end)
                total += self.notional * self.coupon * fraction
        return total * 100.0 / self.notional

    def dirty_price(self, curve: Curve, settlement: DateLike | None = None) -> float:
        """The price with accrued interest, per 100 of notional: the cash flows after
        `settlement` (by default the curve's date) discounted on `curve` to it."""
        discount = _Discounting(curve)
        day = discount.reference if settlement is None else to_date(settlement,
                                                                    argument="settlement")
        settled = discount.factor(day)
        value = sum(f.amount * discount.factor(f.payment) for f in self.flows if f.payment > day)
        return value / settled * 100.0 / self.notional

    def clean_price(self, curve: Curve, settlement: DateLike | None = None) -> float:
        """The dirty price less the accrued interest, per 100 of notional."""
        day = _Discounting(curve).reference if settlement is None else settlement
        return self.dirty_price(curve, day) - self.accrued_interest(day)

    # -- yields -----------------------------------------------------------------------------

    def price_from_yield(self, yield_: Yield, *, settlement: DateLike,
                         clean: bool = True) -> float:
        """The clean (or dirty) price per 100 of notional at which the bond yields
        `yield_`."""
        day = to_date(settlement, argument="settlement")
        dirty = self._npv(yield_, day) * 100.0 / self.notional
        return dirty - self.accrued_interest(day) if clean else dirty

    def yield_to_maturity(self, price: float, *, settlement: DateLike,
                          day_count: DayCount | str | None = None,
                          compounding: Compounding = "compounded",
                          frequency: int | None = None, clean: bool = True) -> Yield:
        """The yield at which the bond is worth `price` (clean, per 100 of notional, unless
        `clean` is False), quoted with `day_count` (by default the coupons'), `compounding`
        and `frequency` (by default the coupons')."""
        day = to_date(settlement, argument="settlement")
        convention = Yield(rate=0.0, day_count=day_count or self.accrual,
                           compounding=compounding, frequency=frequency or self.frequency)
        target = finite(price, "price") + (self.accrued_interest(day) if clean else 0.0)
        target *= self.notional / 100.0
        rate = _solve(lambda r: self._npv(convention.with_rate(r), day) - target, "price",
                      price)
        return convention.with_rate(rate)

    def macaulay_duration(self, yield_: Yield, *, settlement: DateLike) -> float:
        """The Macaulay duration at `yield_` (compounded yields only):
        ``(1 + r/f)`` times the modified duration."""
        if yield_.compounding != "compounded":
            raise ValueError(f"yield_: a Macaulay duration needs a compounded yield, got "
                             f"{yield_.compounding}")
        assert yield_.frequency is not None
        return (1.0 + yield_.rate / yield_.frequency) * self.modified_duration(
            yield_, settlement=settlement)

    def modified_duration(self, yield_: Yield, *, settlement: DateLike) -> float:
        """``−(dP/dy)/P`` at `yield_`."""
        price, first, _ = self._sensitivities(yield_, to_date(settlement,
                                                              argument="settlement"))
        return first / price if price else 0.0

    def convexity(self, yield_: Yield, *, settlement: DateLike) -> float:
        """``(d²P/dy²)/P`` at `yield_`."""
        price, _, second = self._sensitivities(yield_, to_date(settlement,
                                                               argument="settlement"))
        return second / price if price else 0.0

    def bpv(self, yield_: Yield, *, settlement: DateLike) -> float:
        """The change of the bond's value (in its currency, for its notional) when the
        yield rises by a basis point, to second order (QuantLib's ``basisPointValue``)."""
        day = to_date(settlement, argument="settlement")
        price, first, second = self._sensitivities(yield_, day)
        if not price:
            return 0.0
        npv = self._npv(yield_, day)
        return -first / price * npv * _BASIS_POINT + 0.5 * second / price * npv * _BASIS_POINT**2

    def z_spread(self, price: float, curve: Curve, *, settlement: DateLike | None = None,
                 compounding: Compounding = "continuous", frequency: int | None = None,
                 clean: bool = True) -> float:
        """The spread over `curve`'s zero rates (with `compounding` and `frequency`, on the
        curve's ACT/365F time) at which the bond is worth `price` (clean, per 100 of
        notional, unless `clean` is False)."""
        discount = _Discounting(curve)
        day = discount.reference if settlement is None else to_date(settlement,
                                                                    argument="settlement")
        target = finite(price, "price") + (self.accrued_interest(day) if clean else 0.0)
        target *= self.notional / 100.0
        convention = Yield(rate=0.0, day_count="ACT/365F", compounding=compounding,
                           frequency=frequency)
        coming = [f for f in self.flows if f.payment > day]
        times = [discount.time(f.payment) for f in coming]
        zero = [_implied(convention, discount.factor(f.payment), t)
                for f, t in zip(coming, times)]
        settle_time = discount.time(day)
        settle_zero = _implied(convention, discount.factor(day), settle_time)

        def value(spread: float) -> float:
            total = sum(f.amount * convention.with_rate(z + spread).discount(t)
                        for f, z, t in zip(coming, zero, times))
            return total / convention.with_rate(settle_zero + spread).discount(settle_time)

        return _solve(lambda s: value(s) - target, "price", price)

    # -- internals --------------------------------------------------------------------------

    def _npv(self, yield_: Yield, day: dt.date) -> float:
        total, discount = 0.0, 1.0
        for k, (flow, step) in enumerate(self._steps(yield_.counter, day)):
            discount *= yield_.step(k == 0).discount(step)
            total += flow.amount * discount
        return total

    def _sensitivities(self, yield_: Yield, day: dt.date) -> tuple[float, float, float]:
        """Value, ``−dP/dy`` and ``d²P/dy²`` of the cash flows discounted step by step at
        `yield_`, the derivatives exact (as QuantLib's durations and convexities)."""
        price = first = second = 0.0
        discount, slope, curvature = 1.0, 0.0, 0.0
        for k, (flow, step) in enumerate(self._steps(yield_.counter, day)):
            stepping = yield_.step(k == 0)
            discount *= stepping.discount(step)
            g, dg = stepping.sensitivities(step)
            slope += g
            curvature += dg
            price += flow.amount * discount
            first -= flow.amount * discount * slope
            second += flow.amount * discount * (slope * slope + curvature)
        return price, first, second

    def _steps(self, counter: DayCount, day: dt.date) -> list[tuple[Flow, float]]:
        """Each cash flow after `day` with the time from the previous one (from `day` for
        the first), measured by `counter` against the coupons' reference periods."""
        steps: list[tuple[Flow, float]] = []
        last = day
        for flow in self.flows:
            if flow.payment <= day:
                continue
            if flow.accrual_start is not None:
                refs = (flow.ref_start, flow.ref_end)
                if last != flow.accrual_start:
                    step = (_fraction(counter, flow.accrual_start, flow.payment, *refs)
                            - _fraction(counter, flow.accrual_start, last, *refs))
                else:
                    step = _fraction(counter, last, flow.payment, *refs)
            else:
                ref_start = add_months(flow.payment, -12) if last == day else last
                step = _fraction(counter, last, flow.payment, ref_start, flow.payment)
            steps.append((flow, step))
            last = flow.payment
        return steps


def _fraction(counter: DayCount, start: dt.date, end: dt.date, ref_start: dt.date | None,
              ref_end: dt.date | None) -> float:
    if start == end:
        return 0.0
    return counter.fraction(start, end, ref_start, ref_end)


def _implied(convention: Yield, discount: float, t: float) -> float:
    """The zero rate under `convention` that discounts by `discount` over `t` years."""
    if t == 0.0:
        return 0.0
    growth = 1.0 / discount
    kind, f = convention.kind(t), convention.frequency or 1
    if kind == "simple":
        return (growth - 1.0) / t
    if kind == "continuous":
        return math.log(growth) / t
    return float((growth ** (1.0 / (f * t)) - 1.0) * f)


def _solve(residual: Callable[[float], float], argument: str, value: float) -> float:
    """The root of `residual`, a function falling in the rate, to machine precision: bracketed
    from 0 outwards, within the rates whose discount factors exist."""

    def sign(rate: float) -> float | None:
        try:
            result = residual(rate)
        except (ValueError, ZeroDivisionError, OverflowError):
            return None
        return result if math.isfinite(result) else None

    here = sign(0.0)
    if here is None:
        raise ValueError(f"{argument}: no rate gives {value}")
    if here == 0.0:
        return 0.0
    direction = 1.0 if here > 0 else -1.0
    near, far = 0.0, 0.05 * direction
    for _ in range(200):
        found = sign(far)
        if found is None:  # beyond the rates that discount: come back halfway
            far = 0.5 * (near + far)
            continue
        if (found > 0) != (here > 0) or found == 0.0:
            break
        near, far = far, 2.0 * far
        if abs(far) > 1e3:
            raise ValueError(f"{argument}: no rate gives {value}")
    else:
        raise ValueError(f"{argument}: no rate gives {value}")
    low, high = sorted((near, far))
    result: float = brentq(residual, low, high, xtol=1e-18, rtol=_RTOL, maxiter=500)
    return result


class _Discounting:
    """A market's base curve or a yield curve, read at dates: its date, discount factors,
    and ACT/365F time from its date."""

    def __init__(self, curve: Curve) -> None:
        if isinstance(curve, Market):
            self.reference = dt.date(1970, 1, 1) + dt.timedelta(
                days=curve.pricing_ms // 86_400_000)
            self._offset = (curve.pricing_ms % 86_400_000) / 86_400_000
            self._discount: Callable[[Any], float] = curve.discount
        elif isinstance(curve, YieldCurve):
            assert isinstance(curve.reference, dt.date)
            self.reference, self._offset = curve.reference, 0.0
            self._discount = curve.discount
        else:
            raise TypeError(f"curve: expected a velkor.Market or a velkor.YieldCurve, got "
                            f"{type(curve).__name__}")

    def factor(self, day: dt.date) -> float:
        if day < self.reference:
            raise ValueError(f"settlement: {day} is before the curve's date {self.reference}")
        return self._discount(day)

    def time(self, day: dt.date) -> float:
        return ((day - self.reference).days - self._offset) / 365.0

