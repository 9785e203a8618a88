"""Named market conventions of quoted instruments: how a desk's "USD SOFR OIS 5Y" or "EUR
6M swap 10Y" quote is traded (settlement, calendars, frequencies, day counts, payment lags).
Each is a frozen dataclass with market-standard defaults; change any of them with
``dataclasses.replace`` or keyword arguments to :func:`market_convention`."""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import Any, TypeAlias

from velkor.conventions.calendar import Calendar, Roll, calendar, roll_name
from velkor.conventions.daycount import DayCount, daycount
from velkor.conventions.index import RateIndex, rate_index


def _days(value: object, argument: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise ValueError(f"{argument}: expected a number of business days (0 or more), got "
                         f"{value!r}")
    return value


def _frequency(value: object, argument: str) -> None:
    if isinstance(value, bool) or value not in (1, 2, 3, 4, 6, 12):
        raise ValueError(f"{argument}: expected payments per year of 1, 2, 3, 4, 6 or 12, got "
                         f"{value!r}")


def _optional(convention: object, argument: str, convert: Any) -> None:
    """Checks an optional field by converting it; None stays None (resolved when used, so
    that a changed index brings its own default)."""
    value = getattr(convention, argument)
    if value is not None:
        object.__setattr__(convention, argument, convert(value))


@dataclass(frozen=True, kw_only=True)
class DepositConvention:
    """A deposit: it starts `settlement_days` after the curve's date and lasts its tenor,
    rolled by `convention`; it pays simple interest under `day_count`."""

    settlement_days: int = 2
    calendar: Calendar | str = "WEEKENDS"
    day_count: DayCount | str = "ACT/360"
    convention: Roll | str = "modified_following"
    end_of_month: bool = True

    def __post_init__(self) -> None:
        _days(self.settlement_days, "settlement_days")
        object.__setattr__(self, "calendar", calendar(self.calendar))
        object.__setattr__(self, "day_count", daycount(self.day_count))
        object.__setattr__(self, "convention", roll_name(self.convention))


@dataclass(frozen=True, kw_only=True)
class FraConvention:
    """A forward rate agreement on a term `index`: its period starts the FRA's start (in
    months) after the index's value date of today's fixing, and lasts the index's tenor."""

    index: RateIndex | str

    def __post_init__(self) -> None:
        index = rate_index(self.index)
        if index.overnight:
            raise ValueError(f"index: a FRA needs a term index, got the overnight {index.name}")
        object.__setattr__(self, "index", index)

    @property
    def term_index(self) -> RateIndex:
        return rate_index(self.index)


@dataclass(frozen=True, kw_only=True)
class OisConvention:
    """An overnight indexed swap: fixed against the compounded overnight `index`, both legs
    paid `frequency` times a year (`payment_lag` business days after each period end, rolled
    by `payment_convention`), starting `settlement_days` after the curve's date on `calendar`
    (the index's when None), dates rolled by `convention`. The fixed leg accrues by
    `fixed_day_count` (the index's when None). `end_of_month` None keeps month ends when the
    start is one."""

    index: RateIndex | str
    settlement_days: int = 2
    calendar: Calendar | str | None = None
    frequency: int = 1
    fixed_day_count: DayCount | str | None = None
    payment_lag: int = 0
    payment_convention: Roll | str = "following"
    convention: Roll | str = "modified_following"
    end_of_month: bool | None = None

    def __post_init__(self) -> None:
        index = rate_index(self.index)
        if not index.overnight:
            raise ValueError(f"index: an OIS needs an overnight index, got {index.name}")
        object.__setattr__(self, "index", index)
        _days(self.settlement_days, "settlement_days")
        _days(self.payment_lag, "payment_lag")
        _frequency(self.frequency, "frequency")
        _optional(self, "calendar", calendar)
        _optional(self, "fixed_day_count", daycount)
        object.__setattr__(self, "payment_convention", roll_name(self.payment_convention))
        object.__setattr__(self, "convention", roll_name(self.convention))

    @property
    def overnight_index(self) -> RateIndex:
        return rate_index(self.index)

    @property
    def schedule_calendar(self) -> Calendar:
        """The calendar of the dates: `calendar`, or the index's."""
        return calendar(self.calendar or self.overnight_index.calendar)

    @property
    def fixed_counter(self) -> DayCount:
        """The fixed leg's day count: `fixed_day_count`, or the index's."""
        return daycount(self.fixed_day_count or self.overnight_index.day_count)


@dataclass(frozen=True, kw_only=True)
class SwapConvention:
    """A fixed-for-floating swap on a term `index`: the fixed leg paid `fixed_frequency`
    times a year, accruing by `fixed_day_count` and rolled by `fixed_convention`; the
    floating leg paid every index tenor, accruing by the index's day count and rolled by the
    index's convention; it starts `settlement_days` (the index's fixing days when None) after
    the curve's date on `calendar` (the index's when None)."""

    index: RateIndex | str
    settlement_days: int | None = None
    calendar: Calendar | str | None = None
    fixed_frequency: int = 1
    fixed_day_count: DayCount | str = "30/360"
    fixed_convention: Roll | str = "modified_following"
    end_of_month: bool = False

    def __post_init__(self) -> None:
        index = rate_index(self.index)
        if index.overnight:
            raise ValueError(f"index: a swap against a term rate needs a term index, got the "
                             f"overnight {index.name} (use an OIS)")
        object.__setattr__(self, "index", index)
        if self.settlement_days is not None:
            _days(self.settlement_days, "settlement_days")
        _frequency(self.fixed_frequency, "fixed_frequency")
        _optional(self, "calendar", calendar)
        object.__setattr__(self, "fixed_day_count", daycount(self.fixed_day_count))
        object.__setattr__(self, "fixed_convention", roll_name(self.fixed_convention))

    @property
    def term_index(self) -> RateIndex:
        return rate_index(self.index)

    @property
    def spot_days(self) -> int:
        """Business days to the start: `settlement_days`, or the index's fixing days."""
        return self.term_index.fixing_days if self.settlement_days is None \
            else self.settlement_days

    @property
    def schedule_calendar(self) -> Calendar:
        """The calendar of the dates: `calendar`, or the index's."""
        return calendar(self.calendar or self.term_index.calendar)


MarketConvention: TypeAlias = DepositConvention | FraConvention | OisConvention | SwapConvention
"""The conventions of one kind of quoted instrument: a deposit, an FRA, an OIS or a
fixed-for-floating swap."""

MARKET_CONVENTIONS: dict[str, MarketConvention] = {
    "USD-DEPOSIT": DepositConvention(calendar="US-GOVT"),
    "EUR-DEPOSIT": DepositConvention(calendar="TARGET"),
    "GBP-DEPOSIT": DepositConvention(settlement_days=0, calendar="UK", day_count="ACT/365F"),
    "USD-SOFR-OIS": OisConvention(index="SOFR", payment_lag=2),
    "EUR-ESTR-OIS": OisConvention(index="ESTR", payment_lag=1),
    "GBP-SONIA-OIS": OisConvention(index="SONIA", settlement_days=0),
    "JPY-TONA-OIS": OisConvention(index="TONA", payment_lag=2),
    "EUR-EURIBOR3M-FRA": FraConvention(index="EURIBOR3M"),
    "EUR-EURIBOR6M-FRA": FraConvention(index="EURIBOR6M"),
    "EUR-EURIBOR3M-SWAP": SwapConvention(index="EURIBOR3M"),
    "EUR-EURIBOR6M-SWAP": SwapConvention(index="EURIBOR6M"),
    "USD-TERMSOFR3M-SWAP": SwapConvention(index="TERMSOFR3M", fixed_frequency=2),
}
"""The conventions known by name. Deposits: USD (T+2, US government securities calendar),
EUR (T+2, TARGET), GBP (T+0, UK, ACT/365F), all ACT/360 unless said, modified following with
the end-of-month rule. OIS: USD SOFR (T+2, annual, paid 2 days late), EUR ESTR (T+2, annual,
1 day late), GBP SONIA (T+0, annual), JPY TONA (T+2, annual, 2 days late). FRAs on EURIBOR 3M
and 6M. Swaps: EURIBOR 3M and 6M against annual 30/360 fixed; CME term SOFR 3M against
semi-annual 30/360 fixed."""


def market_convention(name: str | MarketConvention, **changes: Any) -> MarketConvention:
    """The market convention `name` (see :data:`MARKET_CONVENTIONS`), or the convention
    itself, with `changes` to its fields.

    Raises
    ------
    ValueError
        For an unknown name, listing the known ones.
    TypeError
        For a change to a field the convention does not have.

    Examples
    --------
    >>> import velkor
    >>> velkor.curves.market_convention("USD-SOFR-OIS", payment_lag=0).payment_lag
    0
    """
    if isinstance(name, str):
        found = MARKET_CONVENTIONS.get(name.strip().upper())
        if found is None:
            raise ValueError(f"convention: unknown market convention {name!r}, expected one of "
                             f"{sorted(MARKET_CONVENTIONS)} or a convention object")
        convention = found
    elif isinstance(name, (DepositConvention, FraConvention, OisConvention, SwapConvention)):
        convention = name
    else:
        raise TypeError(f"convention: expected a market convention (a name or an object), got "
                        f"{type(name).__name__} {name!r}")
    return dataclasses.replace(convention, **changes) if changes else convention
