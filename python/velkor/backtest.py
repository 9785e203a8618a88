"""Backtests: a contract replayed over the history of its assets, event by event, with the
cash flow every event paid. Each asset is worth its last value at or before an event's time;
the base currency is worth 1. A choice replayed plainly is taken with hindsight (it compares
an exercise with what the path paid afterwards); an exercise policy decides each choice from
what was known at its time instead."""

from __future__ import annotations

import os
import sys
import datetime as dt
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from functools import cached_property
from typing import TYPE_CHECKING, Any, NamedTuple, TypeAlias

import numpy as np
import pyarrow as pa

import _velkor
from velkor._callbacks import Trap, checked_expressions
from velkor.contract import Contract
from velkor.display import backtest_html
from velkor.events import as_table, dictionary_values, event_table, row_values, time_array
from velkor.fixings import from_series
from velkor.seasoning import fixed_coupons, resolved
from velkor.times import format_time

if TYPE_CHECKING:
    import pandas as pd

    from velkor.valuation import Valuation

History: TypeAlias = Any
"""What :func:`backtest` takes as history: a pandas DataFrame with a DatetimeIndex and one
column per asset, a mapping of asset names to pandas Series with a DatetimeIndex, a polars
DataFrame, a pyarrow Table or RecordBatch (a time column and one column per asset), or the
path of a CSV file laid out the same way."""

_Series = tuple[np.ndarray[Any, np.dtype[np.int64]], np.ndarray[Any, np.dtype[np.float64]]]


@dataclass(frozen=True, kw_only=True)
class Backtest:
    """The result of :func:`backtest`.

    Attributes
    ----------
    contract
        The contract replayed: the one given, with its floating coupons fixed from the
        history (see :func:`backtest`).
    base
        The currency the cash flows are paid in.
    cashflows
        Every cash flow the replay recorded, by event and track: the event's row
        (``event``), its ``time``, the ``track``, the ``unit`` and the ``amount`` paid, in
        the base currency, undiscounted, after every later choice and condition.
    """

    contract: Contract
    base: str
    cashflows: pa.Table
    exercises: pa.Table | None = field(default=None, repr=False)
    """With an exercise policy: per choice the policy decided, the contract's row
    (``event``), its ``time``, the ``track`` and whether it was ``exercised``; the contract
    replayed is then the one with those choices made."""

    def _repr_html_(self) -> str:
        return backtest_html(self)

    @cached_property
    def totals(self) -> Mapping[str, float]:
        """The sum of the cash flows of each track, every track of the contract in its
        order (0.0 for a track that paid nothing)."""
        sums = {name: 0.0 for name in dictionary_values(self.contract.events, "track")
                if name is not None}
        for row in self.cashflows.select(["track", "amount"]).to_pylist():
            sums[row["track"]] += row["amount"]
        return sums


class ExerciseState(NamedTuple):
    """What an exercise policy function sees at a choice: the choice's `time` (UTC), the
    `track` that chooses, and the `values` of every asset of the history there (each its
    last value at or before the time)."""

    time: dt.datetime
    track: str
    values: Mapping[str, float]


ExercisePolicy: TypeAlias = "Valuation | Callable[[ExerciseState], bool]"
"""How :func:`backtest` decides a choice: the exercise boundary of a grid valuation of the
contract, or a function of the state at the choice returning whether to exercise."""


def backtest(contract: Contract, history: History, *, base: str,
             time_column: str | None = None,
             exercise: ExercisePolicy | None = None) -> Backtest:
    """Replays `contract` over `history` and returns every cash flow it paid.

    A choice replayed plainly keeps the larger of its two sides as the path turned out: the
    continuation it compares with is what the history paid later, so it exercises with
    hindsight (an American-style put replayed over a year is exercised at the year's lowest
    close). Give `exercise` to decide each choice from what a holder knew at its time.

    A floating coupon pays what its index fixed: the history's column named like the index
    (``"EURIBOR6M"``, or ``"SOFR"`` with a fixing for every business day of the period) gives
    its rate, and the coupon is paid in `base` on its payment date. The backtest's
    ``contract`` is then the contract with those coupons fixed (see
    :func:`velkor.seasoning.fixed_coupons`).

    Parameters
    ----------
    contract
        The contract; its events may lie anywhere within the history.
    history
        The assets' values over time (see :data:`History`). Missing values (null or NaN)
        are skipped, so each asset has its own dates.
    base
        The currency of the cash flows; an asset of this name is worth 1.
    time_column
        The name of the time column of a table or CSV file; by default its only timestamp
        or date column. CSV times are read by pyarrow (ISO 8601 dates or times).
    exercise
        The exercise policy, choice by choice in time order, until a track exercises:

        - a :class:`velkor.Valuation` of the contract on a :class:`velkor.BlackScholesGrid`
          with ``stats={"choices"}``: a choice is taken where the asset's value lies in the
          grid's exercise region at that choice (see
          :meth:`velkor.Valuation.exercise_boundary`);
        - a function of an :class:`ExerciseState` returning True to exercise.

    Raises
    ------
    TypeError
        For a contract or history of the wrong type, a column that is not numbers, or an
        exercise policy of another kind.
    ValueError
        When the history has no time column, an asset has two values at one time, an event
        needs an asset the history lacks or before its first value, a floating coupon
        needs a fixing the history lacks (or is projected on a discount curve, with no index
        to fix it), or a valuation serving as the policy has no exercise region for a choice.

    Examples
    --------
    >>> import pandas as pd
    >>> import velkor
    >>> closes = pd.DataFrame({"EQ": [100.0, 112.0]},
    ...                       index=pd.to_datetime(["2025-01-01", "2025-07-01"]))
    >>> forward = velkor.products.forward(asset="EQ", strike=105.0, delivery="2025-07-01",
    ...                                   currency="USD")
    >>> velkor.backtest(forward, closes, base="USD").totals["forward"]
    7.0
    """
    if not isinstance(contract, Contract):
        raise TypeError(f"contract: expected a velkor.Contract, got {type(contract).__name__}")
    if not isinstance(base, str) or not base:
        raise TypeError(f"base: expected the name of a currency (str), got {base!r}")
    trap = Trap()
    series = _history(history, time_column)
    source = _Source(series, trap)
    contract = fixed_coupons(contract, from_series(series), base, "history")
    exercises = None
    if exercise is not None:
        contract, exercises = _exercised(contract, source, exercise)
    try:
        _velkor.backtest_py(contract.events, source,
                            checked_expressions(contract.expressions, trap), base)
    except RuntimeError as error:
        trap.reraise(error)
        raise
    report: Mapping[int, pa.RecordBatch] = source.report
    records = ((int(event), track, float(value)) for track, batch in report.items()
               for event, value in zip(batch.column("index").to_numpy(),
                                       batch.column("value").to_numpy()))
    return Backtest(contract=contract, base=base,
                    cashflows=event_table(contract.events, records, value="amount"),
                    exercises=exercises)


def _exercised(contract: Contract, source: _Source,
               exercise: ExercisePolicy) -> tuple[Contract, pa.Table]:
    """The contract with its choices decided by the policy, in time order until each track
    exercises, and the decisions."""
    decide = _policy(exercise, contract, source)
    events = contract.events
    times = events.column("time").cast(pa.int64()).to_numpy().tolist()
    tracks, ops = row_values(events, "track"), row_values(events, "op")
    taken: dict[int, bool] = {}
    done: set[str] = set()
    for row, (time, track, op) in enumerate(zip(times, tracks, ops)):
        if op not in (">", "<") or track is None or track in done:
            continue
        taken[row] = decide(row, time, track)
        if taken[row]:
            done.add(track)
    rows = list(taken)
    table = pa.table({"event": pa.array(rows, pa.int64()),
                      "time": events.column("time").take(pa.array(rows, pa.int64())),
                      "track": pa.array([tracks[row] for row in rows], pa.string()),
                      "exercised": pa.array(list(taken.values()), pa.bool_())})
    return resolved(contract, taken), table


def _policy(exercise: Any, contract: Contract,
            source: _Source) -> Callable[[int, int, str], bool]:
    from velkor.engines import BlackScholesGrid
    from velkor.valuation import Valuation

    if isinstance(exercise, Valuation):
        if not isinstance(exercise.engine, BlackScholesGrid):
            raise TypeError(f"exercise: expected the valuation of a BlackScholesGrid, whose "
                            f"region is in the spot the history gives; got one of "
                            f"{type(exercise.engine).__name__}")
        asset = exercise.engine.asset
        boundary = exercise.exercise_boundary()
        regions = {(track, time): (low, high) for track, time, low, high in zip(
            boundary.column("track").to_pylist(),
            boundary.column("time").cast(pa.int64()).to_pylist(),
            boundary.column("low").to_pylist(), boundary.column("high").to_pylist())}

        def by_region(row: int, time: int, track: str) -> bool:
            region = regions.get((track, time))
            if region is None:
                raise ValueError(f"exercise: the valuation has no exercise region for the choice "
                                 f"on track {track!r} at {format_time(time)}; value the "
                                 "backtested contract with stats={'choices'}")
            low, high = region
            spot = source._value(asset, time)
            return low is not None and high is not None and low <= spot <= high

        return by_region
    if callable(exercise):
        names = sorted(source.series)

        def by_function(row: int, time: int, track: str) -> bool:
            values = {name: source.value_at(name, time) for name in names}
            moment = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc) + dt.timedelta(
                milliseconds=time)
            decision = exercise(ExerciseState(moment, track, values))
            if not isinstance(decision, (bool, np.bool_)):
                raise TypeError(f"exercise: the policy returned {decision!r} for the choice on "
                                f"track {track!r} at {format_time(time)}, expected True or "
                                "False")
            return bool(decision)

        return by_function
    raise TypeError(f"exercise: expected a velkor.Valuation of a grid or a function of the "
                    f"state at a choice, got {type(exercise).__name__}")


class _Source:
    """The replay's view of the history: the last value at or before a time, per asset."""

    def __init__(self, series: dict[str, _Series], trap: Trap) -> None:
        self.series = series
        self.report: dict[int, pa.RecordBatch] = {}
        self.trap = trap

    def get_value(self, name: str, ts: int) -> float:
        try:
            return self._value(name, ts)
        except ValueError as error:
            # The replay reports it inside its own message; backtest raises it as it is.
            raise self.trap.keep(error)

    def _value(self, name: str, ts: int) -> float:
        if name not in self.series:
            raise ValueError(f"history: an event at {format_time(ts)} needs {name!r}, which "
                             f"the history lacks; its assets are {sorted(self.series)}")
        times, values = self.series[name]
        if not times.size:
            raise ValueError(f"history: an event at {format_time(ts)} needs {name!r}, whose "
                             "column has no values (every one is missing)")
        index = int(np.searchsorted(times, ts, side="right")) - 1
        if index < 0:
            raise ValueError(f"history: an event at {format_time(ts)} needs {name!r}, whose "
                             f"first value is at {format_time(int(times[0]))}")
        return float(values[index])

    def value_at(self, name: str, ts: int) -> float:
        """The asset's last value at or before `ts`, NaN before its first."""
        times, values = self.series[name]
        index = int(np.searchsorted(times, ts, side="right")) - 1
        return float(values[index]) if index >= 0 else float("nan")

    def set_stat(self, key: str, value: dict[int, pa.RecordBatch]) -> None:
        if key == "CASHFLOW":
            self.report = value


def _history(history: History, time_column: str | None) -> dict[str, _Series]:
    pandas = sys.modules.get("pandas")
    if isinstance(history, (str, os.PathLike)):
        from pyarrow import csv

        return _from_table(csv.read_csv(history), time_column)
    if time_column is not None and (isinstance(history, Mapping) or pandas is not None
                                    and isinstance(history, pandas.DataFrame)):
        raise TypeError(f"time_column: applies to tables and CSV files; the times of a "
                        f"{type(history).__name__} are its index, got {time_column!r}")
    if pandas is not None and isinstance(history, pandas.DataFrame):
        _datetime_index(history, "history", pandas)
        table = pa.Table.from_pandas(history, preserve_index=True)
        if history.index.name is None:  # pandas' own name for it would show in errors
            name = "(index)" if "index" in table.column_names else "index"
            table = table.rename_columns([*table.column_names[:-1], name])
        return _from_table(table, table.column_names[-1])
    if isinstance(history, Mapping):
        return {name: _from_series(name, series, pandas) for name, series in history.items()}
    return _from_table(as_table(history, "history"), time_column)


def _datetime_index(frame: pd.DataFrame | pd.Series[Any], argument: str, pandas: Any) -> None:
    if not isinstance(frame.index, pandas.DatetimeIndex):
        raise TypeError(f"{argument}: expected a DatetimeIndex of the times, got "
                        f"{type(frame.index).__name__}")


def _from_series(name: object, series: Any, pandas: Any) -> _Series:
    if not isinstance(name, str):
        raise TypeError(f"history: expected asset names (str) as keys, got {name!r}")
    if pandas is None or not isinstance(series, pandas.Series):
        raise TypeError(f"history[{name!r}]: expected a pandas Series, got "
                        f"{type(series).__name__}")
    _datetime_index(series, f"history[{name!r}]", pandas)
    table = pa.table({"time": pa.array(series.index), name: pa.array(series.to_numpy())})
    return _from_table(table, "time")[name]


def _from_table(table: pa.Table, time_column: str | None) -> dict[str, _Series]:
    if time_column is None:
        found = [field.name for field in table.schema
                 if pa.types.is_timestamp(field.type) or pa.types.is_date(field.type)]
        if len(found) != 1:
            raise ValueError(f"history: expected one time column (timestamps or dates), found "
                             f"{found or 'none'} among {table.column_names}; name it with "
                             "time_column=")
        time_column = found[0]
    if time_column not in table.column_names:
        raise ValueError(f"time_column: the history has no column {time_column!r}; its "
                         f"columns are {table.column_names}")
    times = time_array(table.column(time_column), time_column).cast(pa.int64()).to_numpy()
    return {name: _series(name, times, table.column(name))
            for name in table.column_names if name != time_column}


def _series(name: str, times: np.ndarray[Any, np.dtype[np.int64]],
            column: pa.ChunkedArray[Any]) -> _Series:
    if not (pa.types.is_floating(column.type) or pa.types.is_integer(column.type)):
        raise TypeError(f"history: column {name!r} holds {column.type}, expected numbers")
    values = column.cast(pa.float64()).to_numpy()  # nulls become NaN
    kept = ~np.isnan(values)
    infinite = np.flatnonzero(np.isinf(values))
    if infinite.size:
        raise ValueError(f"history: column {name!r} is {values[infinite[0]]} at "
                         f"{format_time(int(times[infinite[0]]))}, expected a finite number "
                         "(or a missing value)")
    order = np.argsort(times[kept], kind="stable")
    kept_times, kept_values = times[kept][order], values[kept][order]
    repeated = np.flatnonzero(np.diff(kept_times) == 0)
    if repeated.size:
        raise ValueError(f"history: column {name!r} has two values at "
                         f"{format_time(int(kept_times[repeated[0]]))}")
    return kept_times, kept_values
