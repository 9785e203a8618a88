"""Points in time as the engine counts them: whole milliseconds since 1970-01-01T00:00:00 UTC.

Every time a user gives (an ISO string, a datetime, a date, a NumPy or pandas time stamp, or
integer milliseconds) becomes such a count here, exactly or not at all: a naive time means
UTC, and a time that is not a whole millisecond is refused rather than truncated.
"""

from __future__ import annotations

import datetime as _dt
import re
from typing import Any, TypeAlias

import numpy as np

TimeLike: TypeAlias = str | _dt.datetime | _dt.date | np.datetime64 | int | np.integer[Any]
"""What the package accepts as a point in time: an ISO 8601 string, a ``datetime`` (naive
means UTC), a ``date`` (midnight UTC), a ``numpy.datetime64``, a ``pandas.Timestamp`` or an
integer count of milliseconds since 1970-01-01T00:00:00 UTC."""

MS_PER_YEAR = 31_536_000_000
"""Milliseconds in the engine's year of 365 days."""

_EPOCH = _dt.datetime(1970, 1, 1, tzinfo=_dt.timezone.utc)
# The times a datetime can show: the first and the last millisecond of years 1 to 9999.
_FIRST_MS = -62_135_596_800_000
_LAST_MS = 253_402_300_799_999
_EXPECTED = (
    "an ISO 8601 string, datetime, date, numpy.datetime64, pandas.Timestamp or integer "
    "milliseconds"
)
# The digits after a decimal point in an ISO time of day (fromisoformat truncates beyond six).
_FRACTION = re.compile(r"T?\d{2}:?\d{2}:?\d{2}[.,](\d+)")


def to_milliseconds(value: TimeLike, *, argument: str = "time") -> int:
    """The time stamp of `value` in milliseconds since 1970-01-01T00:00:00 UTC.

    Parameters
    ----------
    value
        An ISO 8601 string (``"2025-01-01"``, ``"2025-01-01T12:30:00Z"``), a ``datetime`` or
        ``pandas.Timestamp`` (naive means UTC), a ``date`` (midnight UTC), a
        ``numpy.datetime64`` of any unit, or an integer number of milliseconds.
    argument
        The name the error messages give the value.

    Raises
    ------
    TypeError
        For a value of another type (floats included: a number of milliseconds is an integer).
    ValueError
        For a text that is not an ISO 8601 time, a missing time (NaT) or a time that is not a
        whole millisecond.

    Examples
    --------
    >>> to_milliseconds("2025-01-01")
    1735689600000
    >>> to_milliseconds("2025-01-01T00:00:00.0015Z")
    Traceback (most recent call last):
    ...
    ValueError: time: '2025-01-01T00:00:00.0015Z' is not a whole millisecond
    """
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{argument}: expected {_EXPECTED}, got bool {value!r}")
    if isinstance(value, (int, np.integer)):
        if not _FIRST_MS <= value <= _LAST_MS:
            raise ValueError(f"{argument}: expected milliseconds from year 1 to 9999 "
                             f"({_FIRST_MS} to {_LAST_MS}), got {value}")
        return int(value)
    if isinstance(value, str):
        return _from_iso(value, argument)
    if isinstance(value, np.datetime64):
        return _from_datetime64(value, argument)
    if isinstance(value, _dt.datetime):
        return _from_datetime(value, argument)
    if isinstance(value, _dt.date):
        return (value - _dt.date(1970, 1, 1)).days * 86_400_000
    raise TypeError(f"{argument}: expected {_EXPECTED}, got {type(value).__name__} {value!r}")


def format_time(milliseconds: int) -> str:
    """An ISO 8601 UTC text for a time stamp, with milliseconds only when there are some.

    Examples
    --------
    >>> format_time(1735689600000)
    '2025-01-01T00:00:00Z'
    """
    moment = _EPOCH + _dt.timedelta(milliseconds=milliseconds)
    text = moment.strftime("%Y-%m-%dT%H:%M:%S")
    fraction = milliseconds % 1000
    return f"{text}.{fraction:03d}Z" if fraction else f"{text}Z"


def years_between(start: int, end: int) -> float:
    """Years of 365 days from the time stamp `start` to `end`, as the engine counts them."""
    return float(end - start) / MS_PER_YEAR


# Texts read before, by their milliseconds: a book names the same dates again and again.
_ISO_READ: dict[str, int] = {}
_ISO_KEPT = 65_536


def _from_iso(text: str, argument: str) -> int:
    known = _ISO_READ.get(text)
    if known is not None:
        return known
    milliseconds = _read_iso(text, argument)
    if len(_ISO_READ) < _ISO_KEPT:
        _ISO_READ[text] = milliseconds
    return milliseconds


def _read_iso(text: str, argument: str) -> int:
    try:
        moment = _dt.datetime.fromisoformat(text)
    except ValueError:
        raise ValueError(
            f"{argument}: expected an ISO 8601 time such as '2025-01-01' or "
            f"'2025-01-01T12:30:00Z', got {text!r}"
        ) from None
    fraction = _FRACTION.search(text)
    if fraction is not None and fraction.group(1)[3:].strip("0"):
        raise ValueError(f"{argument}: {text!r} is not a whole millisecond")
    return _from_datetime(moment, argument)


def _from_datetime(moment: _dt.datetime, argument: str) -> int:
    if moment != moment:  # pandas.NaT is a datetime that equals nothing
        raise ValueError(f"{argument}: expected a time, got a missing time (NaT)")
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=_dt.timezone.utc)
    delta = moment - _EPOCH
    microseconds = (delta.days * 86_400 + delta.seconds) * 1_000_000 + delta.microseconds
    # pandas.Timestamp carries nanoseconds beyond the datetime's microseconds.
    if microseconds % 1000 or getattr(moment, "nanosecond", 0):
        raise ValueError(f"{argument}: {moment.isoformat()} is not a whole millisecond")
    return microseconds // 1000


def _from_datetime64(stamp: np.datetime64, argument: str) -> int:
    if np.isnat(stamp):
        raise ValueError(f"{argument}: expected a time, got a missing time (NaT)")
    milliseconds = stamp.astype("datetime64[ms]")
    if milliseconds != stamp:
        raise ValueError(f"{argument}: {stamp} is not a whole millisecond")
    return to_milliseconds(int(milliseconds.astype(np.int64)), argument=argument)
