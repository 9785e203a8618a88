"""QuantLib as a test-only reference: dates both ways, and QuantLib calendars holding the
holidays of ours, which check the logic of schedules, rolls and curves apart from the holiday
data (where QuantLib's own tables and the holidays package differ)."""

import datetime as dt

import QuantLib as ql

import velkor

UNITS = {"D": ql.Days, "W": ql.Weeks, "M": ql.Months, "Y": ql.Years}


def qd(date):
    return ql.Date(date.day, date.month, date.year)


def pyd(date):
    return dt.date(date.year(), date.month(), date.dayOfMonth())


def listed(container):
    """A QuantLib container's items by index: iterating one ends with a C++ exception, which
    the sanitizer run's preloaded runtime cannot pass."""
    return [container[i] for i in range(len(container))]


def period(text):
    p = velkor.conventions.Period.parse(text)
    return ql.Period(p.length, UNITS[p.unit])


_BESPOKE = {}


def bespoke(name):
    """A QuantLib calendar with our calendar `name`'s weekends and holidays, 1990 to 2090."""
    if name not in _BESPOKE:
        ours = velkor.calendar(name)
        calendar = ql.BespokeCalendar(name)
        if name != "NONE":
            calendar.addWeekend(ql.Saturday)
            calendar.addWeekend(ql.Sunday)
        for day in ours.holidays("1990-01-01", "2090-12-31"):
            calendar.addHoliday(qd(day))
        _BESPOKE[name] = calendar
    return _BESPOKE[name]
