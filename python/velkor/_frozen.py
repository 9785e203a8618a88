"""Read-only mappings that pickle: the curves of a market and the volatilities of a model are
fixed once the object holding them is built, and the datasets the package hands the engine
are kept for later pricings."""

from __future__ import annotations

from collections.abc import ItemsView, Iterator, KeysView, Mapping, ValuesView
from typing import Any, TypeVar

import numpy as np

K = TypeVar("K")
V = TypeVar("V")


class FrozenMapping(Mapping[K, V]):
    """A mapping whose items cannot change after construction; equal to any mapping with the
    same items, hashable when its values are."""

    __slots__ = ("_items",)

    def __init__(self, items: Mapping[K, V] | None = None) -> None:
        self._items: dict[K, V] = dict(items or {})

    def __getitem__(self, key: K) -> V:
        return self._items[key]

    # The dictionary's own views and lookups, faster than the Mapping mixins' generic ones.
    def __contains__(self, key: object) -> bool:
        return key in self._items

    def keys(self) -> KeysView[K]:
        return self._items.keys()

    def values(self) -> ValuesView[V]:
        return self._items.values()

    def items(self) -> ItemsView[K, V]:
        return self._items.items()

    def __iter__(self) -> Iterator[K]:
        return iter(self._items)

    def __len__(self) -> int:
        return len(self._items)

    def __hash__(self) -> int:
        return hash(frozenset(self._items.items()))

    def __repr__(self) -> str:
        return repr(self._items)

    def __reduce__(self) -> tuple[Any, ...]:
        return (FrozenMapping, (self._items,))


class FrozenDict(dict[K, V]):
    """A dictionary that refuses every change: what the package hands the engine and keeps
    for later pricings (the engine takes a dict, and reads it without changing it)."""

    __slots__ = ()

    def _refuse(self, *args: Any, **kwargs: Any) -> Any:
        raise TypeError("this dictionary is shared by later pricings and cannot change; "
                        "change a copy, dict(...)")

    __setitem__ = __delitem__ = __ior__ = _refuse
    clear = pop = popitem = setdefault = update = _refuse

    def __reduce__(self) -> tuple[Any, ...]:
        return (FrozenDict, (dict(self),))


def frozen(value: Any) -> Any:
    """`value` with every dictionary in it, at any depth of dictionaries, a
    :class:`FrozenDict`, and every NumPy array in them made read-only (the package's own
    arrays, made for the dataset)."""
    if isinstance(value, dict):
        return FrozenDict({key: frozen(item) for key, item in value.items()})
    if isinstance(value, np.ndarray):
        value.flags.writeable = False
    return value


def thawed(value: Any) -> Any:
    """A copy of `value` with every dictionary in it, at any depth of dictionaries, a plain
    ``dict`` (the other values shared)."""
    if isinstance(value, dict):
        return {key: thawed(item) for key, item in value.items()}
    return value
