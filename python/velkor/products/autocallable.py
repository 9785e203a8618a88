"""Autocallable notes: redeemed early with a coupon once the asset is at or above its call
level, else repaid at maturity with protection down to a barrier."""

from __future__ import annotations

from collections.abc import Sequence
from functools import partial
from typing import Any

import numpy as np

from velkor._checks import finite, positive, sequence
from velkor.contract import Contract
from velkor.products._schedule import names, times
from velkor.times import TimeLike, to_milliseconds

Array = np.ndarray[Any, np.dtype[np.float64]]


def _initial(value: Array) -> Array:
    return value


def _called(value: Array, initial: Array, *, level: float) -> Array:
    return (value >= level * initial).astype(np.float64)


def _redemption(value: Array, initial: Array, *, protection: float) -> Array:
    performance = value / initial
    return np.where(performance >= protection, 1.0, performance)


def autocallable(*, asset: str, start: TimeLike, observations: Sequence[TimeLike],
                 coupon: float, call_level: float = 1.0, protection: float = 0.7,
                 notional: float = 100.0, currency: str, name: str = "note",
                 initial_level: float | None = None) -> Contract:
    """An autocallable note on `asset`, with its initial level S_0 fixed at `start`, or
    given as `initial_level` (a note struck in the past: its delta is then the asset's).

    Cash flows: on the i-th of the `observations` (i = 1, 2, ...), if the asset is at or
    above ``call_level·S_0``, the note is redeemed: ``notional·(1 + i·coupon)`` is paid and
    nothing after. If it is never called, at the last observation (maturity) it pays
    ``notional`` when the asset is at or above ``protection·S_0``, else
    ``notional·S_T/S_0``. The snapper ``{name}.fix`` records S_0 as ``{name}.initial`` (none
    with an `initial_level`); the condition ``{name}.called`` and the phrase
    ``{name}.redemption`` give the rest. Price with Monte Carlo (or Fixed). A note started
    before the pricing time takes S_0 and its past observations from the fixings of
    :func:`velkor.price`, unless `initial_level` gives S_0.

    Examples
    --------
    >>> import velkor
    >>> note = velkor.products.autocallable(asset="EQ", start="2025-01-01", coupon=0.05,
    ...                                     observations=["2026-01-01", "2027-01-01"],
    ...                                     currency="USD")
    >>> [row.op for row in note.rows]
    ['+', 'note.called', 'note.called', '+']
    """
    names(asset=asset, currency=currency, name=name)
    levels = {argument: finite(value, argument) for argument, value in (
        ("coupon", coupon), ("call_level", call_level), ("protection", protection),
        ("notional", notional))}
    first = to_milliseconds(start, argument="start")
    stamps = times([first, *sequence(observations, "observations", "times")], "observations")
    fix, initial = f"{name}.fix", f"{name}.initial"
    called, redemption = f"{name}.called", f"{name}.redemption"
    fixed: dict[str, Array]
    if initial_level is None:
        inputs, fixed = [asset, initial], {}
    else:
        inputs, fixed = [asset], {"initial": np.array(positive(initial_level, "initial_level"))}
    contract = (Contract(price=name)
                .phrase(called, partial(_called, level=levels["call_level"], **fixed), inputs)
                .phrase(redemption, partial(_redemption, protection=levels["protection"],
                                            **fixed), inputs))
    if initial_level is None:
        contract = contract.snapper(fix, _initial, [asset], [initial]).snap(first, name, fix)
    for number, stamp in enumerate(stamps[1:], start=1):
        contract = contract.weigh(stamp, name, called, notional * (1.0 + number * coupon),
                                  currency)
    return contract.pay(stamps[-1], name, notional, redemption)
