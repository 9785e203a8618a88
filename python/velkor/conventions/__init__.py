"""Conventions of real trades: day counts, business-day calendars and rolls, periods and
schedules. :func:`daycount`, :func:`calendar` and :func:`schedule` are also available from
``velkor`` itself."""

from velkor.conventions.calendar import ROLLS, Calendar, Roll, calendar, roll_name
from velkor.conventions.dates import DateLike, Period, add_months, date_ms, to_date
from velkor.conventions.daycount import DAY_COUNTS, DayCount, DayCountName, daycount
from velkor.conventions.schedule import Rule, Schedule, SchedulePeriod, Stub, schedule

__all__ = [
    "DAY_COUNTS",
    "ROLLS",
    "Calendar",
    "DateLike",
    "DayCount",
    "DayCountName",
    "Period",
    "Roll",
    "Rule",
    "Schedule",
    "SchedulePeriod",
    "Stub",
    "add_months",
    "calendar",
    "date_ms",
    "daycount",
    "roll_name",
    "schedule",
    "to_date",
]
