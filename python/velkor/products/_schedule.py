"""Dates of products: regular schedules by whole months, equal spacing, and the legs of
option payoffs."""

from __future__ import annotations

import calendar
import datetime as dt
from collections.abc import Sequence
from typing import Literal

from velkor._checks import finite, integer, sequence
from velkor.times import TimeLike, format_time, to_milliseconds

OptionKind = Literal["call", "put"]

_EPOCH_DAY = dt.date(1970, 1, 1).toordinal()
_MS_PER_DAY = 86_400_000


def _add_months(milliseconds: int, months: int) -> int:
    days, time_of_day = divmod(milliseconds, _MS_PER_DAY)
    date = dt.date.fromordinal(_EPOCH_DAY + days)
    month_index = date.month - 1 + months
    year, month = date.year + month_index // 12, month_index % 12 + 1
    day = min(date.day, calendar.monthrange(year, month)[1])  # Jan 31 + 1 month: Feb 28
    return (dt.date(year, month, day).toordinal() - _EPOCH_DAY) * _MS_PER_DAY + time_of_day


def regular_schedule(start: TimeLike, end: TimeLike, frequency: int, *,
                     end_argument: str) -> list[int]:
    """The payment dates of a regular schedule: `frequency` times a year from `start`, each
    a whole number of months after `start` (days past a month's end move to its last day),
    the last one `end` (called `end_argument` in errors). `start` itself is not included."""
    if integer(frequency, "frequency", 1) not in (1, 2, 3, 4, 6, 12):
        raise ValueError(f"frequency: expected payments per year of 1, 2, 3, 4, 6 or 12, "
                         f"got {frequency!r}")
    first, last = _interval(start, end, end_argument)
    step = 12 // int(frequency)
    dates = [first]
    while dates[-1] < last:
        dates.append(_add_months(first, step * len(dates)))
    if dates[-1] != last:
        raise ValueError(
            f"{end_argument}: {format_time(last)} is not a whole number of {step}-month periods "
            f"after start {format_time(first)} (the nearest are {format_time(dates[-2])} and "
            f"{format_time(dates[-1])})"
        )
    return dates[1:]


def spaced(start: TimeLike, end: TimeLike, count: int, *, end_argument: str,
           count_argument: str) -> list[int]:
    """`count` times equally spaced after `start`, the last one `end` (to the millisecond);
    the arguments are called `end_argument` and `count_argument` in errors."""
    first, last = _interval(start, end, end_argument)
    if count > last - first:
        raise ValueError(f"{count_argument}: {count} dates from {format_time(first)} to "
                         f"{format_time(last)} would be less than a millisecond apart")
    return [first + (last - first) * k // count for k in range(1, count + 1)]


def _interval(start: TimeLike, end: TimeLike, end_argument: str) -> tuple[int, int]:
    first = to_milliseconds(start, argument="start")
    last = to_milliseconds(end, argument=end_argument)
    if last <= first:
        raise ValueError(f"{end_argument}: {format_time(last)} is not after start "
                         f"{format_time(first)}")
    return first, last


def times(values: Sequence[TimeLike], argument: str) -> list[int]:
    """Time stamps of `values`, which must rise strictly (a sequence: one text is refused,
    not read character by character)."""
    stamps = [to_milliseconds(value, argument=argument)
              for value in sequence(values, argument, "times")]
    if not stamps:
        raise ValueError(f"{argument}: expected at least one time, got none")
    for earlier, later in zip(stamps, stamps[1:]):
        if later <= earlier:
            raise ValueError(f"{argument}: times must rise strictly, but {format_time(later)} "
                             f"follows {format_time(earlier)}")
    return stamps


def names(**values: object) -> None:
    """Checks that each of the keyword arguments (an asset, a currency, a product's name) is
    a name: a non-empty str."""
    for argument, value in values.items():
        if not isinstance(value, str) or not value:
            raise TypeError(f"{argument}: expected a name (a non-empty str), got "
                            f"{type(value).__name__} {value!r}")


def sign(kind: OptionKind) -> float:
    """+1 for a call, -1 for a put: the sign of the asset in the option's payoff."""
    if kind not in ("call", "put"):
        raise ValueError(f"kind: expected 'call' or 'put', got {kind!r}")
    return 1.0 if kind == "call" else -1.0


def payoff(kind: OptionKind, asset: str, strike: float, quantity: float,
           currency: str) -> list[tuple[float, str]]:
    """The payments of exercising `quantity` options: a call receives the asset and pays the
    strike, a put the other way round."""
    names(asset=asset, currency=currency)
    direction = sign(kind) * finite(quantity, "quantity")
    return [(direction, asset), (-direction * finite(strike, "strike"), currency)]
