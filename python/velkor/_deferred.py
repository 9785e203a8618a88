"""Fields of frozen dataclasses that may be given as a computation, run when the field is
first read and then kept: results that cost more to derive than a quick pricing takes, and
that many callers never read (Monte Carlo's standard error)."""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, Generic, TypeVar, overload

T = TypeVar("T")
T_co = TypeVar("T_co", covariant=True)


@dataclass(frozen=True)
class Deferred(Generic[T_co]):
    """A value still to compute: ``compute()`` gives it. Pickles when `compute` does (a
    module-level function, or a :func:`functools.partial` of one)."""

    compute: Callable[[], T_co]


class ComputedOnRead(Generic[T]):
    """A dataclass field holding a value of type T, or a :class:`Deferred` one that is
    computed on the first read and kept in its place. The class reads the field's `default`.
    """

    def __init__(self, default: T) -> None:
        self._default = default
        self._slot = ""

    def __set_name__(self, owner: type, name: str) -> None:
        self._slot = f"_{name}_value"

    @overload
    def __get__(self, instance: None, owner: type) -> T: ...

    @overload
    def __get__(self, instance: object, owner: type | None = None) -> T: ...

    def __get__(self, instance: object | None, owner: type | None = None) -> T:
        if instance is None:
            return self._default
        value: Any = instance.__dict__[self._slot]
        if isinstance(value, Deferred):
            # Two threads reading at once compute the same value twice, harmlessly.
            value = instance.__dict__[self._slot] = value.compute()
        result: T = value
        return result

    def __set__(self, instance: object, value: T | Deferred[T]) -> None:
        # Frozen dataclasses set their fields once, in __init__, through object.__setattr__.
        instance.__dict__[self._slot] = value
