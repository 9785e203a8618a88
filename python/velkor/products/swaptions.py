"""Swaptions: the right to enter a fixed-for-floating swap, on one date (European) or on any of
several (Bermudan), with the floating leg replicated on the single curve."""

from __future__ import annotations

from collections.abc import Sequence
from typing import Literal

from velkor._checks import finite
from velkor.contract import Contract
from velkor.products._schedule import names, regular_schedule, times
from velkor.times import TimeLike, format_time

Side = Literal["payer", "receiver"]


def bermudan_swaption(*, exercise_dates: Sequence[TimeLike], maturity: TimeLike,
                      fixed_rate: float, frequency: int = 1, notional: float = 1_000_000.0,
                      currency: str, side: Side = "payer", name: str = "swaption") -> Contract:
    """The right to enter, on any one of `exercise_dates`, the rest of a swap that runs on the
    regular schedule from the first exercise date to `maturity`.

    Exercising at a date enters the swap from that date on. For the payer (who pays fixed and
    receives floating; the receiver's flows are the opposite):

    - the floating coupons from the exercise date to `maturity`, each the period's forward
      rate on the discount curve, are worth on a single curve exactly ``notional`` received
      at the exercise date and repaid at `maturity`: the leg is these two payments, the first
      in the exercise payoff and the second on track ``{name}.notional``;
    - the fixed leg pays ``−notional·fixed_rate/frequency`` at each later date of the
      schedule: the payments after schedule date `j` are track ``{name}.fixed.{j}``, which
      pays its first coupon and then track ``{name}.fixed.{j+1}``, so the swaption is built
      in time and rows proportional to its dates.

    Each exercise date is a holder's choice between entering the swap and everything the
    swaption still offers later (see :meth:`velkor.Contract.exercise`). Price it on a
    :class:`velkor.HullWhiteGrid`.

    Parameters
    ----------
    exercise_dates
        When the holder may exercise: the first is the swap's start, the others dates of its
        schedule (whole numbers of ``12/frequency`` months after it) before `maturity`.
    maturity
        The swap's last payment date.
    fixed_rate
        The swap's annual fixed rate (0.03 for 3%).
    frequency
        Fixed payments per year: 1, 2, 3, 4, 6 or 12.
    notional, currency
        The swap's notional and its currency.
    side
        ``"payer"`` (the right to pay fixed) or ``"receiver"`` (the right to receive it).
    name
        The priced track.

    Examples
    --------
    >>> import velkor
    >>> swaption = velkor.products.bermudan_swaption(
    ...     exercise_dates=["2026-01-01", "2027-01-01", "2028-01-01"], maturity="2030-01-01",
    ...     fixed_rate=0.03, currency="USD")
    >>> swaption.exercise_tracks
    {'swaption': ('swaption.exercise.1', 'swaption.exercise.2', 'swaption.exercise.3')}
    """
    if side not in ("payer", "receiver"):
        raise ValueError(f"side: expected 'payer' or 'receiver', got {side!r}")
    names(currency=currency, name=name)
    notional, fixed_rate = finite(notional, "notional"), finite(fixed_rate, "fixed_rate")
    exercises = times(exercise_dates, "exercise_dates")
    schedule = regular_schedule(exercises[0], maturity, frequency, end_argument="maturity")
    index = {date: j for j, date in enumerate(schedule[:-1], start=1)}
    index[exercises[0]] = 0
    for date in exercises:
        if date not in index:
            raise ValueError(
                f"exercise_dates: {format_time(date)} is not a date of the swap's schedule "
                f"before maturity (every {12 // frequency} months from "
                f"{format_time(exercises[0])} to {format_time(schedule[-1])})")
    direction = 1.0 if side == "payer" else -1.0
    coupon = -direction * notional * fixed_rate / frequency
    notional_track = f"{name}.notional"
    contract = Contract(price=name)
    for date in exercises:
        contract = contract.exercise(date, name, [(direction * notional, currency),
                                                  (1.0, f"{name}.fixed.{index[date]}"),
                                                  (1.0, notional_track)])
    contract = contract.pay(schedule[-1], notional_track, -direction * notional, currency)
    for j in range(len(schedule)):
        leg = f"{name}.fixed.{j}"
        contract = contract.pay(schedule[j], leg, coupon, currency)
        if j + 1 < len(schedule):
            contract = contract.pay(schedule[j], leg, 1.0, f"{name}.fixed.{j + 1}")
    return contract


def european_swaption(*, expiry: TimeLike, maturity: TimeLike, fixed_rate: float,
                      frequency: int = 1, notional: float = 1_000_000.0, currency: str,
                      side: Side = "payer", name: str = "swaption") -> Contract:
    """The right to enter, at `expiry`, a swap from `expiry` to `maturity` (see
    :func:`bermudan_swaption` for its cash flows).

    Examples
    --------
    >>> import velkor
    >>> swaption = velkor.products.european_swaption(
    ...     expiry="2026-01-01", maturity="2031-01-01", fixed_rate=0.03, currency="USD",
    ...     side="receiver")
    >>> [(row.track, row.quantity, row.unit) for row in swaption.rows[1:4]]
    [('swaption.exercise.1', -1000000.0, 'USD'), ('swaption.exercise.1', 1.0, 'swaption.fixed.0'),
     ('swaption.exercise.1', 1.0, 'swaption.notional')]
    """
    return bermudan_swaption(exercise_dates=[expiry], maturity=maturity, fixed_rate=fixed_rate,
                             frequency=frequency, notional=notional, currency=currency,
                             side=side, name=name)
