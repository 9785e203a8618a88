"""Conventions of real trades: day counts, business-day calendars and rolls, periods and
schedules. :func:`daycount`, :func:`calendar` and :func:`schedule` are also available from
``velkor`` itself."""

from velkor.conventions.calendar import ROLLS, Calendar, Roll, calendar, roll_name
from velkor.conventions.dates import DateLike, Period, add_months, date_ms, to_date
from velkor.conventions.daycount import DAY_COUNTS, DayCount, DayCountName, daycount
from velkor.conventions.index import INDICES, IndexPeriod, RateIndex, rate_index
from velkor.conventions.legs import FixedCoupon, FloatingCoupon, fixed_leg, floating_leg
from velkor.conventions.schedule import Rule, Schedule, SchedulePeriod, Stub, schedule

__all__ = [
    "DAY_COUNTS",
    "INDICES",
    "ROLLS",
    "Calendar",
    "DateLike",
    "DayCount",
    "DayCountName",
    "FixedCoupon",
    "FloatingCoupon",
    "IndexPeriod",
    "Period",
    "RateIndex",
    "Roll",
    "Rule",
    "Schedule",
    "SchedulePeriod",
    "Stub",
    "add_months",
    "calendar",
    "date_ms",
    "daycount",
    "fixed_leg",
    "floating_leg",
    "rate_index",
    "roll_name",
    "schedule",
    "to_date",
]
