"""Bonds: a zero-coupon bond, a fixed-rate bond on a regular schedule or with the conventions
of a real issue, and a floating-rate note."""

from __future__ import annotations

from velkor.contract import Contract
from velkor._checks import finite
from velkor.conventions.calendar import Calendar, Roll
from velkor.conventions.dates import date_ms
from velkor.conventions.daycount import DayCount
from velkor.conventions.index import RateIndex, rate_index
from velkor.conventions.legs import fixed_leg, floating_leg
from velkor.conventions.schedule import Stub
from velkor.products._schedule import Terms, fixed_rows, floating_rows, names, regular_schedule
from velkor.times import TimeLike


def zero_coupon_bond(*, maturity: TimeLike, notional: float = 1.0, currency: str,
                     name: str = "bond") -> Contract:
    """A zero-coupon bond: `notional` units of `currency` paid at `maturity`.

    Cash flows: one payment, ``+notional`` at `maturity`. Its price is the discount factor
    to `maturity` times the notional.

    Examples
    --------
    >>> import velkor
    >>> velkor.products.zero_coupon_bond(maturity="2030-01-01", notional=100.0,
    ...                                  currency="USD").rows[0].quantity
    100.0
    """
    names(currency=currency, name=name)
    return Contract(price=name).pay(maturity, name, finite(notional, "notional"), currency)


def fixed_rate_bond(*, start: TimeLike, maturity: TimeLike, coupon: float, frequency: int = 1,
                    notional: float = 100.0, currency: str, name: str = "bond",
                    day_count: DayCount | str | None = None,
                    calendar: Calendar | str | None = None, convention: Roll | str | None = None,
                    termination_convention: Roll | str | None = None, payment_lag: int = 0,
                    payment_convention: Roll | str = "following", end_of_month: bool = False,
                    stub: Stub | None = None, first_date: TimeLike | None = None,
                    next_to_last_date: TimeLike | None = None) -> Contract:
    """A fixed-rate bullet bond.

    Cash flows: a coupon ``notional·coupon·τ`` at the end of each period, τ the period's
    accrual fraction; at `maturity` also the notional.

    Without conventions (none of the keywords from `day_count` on), the periods are whole
    months from `start` (days past a month's end move to its last day), `maturity` must be a
    whole number of periods after `start`, every period accrues 1/`frequency` of a year (as
    Actual/Actual (ICMA) counts a regular schedule, and 30/360 when no date is past the
    28th) and pays on its end date.

    With conventions, the periods come from :func:`velkor.schedule` (backward from
    `maturity`, an irregular first period where the frequency does not fit, unless `stub`
    or `first_date` / `next_to_last_date` say otherwise), their dates rolled on `calendar`;
    each accrues by `day_count` (by default ACT/ACT (ICMA), which measures a short or long
    period against its regular one) and pays `payment_lag` business days after its rolled
    end, rolled by `payment_convention`. The notional is paid with the last coupon. A
    payment's event time is midnight UTC of its date.

    Parameters
    ----------
    start
        The start of the first coupon period (not a payment date).
    maturity
        The end of the last coupon period, when the notional is repaid.
    coupon
        The annual coupon rate (0.05 for 5%).
    frequency
        Coupons per year: 1, 2, 3, 4, 6 or 12.
    notional, currency
        The face value and its currency.
    name
        The priced track.
    day_count
        The coupons' day count (see :func:`velkor.daycount`), by default ACT/ACT (ICMA).
    calendar, convention, termination_convention, end_of_month
        The schedule's business days and rolls (see :func:`velkor.schedule` and
        :func:`velkor.calendar`): `convention` rolls every date but `maturity`, which
        `termination_convention` rolls (by default as `convention`, itself by default
        modified following when a calendar is given).
    stub, first_date, next_to_last_date
        An irregular first or last period (see :func:`velkor.schedule`).
    payment_lag, payment_convention
        Payments fall `payment_lag` business days after each period's end, rolled by
        `payment_convention`.

    Examples
    --------
    >>> import velkor
    >>> bond = velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2027-01-15",
    ...                                        coupon=0.04, frequency=2, currency="USD")
    >>> [row.quantity for row in bond.rows]
    [2.0, 2.0, 2.0, 2.0, 100.0]
    >>> bund = velkor.products.fixed_rate_bond(
    ...     start="2025-02-15", maturity="2035-02-15", coupon=0.025, currency="EUR",
    ...     day_count="ACT/ACT (ICMA)", calendar="TARGET", convention="unadjusted")
    >>> bund.rows[0].time == velkor.conventions.date_ms(velkor.conventions.to_date("2026-02-16"))
    True
    """
    names(currency=currency, name=name)
    notional, coupon = finite(notional, "notional"), finite(coupon, "coupon")
    terms = Terms(day_count=day_count, calendar=calendar, convention=convention,
                  termination_convention=termination_convention, payment_lag=payment_lag,
                  payment_convention=payment_convention, end_of_month=end_of_month, stub=stub,
                  first_date=first_date, next_to_last_date=next_to_last_date)
    contract = Contract(price=name)
    if not terms.named:
        for date in regular_schedule(start, maturity, frequency, end_argument="maturity"):
            contract = contract.pay(date, name, notional * coupon / frequency, currency)
        return contract.pay(maturity, name, notional, currency)
    dates = terms.schedule(start, maturity, frequency=frequency)
    coupons = fixed_leg(dates, terms.counter("ACT/ACT (ICMA)"), lag=terms.lag(),
                        roll=terms.paying_roll())
    contract = fixed_rows(contract, name, coupons, notional * coupon, currency)
    return contract.pay(date_ms(coupons[-1].payment), name, notional, currency)


def floating_rate_note(*, start: TimeLike, maturity: TimeLike, index: RateIndex | str,
                       spread: float = 0.0, frequency: int | None = None,
                       notional: float = 100.0, currency: str | None = None,
                       name: str = "frn", day_count: DayCount | str | None = None,
                       calendar: Calendar | str | None = None,
                       convention: Roll | str | None = None,
                       termination_convention: Roll | str | None = None, payment_lag: int = 0,
                       payment_convention: Roll | str = "following",
                       end_of_month: bool = False, stub: Stub | None = None,
                       first_date: TimeLike | None = None,
                       next_to_last_date: TimeLike | None = None) -> Contract:
    """A floating-rate note on a rate index: each period pays ``notional·τ·(L + spread)``,
    L the index's rate for the period, and the notional is repaid with the last coupon.

    The market projects L from the index's projection curve and discounts on the base curve
    (see :meth:`velkor.Market.dataset`); the note names each period's rate as an
    :class:`velkor.conventions.IndexPeriod` unit. For a term index (EURIBOR 6M) the rate is
    its fixing for the period's dates moved to the index's business days; for an overnight
    index (SOFR, ESTR), its fixings compounded over the period.

    Parameters
    ----------
    start, maturity
        The first period's start and the last period's end.
    index
        A :class:`velkor.conventions.RateIndex` or its name (``"EURIBOR3M"``, ``"SOFR"``).
    spread
        Added to the index's rate (0.001 for 10 basis points).
    frequency
        Coupons per year; by default every index tenor (quarterly for an overnight index).
    notional, currency
        The face value and its currency (by default the index's).
    name
        The priced track.
    day_count, calendar, convention, termination_convention, end_of_month
        The conventions, as for :func:`fixed_rate_bond`; by default the index's day count,
        calendar and roll.
    stub, first_date, next_to_last_date, payment_lag, payment_convention
        As for :func:`fixed_rate_bond`.

    Examples
    --------
    >>> import velkor
    >>> frn = velkor.products.floating_rate_note(start="2025-03-19", maturity="2026-03-19",
    ...                                          index="EURIBOR3M", spread=0.002)
    >>> frn.rows[0].unit
    'EURIBOR3M 2025-03-19/2025-06-19 pay 2025-06-19'
    """
    names(name=name)
    notional, spread = finite(notional, "notional"), finite(spread, "spread")
    rate = rate_index(index)
    terms = Terms(day_count=day_count, calendar=calendar, convention=convention,
                  termination_convention=termination_convention, payment_lag=payment_lag,
                  payment_convention=payment_convention, end_of_month=end_of_month, stub=stub,
                  first_date=first_date, next_to_last_date=next_to_last_date)
    dates = terms.index_schedule(rate, start, maturity, frequency)
    coupons = floating_leg(dates, rate, terms.counter(rate.counter), lag=terms.lag(),
                           roll=terms.paying_roll())
    paid_in = currency or rate.currency
    contract = floating_rows(Contract(price=name), name, coupons, notional, spread,
                             paid_in)
    return contract.pay(date_ms(coupons[-1].payment), name, notional, paid_in)

