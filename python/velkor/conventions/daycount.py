"""Day counts: the year fraction a period accrues. ACT/360, ACT/365F, ACT/ACT (ISDA),
ACT/ACT (ICMA), which measures a period against its regular coupon period, 30/360 (bond
basis) and 30E/360 (Eurobond basis)."""

from __future__ import annotations

import datetime as dt
from dataclasses import dataclass
from typing import Literal, TypeAlias

from velkor.conventions.dates import DateLike, add_months, to_date

DayCountName: TypeAlias = Literal["ACT/360", "ACT/365F", "ACT/ACT (ISDA)", "ACT/ACT (ICMA)",
                                  "30/360", "30E/360"]
"""The canonical names of the day counts."""

DAY_COUNTS: tuple[DayCountName, ...] = ("ACT/360", "ACT/365F", "ACT/ACT (ISDA)",
                                         "ACT/ACT (ICMA)", "30/360", "30E/360")
"""The canonical names of the day counts :func:`daycount` accepts (besides their usual
alternative spellings)."""

_ALIASES: dict[str, DayCountName] = {}
for _name, _spellings in {
    "ACT/360": ("ACT/360", "ACTUAL/360", "A360", "ACT360", "A/360"),
    "ACT/365F": ("ACT/365F", "ACT/365 FIXED", "ACTUAL/365 FIXED", "ACTUAL/365 (FIXED)",
                 "ACT/365 (FIXED)", "A365F", "ACT365F", "ACT/365", "ACTUAL/365", "A/365F"),
    "ACT/ACT (ISDA)": ("ACT/ACT (ISDA)", "ACT/ACT ISDA", "ACTUAL/ACTUAL (ISDA)",
                       "ACTUAL/ACTUAL ISDA", "ACT/ACT", "ACTUAL/ACTUAL", "ACTACT",
                       "ACTACTISDA"),
    "ACT/ACT (ICMA)": ("ACT/ACT (ICMA)", "ACT/ACT ICMA", "ACTUAL/ACTUAL (ICMA)",
                       "ACTUAL/ACTUAL ICMA", "ACT/ACT (ISMA)", "ACT/ACT ISMA",
                       "ACTUAL/ACTUAL (ISMA)", "ISMA", "ICMA", "ACT/ACT (BOND)",
                       "ACTACTICMA", "ACTACTISMA"),
    "30/360": ("30/360", "30/360 (BOND BASIS)", "30/360 BOND BASIS", "BOND BASIS", "30360"),
    "30E/360": ("30E/360", "30E/360 (EUROBOND BASIS)", "30E/360 EUROBOND BASIS",
                "EUROBOND BASIS", "30/360 ICMA", "30/360 (ICMA)", "30S/360", "SPECIAL GERMAN",
                "30E360"),
}.items():
    for _spelling in _spellings:
        _ALIASES[" ".join(_spelling.split())] = _name  # type: ignore[assignment]


@dataclass(frozen=True)
class DayCount:
    """A day count convention; build one with :func:`velkor.daycount`.

    Attributes
    ----------
    name
        The canonical name (one of :data:`DAY_COUNTS`).

    Examples
    --------
    >>> import velkor
    >>> velkor.daycount("30/360").year_fraction("2025-01-31", "2025-03-31")
    0.16666666666666666
    >>> velkor.daycount("ACT/ACT (ICMA)").year_fraction(
    ...     "2025-01-15", "2025-05-15", ref_start="2025-01-15", ref_end="2025-07-15")
    0.3314917127071823
    """

    name: DayCountName

    def __post_init__(self) -> None:
        object.__setattr__(self, "name", _canonical(self.name))

    def day_count(self, start: DateLike, end: DateLike) -> int:
        """The days from `start` to `end` this convention counts (30/360 counts months as
        30 days)."""
        first, last = to_date(start, argument="start"), to_date(end, argument="end")
        return self.days(first, last)

    def year_fraction(self, start: DateLike, end: DateLike, *,
                      ref_start: DateLike | None = None,
                      ref_end: DateLike | None = None) -> float:
        """The year fraction from `start` to `end` (negative when `end` comes first).

        Parameters
        ----------
        start, end
            The period.
        ref_start, ref_end
            ACT/ACT (ICMA) only: the regular coupon period the period belongs to (by default
            the period itself, a regular period). A long or short coupon is measured in
            regular periods of the reference period's length (see
            :meth:`velkor.conventions.Schedule.reference_periods`).
        """
        first, last = to_date(start, argument="start"), to_date(end, argument="end")
        refs = (None if ref_start is None else to_date(ref_start, argument="ref_start"),
                None if ref_end is None else to_date(ref_end, argument="ref_end"))
        return self.fraction(first, last, *refs)

    # Hot paths on dates already converted.

    def days(self, start: dt.date, end: dt.date) -> int:
        """:meth:`day_count` of converted dates."""
        if self.name in ("30/360", "30E/360"):
            return _thirty_360(start, end, euro=self.name == "30E/360")
        return (end - start).days

    def fraction(self, start: dt.date, end: dt.date, ref_start: dt.date | None = None,
                 ref_end: dt.date | None = None) -> float:
        """:meth:`year_fraction` of converted dates."""
        name = self.name
        if name == "ACT/360":
            return (end - start).days / 360.0
        if name == "ACT/365F":
            return (end - start).days / 365.0
        if name in ("30/360", "30E/360"):
            return self.days(start, end) / 360.0
        if name == "ACT/ACT (ISDA)":
            return _isda(start, end)
        return _icma(start, end, ref_start or start, ref_end or end)


def _canonical(name: str) -> DayCountName:
    if isinstance(name, str):
        found = _ALIASES.get(" ".join(name.strip().upper().split()))
        if found is not None:
            return found
    raise ValueError(f"day_count: unknown day count {name!r}, expected one of "
                     f"{list(DAY_COUNTS)} (or a usual spelling such as 'Actual/360')")


def _thirty_360(start: dt.date, end: dt.date, *, euro: bool) -> int:
    d1, d2 = start.day, end.day
    if euro:
        d1, d2 = min(d1, 30), min(d2, 30)
    else:
        if d1 == 31:
            d1 = 30
        if d2 == 31 and d1 >= 30:
            d2 = 30
    return 360 * (end.year - start.year) + 30 * (end.month - start.month) + (d2 - d1)


def _year_length(year: int) -> float:
    return 366.0 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 365.0


def _isda(start: dt.date, end: dt.date) -> float:
    if start == end:
        return 0.0
    if start > end:
        return -_isda(end, start)
    y1, y2 = start.year, end.year
    total = float(y2 - y1 - 1)
    total += (dt.date(y1 + 1, 1, 1) - start).days / _year_length(y1)
    total += (end - dt.date(y2, 1, 1)).days / _year_length(y2)
    return total


def _icma(start: dt.date, end: dt.date, ref_start: dt.date, ref_end: dt.date) -> float:
    """ACT/ACT (ICMA): a period's days over the days of its regular (reference) period,
    times the reference period's length in years; a period longer than its reference period
    is split at the reference period's ends into regular periods."""
    if start == end:
        return 0.0
    if start > end:
        return -_icma(end, start, ref_start, ref_end)
    if not (ref_end > ref_start and ref_end > start):
        raise ValueError(f"ref_start, ref_end: the reference period {ref_start} to {ref_end} "
                         f"must be a period that ends after the start {start}")
    months = round(12 * (ref_end - ref_start).days / 365)
    if months == 0:
        # Too short to be a coupon period: measured against a year from the start.
        ref_start, ref_end, months = start, add_months(start, 12), 12
    period = months / 12.0
    if end <= ref_end:
        if start >= ref_start:
            return period * (end - start).days / (ref_end - ref_start).days
        # A long first period: the part before the reference period is measured against the
        # regular period before it.
        previous = add_months(ref_start, -months)
        if end > ref_start:
            return (_icma(start, ref_start, previous, ref_start)
                    + _icma(ref_start, end, ref_start, ref_end))
        return _icma(start, end, previous, ref_start)
    if ref_start > start:
        raise ValueError(f"ref_start: the reference period starts on {ref_start}, after the "
                         f"period's start {start}, and ends on {ref_end}, before its end {end}")
    # A long last period: whole regular periods after the reference period, then the rest.
    total = _icma(start, ref_end, ref_start, ref_end)
    count = 0
    while True:
        next_start = add_months(ref_end, months * count)
        next_end = add_months(ref_end, months * (count + 1))
        if end < next_end:
            break
        total += period
        count += 1
    return total + _icma(next_start, end, next_start, next_end)


def daycount(name: str | DayCount) -> DayCount:
    """The day count `name`.

    Parameters
    ----------
    name
        ``"ACT/360"``, ``"ACT/365F"``, ``"ACT/ACT (ISDA)"``, ``"ACT/ACT (ICMA)"``, ``"30/360"``
        (bond basis) or ``"30E/360"`` (Eurobond basis), in any case and the usual spellings
        (``"Actual/360"``, ``"A365F"``, ``"ACT/ACT"`` for ISDA, ``"ISMA"`` for ICMA, ``"Bond
        Basis"``, ...).

    Raises
    ------
    ValueError
        For an unknown name, listing the names.

    Examples
    --------
    >>> import velkor
    >>> velkor.daycount("Actual/365 (Fixed)")
    DayCount(name='ACT/365F')
    >>> velkor.daycount("ACT/ACT").year_fraction("2024-07-01", "2025-07-01")
    0.9986226513960625
    """
    if isinstance(name, DayCount):
        return name
    return DayCount(_canonical(name))
