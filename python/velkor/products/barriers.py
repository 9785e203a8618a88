"""Discretely monitored barrier options: knocked out or in by the asset's level on the
monitoring dates."""

from __future__ import annotations

from collections.abc import Sequence
from functools import partial
from typing import Any, Literal

import numpy as np

from velkor._checks import finite, positive
from velkor.contract import Contract
from velkor.products._schedule import OptionKind, names, payoff, sign, times
from velkor.times import TimeLike, format_time, to_milliseconds

Array = np.ndarray[Any, np.dtype[np.float64]]


def _breached(level: Array, *, barrier: float, up: bool) -> Array:
    return (level >= barrier if up else level <= barrier).astype(np.float64)


def _hit_since(level: Array, hit: Array, *, barrier: float, up: bool) -> Array:
    return np.maximum(hit, _breached(level, barrier=barrier, up=up))


def _knocked_in_payoff(level: Array, hit: Array, *, strike: float, direction: float,
                       rebate: float) -> Array:
    return hit * np.maximum(direction * (level - strike), 0.0) + (1.0 - hit) * rebate


def barrier_option(*, asset: str, strike: float, barrier: float,
                   monitoring: Sequence[TimeLike], expiry: TimeLike,
                   direction: Literal["up", "down"], knock: Literal["out", "in"],
                   kind: OptionKind, rebate: float = 0.0, quantity: float = 1.0,
                   currency: str, name: str = "barrier") -> Contract:
    """A European option knocked out, or in, when `asset` is at or beyond `barrier` (above
    it for ``direction="up"``, below for ``"down"``) on one of the `monitoring` dates.

    Cash flows:

    - knock-out: at expiry, the option's payoff (receive ``quantity`` `asset`, pay
      ``quantity·strike``; a put the other way round) if it was never knocked out; on the
      first monitoring date the barrier is breached, ``quantity·rebate`` instead, and
      nothing after. Each date is the condition ``{name}.breached`` (1 when breached), which
      replaces the rest of the option with the rebate.
    - knock-in: at expiry, the payoff if the barrier was breached on some monitoring date,
      else ``quantity·rebate``. The snapper ``{name}.monitor`` keeps the snap ``{name}.hit``
      (1 once breached) and the phrase ``{name}.payoff`` pays accordingly.

    Monitoring dates must not be after `expiry`. Price with Monte Carlo (or Fixed). An option
    monitored before the pricing time takes its past levels from the fixings of
    :func:`velkor.price`: knocked out, it is settled (the rebate paid); knocked in, it is the
    option.

    Examples
    --------
    >>> import velkor
    >>> option = velkor.products.barrier_option(
    ...     asset="EQ", strike=100.0, barrier=120.0, direction="up", knock="out", kind="call",
    ...     monitoring=["2025-04-01", "2025-07-01", "2025-10-01"], expiry="2026-01-01",
    ...     currency="USD")
    >>> option.events.column("op").dictionary.to_pylist()
    ['barrier.breached', '>', '+']
    """
    if direction not in ("up", "down"):
        raise ValueError(f"direction: expected 'up' or 'down', got {direction!r}")
    if knock not in ("out", "in"):
        raise ValueError(f"knock: expected 'out' or 'in', got {knock!r}")
    names(name=name)
    barrier, rebate = positive(barrier, "barrier"), finite(rebate, "rebate")
    legs = payoff(kind, asset, strike, quantity, currency)
    stamps = times(monitoring, "monitoring")
    end = to_milliseconds(expiry, argument="expiry")
    if stamps[-1] > end:
        raise ValueError(f"monitoring: {format_time(stamps[-1])} is after the expiry "
                         f"{format_time(end)}")
    up = direction == "up"
    contract = Contract(price=name)
    if knock == "out":
        breached = f"{name}.breached"
        contract = contract.phrase(breached, partial(_breached, barrier=barrier, up=up),
                                   [asset])
        for stamp in stamps:
            contract = contract.weigh(stamp, name, breached, quantity * rebate, currency)
        return contract.exercise(end, name, legs)
    hit, monitor, knocked_in = f"{name}.hit", f"{name}.monitor", f"{name}.payoff"
    contract = (contract
                .snapper(f"{name}.start", partial(_breached, barrier=barrier, up=up),
                         [asset], [hit])
                .snapper(monitor, partial(_hit_since, barrier=barrier, up=up),
                         [asset, hit], [hit])
                .phrase(knocked_in, partial(_knocked_in_payoff, strike=float(strike),
                                            direction=sign(kind), rebate=rebate),
                        [asset, hit]))
    for k, stamp in enumerate(stamps):
        contract = contract.snap(stamp, name, f"{name}.start" if k == 0 else monitor)
    return contract.pay(end, name, quantity, knocked_in)
