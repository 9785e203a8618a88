"""Interest-rate swaps: fixed against floating, with the floating leg replicated on the
single curve."""

from __future__ import annotations

from typing import Literal

from velkor.contract import Contract
from velkor._checks import finite
from velkor.products._schedule import names, regular_schedule
from velkor.times import TimeLike


def interest_rate_swap(*, start: TimeLike, maturity: TimeLike, fixed_rate: float,
                       frequency: int = 1, notional: float = 1_000_000.0, currency: str,
                       side: Literal["payer", "receiver"] = "payer",
                       name: str = "swap") -> Contract:
    """A fixed-for-floating interest-rate swap starting at `start`.

    Cash flows, for the payer (who pays fixed and receives floating; the receiver's are the
    opposite):

    - track ``{name}.fixed``: ``−notional·fixed_rate/frequency`` at each date of the regular
      schedule from `start` to `maturity` (see :func:`fixed_rate_bond`);
    - track ``{name}.floating``: the floating coupons, each the period's forward rate on the
      discount curve, are worth on a single curve exactly ``notional`` received at `start`
      and repaid at `maturity`: the leg is these two payments, whatever its reset frequency;
    - track `name`: the sum of the two legs.

    `start` must not be before the pricing time (the floating leg of a running swap needs
    its current fixing).

    Examples
    --------
    >>> import velkor
    >>> swap = velkor.products.interest_rate_swap(start="2025-01-15", maturity="2030-01-15",
    ...                                           fixed_rate=0.03, currency="USD")
    >>> swap.tracks
    ['swap', 'swap.floating', 'swap.fixed']
    """
    if side not in ("payer", "receiver"):
        raise ValueError(f"side: expected 'payer' or 'receiver', got {side!r}")
    names(currency=currency, name=name)
    notional, fixed_rate = finite(notional, "notional"), finite(fixed_rate, "fixed_rate")
    floating = notional if side == "payer" else -notional
    fixed, float_leg = f"{name}.fixed", f"{name}.floating"
    contract = (Contract(price=name)
                .pay(start, name, 1.0, fixed)
                .pay(start, name, 1.0, float_leg)
                .pay(start, float_leg, floating, currency)
                .pay(maturity, float_leg, -floating, currency))
    for date in regular_schedule(start, maturity, frequency, end_argument="maturity"):
        contract = contract.pay(date, fixed, -floating * fixed_rate / frequency, currency)
    return contract
