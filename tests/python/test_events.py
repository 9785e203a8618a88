"""to_events: any Arrow-compatible table (pyarrow, pandas, polars, nanoarrow; tables and
streams) becomes the exact event batch, with the named price track first, and every refusal
names the column, the type found and the type expected."""

import datetime as dt

import nanoarrow
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import velkor
from velkor.events import SCHEMA, to_events

# A swap whose price track sorts last: sorted categories put a leg first.
ROWS = {
    "time": [dt.datetime(2025, 3, 1), dt.datetime(2025, 3, 1), dt.datetime(2025, 3, 1),
             dt.datetime(2026, 3, 1), dt.datetime(2026, 3, 1)],
    "track": ["swap", "swap", "floating", "floating", "fixed"],
    "op": ["+"] * 5,
    "quantity": [1.0, 1.0, 1_000_000.0, -1_000_000.0, -40_000.0],
    "unit": ["fixed", "floating", "USD", "USD", "USD"],
}


def pandas_frame():
    frame = pd.DataFrame(ROWS)
    frame["track"] = pd.Categorical(frame["track"])  # categories sorted: fixed, floating, swap
    # The same instants in New York time, in nanoseconds.
    frame["time"] = frame["time"].dt.tz_localize("UTC").dt.tz_convert("America/New_York")
    frame["time"] = frame["time"].dt.as_unit("ns")
    return frame


def polars_frame():
    return pl.DataFrame(ROWS).with_columns(pl.col("track").cast(pl.Categorical),
                                           pl.col("time").dt.cast_time_unit("us"))


def arrow_table():
    return pa.Table.from_pandas(pandas_frame(), preserve_index=False)


SOURCES = {
    "pandas": pandas_frame,
    "polars": polars_frame,
    "pyarrow-table": arrow_table,
    "pyarrow-two-chunks": lambda: pa.concat_tables([arrow_table().slice(0, 2),
                                                    arrow_table().slice(2)]),
    "pyarrow-batch": lambda: arrow_table().to_batches()[0],
    "pyarrow-reader": lambda: pa.RecordBatchReader.from_batches(
        arrow_table().schema, arrow_table().to_batches()),
    "nanoarrow-array": lambda: nanoarrow.c_array(arrow_table().to_batches()[0]),
    "nanoarrow-stream": lambda: nanoarrow.c_array_stream(arrow_table()),
}


class Capsules:
    """Only the PyCapsule stream protocol, as any producer may offer it."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


SOURCES["capsule-stream"] = lambda: Capsules(polars_frame())


@pytest.mark.parametrize("source", SOURCES.values(), ids=SOURCES.keys())
def test_every_table_kind_becomes_the_exact_batch_with_the_price_first(source):
    batch = to_events(source(), price="swap")
    assert batch.schema == SCHEMA
    assert batch.column("track").dictionary.to_pylist()[0] == "swap"
    assert batch.column("track").to_pylist() == ROWS["track"]
    assert batch.column("unit").to_pylist() == ROWS["unit"]
    assert batch.column("quantity").to_pylist() == ROWS["quantity"]
    assert batch.column("time").cast(pa.int64())[0].as_py() == 1_740_787_200_000


def test_the_price_of_a_sorted_categorical_swap_is_the_swap(market):
    swap = velkor.price(velkor.Contract.from_events(pandas_frame(), price="swap"), market).price
    start, end = (np.exp(-0.03 * (t - dt.datetime(2025, 1, 1)).days / 365)
                  for t in (ROWS["time"][0], ROWS["time"][3]))
    assert swap == pytest.approx(1e6 * (start - end) - 40_000.0 * end, rel=1e-12)


def test_times_convert_from_any_unit_and_zone_to_utc_milliseconds():
    frame = pd.DataFrame({"time": pd.to_datetime(["2025-01-01 00:00:00.001"]).tz_localize(
        "Asia/Tokyo").as_unit("ns"), "track": ["c"], "op": ["+"], "quantity": [1],
        "unit": ["USD"]})
    batch = to_events(frame, price="c")
    assert batch.column("time").cast(pa.int64()).to_pylist() == [
        1_735_689_600_001 - 9 * 3_600_000]
    assert batch.column("quantity").type == pa.float64()
    dates = pa.table({"time": pa.array([dt.date(2025, 1, 1)], pa.date32()), "track": ["c"],
                      "op": ["+"], "quantity": [1.0], "unit": ["USD"]})
    assert to_events(dates, price="c").column("time").cast(pa.int64())[0].as_py() == \
        1_735_689_600_000


def test_rows_out_of_time_order_are_sorted_stably():
    table = pa.table({"time": pa.array([3, 1, 3, 1], pa.timestamp("s")),
                      "track": ["c", "c", "c", "c"], "op": ["+", "+", "<", ">"],
                      "quantity": [1.0, 2.0, 3.0, 4.0], "unit": ["USD"] * 4})
    batch = to_events(table, price="c")
    assert batch.column("quantity").to_pylist() == [2.0, 4.0, 1.0, 3.0]
    assert batch.column("op").to_pylist() == ["+", ">", "+", "<"]


def base_table(**columns):
    table = {"time": pa.array([1_000, 2_000], pa.timestamp("ms")), "track": ["c", "c"],
             "op": ["+", "+"], "quantity": [1.0, 2.0], "unit": ["USD", "USD"]}
    table.update(columns)
    return pa.table({name: value for name, value in table.items() if value is not None})


@pytest.mark.parametrize(
    "table, error, message",
    [
        (base_table(unit=None), ValueError,
         "table: column 'unit' not found; the event columns are ['time', 'track', 'op', "
         "'quantity', 'unit'] and the table has ['time', 'track', 'op', 'quantity']"),
        (base_table(time=pa.array([1, 2], pa.int64())), TypeError,
         "column 'time': found int64, expected timestamp[ms]"),
        (base_table(time=pa.array([1_000_000, 1_000_001], pa.timestamp("us"))), ValueError,
         "column 'time': found timestamp[us], expected timestamp[ms] (any unit or time zone "
         "converts, losing no precision); row 1 (1970-01-01 00:00:01.000001) is not a whole "
         "millisecond"),
        (base_table(time=pa.array([1, None], pa.timestamp("ms"))), ValueError,
         "column 'time': row 1 has no time"),
        (base_table(track=pa.array([1, 2])), TypeError,
         "column 'track': found int64, expected dictionary<values=string, indices=int64>"),
        (base_table(op=pa.array([1.0, 2.0]).dictionary_encode()), TypeError,
         "column 'op': found dictionary<values=double, indices=int32, ordered=0>, expected"),
        (base_table(quantity=["1", "2"]), TypeError,
         "column 'quantity': found string, expected double"),
        (base_table(quantity=pa.array([1.0, None])), ValueError,
         "column 'quantity': row 1 has no quantity"),
        (base_table(quantity=[1.0, np.inf]), ValueError,
         "column 'quantity': row 1 is inf, expected a finite number"),
        (base_table(track=["d", "d"]), ValueError,
         "price: track 'c' has no events; the table's tracks are ['d']"),
        ({"time": [1]}, TypeError, "table: expected a pyarrow RecordBatch, Table or "
                                   "RecordBatchReader, a pandas DataFrame, or an object with "
                                   "__arrow_c_array__ or __arrow_c_stream__"),
    ],
    ids=["missing-column", "time-not-timestamp", "sub-millisecond", "null-time",
         "track-not-strings", "op-dictionary-of-numbers", "quantity-strings", "null-quantity",
         "infinite-quantity", "no-price-track", "not-a-table"],
)
def test_refusals_name_column_type_found_and_type_expected(table, error, message):
    with pytest.raises(error) as raised:
        to_events(table, price="c")
    assert message in str(raised.value)


def test_the_price_track_must_be_named():
    with pytest.raises(TypeError, match="price"):
        to_events(base_table())  # type: ignore[call-arg]
