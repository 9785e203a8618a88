"""Dates of products: regular schedules by whole months, schedules with the conventions of
real trades (day counts, calendars, rolls, stubs, payment lags) and the rows of their fixed and
floating coupons, equal spacing, and the legs of option payoffs."""

from __future__ import annotations

import datetime as dt
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Literal, NamedTuple

from velkor._checks import finite, integer, sequence
from velkor.conventions.calendar import Calendar, Roll, calendar, roll_name
from velkor.conventions.dates import add_months, date_ms, to_date
from velkor.conventions.daycount import DayCount, daycount
from velkor.conventions.index import RateIndex
from velkor.conventions.legs import FixedCoupon, FloatingCoupon, fixed_leg, floating_leg
from velkor.conventions.schedule import Schedule, Stub, schedule
from velkor.times import TimeLike, format_time, to_milliseconds

if TYPE_CHECKING:
    from velkor.contract import Contract

OptionKind = Literal["call", "put"]

_MS_PER_DAY = 86_400_000


def _add_months(milliseconds: int, months: int) -> int:
    days, time_of_day = divmod(milliseconds, _MS_PER_DAY)
    date = add_months(dt.date(1970, 1, 1) + dt.timedelta(days=days), months)
    return date_ms(date) + time_of_day


def regular_schedule(start: TimeLike, end: TimeLike, frequency: int, *,
                     end_argument: str) -> list[int]:
    """The payment dates of a regular schedule: `frequency` times a year from `start`, each
    a whole number of months after `start` (days past a month's end move to its last day),
    the last one `end` (called `end_argument` in errors). `start` itself is not included."""
    if integer(frequency, "frequency", 1) not in (1, 2, 3, 4, 6, 12):
        raise ValueError(f"frequency: expected payments per year of 1, 2, 3, 4, 6 or 12, "
                         f"got {frequency!r}")
    first, last = _interval(start, end, end_argument)
    step = 12 // int(frequency)
    dates = [first]
    while dates[-1] < last:
        dates.append(_add_months(first, step * len(dates)))
    if dates[-1] != last:
        raise ValueError(
            f"{end_argument}: {format_time(last)} is not a whole number of {step}-month periods "
            f"after start {format_time(first)} (the nearest are {format_time(dates[-2])} and "
            f"{format_time(dates[-1])})"
        )
    return dates[1:]


def spaced(start: TimeLike, end: TimeLike, count: int, *, end_argument: str,
           count_argument: str) -> list[int]:
    """`count` times equally spaced after `start`, the last one `end` (to the millisecond);
    the arguments are called `end_argument` and `count_argument` in errors."""
    first, last = _interval(start, end, end_argument)
    if count > last - first:
        raise ValueError(f"{count_argument}: {count} dates from {format_time(first)} to "
                         f"{format_time(last)} would be less than a millisecond apart")
    return [first + (last - first) * k // count for k in range(1, count + 1)]


def _interval(start: TimeLike, end: TimeLike, end_argument: str) -> tuple[int, int]:
    first = to_milliseconds(start, argument="start")
    last = to_milliseconds(end, argument=end_argument)
    if last <= first:
        raise ValueError(f"{end_argument}: {format_time(last)} is not after start "
                         f"{format_time(first)}")
    return first, last


def times(values: Sequence[TimeLike], argument: str) -> list[int]:
    """Time stamps of `values`, which must rise strictly (a sequence: one text is refused,
    not read character by character)."""
    stamps = [to_milliseconds(value, argument=argument)
              for value in sequence(values, argument, "times")]
    if not stamps:
        raise ValueError(f"{argument}: expected at least one time, got none")
    for earlier, later in zip(stamps, stamps[1:]):
        if later <= earlier:
            raise ValueError(f"{argument}: times must rise strictly, but {format_time(later)} "
                             f"follows {format_time(earlier)}")
    return stamps


def names(**values: object) -> None:
    """Checks that each of the keyword arguments (an asset, a currency, a product's name) is
    a name: a non-empty str."""
    for argument, value in values.items():
        if not isinstance(value, str) or not value:
            raise TypeError(f"{argument}: expected a name (a non-empty str), got "
                            f"{type(value).__name__} {value!r}")


def rolled(values: Sequence[TimeLike], on: Calendar | str | None,
           convention: Roll | str) -> Sequence[TimeLike]:
    """`values` as they are without a calendar; with one, each a date moved to a business day
    by `convention`, at midnight UTC."""
    if on is None:
        return values
    cal, roll = calendar(on), roll_name(convention)
    return [date_ms(cal.roll(to_date(value, argument="exercise_dates"), roll))
            for value in values]


def sign(kind: OptionKind) -> float:
    """+1 for a call, -1 for a put: the sign of the asset in the option's payoff."""
    if kind not in ("call", "put"):
        raise ValueError(f"kind: expected 'call' or 'put', got {kind!r}")
    return 1.0 if kind == "call" else -1.0


def payoff(kind: OptionKind, asset: str, strike: float, quantity: float,
           currency: str) -> list[tuple[float, str]]:
    """The payments of exercising `quantity` options: a call receives the asset and pays the
    strike, a put the other way round."""
    names(asset=asset, currency=currency)
    direction = sign(kind) * finite(quantity, "quantity")
    return [(direction, asset), (-direction * finite(strike, "strike"), currency)]


@dataclass(frozen=True, kw_only=True)
class Conventions:
    """The conventions of a product's schedule and payments, as keywords: its day count,
    calendar, rolls, payment lag and stubs."""

    day_count: DayCount | str | None = None
    calendar: Calendar | str | None = None
    convention: Roll | str | None = None
    termination_convention: Roll | str | None = None
    payment_lag: int = 0
    payment_convention: Roll | str = "following"
    end_of_month: bool = False
    stub: Stub | None = None
    first_date: TimeLike | None = None
    next_to_last_date: TimeLike | None = None


@dataclass(frozen=True, kw_only=True)
class Terms(Conventions):
    """The conventions of a product's schedule and payments, as its keywords give them."""

    @property
    def named(self) -> bool:
        """Whether any convention is named: without one, a product keeps its plain regular
        schedule (whole months, no rolls, 1/frequency a period)."""
        return self != Terms()

    def counter(self, default: DayCount | str) -> DayCount:
        return daycount(self.day_count if self.day_count is not None else default)

    def paying_roll(self) -> Roll:
        return roll_name(self.payment_convention)

    def lag(self) -> int:
        if isinstance(self.payment_lag, bool) or not isinstance(self.payment_lag, int) \
                or self.payment_lag < 0:
            raise ValueError(f"payment_lag: expected a number of business days (0 or more), got "
                             f"{self.payment_lag!r}")
        return self.payment_lag

    def schedule(self, start: TimeLike, end: TimeLike, *, frequency: int | None = None,
                 tenor: str | None = None, calendar_default: Calendar | str = "NONE",
                 roll_default: Roll = "modified_following") -> Schedule:
        """The schedule from `start` to `end` on these terms."""
        return schedule(to_date(start, argument="start"), to_date(end, argument="maturity"),
                        frequency=frequency, tenor=tenor,
                        calendar=calendar(self.calendar if self.calendar is not None
                                          else calendar_default),
                        convention=self.convention or roll_default,
                        termination_convention=self.termination_convention,
                        stub=self.stub, end_of_month=self.end_of_month,
                        first_date=self.first_date, next_to_last_date=self.next_to_last_date)

    def index_schedule(self, index: RateIndex, start: TimeLike, end: TimeLike,
                       frequency: int | None) -> Schedule:
        """The schedule of coupons on `index`: `frequency` a year, or by default every
        index tenor (quarterly for an overnight index), on the index's calendar and roll
        unless the terms name others."""
        period = index.period
        tenor = None if frequency is not None else str(period) if period is not None else "3M"
        return self.schedule(start, end, frequency=frequency, tenor=tenor,
                             calendar_default=index.calendar,
                             roll_default=roll_name(index.convention))


def fixed_rows(contract: Contract, track: str, coupons: Sequence[FixedCoupon],
               amount: float, currency: str) -> Contract:
    """`contract` paying, on `track`, ``amount·τ`` of `currency` for each coupon at its
    payment date (τ its accrual fraction)."""
    for coupon in coupons:
        contract = contract.pay(date_ms(coupon.payment), track, amount * coupon.fraction,
                                currency)
    return contract


def floating_rows(contract: Contract, track: str, coupons: Sequence[FloatingCoupon],
                  notional: float, spread: float, currency: str) -> Contract:
    """`contract` paying, on `track`, each floating coupon ``notional·τ·(L + spread)``: the
    index period's unit at its start and cash at the payment date, ``notional·τ/τ'`` each
    (see :class:`velkor.conventions.IndexPeriod`), and the spread at the payment date."""
    for coupon in coupons:
        scale = notional * coupon.fraction / coupon.index_fraction
        paid = date_ms(coupon.payment)
        contract = (contract.pay(date_ms(coupon.period.start), track, scale, coupon.period.name)
                    .pay(paid, track, -scale, currency))
        if spread:
            contract = contract.pay(paid, track, notional * coupon.fraction * spread, currency)
    return contract


class SwapLegs(NamedTuple):
    """The coupons of a swap with conventions: its fixed coupons, its floating coupons on an
    index (None for a leg projected on the discount curve), its start and end dates."""

    fixed: list[FixedCoupon]
    floating: list[FloatingCoupon] | None
    start: dt.date
    end: dt.date


def swap_legs(start: TimeLike, maturity: TimeLike, *, frequency: int, terms: Terms,
              index: RateIndex | None, float_frequency: int | None,
              float_day_count: DayCount | str | None) -> SwapLegs:
    """The legs of :func:`interest_rate_swap` with conventions or an index."""
    if index is None:
        dates = terms.schedule(start, maturity, frequency=frequency)
        floating = None
    else:
        dates = terms.schedule(start, maturity, frequency=frequency,
                               calendar_default=index.calendar,
                               roll_default=roll_name(index.convention))
        float_dates = terms.index_schedule(index, start, maturity, float_frequency)
        counter = index.counter if float_day_count is None else daycount(float_day_count)
        floating = floating_leg(float_dates, index, counter, lag=terms.lag(),
                                roll=terms.paying_roll())
    fixed = fixed_leg(dates, terms.counter("ACT/ACT (ICMA)"), lag=terms.lag(),
                      roll=terms.paying_roll())
    return SwapLegs(fixed, floating, dates.dates[0], dates.dates[-1])
