"""Conversion of any Arrow-compatible table of events into the exact record batch the engine
reads: millisecond times, int64-indexed string dictionaries with the priced track first,
float64 quantities, rows in time order."""

from __future__ import annotations

import sys
from collections.abc import Iterable
from typing import Any, cast

import pyarrow as pa
import pyarrow.compute as pc

COLUMNS = ("time", "track", "op", "quantity", "unit")
"""The event columns, in the order of the batch the engine reads."""

TIME_TYPE = pa.timestamp("ms", tz="UTC")
NAMES_TYPE = pa.dictionary(pa.int64(), pa.string())
SCHEMA = pa.schema(
    [("time", TIME_TYPE), ("track", NAMES_TYPE), ("op", NAMES_TYPE), ("quantity", pa.float64()),
     ("unit", NAMES_TYPE)]
)
"""The schema of every batch this package builds."""

_TIME_EXPECTED = "timestamp[ms] (any unit or time zone converts, losing no precision)"
_NAMES_EXPECTED = "dictionary<values=string, indices=int64> (or any strings, which convert)"
_QUANTITY_EXPECTED = "double (or any integer or floating-point type, which converts)"


def to_events(table: Any, *, price: str) -> pa.RecordBatch:
    """The exact event batch for any Arrow-compatible table of events.

    Parameters
    ----------
    table
        A ``pyarrow.RecordBatch``, ``Table`` or ``RecordBatchReader``, a pandas DataFrame, or
        any object with ``__arrow_c_array__`` or ``__arrow_c_stream__`` (a polars DataFrame,
        a nanoarrow array or stream), with the columns ``time``, ``track``, ``op``,
        ``quantity`` and ``unit``; other columns are dropped.
    price
        The track whose present value is the contract's price. It becomes the first entry
        of the track dictionary, whatever order the table's categories are in.

    Returns
    -------
    pyarrow.RecordBatch
        Times as ``timestamp[ms, tz=UTC]``, the three name columns as dictionaries with int64
        indices and string values (each value once), quantities as float64, rows stably
        sorted by time (rows of equal time keep their order, which is their settlement
        order).

    Raises
    ------
    TypeError
        For an object that is not a table, or a column of a type that cannot convert; the
        message names the column, the type found and the type expected.
    ValueError
        For a missing column, a time that is not a whole millisecond, a missing time or
        quantity, a quantity that is not finite, or a price track without events.

    Examples
    --------
    >>> import pandas as pd
    >>> frame = pd.DataFrame({
    ...     "time": pd.to_datetime(["2026-01-01", "2026-01-01"]),
    ...     "track": pd.Categorical(["leg", "swap"]),
    ...     "op": ["+", "+"], "quantity": [1.0, 1.0], "unit": ["USD", "leg"],
    ... })
    >>> to_events(frame, price="swap").column("track").dictionary.to_pylist()
    ['swap', 'leg']
    """
    if not isinstance(price, str):
        raise TypeError(f"price: expected the name of a track (str), got {type(price).__name__}")
    source = as_table(table)
    missing = [name for name in COLUMNS if name not in source.column_names]
    if missing:
        raise ValueError(
            f"table: column '{missing[0]}' not found; the event columns are {list(COLUMNS)} "
            f"and the table has {source.column_names}"
        )
    tracks = _names(source.column("track"), "track", first=price)
    if len(tracks.dictionary) == 0 or tracks.dictionary[0].as_py() != price or not pc.any(
        pc.equal(tracks.indices, pa.scalar(0, pa.int64()))
    ).as_py():
        found = sorted({name for name in tracks.dictionary.to_pylist() if name is not None})
        raise ValueError(f"price: track {price!r} has no events; the table's tracks are {found}")
    columns = [
        time_array(source.column("time")),
        tracks,
        _names(source.column("op"), "op"),
        _quantities(source.column("quantity")),
        _names(source.column("unit"), "unit"),
    ]
    return _in_time_order(pa.RecordBatch.from_arrays(columns, schema=SCHEMA))


def dictionary_values(batch: pa.RecordBatch, column: str) -> list[str | None]:
    """The dictionary entries of the name column `column` (track, op or unit) of a batch."""
    names: list[str | None] = _dictionary_column(batch, column).dictionary.to_pylist()
    return names


def row_values(batch: pa.RecordBatch, column: str) -> list[str | None]:
    """The text of the name column `column` in each row of a batch (None for a null)."""
    array = _dictionary_column(batch, column)
    values = array.dictionary.to_pylist()
    return [None if key is None else values[key] for key in array.indices.to_pylist()]


def event_table(batch: pa.RecordBatch, records: Iterable[tuple[int, int, float]], *,
                value: str, unit: bool = True) -> pa.Table:
    """A table of per-event records of a batch, one row per ``(event, track key, number)``:
    the event's row, its time, the track's name, the event's unit (when `unit`) and the
    number under the column name `value`, by event and then by track name."""
    rows = list(records)
    tracks = dictionary_values(batch, "track")
    events = pa.array([event for event, _, _ in rows], pa.int64())
    columns: dict[str, pa.Array[Any]] = {
        "event": events,
        "time": batch.column("time").take(events),
        "track": pa.array([tracks[key] for _, key, _ in rows], pa.string()),
    }
    if unit:
        columns["unit"] = _dictionary_column(batch, "unit").take(events).cast(pa.string())
    columns[value] = pa.array([number for _, _, number in rows], pa.float64())
    return pa.table(columns).sort_by([("event", "ascending"), ("track", "ascending")])


def _dictionary_column(batch: pa.RecordBatch, column: str) -> pa.DictionaryArray[Any, Any]:
    return cast("pa.DictionaryArray[Any, Any]", batch.column(column))


def as_table(table: Any, argument: str = "table") -> pa.Table:
    """`table` (pyarrow, pandas without its index, or any Arrow C stream or array exporter
    such as polars or nanoarrow) as a pyarrow Table; `argument` names it in the error."""
    if isinstance(table, pa.Table):
        return table
    if isinstance(table, pa.RecordBatch):
        return pa.Table.from_batches([table])
    if isinstance(table, pa.RecordBatchReader):
        return table.read_all()
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(table, pandas.DataFrame):
        return pa.Table.from_pandas(table, preserve_index=False)
    if hasattr(table, "__arrow_c_stream__"):
        return pa.table(table)
    if hasattr(table, "__arrow_c_array__"):
        return pa.Table.from_batches([pa.record_batch(table)])
    raise TypeError(
        f"{argument}: expected a pyarrow RecordBatch, Table or RecordBatchReader, a pandas "
        "DataFrame, or an object with __arrow_c_array__ or __arrow_c_stream__ (polars, "
        f"nanoarrow), got {type(table).__module__}.{type(table).__name__}"
    )


def _combined(column: pa.ChunkedArray[Any]) -> pa.Array[Any]:
    if column.num_chunks == 1:
        return column.chunks[0]
    combined: pa.Array[Any] = column.combine_chunks()
    return combined


def _first_null(array: pa.Array[Any]) -> int:
    return int(pc.index(pc.is_null(array), True).as_py())


def time_array(column: pa.ChunkedArray[Any], name: str = "time") -> pa.Array[Any]:
    """The times of column `name` as UTC milliseconds, refusing nulls and lost precision."""
    found = column.type
    if pa.types.is_date(found):
        column = pc.cast(column, pa.timestamp("ms"))
        found = column.type
    elif not pa.types.is_timestamp(found):
        raise TypeError(f"column {name!r}: found {found}, expected {_TIME_EXPECTED}")
    array = _combined(column)
    if array.null_count:
        raise ValueError(f"column {name!r}: row {_first_null(array)} has no time")
    truncated = pc.cast(array, pa.timestamp("ms", tz=found.tz), safe=False)
    lost = pc.not_equal(pc.cast(truncated, found), array)
    if pc.any(lost).as_py():
        row = int(pc.index(lost, True).as_py())
        raise ValueError(
            f"column {name!r}: found {found}, expected {_TIME_EXPECTED}; row {row} "
            f"({array[row]}) is not a whole millisecond"
        )
    return truncated.cast(pa.int64()).view(TIME_TYPE)


def _names(column: pa.ChunkedArray[Any], name: str,
           first: str | None = None) -> pa.DictionaryArray[Any, Any]:
    found = column.type
    values = found.value_type if pa.types.is_dictionary(found) else found
    if not (pa.types.is_string(values) or pa.types.is_large_string(values)
            or pa.types.is_string_view(values)):
        raise TypeError(f"column '{name}': found {found}, expected {_NAMES_EXPECTED}")
    # Decoding and encoding again gives each text one entry, in order of first appearance,
    # whatever the source's index type, value type or (sorted) category order.
    texts = _combined(pc.cast(_decoded(column), pa.string()))
    encoded = texts.dictionary_encode()
    dictionary, indices = encoded.dictionary, encoded.indices.cast(pa.int64())
    if first is not None:
        position = pc.index(dictionary, first).as_py()
        if position > 0:
            order = [position] + [k for k in range(len(dictionary)) if k != position]
            new_key = [0] * len(dictionary)
            for key, old in enumerate(order):
                new_key[old] = key
            indices = pc.take(pa.array(new_key, pa.int64()), indices)
            dictionary = dictionary.take(pa.array(order, pa.int64()))
    return pa.DictionaryArray.from_arrays(indices, dictionary)


def _decoded(column: pa.ChunkedArray[Any]) -> pa.ChunkedArray[Any]:
    if not pa.types.is_dictionary(column.type):
        return column
    # Arrow decodes only some index and value types (not polars' uint32 and string_view):
    # index the values, as strings, with int64 keys instead.
    chunks = [cast("pa.DictionaryArray[Any, Any]", chunk) for chunk in column.chunks]
    return pa.chunked_array(
        [chunk.dictionary.cast(pa.string()).take(chunk.indices.cast(pa.int64()))
         for chunk in chunks],
        pa.string(),
    )


def _quantities(column: pa.ChunkedArray[Any]) -> pa.Array[Any]:
    found = column.type
    if not (pa.types.is_integer(found) or pa.types.is_floating(found)):
        raise TypeError(f"column 'quantity': found {found}, expected {_QUANTITY_EXPECTED}")
    try:
        array = _combined(pc.cast(column, pa.float64(), safe=True))
    except pa.ArrowInvalid as error:
        raise ValueError(
            f"column 'quantity': found {found}, expected {_QUANTITY_EXPECTED}; {error}"
        ) from None
    if array.null_count:
        raise ValueError(f"column 'quantity': row {_first_null(array)} has no quantity")
    finite = pc.is_finite(array)
    if not pc.all(finite).as_py():
        row = int(pc.index(finite, False).as_py())
        raise ValueError(f"column 'quantity': row {row} is {array[row]}, expected a finite number")
    return array


def _in_time_order(batch: pa.RecordBatch) -> pa.RecordBatch:
    times = batch.column("time").cast(pa.int64())
    if len(times) < 2 or pc.all(pc.less_equal(times[:-1], times[1:])).as_py():
        return batch
    # Arrow's sort is stable: rows of equal time keep their order.
    return batch.take(pc.sort_indices(times))
