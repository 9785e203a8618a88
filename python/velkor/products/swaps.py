"""Interest-rate swaps: fixed against floating, the floating leg replicated on the single
curve or projected from a rate index's own curve (dual curve), and overnight indexed swaps."""

from __future__ import annotations

import datetime as dt
from typing import Literal

from velkor.contract import Contract
from velkor._checks import finite
from velkor.conventions.calendar import Calendar, Roll, roll_name
from velkor.conventions.dates import date_ms
from velkor.conventions.daycount import DayCount, daycount
from velkor.conventions.index import IndexPeriod, RateIndex, rate_index
from velkor.conventions.schedule import Stub
from velkor.products._schedule import (Terms, fixed_rows, floating_rows, names, regular_schedule,
                                      swap_legs)
from velkor.times import TimeLike, to_milliseconds

Side = Literal["payer", "receiver"]


def interest_rate_swap(*, start: TimeLike, maturity: TimeLike, fixed_rate: float,
                       frequency: int = 1, notional: float = 1_000_000.0, currency: str,
                       side: Side = "payer", name: str = "swap",
                       index: RateIndex | str | None = None, float_frequency: int | None = None,
                       float_day_count: DayCount | str | None = None, spread: float = 0.0,
                       day_count: DayCount | str | None = None,
                       calendar: Calendar | str | None = None,
                       convention: Roll | str | None = None,
                       termination_convention: Roll | str | None = None, payment_lag: int = 0,
                       payment_convention: Roll | str = "following",
                       end_of_month: bool = False, stub: Stub | None = None,
                       first_date: TimeLike | None = None,
                       next_to_last_date: TimeLike | None = None) -> Contract:
    """A fixed-for-floating interest-rate swap starting at `start`.

    Cash flows, for the payer (who pays fixed and receives floating; the receiver's are the
    opposite):

    - track ``{name}.fixed``: ``−notional·fixed_rate·τ`` at the end of each fixed period, τ
      its accrual fraction;
    - track ``{name}.floating``: the floating coupons. Without an `index`, each is the
      period's forward rate on the discount curve, and they are worth on a single curve
      exactly ``notional`` received at the start and repaid at the end: the leg is
      ``notional`` units of the coupons' projection on the discount curve from start to end
      (the unit ``"{currency} {start}/{end} pay {end}"``, worth 1 at the start; see
      :class:`velkor.conventions.IndexPeriod`) and ``−notional`` at the end, whatever its
      reset frequency. With an `index` (``"EURIBOR6M"``, or an
      overnight ``"ESTR"`` compounded over each period), each coupon pays
      ``notional·τ·(L + spread)``, L projected from the index's own curve in the market and
      discounted on the base curve (dual curve; see
      :func:`velkor.products.floating_rate_note`);
    - track `name`: the sum of the two legs.

    Without conventions (none of `index` and the keywords from `day_count` on), the fixed
    periods are whole months from `start` and accrue 1/`frequency` each, as for
    :func:`velkor.products.fixed_rate_bond`. With them, both legs follow the conventions
    (`day_count` is the fixed leg's, by default ACT/ACT (ICMA); the calendar and roll are by
    default the index's), and payments fall on their rolled dates.

    A swap on an index that started before the pricing time is priced with its index's
    fixings (see :func:`velkor.price`); one without an index cannot be, for its current
    coupon has no fixing to take.

    Examples
    --------
    >>> import velkor
    >>> swap = velkor.products.interest_rate_swap(start="2025-01-15", maturity="2030-01-15",
    ...                                           fixed_rate=0.03, currency="USD")
    >>> swap.tracks
    ['swap', 'swap.floating', 'swap.fixed']
    >>> dual = velkor.products.interest_rate_swap(
    ...     start="2025-03-18", maturity="2035-03-18", fixed_rate=0.026, currency="EUR",
    ...     index="EURIBOR6M", day_count="30/360")
    >>> len(dual.rows)
    52
    """
    if side not in ("payer", "receiver"):
        raise ValueError(f"side: expected 'payer' or 'receiver', got {side!r}")
    names(currency=currency, name=name)
    notional, fixed_rate = finite(notional, "notional"), finite(fixed_rate, "fixed_rate")
    floating = notional if side == "payer" else -notional
    terms = Terms(day_count=day_count, calendar=calendar, convention=convention,
                  termination_convention=termination_convention, payment_lag=payment_lag,
                  payment_convention=payment_convention, end_of_month=end_of_month, stub=stub,
                  first_date=first_date, next_to_last_date=next_to_last_date)
    fixed, float_leg = f"{name}.fixed", f"{name}.floating"
    if index is None and not terms.named:
        if float_frequency is not None or float_day_count is not None or spread:
            raise ValueError("float_frequency, float_day_count, spread: apply to a floating "
                             "leg on an index; give index=")
        contract = (Contract(price=name)
                    .pay(start, name, 1.0, fixed)
                    .pay(start, name, 1.0, float_leg)
                    .pay(start, float_leg, floating, _on_the_curve(currency, start, maturity))
                    .pay(maturity, float_leg, -floating, currency))
        for date in regular_schedule(start, maturity, frequency, end_argument="maturity"):
            contract = contract.pay(date, fixed, -floating * fixed_rate / frequency, currency)
        return contract
    spread = finite(spread, "spread")
    legs = swap_legs(start, maturity, frequency=frequency, terms=terms,
                     index=None if index is None else rate_index(index),
                     float_frequency=float_frequency, float_day_count=float_day_count)
    begin, end = date_ms(legs.start), date_ms(legs.end)
    contract = Contract(price=name).pay(begin, name, 1.0, fixed).pay(begin, name, 1.0, float_leg)
    if legs.floating is None:
        contract = (contract.pay(begin, float_leg, floating, _on_the_curve(currency, begin, end))
                    .pay(end, float_leg, -floating, currency))
    else:
        contract = floating_rows(contract, float_leg, legs.floating, floating, spread, currency)
    return fixed_rows(contract, fixed, legs.fixed, -floating * fixed_rate, currency)


def _on_the_curve(currency: str, start: TimeLike, end: TimeLike) -> str:
    """The unit of a floating leg projected on `currency`'s discount curve from `start` to
    `end`: what pays 1 at the end with the curve's rates since the start, worth 1 there. It
    is a projection, not a payment at the start, so it stays to come at a pricing time on
    the start; a leg that started in the past has no index whose fixings would give its
    current rate."""
    first, last = (_day(to_milliseconds(t, argument=a)) for t, a in ((start, "start"),
                                                                     (end, "maturity")))
    return IndexPeriod(currency, first, last, last).name


def _day(ms: int) -> dt.date:
    return dt.date(1970, 1, 1) + dt.timedelta(days=ms // 86_400_000)


def overnight_index_swap(*, start: TimeLike, maturity: TimeLike, fixed_rate: float,
                         index: RateIndex | str = "SOFR", frequency: int = 1,
                         notional: float = 1_000_000.0, currency: str | None = None,
                         side: Side = "payer", name: str = "ois", spread: float = 0.0,
                         day_count: DayCount | str | None = None,
                         calendar: Calendar | str | None = None,
                         convention: Roll | str | None = None,
                         termination_convention: Roll | str | None = None,
                         payment_lag: int = 0, payment_convention: Roll | str = "following",
                         end_of_month: bool = False, stub: Stub | None = None,
                         first_date: TimeLike | None = None,
                         next_to_last_date: TimeLike | None = None) -> Contract:
    """An overnight indexed swap: fixed against an overnight index compounded over each
    period, both legs on one schedule of `frequency` payments a year (one period for a swap
    of a year or less), paid `payment_lag` business days after each period.

    Cash flows as for :func:`interest_rate_swap` with `index`; the fixed leg accrues by
    `day_count` (the index's by default), the floating coupons by the index's. The calendar
    and roll are the index's unless given; the currency is the index's unless given.

    Examples
    --------
    >>> import velkor
    >>> ois = velkor.products.overnight_index_swap(start="2025-01-06", maturity="2027-01-06",
    ...                                            fixed_rate=0.039, payment_lag=2)
    >>> [row.unit for row in ois.rows if row.track == "ois.floating"][:2]
    ['SOFR 2025-01-06/2026-01-06 pay 2026-01-08', 'USD']
    """
    rate = rate_index(index)
    if not rate.overnight:
        raise ValueError(f"index: an overnight indexed swap needs an overnight index, got "
                         f"{rate.name}; use interest_rate_swap(index=...)")
    return interest_rate_swap(
        start=start, maturity=maturity, fixed_rate=fixed_rate, frequency=frequency,
        notional=notional, currency=currency or rate.currency, side=side, name=name,
        index=rate, float_frequency=frequency, spread=spread,
        day_count=day_count if day_count is not None else rate.day_count, calendar=calendar,
        convention=convention, termination_convention=termination_convention,
        payment_lag=payment_lag, payment_convention=payment_convention,
        end_of_month=end_of_month, stub=stub, first_date=first_date,
        next_to_last_date=next_to_last_date)
