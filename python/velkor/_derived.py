"""What is derived from a contract alone, computed on first use and kept with the contract,
which never changes: the names its rows use, and whatever a module keys by a function of
the contract (its columns, its index periods, its prepared pricings)."""

from __future__ import annotations

from collections.abc import Callable
from typing import TYPE_CHECKING, NamedTuple, TypeVar

from velkor.events import dictionary_values

if TYPE_CHECKING:
    from velkor.contract import Contract

T = TypeVar("T")


def derived(contract: Contract, compute: Callable[[Contract], T]) -> T:
    """What `compute` derives from `contract` alone, computed on first use and then kept with
    the contract, which never changes. `compute` must be a module-level function (it is the
    key) of the contract only."""
    values = contract._derived
    if values is None:
        values = contract._derived = {}
    try:
        value: T = values[compute]
    except KeyError:
        value = values[compute] = compute(contract)
    return value


class Names(NamedTuple):
    """The names a contract's rows use, each column's in the order of its dictionary in the
    event batch, and the names its expressions give values: each expression's own, of its
    kind, and each snapper output's, a snap."""

    tracks: tuple[str, ...]
    ops: tuple[str, ...]
    units: tuple[str, ...]
    valued: tuple[tuple[str, str], ...]


def names(contract: Contract) -> Names:
    """The names `contract` uses (computed once)."""
    return derived(contract, _used_names)


def _used_names(contract: Contract) -> Names:
    batch = contract.events
    tracks, ops, units = (tuple(str(name) for name in dictionary_values(batch, column))
                          for column in ("track", "op", "unit"))
    valued: list[tuple[str, str]] = [(name, expression.kind) for name, expression
                                     in contract._expressions.items()]
    valued += [(output, "snap") for expression in contract._expressions.values()
               for output in expression.outputs]
    return Names(tracks, ops, units, tuple(valued))
