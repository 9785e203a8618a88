"""The coupons of a leg: a schedule's periods with their accrual fractions and payment dates,
and for a floating leg the index period each coupon's rate comes from. Products and the
bootstrap's instruments build their legs here, so both follow one set of rules."""

from __future__ import annotations

import datetime as dt
from collections.abc import Sequence
from typing import NamedTuple

from velkor.conventions.calendar import Calendar, Roll
from velkor.conventions.daycount import DayCount
from velkor.conventions.index import IndexPeriod, RateIndex
from velkor.conventions.schedule import Schedule


class FixedCoupon(NamedTuple):
    """A fixed coupon: its accrual period, accrual fraction and payment date."""

    start: dt.date
    end: dt.date
    fraction: float
    payment: dt.date


class FloatingCoupon(NamedTuple):
    """A floating coupon: its accrual period and fraction τ, its payment date, the index
    period whose rate it pays and that period's own fraction τ' under the index's day count;
    it pays ``τ·(L + spread)``."""

    start: dt.date
    end: dt.date
    fraction: float
    payment: dt.date
    period: IndexPeriod
    index_fraction: float


def fixed_leg(schedule: Schedule, day_count: DayCount, *, lag: int = 0,
              roll: Roll = "following", calendar: Calendar | None = None,
              payments: Sequence[dt.date] | None = None) -> list[FixedCoupon]:
    """The fixed coupons of `schedule`, accruing by `day_count` (with reference periods for
    ACT/ACT (ICMA)), paid `lag` business days after each period's end rolled by `roll` (or
    on `payments`, computed already)."""
    if payments is None:
        payments = schedule.payment_dates(lag=lag, roll=roll, calendar=calendar)
    dates = schedule.dates
    if day_count.name == "ACT/ACT (ICMA)":
        refs = schedule.reference_periods()
        return [FixedCoupon(start, end, day_count.fraction(start, end, *ref), paid)
                for start, end, ref, paid in zip(dates, dates[1:], refs, payments)]
    return [FixedCoupon(start, end, day_count.fraction(start, end), paid)
            for start, end, paid in zip(dates, dates[1:], payments)]


def floating_leg(schedule: Schedule, index: RateIndex, day_count: DayCount, *, lag: int = 0,
                 roll: Roll = "following", calendar: Calendar | None = None,
                 payments: Sequence[dt.date] | None = None) -> list[FloatingCoupon]:
    """The floating coupons of `schedule` on `index`.

    A term index's period for a coupon runs from the value date of the coupon's fixing (its
    start's fixing date, `fixing_days` before) to the value date of the next coupon's
    fixing: the accrual period, moved to the index's business days (the par-coupon
    convention). An overnight index compounds over the accrual period itself.
    """
    if payments is None:
        payments = schedule.payment_dates(lag=lag, roll=roll, calendar=calendar)
    coupons = []
    counter = index.counter
    for start, end, paid in zip(schedule.dates, schedule.dates[1:], payments):
        if index.overnight:
            first, last = start, end
        else:
            first = index.value_date(index.fixing_date(start))
            last = max(index.value_date(index.fixing_date(end)), first + dt.timedelta(days=1))
        coupons.append(FloatingCoupon(start, end, day_count.fraction(start, end), paid,
                                      IndexPeriod(index.name, first, last, paid),
                                      counter.fraction(first, last)))
    return coupons
