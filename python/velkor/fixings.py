"""Fixings: the values that assets and rate indices took in the past, by time and name, as a
seasoned contract needs them. A fixing applies to an event at its exact time, or, when the
fixing is the only one of its name on that day (a daily close, an index fixing by date), to
any event on that UTC day."""

from __future__ import annotations

import math
import os
import sys
from collections.abc import Iterable, Mapping
from typing import Any, TypeAlias

import numpy as np
import pyarrow as pa

from velkor._checks import sequence
from velkor.events import as_table, time_array
from velkor.times import format_time, to_milliseconds

FixingsLike: TypeAlias = Any
"""What :func:`velkor.price` takes as `fixings`: a table with the columns ``time``, ``name``
and ``value`` (a pyarrow Table or RecordBatch, a pandas or polars DataFrame, or the path of
a CSV file), or a mapping of names to their values by time (a pandas Series with a
DatetimeIndex, a mapping of times to values, or a sequence of (time, value) pairs)."""

_MS_PER_DAY = 86_400_000
_COLUMNS = ("time", "name", "value")

_Series = tuple[np.ndarray[Any, np.dtype[np.int64]], np.ndarray[Any, np.dtype[np.float64]]]


class Fixings:
    """Past values by name and time, read from any table (see :data:`FixingsLike`).

    Examples
    --------
    >>> import velkor
    >>> fixings = velkor.Fixings({"EQ": {"2025-01-02": 101.5, "2025-01-03": 99.0},
    ...                           "EURIBOR6M": {"2025-01-02": 0.0265}})
    >>> fixings.value("EQ", velkor.times.to_milliseconds("2025-01-03T16:30:00Z"))
    99.0
    >>> sorted(fixings.names)
    ['EQ', 'EURIBOR6M']
    """

    __slots__ = ("_series",)

    def __init__(self, fixings: FixingsLike = None) -> None:
        if isinstance(fixings, Fixings):
            self._series: dict[str, _Series] = dict(fixings._series)
        elif fixings is None:
            self._series = {}
        else:
            self._series = _read(fixings)

    @property
    def names(self) -> list[str]:
        """The names that have fixings."""
        return list(self._series)

    def __len__(self) -> int:
        return sum(times.size for times, _ in self._series.values())

    def __repr__(self) -> str:
        return f"Fixings(names={self.names}, fixings={len(self)})"

    def value(self, name: str, ms: int) -> float | None:
        """The fixing of `name` for an event at `ms`: the one at that exact time, else the
        only one on its UTC day; None when there is neither.

        Raises
        ------
        ValueError
            When the day has several fixings of `name` and none at the event's time.
        """
        series = self._series.get(name)
        if series is None:
            return None
        times, values = series
        exact = int(np.searchsorted(times, ms))
        if exact < times.size and times[exact] == ms:
            return float(values[exact])
        day = ms - ms % _MS_PER_DAY
        first = int(np.searchsorted(times, day))
        last = int(np.searchsorted(times, day + _MS_PER_DAY))
        if last - first == 1:
            return float(values[first])
        if last - first > 1:
            raise ValueError(f"fixings: {name!r} has {last - first} fixings on "
                             f"{format_time(day)[:10]} and none at {format_time(ms)}; give "
                             "the one at the event's time")
        return None

    def nearest(self, name: str, ms: int) -> str:
        """A description of the fixings of `name` closest to `ms`, for error messages."""
        series = self._series.get(name)
        if series is None:
            return f"there are none of {name!r} (the fixings name {sorted(self._series)})"
        times = series[0]
        position = int(np.searchsorted(times, ms))
        around = [format_time(int(t)) for t in times[max(position - 1, 0):position + 1]]
        return f"the nearest of {name!r} are at {', '.join(around)}"

    def __reduce__(self) -> tuple[Any, ...]:
        return (from_series, (self._series,))


def from_series(series: dict[str, _Series]) -> Fixings:
    """Fixings of series already read: per name, its times in milliseconds (ascending) and
    its values."""
    fixings = Fixings()
    fixings._series = series
    return fixings


def _read(fixings: FixingsLike) -> dict[str, _Series]:
    if isinstance(fixings, (str, os.PathLike)):
        from pyarrow import csv

        return _from_table(csv.read_csv(fixings, convert_options=csv.ConvertOptions(
            column_types={"name": pa.string(), "value": pa.float64()})))
    if isinstance(fixings, Mapping):
        return {_name(name): _from_values(name, values) for name, values in fixings.items()}
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(fixings, pandas.DataFrame) \
            and "time" not in fixings.columns and fixings.index.name == "time":
        fixings = fixings.reset_index()
    return _from_table(as_table(fixings, "fixings"))


def _name(name: object) -> str:
    if not isinstance(name, str) or not name:
        raise TypeError(f"fixings: expected names (non-empty str), got {name!r}")
    return name


def _from_table(table: pa.Table) -> dict[str, _Series]:
    missing = [column for column in _COLUMNS if column not in table.column_names]
    if missing:
        raise ValueError(f"fixings: expected the columns {list(_COLUMNS)}, missing {missing}; "
                         f"got {table.column_names}")
    times = time_array(table.column("time"), "time").cast(pa.int64()).to_numpy()
    names = table.column("name")
    try:
        if not _texts(names.type):
            raise pa.ArrowInvalid("not text")
        labels = names.cast(pa.string()).to_pylist()
    except (pa.ArrowInvalid, pa.ArrowNotImplementedError):
        raise TypeError(f"fixings: column 'name' holds {names.type}, expected names "
                        "(strings)") from None
    values = table.column("value")
    if not (pa.types.is_floating(values.type) or pa.types.is_integer(values.type)):
        raise TypeError(f"fixings: column 'value' holds {values.type}, expected numbers")
    numbers = values.cast(pa.float64()).to_pylist()
    grouped: dict[str, list[tuple[int, float | None]]] = {}
    for row, (time, label, number) in enumerate(zip(times.tolist(), labels, numbers)):
        if label is None or not label:
            raise ValueError(f"fixings: row {row} has no name")
        grouped.setdefault(label, []).append((time, number))
    return {label: _series(label, pairs) for label, pairs in grouped.items()}


def _texts(kind: pa.DataType) -> bool:
    """Whether a column of `kind` holds texts (of any string type, or dictionary encoded)."""
    if pa.types.is_dictionary(kind):
        return _texts(kind.value_type)
    return "string" in str(kind) or "utf8" in str(kind)


def _from_values(name: object, values: Any) -> _Series:
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(values, pandas.Series):
        if not isinstance(values.index, pandas.DatetimeIndex):
            raise TypeError(f"fixings[{name!r}]: expected a DatetimeIndex of the times, got "
                            f"{type(values.index).__name__}")
        table = pa.table({"time": pa.array(values.index), "value": pa.array(values.to_numpy())})
        times = time_array(table.column("time"), "time").cast(pa.int64()).to_numpy().tolist()
        return _series(str(name), list(zip(times, table.column("value").to_pylist())))
    pairs: Iterable[Any] = values.items() if isinstance(values, Mapping) else \
        sequence(values, f"fixings[{name!r}]", "(time, value) pairs")
    result: list[tuple[int, Any]] = []
    for pair in pairs:
        if not isinstance(pair, tuple) or len(pair) != 2:
            raise TypeError(f"fixings[{name!r}]: expected (time, value) pairs, got {pair!r}")
        result.append((to_milliseconds(pair[0], argument=f"fixings[{name!r}]"), pair[1]))
    return _series(str(name), result)


def _series(name: str, pairs: list[tuple[int, Any]]) -> _Series:
    checked: list[tuple[int, float]] = []
    for time, value in pairs:
        if isinstance(value, (bool, np.bool_)) or not isinstance(
                value, (int, float, np.integer, np.floating)) or not math.isfinite(value):
            raise ValueError(f"fixings: {name!r} at {format_time(time)} is {value!r}, expected "
                             "a finite number")
        checked.append((time, float(value)))
    checked.sort(key=lambda pair: pair[0])
    times = np.array([time for time, _ in checked], dtype=np.int64)
    repeated = np.flatnonzero(np.diff(times) == 0)
    if repeated.size:
        raise ValueError(f"fixings: {name!r} has two fixings at "
                         f"{format_time(int(times[repeated[0]]))}")
    return times, np.array([value for _, value in checked], dtype=np.float64)
