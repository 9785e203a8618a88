"""Checks of the arguments users give: numbers that are numbers (NumPy's included, booleans
and texts refused), finite where a NaN or an infinity would price silently wrong, integers
that are integers, and sequences that are not a single text. Each error names the argument,
the value and what was expected."""

from __future__ import annotations

import math
from collections.abc import Iterable, Mapping
from typing import Any

import numpy as np

_REAL = (int, float, np.integer, np.floating)


def number(value: object, argument: str) -> float:
    """`value` as a float: an int, a float or a NumPy integer or float (not a bool)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, _REAL):
        raise TypeError(f"{argument}: expected a number, got {type(value).__name__} {value!r}")
    return float(value)


def finite(value: object, argument: str) -> float:
    """`value` as a finite float (see :func:`number`)."""
    result = number(value, argument)
    if not math.isfinite(result):
        raise ValueError(f"{argument}: expected a finite number, got {result}")
    return result


def positive(value: object, argument: str) -> float:
    """`value` as a positive finite float (see :func:`number`)."""
    result = number(value, argument)
    if not (math.isfinite(result) and result > 0):
        raise ValueError(f"{argument}: expected a positive finite number, got {result}")
    return result


def finite_numbers(values: object, argument: str) -> tuple[float, ...]:
    """Every entry of the sequence `values` as a finite float."""
    entries = sequence(values, argument, "numbers")
    if finite_floats(entries):
        return tuple(entries)
    numbers = tuple(number(value, argument) for value in entries)
    for result in numbers:
        if not math.isfinite(result):
            raise ValueError(f"{argument}: expected finite numbers, got {result}")
    return numbers


def finite_floats(entries: list[Any]) -> bool:
    """Whether every entry is a finite Python float: the usual case, settled without a look
    at each entry (a sum is finite when every entry is, and did not overflow)."""
    return set(map(type, entries)) <= {float} and math.isfinite(sum(entries))


def integer(value: object, argument: str, low: int, high: int | None = None) -> int:
    """`value` as an int from `low` to `high`: an int or a NumPy integer (not a bool, nor a
    float, even a whole one)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{argument}: expected an integer, got {type(value).__name__} {value!r}")
    result = int(value)
    if result < low or (high is not None and result > high):
        bound = f"at least {low}" if high is None else f"from {low} to {high}"
        raise ValueError(f"{argument}: expected an integer {bound}, got {result}")
    return result


def sequence(values: object, argument: str, what: str) -> list[Any]:
    """The entries of `values`, any iterable but a text (which would be read character by
    character) or a mapping; `what` says what the entries are, for the error."""
    if isinstance(values, (str, bytes)):
        raise TypeError(f"{argument}: expected a sequence of {what}, got the string "
                        f"{values!r}; write [{values!r}] for one")
    if isinstance(values, np.ndarray) and values.ndim != 1:
        raise ValueError(f"{argument}: expected a sequence of {what}, got an array of shape "
                         f"{values.shape}")
    if not isinstance(values, Iterable) or isinstance(values, Mapping):
        raise TypeError(f"{argument}: expected a sequence of {what}, got "
                        f"{type(values).__name__} {values!r}")
    return list(values)
