"""Interest-rate indices and the index periods a floating coupon names.

A :class:`RateIndex` is a term rate (EURIBOR 6M: fixed two TARGET days before its period
starts, ACT/360) or an overnight rate compounded over a coupon's period (SOFR, ESTR). A
floating coupon names what it needs as an :class:`IndexPeriod`, a unit name such as
``"EURIBOR6M 2025-07-15/2026-01-15 pay 2026-01-15"``; the market turns that name into a
number when it prices (see :meth:`velkor.Market.dataset`), so contracts stay data."""

from __future__ import annotations

import datetime as dt
import re
from dataclasses import dataclass
from typing import NamedTuple

from velkor.conventions.calendar import Calendar, Roll, calendar, roll_name
from velkor.conventions.dates import DateLike, Period, to_date
from velkor.conventions.daycount import DayCount, daycount


@dataclass(frozen=True, kw_only=True)
class RateIndex:
    """An interest-rate index and its conventions.

    Parameters
    ----------
    name
        The index's name, as contracts and markets refer to it (``"EURIBOR6M"``).
    currency
        The currency of its rates.
    tenor
        A term index's period (``"6M"``); None for an overnight index, whose coupons compound
        its daily fixings over their period.
    day_count
        The day count of its rates.
    calendar
        Its fixing calendar.
    fixing_days
        Business days from a fixing to the start of the period it sets.
    convention, end_of_month
        How a term index's period end is rolled from its start.

    Examples
    --------
    >>> import velkor
    >>> euribor = velkor.conventions.rate_index("EURIBOR6M")
    >>> euribor.fixing_date("2025-07-15"), euribor.maturity_date("2025-07-15")
    (datetime.date(2025, 7, 11), datetime.date(2026, 1, 15))
    """

    name: str
    currency: str
    tenor: Period | str | None
    day_count: DayCount | str
    calendar: Calendar | str
    fixing_days: int = 0
    convention: Roll | str = "modified_following"
    end_of_month: bool = False

    def __post_init__(self) -> None:
        for argument in ("name", "currency"):
            value = getattr(self, argument)
            if not isinstance(value, str) or not value or value != value.strip():
                raise TypeError(f"{argument}: expected a name (str), got {value!r}")
        if "/" in self.name or " " in self.name:
            raise ValueError(f"name: {self.name!r} may not hold '/' or spaces, which separate "
                             "the parts of a coupon's name")
        period = None if self.tenor is None else Period.parse(self.tenor)
        if period is not None and period.length <= 0:
            raise ValueError(f"tenor: expected a positive period, got {period}")
        object.__setattr__(self, "tenor", period)
        object.__setattr__(self, "day_count", daycount(self.day_count))
        object.__setattr__(self, "calendar", calendar(self.calendar))
        object.__setattr__(self, "convention", roll_name(self.convention))
        if isinstance(self.fixing_days, bool) or not isinstance(self.fixing_days, int) \
                or self.fixing_days < 0:
            raise ValueError(f"fixing_days: expected a number of business days (0 or more), got "
                             f"{self.fixing_days!r}")

    @property
    def period(self) -> Period | None:
        """A term index's period; None for an overnight index."""
        return self.tenor if isinstance(self.tenor, Period) else None

    @property
    def overnight(self) -> bool:
        """Whether the index is an overnight rate, compounded over coupon periods."""
        return self.period is None

    @property
    def counter(self) -> DayCount:
        """The day count of the index's rates."""
        return daycount(self.day_count)

    def fixing_date(self, start: DateLike) -> dt.date:
        """The fixing of the period starting on `start`: `fixing_days` business days before."""
        return self._calendar.shift(to_date(start), Period(-self.fixing_days, "D"),
                                    "following", False)

    def value_date(self, fixing: DateLike) -> dt.date:
        """The start of the period a fixing on `fixing` sets."""
        return self._calendar.shift(to_date(fixing), Period(self.fixing_days, "D"), "following",
                                    False)

    def maturity_date(self, start: DateLike) -> dt.date:
        """The end of a term index's period starting on `start`."""
        period = self.period
        if period is None:
            raise ValueError(f"index: {self.name} is an overnight index; its periods are the "
                             "coupons' own")
        return self._calendar.advance(start, period.length, period.unit,
                                      roll=self.convention, end_of_month=self.end_of_month)

    @property
    def _calendar(self) -> Calendar:
        return calendar(self.calendar)


def _term(name: str, currency: str, tenor: str, cal: str, day_count: str = "ACT/360",
          fixing_days: int = 2) -> RateIndex:
    return RateIndex(name=name, currency=currency, tenor=tenor, day_count=day_count,
                     calendar=cal, fixing_days=fixing_days, convention="modified_following",
                     end_of_month=True)


def _overnight(name: str, currency: str, cal: str, day_count: str) -> RateIndex:
    return RateIndex(name=name, currency=currency, tenor=None, day_count=day_count,
                     calendar=cal, fixing_days=0, convention="following")


INDICES: dict[str, RateIndex] = {
    index.name: index for index in [
        _overnight("SOFR", "USD", "US-GOVT", "ACT/360"),
        _overnight("ESTR", "EUR", "TARGET", "ACT/360"),
        _overnight("SONIA", "GBP", "UK", "ACT/365F"),
        _overnight("TONA", "JPY", "JAPAN", "ACT/365F"),
        *(_term(f"EURIBOR{tenor}", "EUR", tenor, "TARGET") for tenor in ("1M", "3M", "6M",
                                                                        "12M")),
        *(_term(f"TERMSOFR{tenor}", "USD", tenor, "US-GOVT") for tenor in ("1M", "3M", "6M")),
    ]
}
"""The indices known by name: the overnight SOFR, ESTR, SONIA and TONA, EURIBOR 1M to 12M
(T+2 on TARGET, ACT/360, modified following with the end-of-month rule) and CME term SOFR
1M to 6M (T+2 on the US government securities calendar, ACT/360)."""


def rate_index(name: str | RateIndex) -> RateIndex:
    """The index `name` (see :data:`INDICES`), or the index itself.

    Raises
    ------
    ValueError
        For an unknown name, listing the known ones.

    Examples
    --------
    >>> import velkor
    >>> velkor.conventions.rate_index("SOFR").overnight
    True
    """
    if isinstance(name, RateIndex):
        return name
    found = INDICES.get(name.strip().upper().replace(" ", "").replace("-", "")) \
        if isinstance(name, str) else None
    if found is None:
        raise ValueError(f"index: unknown index {name!r}, expected a RateIndex or one of "
                         f"{sorted(INDICES)}")
    return found


_PERIOD_NAME = re.compile(r"(\S+) (\d{4}-\d{2}-\d{2})/(\d{4}-\d{2}-\d{2}) pay (\d{4}-\d{2}-\d{2})")


class IndexPeriod(NamedTuple):
    """What a floating coupon needs from the market: the index's rate L over the period from
    `start` to `end`, paid on `payment`.

    As a unit of a contract (its :attr:`name`), it is worth at `start` what pays ``1 + τ'·L``
    on `payment`, τ' the index's year fraction of the period: a coupon ``τ·L`` paid on
    `payment` is ``τ/τ'`` of this unit at `start` less ``τ/τ'`` of cash on `payment`. For a
    term index the rate is its fixing for the period; for an overnight index, the daily
    fixings compounded over it. Its fixing date is the index's fixing date of `start` (of
    `end`, for an overnight index, whose rate is known only then).

    Examples
    --------
    >>> import datetime as dt
    >>> period = IndexPeriod("EURIBOR6M", dt.date(2025, 7, 15), dt.date(2026, 1, 15),
    ...                      dt.date(2026, 1, 15))
    >>> period.name
    'EURIBOR6M 2025-07-15/2026-01-15 pay 2026-01-15'
    >>> IndexPeriod.parse(period.name) == period
    True
    """

    index_name: str
    start: dt.date
    end: dt.date
    payment: dt.date

    @property
    def name(self) -> str:
        """The unit name a contract pays."""
        return f"{self.index_name} {self.start}/{self.end} pay {self.payment}"

    @classmethod
    def parse(cls, name: str) -> IndexPeriod | None:
        """The index period a unit name stands for, or None for any other name."""
        match = _PERIOD_NAME.fullmatch(name)
        if match is None:
            return None
        index, start, end, payment = match.groups()
        try:
            return cls(index, dt.date.fromisoformat(start), dt.date.fromisoformat(end),
                       dt.date.fromisoformat(payment))
        except ValueError:
            return None
