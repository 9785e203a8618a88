"""Arithmetic Asian options: the payoff on the average of an asset's fixings."""

from __future__ import annotations

from collections.abc import Sequence
from functools import partial
from typing import Any, Literal

import numpy as np

from velkor._checks import finite
from velkor.contract import Contract
from velkor.products._schedule import OptionKind, names, sign, times
from velkor.times import TimeLike, format_time, to_milliseconds

Array = np.ndarray[Any, np.dtype[np.float64]]


def _add(value: Array, total: Array) -> Array:
    return value + total


def _identity(value: Array) -> Array:
    return value


def _add_log(value: Array, total: Array) -> Array:
    return np.log(value) + total


def _log(value: Array) -> Array:
    return np.log(value)


def _average_payoff(total: Array, *, count: int, strike: float, direction: float) -> Array:
    return np.maximum(direction * (total / count - strike), 0.0)


def _geometric_payoff(total: Array, *, count: int, strike: float, direction: float) -> Array:
    return np.maximum(direction * (np.exp(total / count) - strike), 0.0)


def asian_option(*, asset: str, strike: float, fixings: Sequence[TimeLike],
                 payment: TimeLike | None = None, kind: OptionKind,
                 quantity: float = 1.0, currency: str, name: str = "asian",
                 average: Literal["arithmetic", "geometric"] = "arithmetic") -> Contract:
    """An Asian option on the arithmetic (or geometric) average, paid in `currency`.

    Cash flows: at `payment` (by default the last fixing),
    ``quantity·max(A − strike, 0)`` for a call, ``quantity·max(strike − A, 0)`` for a put,
    where A is the average of `asset` at the `fixings`. The running sum (of the logarithms,
    for the geometric average) is recorded by the snappers ``{name}.first`` and
    ``{name}.next`` as the snap ``{name}.sum``; the phrase ``{name}.payoff`` turns it into
    the payoff. Price it with Monte Carlo (or Fixed, which averages the forwards). The
    geometric one has a closed form (:func:`velkor.closed_forms.geometric_asian`), which
    makes it a control variate for the arithmetic one. An option with fixings before the
    pricing time takes them from the fixings of :func:`velkor.price`.

    Examples
    --------
    >>> import velkor
    >>> asian = velkor.products.asian_option(asset="EQ", strike=100.0, kind="call", currency="USD",
    ...     fixings=["2025-04-01", "2025-07-01", "2025-10-01", "2026-01-01"])
    >>> sorted(asian.expressions)
    ['asian.first', 'asian.next', 'asian.payoff']
    """
    names(asset=asset, currency=currency, name=name)
    if average not in ("arithmetic", "geometric"):
        raise ValueError(f"average: expected 'arithmetic' or 'geometric', got {average!r}")
    geometric = average == "geometric"
    stamps = times(fixings, "fixings")
    total, first, following = f"{name}.sum", f"{name}.first", f"{name}.next"
    payoff = _geometric_payoff if geometric else _average_payoff
    contract = (Contract(price=name)
                .snapper(first, _log if geometric else _identity, [asset], [total])
                .snapper(following, _add_log if geometric else _add, [asset, total], [total])
                .phrase(f"{name}.payoff", partial(payoff, count=len(stamps),
                                                   strike=finite(strike, "strike"),
                                                   direction=sign(kind)),
                        [total]))
    for k, stamp in enumerate(stamps):
        contract = contract.snap(stamp, name, first if k == 0 else following)
    paid = stamps[-1] if payment is None else to_milliseconds(payment, argument="payment")
    if paid < stamps[-1]:
        raise ValueError(f"payment: {format_time(paid)} is before the last fixing "
                         f"{format_time(stamps[-1])}")
    return contract.pay(paid, name, quantity, f"{name}.payoff")
