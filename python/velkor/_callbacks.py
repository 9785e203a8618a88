"""What the user's functions hand the engine, checked on the way: phrases, snappers and path
models return numbers the engine takes as they are meant (float64, one dimension) or an error
that names the function. The engine itself would quietly read a float32 or integer array from
a path model as "no value" and use the market's forward, and a NaN would price as NaN, or
lose every choice it takes part in.

An error raised here reaches the caller through the engine, which reports it inside its
RuntimeError; :class:`Trap` keeps it so that the pricing can raise it as itself."""

from __future__ import annotations

import math
from collections.abc import Callable, Mapping
from typing import Any

import numpy as np

Array = np.ndarray[Any, np.dtype[np.float64]]


class Refusal(ValueError):
    """A value refused by the package's own path models (such as :class:`velkor.GBM`):
    raised as itself by the pricing, like the checks here, not inside the engine's
    RuntimeError as the errors of the user's own functions are."""


class Trap:
    """The first error a checked call-back raised during one engine call."""

    __slots__ = ("error",)

    def __init__(self) -> None:
        self.error: Exception | None = None

    def keep(self, error: Exception) -> Exception:
        if self.error is None:
            self.error = error
        return error

    def reraise(self, engine_error: RuntimeError) -> None:
        """Raises the kept error, caused by the engine's error (which says at which event),
        when there is one; returns otherwise."""
        if self.error is not None:
            raise self.error from engine_error


def numbers(value: Any, what: str, *, positive: bool = False) -> Any:
    """`value` as the engine reads numbers: a float, or a one-dimensional float64 array
    (integers, booleans and other float widths converted); every entry finite (and above 0
    with `positive`). Anything that is neither a number nor an array of numbers is returned
    as it is, for the engine to refuse or read. `what` names the value in errors."""
    if isinstance(value, (bool, int, float, np.bool_, np.integer, np.floating)):
        array = np.array([value], dtype=np.float64)
        _check(array, what, positive)
        return float(array[0])
    if not isinstance(value, np.ndarray) or value.dtype.kind not in "biuf":
        return value
    if value.ndim > 1:
        raise ValueError(f"{what} returned an array of shape {value.shape}, expected one "
                         "dimension")
    array = np.ascontiguousarray(value, dtype=np.float64).reshape(-1)
    _check(array, what, positive)
    return array


def _check(array: Array, what: str, positive: bool) -> None:
    # A sum is NaN or infinite when an entry is: one pass that allocates nothing settles
    # the usual case (the search below also passes entries whose sum overflows).
    if math.isfinite(np.add.reduce(array)) and (
            not positive or not array.size or array.min() > 0.0):
        return
    good = np.isfinite(array) & (array > 0) if positive else np.isfinite(array)
    if not good.all():
        bad = np.flatnonzero(~good)
        expected = "positive finite numbers" if positive else "finite numbers"
        place = "" if array.size == 1 else f" in {bad.size} of {array.size} entries (the first " \
                                           f"at index {bad[0]})"
        raise ValueError(f"{what} returned {array[bad[0]]}{place}, expected {expected}")


class _CheckedExpression:
    """An expression's function whose results are checked (see :func:`numbers`)."""

    __slots__ = ("fn", "names", "trap")

    def __init__(self, fn: Callable[..., Any], names: list[str], trap: Trap) -> None:
        self.fn = fn
        self.names = names
        self.trap = trap

    def __call__(self, inputs: list[Any]) -> Any:
        results = self.fn(inputs)
        if not isinstance(results, (list, tuple)):
            return results
        try:
            return [numbers(result, self.names[min(k, len(self.names) - 1)])
                    for k, result in enumerate(results)]
        except ValueError as error:
            raise self.trap.keep(error) from None


def checked_expressions(expressions: Mapping[str, Mapping[str, Any]],
                        trap: Trap) -> dict[str, dict[str, Any]]:
    """The expressions dictionary with each function's results checked; errors go to
    `trap`. A phrase's results are named after the phrase, a snapper's after its outputs."""
    checked: dict[str, dict[str, Any]] = {}
    for name, entry in expressions.items():
        outputs = entry.get("out")
        names = ([f"contract: snapper {name!r} (output {output!r})" for output in outputs]
                 if entry.get("type") == "snapper" and isinstance(outputs, list) and outputs
                 else [f"contract: phrase {name!r}"])
        checked[name] = {**entry, "fn": _CheckedExpression(entry["fn"], names, trap)}
    return checked


class CheckedModel:
    """A path model's ``advance`` and ``get_value``, their results checked: discount factors
    positive finite float64s, values finite float64 arrays (None still means the market's
    base curve, or forward). Refusals of the package's own models, and what the checks
    refuse, go to `trap`."""

    def __init__(self, model: Any, trap: Trap) -> None:
        try:
            self._advance: Any = model.advance
            self._get_value: Any = model.get_value
        except AttributeError:
            pass
        self._trap = trap
        for method in ("_advance", "_get_value"):
            if not callable(getattr(self, method, None)):
                raise TypeError(f"model: the factory returned an instance of "
                                f"{type(model).__name__}, which has no {method[1:]} method")

    def advance(self, t: float) -> Any:
        try:
            factors = self._advance(t)
        except Refusal as error:
            raise self._trap.keep(error) from None
        if factors is None or _good_array(factors) and factors.min() > 0.0:
            return factors
        return self._checked(factors, f"model: advance({t:g})",
                             "discount factors, one number or one per path", positive=True)

    def get_value(self, name: str) -> Any:
        try:
            values = self._get_value(name)
        except Refusal as error:
            raise self._trap.keep(error) from None
        if values is None or _good_array(values):
            return values
        result = self._checked(values, f"model: get_value({name!r})",
                               "an array of values, one per path")
        return np.array([result]) if isinstance(result, float) else result

    def _checked(self, value: Any, what: str, expected: str, *, positive: bool = False) -> Any:
        if value is None:
            return None
        try:
            result = numbers(np.asarray(value) if isinstance(value, (list, tuple)) else value,
                             what, positive=positive)
            if not isinstance(result, (float, np.ndarray)):
                raise TypeError(f"{what} returned {type(value).__name__} {value!r:.40}, "
                                f"expected {expected}, or None")
            return result
        except (TypeError, ValueError) as error:
            raise self._trap.keep(error) from None


def _good_array(value: Any) -> bool:
    """Whether `value` is already what the engine takes as it is: a non-empty one-dimensional
    float64 array whose entries are all finite (the sum of finite entries is finite, unless
    it overflows, which the full check then sorts out)."""
    return (type(value) is np.ndarray and value.dtype is _FLOAT64 and value.ndim == 1
            and value.size > 0 and math.isfinite(np.add.reduce(value)))


_FLOAT64 = np.dtype(np.float64)  # the dtype of every native float64 array
