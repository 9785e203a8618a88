"""velkor.backtest: a contract replayed over a history given as any common table, each asset
at its last value at or before every event, and the cash flows as a table by track."""

import datetime

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import velkor

DATES = ["2025-01-01", "2025-03-01", "2025-06-01"]
EQ = [100.0, 110.0, 95.0]
FX_DATES = ["2025-02-01", "2025-05-01"]
FX = [1.25, 1.5]

# Payments on the dates (at the value) and between them (at the value before).
CONTRACT = (velkor.Contract(price="eq")
            .pay("2025-03-01", "eq", 1.0, "EQ")
            .pay("2025-04-15", "eq", 1.0, "EQ")
            .pay("2025-06-01", "cash", -100.0, "USD")
            .pay("2025-07-01", "eq", 2.0, "EQ")
            .pay("2025-07-01", "fx", 10.0, "FX"))
EXPECTED = [(0, "eq", "EQ", 110.0), (1, "eq", "EQ", 110.0), (2, "cash", "USD", -100.0),
            (3, "eq", "EQ", 190.0), (4, "fx", "FX", 15.0)]


def _frame():
    """Both assets in one frame: each is missing (NaN) on the other's dates."""
    index = pd.to_datetime(sorted(DATES + FX_DATES))
    frame = pd.DataFrame({"EQ": np.nan, "FX": np.nan}, index=index)
    frame.loc[pd.to_datetime(DATES), "EQ"] = EQ
    frame.loc[pd.to_datetime(FX_DATES), "FX"] = FX
    return frame


def _csv(tmp_path):
    path = tmp_path / "closes.csv"
    _frame().rename_axis("date").reset_index().to_csv(path, index=False, date_format="%Y-%m-%d")
    return str(path)


HISTORIES = {
    "pandas": lambda tmp_path: _frame(),
    "pandas-tz": lambda tmp_path: _frame().tz_localize("UTC").tz_convert("Europe/Berlin"),
    "series": lambda tmp_path: {"EQ": pd.Series(EQ, pd.to_datetime(DATES)),
                                "FX": pd.Series(FX, pd.to_datetime(FX_DATES))},
    "polars": lambda tmp_path: pl.from_pandas(_frame().rename_axis("date").reset_index()),
    "pyarrow": lambda tmp_path: pa.Table.from_pandas(_frame().rename_axis("when")),
    "csv": _csv,
}


@pytest.mark.parametrize("kind", HISTORIES)
def test_every_kind_of_history_replays_to_the_same_cashflows(kind, tmp_path):
    result = velkor.backtest(CONTRACT, HISTORIES[kind](tmp_path), base="USD")
    cashflows = result.cashflows
    assert cashflows.column_names == ["event", "time", "track", "unit", "amount"]
    assert [(r["event"], r["track"], r["unit"], r["amount"])
            for r in cashflows.to_pylist()] == EXPECTED
    assert cashflows.column("time")[1].as_py() == datetime.datetime(
        2025, 4, 15, tzinfo=datetime.timezone.utc)
    assert result.totals == {"eq": 410.0, "cash": -100.0, "fx": 15.0}


def test_choices_are_taken_on_the_history():
    call = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2025-06-01",
                                           kind="call", currency="USD")
    put = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2025-06-01",
                                          kind="put", currency="USD", name="put")
    history = {"EQ": pd.Series(EQ, pd.to_datetime(DATES))}
    assert velkor.backtest(call, history, base="USD").totals["option"] == 0.0
    assert velkor.backtest(put, history, base="USD").totals["put"] == 5.0


@pytest.mark.parametrize(
    "history, time_column, error, message",
    [
        ({"EQ": pd.Series([100.0], pd.to_datetime(["2025-03-02"]))}, None, ValueError,
         "history: an event at 2025-03-01T00:00:00Z needs 'EQ', whose first value is at "
         "2025-03-02T00:00:00Z"),
        ({"FX": pd.Series([1.0], pd.to_datetime(["2025-01-01"]))}, None, ValueError,
         "history: an event at 2025-03-01T00:00:00Z needs 'EQ', which the history lacks; its "
         "assets are ['FX']"),
        (pa.table({"a": pa.array([1, 2], pa.timestamp("s")), "b": pa.array([1, 2], pa.date32()),
                   "EQ": [1.0, 2.0]}), None, ValueError,
         "history: expected one time column (timestamps or dates), found ['a', 'b'] among "
         "['a', 'b', 'EQ']; name it with time_column="),
        (pa.table({"t": pa.array([1, 2], pa.timestamp("s"))}), "time", ValueError,
         "time_column: the history has no column 'time'; its columns are ['t']"),
        (pd.DataFrame({"EQ": [1.0, 2.0]}, index=pd.to_datetime(["2025-01-01"] * 2)), None,
         ValueError, "history: column 'EQ' has two values at 2025-01-01T00:00:00Z"),
        (pa.table({"t": pa.array([1, 2], pa.timestamp("s")), "EQ": ["a", "b"]}), None, TypeError,
         "history: column 'EQ' holds string, expected numbers"),
        (pd.DataFrame({"EQ": [1.0]}), None, TypeError,
         "history: expected a DatetimeIndex of the times, got RangeIndex"),
        ({"EQ": [1.0, 2.0]}, None, TypeError,
         "history['EQ']: expected a pandas Series, got list"),
        (42, None, TypeError, "history: expected a pyarrow RecordBatch, Table or "
                              "RecordBatchReader, a pandas DataFrame"),
    ],
    ids=["event-before-first-value", "asset-missing", "two-time-columns",
         "no-such-time-column", "two-values-at-a-time", "text-values", "no-datetime-index",
         "mapping-of-lists", "number"],
)
def test_histories_that_cannot_be_replayed_say_why(history, time_column, error, message):
    with pytest.raises(error) as raised:
        velkor.backtest(CONTRACT, history, base="USD", time_column=time_column)
    assert str(raised.value).startswith(message)
