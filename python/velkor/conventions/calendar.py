"""Business-day calendars and rolls. A calendar's holidays come from the maintained
``holidays`` package (its financial markets and its countries), never from tables typed
here; a joint calendar has a business day only where every member has one. Rolls move a
date that is not a business day: following, modified following, preceding, modified
preceding, or not at all."""

from __future__ import annotations

import datetime as dt
import threading
from collections.abc import Iterable
from dataclasses import dataclass, field
from typing import Literal, TypeAlias

import holidays as _holidays

from velkor.conventions.dates import (DateLike, Period, end_of_month, is_end_of_month,
                                      to_date)

Roll: TypeAlias = Literal["following", "modified_following", "preceding", "modified_preceding",
                          "unadjusted"]
"""How a date that is not a business day moves: to the next business day (``following``),
the next unless that is in the next month, then the previous (``modified_following``), the
previous (``preceding``), the previous unless that is in the previous month
(``modified_preceding``), or not at all (``unadjusted``)."""

ROLLS: tuple[Roll, ...] = ("following", "modified_following", "preceding",
                           "modified_preceding", "unadjusted")
"""The canonical names of the business-day rolls (see :data:`Roll`)."""

_ROLL_ALIASES: dict[str, Roll] = {
    "f": "following", "mf": "modified_following", "modf": "modified_following",
    "p": "preceding", "mp": "modified_preceding", "modp": "modified_preceding",
    "u": "unadjusted", "none": "unadjusted",
    **{name.replace("_", ""): name for name in ROLLS},
}

# Codes of calendars by their usual names. "USGS" is the US government securities market
# (SIFMA's recommendations); SOFR is published on its business days and also on the Good
# Fridays on which that market only closed early.
_ALIASES = {
    "TARGET": "XECB", "TARGET2": "XECB", "ECB": "XECB", "EUR": "XECB",
    "US-GOVT": "USGS", "USGOVT": "USGS", "SIFMA": "USGS",
    "NYSE": "XNYS", "FED": "XFED", "FEDWIRE": "XFED",
    "UK": "GB-ENG", "LONDON": "GB-ENG", "LSE": "XLON",
    "JAPAN": "XJPX", "TOKYO": "XJPX",
}
_NULL = "NONE"          # every day is a business day
_WEEKENDS = "WEEKENDS"  # Saturdays and Sundays only
_SATURDAY_SUNDAY = frozenset({5, 6})
# Holidays are loaded in blocks of days (about ten years), with a year more on each side:
# observed holidays may fall in the neighbouring year.
_BLOCK_DAYS = 3652


class _Holidays:
    """The holiday dates (as ordinals) of one member calendar, loaded by blocks of years."""

    def __init__(self, code: str) -> None:
        self.code = code
        self.weekend = _SATURDAY_SUNDAY if code != _NULL else frozenset()
        self._ordinals: set[int] = set()
        self._blocks: set[int] = set()
        self._lock = threading.Lock()
        if code not in (_NULL, _WEEKENDS):
            self.weekend = frozenset(self._source(range(2000, 2001)).weekend)

    def _source(self, years: Iterable[int]) -> _holidays.HolidayBase:
        country, _, subdivision = self.code.partition("-")
        if self.code in _holidays.list_supported_financial():
            return _holidays.financial_holidays(self.code, years=years)
        return _holidays.country_holidays(country, subdiv=subdivision or None, years=years)

    def contains(self, ordinal: int) -> bool:
        block = ordinal // _BLOCK_DAYS
        if block not in self._blocks:
            self._load(block)
        return ordinal in self._ordinals

    def _load(self, block: int) -> None:
        with self._lock:
            if block in self._blocks or self.code in (_NULL, _WEEKENDS):
                self._blocks.add(block)
                return
            first = dt.date.fromordinal(max(block * _BLOCK_DAYS, 1)).year
            last = dt.date.fromordinal((block + 1) * _BLOCK_DAYS).year
            found = self._source(range(max(first - 1, 1), last + 2))
            self._ordinals.update(date.toordinal() for date in found)
            self._blocks.add(block)


_MEMBERS: dict[str, _Holidays] = {}
_MEMBERS_LOCK = threading.Lock()


def _member(code: str) -> _Holidays:
    with _MEMBERS_LOCK:
        found = _MEMBERS.get(code)
        if found is None:
            found = _MEMBERS[code] = _Holidays(code)
        return found


def _known(code: str) -> bool:
    if code in (_NULL, _WEEKENDS) or code in _holidays.list_supported_financial():
        return True
    country, _, subdivision = code.partition("-")
    supported = _holidays.list_supported_countries()
    return country in supported and (not subdivision or subdivision in supported[country])


def _code(name: str) -> str:
    text = name.strip().upper()
    code = _ALIASES.get(text, text)
    if not _known(code):
        raise ValueError(
            f"calendar: unknown calendar {name!r}; expected TARGET, US-GOVT (US government "
            "securities), UK, JAPAN, NYSE, WEEKENDS, NONE, a financial market of the holidays "
            "package (XECB, USGS, XFED, XNYS, XLON, XJPX, ...) or a country code with an "
            "optional subdivision (GB-ENG, JP, US-NY), or several joined by '+'"
        )
    return code


@dataclass(frozen=True)
class Calendar:
    """A business-day calendar: weekends and holidays of one or more members.

    Build one with :func:`velkor.calendar`. Dates are ``datetime.date`` (or anything
    :func:`velkor.conventions.to_date` takes).

    Attributes
    ----------
    name
        The members' codes joined by "+" (``"XECB"`` for TARGET, ``"XECB+GB-ENG"`` for
        TARGET and London).

    Examples
    --------
    >>> import velkor
    >>> target = velkor.calendar("TARGET")
    >>> target.is_business_day("2025-05-01"), target.adjust("2025-05-01")
    (False, datetime.date(2025, 5, 2))
    >>> target.advance("2025-05-30", 1, "M", roll="modified_following")
    datetime.date(2025, 6, 30)
    """

    name: str
    _members: tuple[_Holidays, ...] = field(init=False, repr=False, compare=False)
    _weekend: frozenset[int] = field(init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        if not isinstance(self.name, str) or not self.name.strip():
            raise TypeError(f"calendar: expected a calendar name (str), got {self.name!r}")
        codes = tuple(dict.fromkeys(_code(part) for part in self.name.split("+")))
        if len(codes) > 1 and _NULL in codes:
            codes = tuple(code for code in codes if code != _NULL)
        object.__setattr__(self, "name", "+".join(codes))
        members = tuple(_member(code) for code in codes)
        object.__setattr__(self, "_members", members)
        object.__setattr__(self, "_weekend",
                           frozenset().union(*(member.weekend for member in members)))

    def __reduce__(self) -> tuple[object, ...]:
        return (Calendar, (self.name,))

    @property
    def members(self) -> tuple[str, ...]:
        """The codes of the member calendars."""
        return tuple(member.code for member in self._members)

    def joined(self, other: Calendar | str) -> Calendar:
        """The joint calendar of this one and `other`: a business day only where both have
        one."""
        other_name = other.name if isinstance(other, Calendar) else other
        return Calendar(f"{self.name}+{other_name}")

    def is_business_day(self, date: DateLike) -> bool:
        """Whether `date` is neither a weekend day nor a holiday of any member."""
        return self._business(to_date(date).toordinal())

    def is_holiday(self, date: DateLike) -> bool:
        """Whether `date` is a weekend day or a holiday (not a business day)."""
        return not self.is_business_day(date)

    def holidays(self, start: DateLike, end: DateLike) -> list[dt.date]:
        """The weekday holidays from `start` to `end`, both included."""
        first, last = to_date(start, argument="start"), to_date(end, argument="end")
        return [day for day in _days(first, last)
                if day.weekday() not in self._weekend
                and not self._business(day.toordinal())]

    def adjust(self, date: DateLike, roll: Roll | str = "following") -> dt.date:
        """`date` moved to a business day by `roll` (see :data:`Roll`)."""
        return self.roll(to_date(date), roll_name(roll))

    def advance(self, date: DateLike, count: int, unit: str = "D", *,
                roll: Roll | str = "following", end_of_month: bool = False) -> dt.date:
        """`date` moved by `count` units.

        Days are business days: the result is the `count`-th business day after `date`
        (before it for a negative count), whatever `date` is, and `roll` does not apply. Weeks,
        months and years move the calendar date, then `roll` makes it a business day; with
        `end_of_month`, a date on its month's last business day moves to the last business day
        of the new month. A count of 0 only rolls.
        """
        period = Period.parse(f"{count}{unit}" if isinstance(unit, str) else unit,
                              argument="unit")
        return self.shift(to_date(date), period, roll_name(roll), end_of_month)

    def end_of_month(self, date: DateLike) -> dt.date:
        """The last business day of `date`'s month."""
        return self.roll(end_of_month(to_date(date)), "preceding")

    def is_end_of_month(self, date: DateLike) -> bool:
        """Whether `date` is on or after the last business day of its month."""
        day = to_date(date)
        return day.month != self.roll(day + dt.timedelta(days=1), "following").month

    def business_days_between(self, start: DateLike, end: DateLike) -> int:
        """The business days from `start` (included) to `end` (excluded)."""
        first, last = to_date(start, argument="start"), to_date(end, argument="end")
        sign = 1 if first <= last else -1
        low, high = (first, last) if sign == 1 else (last, first)
        count = sum(1 for day in _days(low, high - dt.timedelta(days=1))
                    if self._business(day.toordinal()))
        return sign * count

    # Hot paths on dates already converted, used by schedules and instruments.

    def roll(self, date: dt.date, roll: Roll) -> dt.date:
        """`date` moved by `roll` (a checked roll name)."""
        if roll == "unadjusted" or self._business(date.toordinal()):
            return date
        if roll in ("following", "modified_following"):
            moved = self._step(date, 1)
            if roll == "modified_following" and moved.month != date.month:
                return self._step(date, -1)
            return moved
        moved = self._step(date, -1)
        if roll == "modified_preceding" and moved.month != date.month:
            return self._step(date, 1)
        return moved

    def shift(self, date: dt.date, period: Period, roll: Roll, end_of_month: bool) -> dt.date:
        """`date` moved by `period` (see :meth:`advance`)."""
        if period.length == 0:
            return self.roll(date, roll)
        if period.unit == "D":
            if self.name == _NULL:  # every day counts
                return date + dt.timedelta(days=period.length)
            step = 1 if period.length > 0 else -1
            ordinal = date.toordinal()
            for _ in range(abs(period.length)):
                ordinal += step
                while not self._business(ordinal):
                    ordinal += step
            return dt.date.fromordinal(ordinal)
        moved = period.add_to(date)
        if end_of_month and period.unit in ("M", "Y"):
            if roll == "unadjusted":
                if is_end_of_month(date):
                    return _month_end(moved)
            elif self.is_end_of_month(date):
                return self.roll(_month_end(moved), "preceding")
        return self.roll(moved, roll)

    def _business(self, ordinal: int) -> bool:
        if (ordinal + 6) % 7 in self._weekend:
            return False
        for member in self._members:
            if member.contains(ordinal):
                return False
        return True

    def _step(self, date: dt.date, step: int) -> dt.date:
        """The first business day from `date` on, going forward (step 1) or back (-1)."""
        ordinal = date.toordinal()
        while not self._business(ordinal):
            ordinal += step
        return dt.date.fromordinal(ordinal)


def _month_end(date: dt.date) -> dt.date:
    return end_of_month(date)


def _days(first: dt.date, last: dt.date) -> Iterable[dt.date]:
    for ordinal in range(first.toordinal(), last.toordinal() + 1):
        yield dt.date.fromordinal(ordinal)


def roll_name(roll: Roll | str) -> Roll:
    """The roll named `roll`, in any spelling ("modified_following", "Modified Following",
    "MF").

    Raises
    ------
    ValueError
        For an unknown name, listing the rolls.
    """
    if isinstance(roll, str):
        key = roll.strip().lower().replace(" ", "").replace("_", "").replace("-", "")
        found = _ROLL_ALIASES.get(key)
        if found is not None:
            return found
    raise ValueError(f"convention: unknown roll {roll!r}, expected one of {list(ROLLS)}")


def calendar(name: str | Calendar) -> Calendar:
    """The business-day calendar `name`, with its holidays from the ``holidays`` package.

    Parameters
    ----------
    name
        ``"TARGET"``; ``"US-GOVT"`` (the US government securities market, as SIFMA
        recommends; SOFR is published on its business days and on the Good Fridays when that
        market closed only early); ``"UK"`` or ``"LONDON"`` (England's bank
        holidays); ``"JAPAN"`` or ``"TOKYO"`` (the Tokyo exchange, with the bank holidays of
        the new year); ``"NYSE"``; ``"WEEKENDS"`` (Saturdays and Sundays only); ``"NONE"``
        (every day a business day); any financial market of the ``holidays`` package by its
        code (``"XECB"``, ``"USGS"``, ``"XFED"``, ``"XNYS"``, ``"XLON"``, ``"XJPX"``, ...) or
        a country by its ISO code with an optional subdivision (``"GB-ENG"``, ``"JP"``,
        ``"US-NY"``). Join several with "+" (``"TARGET+UK"``) for a joint calendar: a
        business day only when it is one in every member.

    Raises
    ------
    ValueError
        For an unknown name.

    Examples
    --------
    >>> import velkor
    >>> velkor.calendar("TARGET+UK").name
    'XECB+GB-ENG'
    >>> velkor.calendar("UK").is_business_day("2025-08-25")    # the summer bank holiday
    False
    """
    if isinstance(name, Calendar):
        return name
    if not isinstance(name, str):
        raise TypeError(f"calendar: expected a calendar name (str) or a Calendar, got "
                        f"{type(name).__name__} {name!r}")
    return Calendar(name)
