"""Calendar dates and periods: the units of every convention. A date is a
``datetime.date``; a period is a whole number of days, weeks, months or years ("3M", "10Y").
Adding months keeps the day of the month, or the month's last day when it has fewer days."""

from __future__ import annotations

import calendar as _calendar
import datetime as dt
import re
from dataclasses import dataclass
from typing import Literal, TypeAlias

from velkor.times import TimeLike, format_time, to_milliseconds

DateLike: TypeAlias = TimeLike
"""A calendar date: a ``datetime.date``, an ISO text such as ``"2025-01-15"``, or any time
:data:`velkor.TimeLike` accepts that falls on midnight UTC."""

Unit = Literal["D", "W", "M", "Y"]
"""The unit of a period: days, weeks, months or years."""

_MS_PER_DAY = 86_400_000
_EPOCH_ORDINAL = dt.date(1970, 1, 1).toordinal()
_PERIOD = re.compile(r"\s*(-?\d+)\s*([DWMY])\s*", re.IGNORECASE)
_FREQUENCIES = (1, 2, 3, 4, 6, 12)


def to_date(value: DateLike, *, argument: str = "date") -> dt.date:
    """The calendar date of `value`.

    Raises
    ------
    TypeError
        For a value that is not a time (see :data:`DateLike`).
    ValueError
        For a time that is not midnight UTC: a date has no time of day.

    Examples
    --------
    >>> to_date("2025-01-15")
    datetime.date(2025, 1, 15)
    >>> to_date("2025-01-15T12:00:00Z", argument="start")
    Traceback (most recent call last):
    ...
    ValueError: start: expected a date, got 2025-01-15T12:00:00Z, which has a time of day
    """
    if isinstance(value, dt.date) and not isinstance(value, dt.datetime):
        return value
    milliseconds = to_milliseconds(value, argument=argument)
    days, rest = divmod(milliseconds, _MS_PER_DAY)
    if rest:
        raise ValueError(f"{argument}: expected a date, got {format_time(milliseconds)}, which "
                         "has a time of day")
    return dt.date.fromordinal(_EPOCH_ORDINAL + days)


def date_ms(date: dt.date) -> int:
    """Midnight UTC of `date`, in milliseconds since 1970-01-01T00:00:00 UTC: the engine's
    time of an event on that date."""
    return (date.toordinal() - _EPOCH_ORDINAL) * _MS_PER_DAY


_MONTH_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)


def _month_days(year: int, month: int) -> int:
    if month == 2 and _calendar.isleap(year):
        return 29
    return _MONTH_DAYS[month - 1]


def add_months(date: dt.date, months: int) -> dt.date:
    """`date` moved by whole months; a day past the new month's end becomes its last day.

    Examples
    --------
    >>> add_months(dt.date(2025, 1, 31), 1)
    datetime.date(2025, 2, 28)
    """
    index = date.month - 1 + months
    year, month = date.year + index // 12, index % 12 + 1
    day = date.day
    return dt.date(year, month, day if day <= 28 else min(day, _month_days(year, month)))


def end_of_month(date: dt.date) -> dt.date:
    """The last day of `date`'s month."""
    return date.replace(day=_month_days(date.year, date.month))


def is_end_of_month(date: dt.date) -> bool:
    """Whether `date` is the last day of its month."""
    return date.day >= 28 and date.day == _month_days(date.year, date.month)


@dataclass(frozen=True)
class Period:
    """A length of time in whole days, weeks, months or years: a tenor ("6M") or the
    interval of a schedule.

    Examples
    --------
    >>> Period.parse("6m"), str(Period(10, "Y"))
    (Period(length=6, unit='M'), '10Y')
    >>> Period.parse("1Y").add_to(dt.date(2024, 2, 29))
    datetime.date(2025, 2, 28)
    """

    length: int
    unit: Unit

    def __post_init__(self) -> None:
        if isinstance(self.length, bool) or not isinstance(self.length, int):
            raise TypeError(f"length: expected an integer, got {self.length!r}")
        if self.unit not in ("D", "W", "M", "Y"):
            raise ValueError(f"unit: expected 'D', 'W', 'M' or 'Y', got {self.unit!r}")

    @classmethod
    def parse(cls, text: str | Period, *, argument: str = "tenor") -> Period:
        """A period from a text such as "3M", "10Y", "2W" or "1D" (any case), or the period
        itself."""
        if isinstance(text, Period):
            return text
        match = _PERIOD.fullmatch(text) if isinstance(text, str) else None
        if match is None:
            raise ValueError(f"{argument}: expected a period such as '3M', '10Y', '2W' or '1D', "
                             f"got {text!r}")
        unit: Unit = match.group(2).upper()  # type: ignore[assignment]  # one of DWMY
        return cls(int(match.group(1)), unit)

    @classmethod
    def from_frequency(cls, frequency: int) -> Period:
        """The interval of `frequency` payments a year (1, 2, 3, 4, 6 or 12)."""
        if isinstance(frequency, bool) or frequency not in _FREQUENCIES:
            raise ValueError(f"frequency: expected payments per year of 1, 2, 3, 4, 6 or 12, "
                             f"got {frequency!r}")
        return cls(12 // frequency, "M")

    @property
    def months(self) -> int | None:
        """The period in months, for months and years; None for days and weeks."""
        if self.unit == "M":
            return self.length
        return 12 * self.length if self.unit == "Y" else None

    def __str__(self) -> str:
        return f"{self.length}{self.unit}"

    def __neg__(self) -> Period:
        return Period(-self.length, self.unit)

    def __mul__(self, factor: int) -> Period:
        return Period(self.length * factor, self.unit)

    def add_to(self, date: dt.date) -> dt.date:
        """`date` moved by the period in calendar time, without business-day rules."""
        months = self.months
        if months is not None:
            return add_months(date, months)
        return date + dt.timedelta(days=self.length * (7 if self.unit == "W" else 1))

    def years(self) -> float:
        """The period's approximate length in years (a day is 1/365, a week 7/365)."""
        months = self.months
        if months is not None:
            return months / 12.0
        return self.length * (7 if self.unit == "W" else 1) / 365.0
