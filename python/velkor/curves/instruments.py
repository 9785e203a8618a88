"""Quoted instruments a curve is bootstrapped from: deposits, FRAs, OIS and fixed-for-floating
swaps, each with its market convention. An instrument lays out its cash flows from the
curve's date once (:meth:`flows`); its quote is the rate that makes them worth par."""

from __future__ import annotations

import datetime as dt
import math
from dataclasses import dataclass, replace
from functools import cached_property
from typing import ClassVar, NamedTuple, Self, TypeAlias

from velkor.conventions.calendar import Calendar
from velkor.conventions.dates import Period
from velkor.conventions.legs import FloatingCoupon, fixed_leg, floating_leg
from velkor.conventions.schedule import schedule
from velkor.curves.market_conventions import (DepositConvention, FraConvention,
                                              MarketConvention, OisConvention, SwapConvention,
                                              market_convention)


class Flows(NamedTuple):
    """An instrument's cash flows, as the bootstrap prices them.

    Its implied quote is ``F / A``: the floating part F sums, over `floating`,
    ``factor·(P(start)/P(end) − 1)·D(payment)`` with P the curve being built; the annuity A
    sums ``fraction·D(payment)`` over `annuity`. D is the discounting curve (the reference
    date pays undiscounted: a deposit's or FRA's rate is a forward, not a present value).
    """

    pillar: dt.date
    floating: list[tuple[dt.date, dt.date, dt.date, float]]
    annuity: list[tuple[dt.date, float]]


def _rate(value: float) -> float:
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"rate: expected a finite number, got {number}")
    return number


def _spot(calendar: Calendar, reference: dt.date, days: int) -> dt.date:
    """The spot date: `days` business days after the reference date (moved to a business
    day first)."""
    return calendar.shift(calendar.roll(reference, "following"), Period(days, "D"),
                          "following", False)


_DEPOSIT_STARTS = {"ON": 0, "TN": 1}


class _Quoted:
    """What every quoted instrument shares: its quote checked, its convention resolved to the
    instrument's kind, and a copy with another quote."""

    rate: float
    convention: MarketConvention | str
    _kind: ClassVar[type] = object

    def _check(self) -> None:
        object.__setattr__(self, "rate", _rate(self.rate))
        object.__setattr__(self, "convention", _convention(self.convention, self._kind))

    def with_rate(self, rate: float) -> Self:
        """The instrument quoted at `rate` (itself when the quote is the same)."""
        if rate == self.rate:
            return self
        return replace(self, rate=rate)  # type: ignore[type-var]  # subclasses are dataclasses

    @cached_property
    def unquoted(self) -> Self:
        """The instrument without its quote (at 0): what its cash flows' layout depends on,
        kept with the instrument so that bootstrapping again with other quotes finds it."""
        return self.with_rate(0.0)


@dataclass(frozen=True, kw_only=True)
class Deposit(_Quoted):
    """A deposit of `tenor` paying simple interest `rate` (0.04 for 4%).

    `tenor` is a period ("1W", "3M") from the spot date, or ``"ON"`` (from today to the next
    business day), ``"TN"`` (from the next business day to the one after) or ``"SN"`` (from
    spot to the next business day).

    Examples
    --------
    >>> import velkor
    >>> velkor.curves.Deposit(tenor="3M", rate=0.043, convention="USD-DEPOSIT").label
    'deposit 3M'
    """

    _kind = DepositConvention
    tenor: Period | str
    rate: float
    convention: DepositConvention | str = "USD-DEPOSIT"

    def __post_init__(self) -> None:
        if not (isinstance(self.tenor, str) and self.tenor.strip().upper() in
                (*_DEPOSIT_STARTS, "SN")):
            object.__setattr__(self, "tenor", Period.parse(self.tenor))
        self._check()

    @property
    def label(self) -> str:
        return f"deposit {str(self.tenor).strip().upper()}"

    def flows(self, reference: dt.date) -> Flows:
        c = self.convention
        assert isinstance(c, DepositConvention)
        cal = c.calendar
        assert isinstance(cal, Calendar)
        tenor = self.tenor
        if isinstance(tenor, str):
            name = tenor.strip().upper()
            days = _DEPOSIT_STARTS.get(name, c.settlement_days)
            start = _spot(cal, reference, days)
            end = cal.shift(start, Period(1, "D"), "following", False)
        else:
            start = _spot(cal, reference, c.settlement_days)
            end = cal.shift(start, tenor, c.convention, c.end_of_month)  # type: ignore[arg-type]
        fraction = c.day_count.fraction(start, end)  # type: ignore[union-attr]
        return Flows(end, [(start, end, reference, 1.0)], [(reference, fraction)])


@dataclass(frozen=True, kw_only=True)
class Fra(_Quoted):
    """A forward rate agreement: the term index's rate for the period starting `start`
    (months, "3M") after spot, quoted as `rate`.

    Examples
    --------
    >>> import velkor
    >>> velkor.curves.Fra(start="6M", rate=0.031, convention="EUR-EURIBOR6M-FRA").label
    'fra 6M'
    """

    _kind = FraConvention
    start: Period | str
    rate: float
    convention: FraConvention | str = "EUR-EURIBOR6M-FRA"

    def __post_init__(self) -> None:
        object.__setattr__(self, "start", Period.parse(self.start, argument="start"))
        self._check()

    @property
    def label(self) -> str:
        return f"fra {self.start}"

    def flows(self, reference: dt.date) -> Flows:
        c = self.convention
        assert isinstance(c, FraConvention)
        index = c.term_index
        cal = index.calendar
        assert isinstance(cal, Calendar)
        spot = _spot(cal, reference, index.fixing_days)
        start = cal.shift(spot, self.start, index.convention,  # type: ignore[arg-type]
                          index.end_of_month)
        end = index.maturity_date(start)
        return Flows(end, [(start, end, reference, 1.0)],
                     [(reference, index.counter.fraction(start, end))])


@dataclass(frozen=True, kw_only=True)
class OisSwap(_Quoted):
    """An overnight indexed swap of `tenor` from spot, its fixed rate quoted as `rate`.

    Examples
    --------
    >>> import velkor
    >>> velkor.curves.OisSwap(tenor="5Y", rate=0.037, convention="USD-SOFR-OIS").label
    'ois 5Y'
    """

    _kind = OisConvention
    tenor: Period | str
    rate: float
    convention: OisConvention | str = "USD-SOFR-OIS"

    def __post_init__(self) -> None:
        object.__setattr__(self, "tenor", Period.parse(self.tenor))
        self._check()

    @property
    def label(self) -> str:
        return f"ois {self.tenor}"

    def flows(self, reference: dt.date) -> Flows:
        c = self.convention
        assert isinstance(c, OisConvention)
        cal = c.schedule_calendar
        start = _spot(cal, reference, c.settlement_days)
        eom = cal.is_end_of_month(start) if c.end_of_month is None else c.end_of_month
        end = _end(cal, start, self.tenor, eom)  # type: ignore[arg-type]
        dates = schedule(start, end, frequency=c.frequency, calendar=cal,
                         convention=c.convention, end_of_month=eom)
        payments = dates.payment_dates(lag=c.payment_lag, roll=c.payment_convention)
        fixed = fixed_leg(dates, c.fixed_counter, payments=payments)
        floating = floating_leg(dates, c.overnight_index, c.overnight_index.counter,
                                payments=payments)
        pillar = max(end, fixed[-1].payment, floating[-1].payment)
        return Flows(pillar, _floating(floating), [(f.payment, f.fraction) for f in fixed])


@dataclass(frozen=True, kw_only=True)
class Swap(_Quoted):
    """A fixed-for-floating swap on a term index, of `tenor` from spot, its fixed rate quoted
    as `rate`. Its floating coupons pay the index's rate for their period (see
    :func:`velkor.conventions.floating_leg`).

    Examples
    --------
    >>> import velkor
    >>> velkor.curves.Swap(tenor="10Y", rate=0.026, convention="EUR-EURIBOR6M-SWAP").label
    'swap 10Y'
    """

    _kind = SwapConvention
    tenor: Period | str
    rate: float
    convention: SwapConvention | str = "EUR-EURIBOR6M-SWAP"

    def __post_init__(self) -> None:
        object.__setattr__(self, "tenor", Period.parse(self.tenor))
        self._check()

    @property
    def label(self) -> str:
        return f"swap {self.tenor}"

    def flows(self, reference: dt.date) -> Flows:
        c = self.convention
        assert isinstance(c, SwapConvention)
        index = c.term_index
        cal = c.schedule_calendar
        start = _spot(cal, reference, c.spot_days)
        end = _end(cal, start, self.tenor, c.end_of_month)  # type: ignore[arg-type]
        fixed_dates = schedule(start, end, frequency=c.fixed_frequency, calendar=cal,
                               convention=c.fixed_convention, end_of_month=c.end_of_month)
        float_dates = schedule(start, end, tenor=index.period, calendar=cal,
                               convention=index.convention, end_of_month=c.end_of_month)
        roll = index.convention
        fixed = fixed_leg(fixed_dates, c.fixed_day_count, roll=roll)  # type: ignore[arg-type]
        floating = floating_leg(float_dates, index, index.counter, roll=roll)  # type: ignore
        pillar = max(end, floating[-1].period.end)
        return Flows(pillar, _floating(floating), [(f.payment, f.fraction) for f in fixed])


Instrument: TypeAlias = Deposit | Fra | OisSwap | Swap
"""An instrument a curve is bootstrapped from."""


def _end(cal: Calendar, start: dt.date, tenor: Period, end_of_month: bool) -> dt.date:
    """A swap's end: its tenor after the start, kept at month ends by the end-of-month rule
    (and then rolled modified following)."""
    if end_of_month:
        return cal.shift(start, tenor, "modified_following", True)
    return tenor.add_to(start)


def _floating(coupons: list[FloatingCoupon]) -> list[tuple[dt.date, dt.date, dt.date, float]]:
    return [(c.period.start, c.period.end, c.payment, c.fraction / c.index_fraction)
            for c in coupons]


def _convention(value: object, kind: type) -> MarketConvention:
    convention = market_convention(value)  # type: ignore[arg-type]
    if not isinstance(convention, kind):
        raise ValueError(f"convention: expected a {kind.__name__} (or the name of one), got a "
                         f"{type(convention).__name__}")
    return convention
