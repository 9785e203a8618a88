"""Bonds: a zero-coupon bond and a fixed-rate bond on a regular schedule."""

from __future__ import annotations

from velkor.contract import Contract
from velkor._checks import finite
from velkor.products._schedule import names, regular_schedule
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
                    notional: float = 100.0, currency: str, name: str = "bond") -> Contract:
    """A fixed-rate bullet bond with a regular coupon schedule.

    Cash flows: at each of the `frequency` dates a year after `start` (whole months from
    `start`, up to `maturity`), the coupon ``notional·coupon/frequency``; at `maturity` also
    the notional. Every period accrues a regular 1/`frequency` of a year, as Actual/Actual
    (ICMA) counts a regular schedule (and 30/360, when no date is past the 28th);
    `maturity` must be a whole number of periods after `start`.

    Parameters
    ----------
    start
        The start of the first coupon period (not a payment date).
    maturity
        The last coupon date, when the notional is repaid.
    coupon
        The annual coupon rate (0.05 for 5%).
    frequency
        Coupons per year: 1, 2, 3, 4, 6 or 12.
    notional, currency
        The face value and its currency.
    name
        The priced track.

    Examples
    --------
    >>> import velkor
    >>> bond = velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2027-01-15",
    ...                                        coupon=0.04, frequency=2, currency="USD")
    >>> [row.quantity for row in bond.rows]
    [2.0, 2.0, 2.0, 2.0, 100.0]
    """
    names(currency=currency, name=name)
    notional, coupon = finite(notional, "notional"), finite(coupon, "coupon")
    contract = Contract(price=name)
    for date in regular_schedule(start, maturity, frequency, end_argument="maturity"):
        contract = contract.pay(date, name, notional * coupon / frequency, currency)
    return contract.pay(maturity, name, notional, currency)
