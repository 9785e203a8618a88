"""A contract built row by row: events (time, track, op, quantity, unit) and the named Python
expressions they use. Contracts are immutable: every method returns a new contract, and the
exact event batch, like everything else derived from the contract alone, is built once, on
first use."""

from __future__ import annotations

import bisect
import math
import threading
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, Self

import numpy as np
import pyarrow as pa

from velkor._checks import integer, sequence
from velkor._derived import derived
from velkor.display import contract_html
from velkor.events import NAMES_TYPE, SCHEMA, TIME_TYPE, row_values, to_events
from velkor.times import TimeLike, format_time, to_milliseconds

if TYPE_CHECKING:
    import pandas as pd

SETTLEMENT_OPS = ("+", ">", "<")
"""Ops that settle a value on a track: pay, the holder's choice, the counterparty's choice.
Any other op text names a condition."""


class Row(NamedTuple):
    """One event: when, on which track, how it settles, how much, of what."""

    time: int
    track: str
    op: str
    quantity: float
    unit: str


@dataclass(frozen=True)
class Expression:
    """A named Python function of named inputs: a phrase (a value) or a snapper (values
    recorded under its output names when an event triggers it)."""

    kind: Literal["phrase", "snapper"]
    fn: Callable[..., Any]
    inputs: tuple[str, ...]
    outputs: tuple[str, ...] = ()
    engine_convention: bool = False
    """True when `fn` takes one list of arrays and returns a list, as the engine calls it;
    False when it takes one array per input and returns its result (one per output)."""

    def engine_entry(self) -> dict[str, Any]:
        """The entry of the expressions dictionary the engine reads."""
        fn = self.fn if self.engine_convention else _Call(self.fn, self.outputs)
        entry: dict[str, Any] = {"type": self.kind, "fn": fn, "inp": list(self.inputs)}
        if self.kind == "snapper":
            entry["out"] = list(self.outputs)
        return entry


class _Call:
    """Adapts a function of one array per input to the engine's calling convention (one list
    of arrays in, a list of results out). A class, not a closure, so that it pickles."""

    __slots__ = ("fn", "outputs")

    def __init__(self, fn: Callable[..., Any], outputs: tuple[str, ...]) -> None:
        self.fn = fn
        self.outputs = outputs

    def __call__(self, inputs: list[np.ndarray[Any, Any]]) -> list[Any]:
        result = self.fn(*inputs)
        if len(self.outputs) <= 1:
            return [result]
        results = list(result)
        if len(results) != len(self.outputs):
            raise ValueError(
                f"expected {len(self.outputs)} results, one per output {list(self.outputs)}, "
                f"got {len(results)}"
            )
        return results

    def __reduce__(self) -> tuple[Any, ...]:
        return (_Call, (self.fn, self.outputs))


class _Shared:
    """Items shared by a contract and the contracts made from it: a contract sees the first
    `count` items it was made with, and appending to the longest of them needs no copy, so a
    contract built item by item costs time in proportion to its items."""

    __slots__ = ("items", "lock")

    def __init__(self, items: Iterable[Any]) -> None:
        self.items: list[Any] = []
        self.lock = threading.Lock()
        self._append(items)

    def extended(self, count: int, items: Sequence[Any]) -> Self:
        with self.lock:
            if len(self.items) == count:
                self._append(items)
                return self
        return type(self)(self.items[:count] + list(items))

    def _append(self, items: Iterable[Any]) -> None:
        raise NotImplementedError


class _Rows(_Shared):
    """The rows. `first_use` maps every track and unit name to the first row that names it,
    so that a contract of `count` rows tells whether a name is in use without reading its
    rows."""

    __slots__ = ("first_use",)

    def __init__(self, items: Iterable[Row]) -> None:
        self.first_use: dict[str, int] = {}
        super().__init__(items)

    def names(self, name: str, count: int) -> bool:
        """Whether one of the first `count` rows names `name` as its track or unit."""
        return self.first_use.get(name, count) < count

    def _append(self, rows: Iterable[Row]) -> None:
        for row in rows:
            index = len(self.items)
            self.items.append(row)
            self.first_use.setdefault(row.track, index)
            self.first_use.setdefault(row.unit, index)


class _Decisions(_Shared):
    """The exercise decisions, as (track, exercise track) pairs in the order they were added,
    with each track's positions among them."""

    __slots__ = ("positions",)

    def __init__(self, items: Iterable[tuple[str, str]]) -> None:
        self.positions: dict[str, list[int]] = {}
        super().__init__(items)

    def count(self, track: str, count: int) -> int:
        """How many of the first `count` decisions are the track's."""
        return bisect.bisect_left(self.positions.get(track, []), count)

    def by_track(self, count: int) -> dict[str, tuple[str, ...]]:
        """The exercise tracks of the first `count` decisions, by track."""
        tracks: dict[str, list[str]] = {}
        for track, exercise in self.items[:count]:
            tracks.setdefault(track, []).append(exercise)
        return {track: tuple(exercises) for track, exercises in tracks.items()}

    def _append(self, decisions: Iterable[tuple[str, str]]) -> None:
        for track, exercise in decisions:
            self.positions.setdefault(track, []).append(len(self.items))
            self.items.append((track, exercise))


class Contract:
    """A contract: rows of events and the expressions they use, priced on the track `price`.

    Rows are kept in stable time order: rows of equal time keep the order they were added
    in, which is their settlement order (a choice or a condition sees the rows of its track
    that come after it). The price track is always the first entry of the track dictionary.
    Every method returns a new contract; the contract it is called on does not change.

    Parameters
    ----------
    price
        The track whose present value is the contract's price.

    Examples
    --------
    >>> import velkor
    >>> bond = (velkor.Contract(price="bond")
    ...         .pay("2026-01-01", "bond", 5.0, "USD")
    ...         .pay("2027-01-01", "bond", 105.0, "USD"))
    >>> len(bond), bond.events.column("track").dictionary.to_pylist()
    (2, ['bond'])
    """

    __slots__ = ("_price", "_rows", "_count", "_expressions", "_decisions", "_decision_count",
                 "_events", "_derived")

    def __init__(self, price: str) -> None:
        self._price = _name(price, "price")
        self._rows = _Rows([])
        self._count = 0
        self._expressions: dict[str, Expression] = {}
        self._decisions = _Decisions([])
        self._decision_count = 0
        self._events: pa.RecordBatch | None = None
        self._derived: dict[Callable[[Contract], Any], Any] | None = None

    # -- reading -----------------------------------------------------------------------------

    @property
    def price(self) -> str:
        """The name of the priced track."""
        return self._price

    @property
    def rows(self) -> tuple[Row, ...]:
        """The rows in the order they were added."""
        return tuple(self._rows.items[: self._count])

    @property
    def tracks(self) -> list[str]:
        """Track names in dictionary order: the price track first, then by first appearance."""
        return list(dict.fromkeys([self._price] + [row.track for row in self._sorted_rows()]))

    @property
    def events(self) -> pa.RecordBatch:
        """The exact event batch the engine reads (built on first use, then kept).

        Raises
        ------
        ValueError
            When the rows do not form a contract (see :meth:`check`).
        """
        if self._events is None:
            self.check()
            self._events = _batch(self._price, self._sorted_rows())
        return self._events

    @property
    def start(self) -> int:
        """The time of the first event, in milliseconds since 1970-01-01T00:00:00 UTC."""
        return derived(self, _times)[0]

    @property
    def end(self) -> int:
        """The time of the last event, in milliseconds since 1970-01-01T00:00:00 UTC."""
        return derived(self, _times)[1]

    @property
    def expressions(self) -> dict[str, dict[str, Any]]:
        """The expressions dictionary the engine reads (a new dictionary at every call)."""
        return {name: expression.engine_entry() for name, expression in self._expressions.items()}

    @property
    def exercise_tracks(self) -> Mapping[str, tuple[str, ...]]:
        """The exercise tracks of every track with exercise decisions (see :meth:`exercise`),
        one per decision, in the order the decisions were added."""
        return self._decisions.by_track(self._decision_count)

    @property
    def named_expressions(self) -> Mapping[str, Expression]:
        """The registered expressions by name."""
        return dict(self._expressions)

    def to_pandas(self) -> pd.DataFrame:
        """The events as a pandas DataFrame, one row per event in time order (needs pandas).

        Examples
        --------
        >>> import velkor
        >>> velkor.Contract(price="c").pay("2026-01-01", "c", 1.0, "USD").to_pandas()
                               time track op  quantity unit
        0 2026-01-01 00:00:00+00:00     c  +       1.0  USD
        """
        frame: pd.DataFrame = self.events.to_pandas()
        return frame

    def __len__(self) -> int:
        return self._count

    def __repr__(self) -> str:
        return (f"Contract(price={self._price!r}, rows={self._count}, "
                f"expressions={list(self._expressions)})")

    def _repr_html_(self) -> str:
        return contract_html(self)

    def __reduce__(self) -> tuple[Any, ...]:
        return (_restored, (self._price, self.rows, dict(self._expressions),
                            self._decisions.items[:self._decision_count]))

    # -- building ----------------------------------------------------------------------------

    def pay(self, time: TimeLike, track: str, quantity: float, unit: str) -> Contract:
        """Adds a payment (op ``+``): `quantity` units of `unit` on `track` at `time`.

        `unit` is an asset (a currency or anything the market or model values), a phrase, a
        snap, or another track, whose present value as settled by its later rows is paid (a
        track is paid whole: its quantity must be 1).

        Examples
        --------
        >>> import velkor
        >>> len(velkor.Contract(price="c").pay("2026-01-01", "c", 100.0, "USD"))
        1
        """
        return self._with_rows([_row(time, track, "+", quantity, unit)])

    def choose(self, time: TimeLike, track: str, unit_track: str) -> Contract:
        """Adds the holder's choice (op ``>``): at `time`, `track` takes `unit_track`'s present
        value where it is worth more than the track's own continuation (its later rows).

        `unit_track` must be a track of this contract, chosen at one time only (it pays
        everything it settles later); for exercise decisions use :meth:`exercise`.
        """
        return self._with_rows([_row(time, track, ">", 1.0, unit_track)])

    def counterparty_choose(self, time: TimeLike, track: str, unit_track: str) -> Contract:
        """Adds the counterparty's choice (op ``<``): at `time`, `track` takes `unit_track`'s
        present value where it is worth less than the track's own continuation."""
        return self._with_rows([_row(time, track, "<", 1.0, unit_track)])

    def weigh(self, time: TimeLike, track: str, condition: str, quantity: float,
              unit: str) -> Contract:
        """Adds a conditional payment: with `w` the value of the phrase or snap `condition`
        (usually 0 or 1 on each path), the track becomes worth ``continuation·(1 − w) +
        quantity·unit·w``. A weight of 1 pays the value and ends the track there.

        Examples
        --------
        >>> import velkor
        >>> note = (velkor.Contract(price="note")
        ...         .phrase("called", lambda s: (s >= 100.0).astype(float), ["EQ"])
        ...         .weigh("2026-01-01", "note", "called", 105.0, "USD")
        ...         .pay("2027-01-01", "note", 100.0, "USD"))
        >>> note.events.column("op").dictionary.to_pylist()
        ['called', '+']
        """
        condition = _name(condition, "condition")
        if condition in SETTLEMENT_OPS:
            raise ValueError(
                f"condition: {condition!r} is an op, expected the name of a phrase or snap; "
                "use pay, choose or counterparty_choose for it"
            )
        return self._with_rows([_row(time, track, condition, quantity, unit)])

    def snap(self, time: TimeLike, track: str, snapper: str) -> Contract:
        """Triggers the snapper `snapper` at `time`: its outputs are recorded as snaps, which
        later events and expressions use by name. The row pays nothing on `track`."""
        return self._with_rows([_row(time, track, "+", 1.0, snapper)])

    def exercise(self, time: TimeLike, track: str, payoff: Iterable[tuple[float, str]], *,
                 by: Literal["holder", "counterparty"] = "holder") -> Contract:
        """Adds an exercise decision at `time`: `track` takes the payments `payoff` (pairs of
        quantity and unit, paid at `time`) where they are worth more than its continuation
        (less, when the counterparty decides).

        Each decision gets a fresh exercise track (``{track}.exercise.1``, ``.2``, ... in the
        order they are added) holding only its own payoff, so a decision never receives the
        payoffs of later decisions, as a track chosen at several times would.

        Examples
        --------
        >>> import velkor
        >>> put = velkor.Contract(price="put")
        >>> for date in ["2025-07-01", "2026-01-01"]:
        ...     put = put.exercise(date, "put", [(100.0, "USD"), (-1.0, "EQ")])
        >>> put.tracks
        ['put', 'put.exercise.1', 'put.exercise.2']
        """
        if by not in ("holder", "counterparty"):
            raise ValueError(f"by: expected 'holder' or 'counterparty', got {by!r}")
        legs = [_pair(leg) for leg in sequence(payoff, "payoff", "(quantity, unit) pairs")]
        if not legs:
            raise ValueError("payoff: expected at least one (quantity, unit) payment, got none")
        track = _name(track, "track")
        number = self._decisions.count(track, self._decision_count) + 1
        while self._names_in_use(f"{track}.exercise.{number}"):
            number += 1
        exercise = f"{track}.exercise.{number}"
        # The decision comes first: settled backwards, it reads the payoff rows after it.
        rows = [_row(time, track, ">" if by == "holder" else "<", 1.0, exercise)]
        rows += [_row(time, exercise, "+", quantity, unit) for quantity, unit in legs]
        contract = self._with_rows(rows)
        contract._decisions = self._decisions.extended(self._decision_count, [(track, exercise)])
        contract._decision_count = self._decision_count + 1
        return contract

    def phrase(self, name: str, fn: Callable[..., Any], inputs: Sequence[str]) -> Contract:
        """Registers the phrase `name`: ``fn(*values)`` with one float64 array per input name
        (a phrase, a snap or an asset), returning an array or a number.

        Examples
        --------
        >>> import numpy as np, velkor
        >>> c = velkor.Contract(price="c").phrase("call", lambda s: np.maximum(s - 100, 0), ["EQ"])
        >>> c.expressions["call"]["inp"]
        ['EQ']
        """
        return self._with_expression(name, Expression("phrase", _callable(fn), _names(inputs,
                                                                                      "inputs")))

    def snapper(self, name: str, fn: Callable[..., Any], inputs: Sequence[str],
                outputs: Sequence[str]) -> Contract:
        """Registers the snapper `name`: when an event triggers it (:meth:`snap`),
        ``fn(*values)`` is recorded under the names `outputs` (return one array per output,
        as a tuple when there are several)."""
        outs = _names(outputs, "outputs")
        if not outs:
            raise ValueError("outputs: expected at least one name, got none")
        return self._with_expression(name, Expression("snapper", _callable(fn),
                                                      _names(inputs, "inputs"), outs))

    @classmethod
    def from_events(cls, table: Any, *, price: str,
                    expressions: Mapping[str, Mapping[str, Any]] | None = None) -> Contract:
        """A contract from any Arrow-compatible table of events (see :func:`velkor.to_events`)
        and an expressions dictionary in the engine's format (``{"type", "fn", "inp"[,
        "out"]}`` per name, functions called with one list of arrays)."""
        batch = to_events(table, price=price)
        tracks, ops, units = (_present(row_values(batch, column), column)
                              for column in ("track", "op", "unit"))
        times = batch.column("time").cast(pa.int64()).to_numpy().tolist()
        quantities = batch.column("quantity").to_numpy().tolist()
        contract = cls(price)
        contract._rows = _Rows([
            Row(time, track, op, quantity, unit) for time, track, op, quantity, unit
            in zip(times, tracks, ops, quantities, units)
        ])
        contract._count = batch.num_rows
        if expressions is not None and not isinstance(expressions, Mapping):
            raise TypeError(f"expressions: expected a dictionary of names to entries, got "
                            f"{type(expressions).__name__}")
        for name, entry in (expressions or {}).items():
            contract._expressions[name] = _raw_expression(name, entry)
        contract.check()
        contract._events = batch
        return contract

    def shifted(self, milliseconds: int) -> Contract:
        """The same contract with every event `milliseconds` later (earlier when negative):
        what a contract of today is worth as time passes, in an unchanged market.

        Examples
        --------
        >>> import velkor
        >>> bond = velkor.products.zero_coupon_bond(maturity="2030-01-01", currency="USD")
        >>> bond.shifted(86_400_000).end - bond.end
        86400000
        """
        step = integer(milliseconds, "milliseconds", -2**62, 2**62)
        rows = [Row(to_milliseconds(row.time + step, argument="milliseconds"), *row[1:])
                for row in self.rows]
        return _restored(self._price, tuple(rows), dict(self._expressions),
                         self._decisions.items[:self._decision_count])

    # -- checks ------------------------------------------------------------------------------

    def check(self) -> None:
        """Checks that the rows form a contract the engines value as written.

        Raises
        ------
        ValueError
            When the price track has no events; a choice refers to something that is not a
            track of the contract; a track is paid with a quantity other than 1 (the engines
            would not agree on its meaning); one track is the choice of decisions at
            different times (each would also receive the payoffs of the later ones: use
            :meth:`exercise`); a row pays a track that settles nothing after it; or an
            expression has the name of a track.
        """
        rows = self._sorted_rows()
        tracks = {row.track for row in rows}
        if self._price not in tracks:
            raise ValueError(f"price: track {self._price!r} has no events")
        for name in self._expressions:
            if name in tracks:
                raise ValueError(f"expression {name!r} has the name of a track; rename one")
        chosen: dict[str, Row] = {}
        for row in rows:
            if row.op in (">", "<"):
                if row.unit not in tracks:
                    raise ValueError(f"{_describe(row)}: the choice refers to {row.unit!r}, "
                                     "which is not a track of this contract")
                first = chosen.setdefault(row.unit, row)
                if first.time != row.time:
                    raise ValueError(
                        f"{_describe(row)}: track {row.unit!r} is already chosen at "
                        f"{format_time(first.time)}; a chosen track pays everything it "
                        "settles later, so each decision would also receive the later "
                        "decisions' payoffs: use Contract.exercise, which gives each decision "
                        "a fresh track"
                    )
            if row.unit in tracks and row.quantity != 1.0:
                raise ValueError(f"{_describe(row)}: pays track {row.unit!r} with quantity "
                                 f"{row.quantity}, expected 1 (a track is paid whole; scale "
                                 "its own payments instead)")
        _check_tracks_paid_before_their_rows(rows, tracks)

    # -- internals ---------------------------------------------------------------------------

    def _sorted_rows(self) -> list[Row]:
        rows = self._rows.items[: self._count]
        if all(rows[k].time <= rows[k + 1].time for k in range(len(rows) - 1)):
            return rows
        return sorted(rows, key=lambda row: row.time)  # stable: equal times keep their order

    def _names_in_use(self, name: str) -> bool:
        return (self._rows.names(name, self._count) or name in self._expressions
                or name == self._price)

    def _copy(self) -> Contract:
        contract = Contract.__new__(Contract)
        contract._price = self._price
        contract._rows = self._rows
        contract._count = self._count
        contract._expressions = self._expressions
        contract._decisions = self._decisions
        contract._decision_count = self._decision_count
        contract._events = None
        contract._derived = None
        return contract

    def _with_rows(self, rows: Sequence[Row]) -> Contract:
        contract = self._copy()
        contract._rows = self._rows.extended(self._count, rows)
        contract._count = self._count + len(rows)
        return contract

    def _with_expression(self, name: str, expression: Expression) -> Contract:
        name = _name(name, "name")
        if name in self._expressions:
            raise ValueError(f"name: expression {name!r} is already registered")
        contract = self._copy()
        contract._expressions = {**self._expressions, name: expression}
        return contract


def _times(contract: Contract) -> tuple[int, int]:
    """The times of the first and the last event."""
    times = contract.events.column("time")
    return int(times[0].value), int(times[-1].value)


def _check_tracks_paid_before_their_rows(rows: list[Row], tracks: set[str]) -> None:
    """A row that pays a track pays what the track settles after it (rows of the same time
    settle in the order added), so the track must have a row after it."""
    last = {row.track: position for position, row in enumerate(rows)}
    for position, row in enumerate(rows):
        if row.unit in tracks and last[row.unit] <= position:
            final = rows[last[row.unit]]
            raise ValueError(
                f"{_describe(row)}: pays track {row.unit!r}, which settles nothing after it (its "
                f"last row is at {format_time(final.time)}); a track pays what it settles later, "
                "so add this row before the track's rows"
            )


def _restored(price: str, rows: tuple[Row, ...], expressions: dict[str, Expression],
              decisions: list[tuple[str, str]]) -> Contract:
    contract = Contract(price)
    contract._rows = _Rows([Row(*row) for row in rows])
    contract._count = len(rows)
    contract._expressions = dict(expressions)
    contract._decisions = _Decisions(decisions)
    contract._decision_count = len(decisions)
    return contract


def _name(value: object, argument: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{argument}: expected a name (str), got {type(value).__name__} {value!r}")
    if not value:
        raise ValueError(f"{argument}: expected a name, got the empty string")
    return value


def _names(values: Sequence[str], argument: str) -> tuple[str, ...]:
    return tuple(_name(value, argument) for value in sequence(values, argument, "names"))


def _pair(leg: object) -> tuple[float, str]:
    if not isinstance(leg, tuple) or len(leg) != 2:
        raise TypeError(f"payoff: expected (quantity, unit) pairs, got {leg!r}")
    quantity, unit = leg
    return quantity, unit


def _present(values: list[str | None], column: str) -> list[str]:
    present = [value for value in values if value is not None]
    if len(present) < len(values):
        raise ValueError(f"column '{column}': row {values.index(None)} has no {column}")
    return present


def _callable(fn: Callable[..., Any]) -> Callable[..., Any]:
    if not callable(fn):
        raise TypeError(f"fn: expected a function, got {type(fn).__name__}")
    return fn


def _quantity(value: float) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.number)):
        raise TypeError(f"quantity: expected a number, got {type(value).__name__} {value!r}")
    quantity = float(value)
    if not math.isfinite(quantity):
        raise ValueError(f"quantity: expected a finite number, got {quantity}")
    return quantity


def _row(time: TimeLike, track: str, op: str, quantity: float, unit: str) -> Row:
    return Row(to_milliseconds(time), _name(track, "track"), op, _quantity(quantity),
               _name(unit, "unit"))


def _describe(row: Row) -> str:
    return (f"event at {format_time(row.time)} on track {row.track!r} "
            f"(op {row.op!r}, quantity {row.quantity:g}, unit {row.unit!r})")


def _raw_expression(name: str, entry: Mapping[str, Any]) -> Expression:
    """An expression from the engine's dictionary format."""
    if not isinstance(entry, Mapping):
        raise TypeError(f"expressions: {name!r} is {type(entry).__name__} {entry!r:.60}, "
                        "expected a dictionary with 'type', 'fn' and 'inp'")
    missing = [key for key in ("type", "fn", "inp", *(("out",) if entry.get("type") ==
                                                     "snapper" else ())) if key not in entry]
    if missing:
        raise ValueError(f"expressions: {name!r} has no {missing[0]!r}")
    kind = entry.get("type")
    if kind not in ("phrase", "snapper"):
        raise ValueError(f"expressions: {name!r} has type {kind!r}, expected 'phrase' or "
                         "'snapper'")
    fn = _callable(entry["fn"])
    outputs = _names(entry["out"], "out") if kind == "snapper" else ()
    return Expression(kind, fn, _names(entry["inp"], "inp"), outputs, engine_convention=True)


def _tracks(texts: Iterable[str], price: str) -> pa.DictionaryArray[Any, Any]:
    """The track column, the price track first whatever row it first appears in."""
    positions = {price: 0}
    keys = [positions.setdefault(text, len(positions)) for text in texts]
    return pa.DictionaryArray.from_arrays(pa.array(keys, pa.int64()),
                                          pa.array(list(positions), pa.string()))


def _batch(price: str, rows: list[Row]) -> pa.RecordBatch:
    times, tracks, ops, quantities, units = zip(*rows) if rows else ((), (), (), (), ())
    return pa.RecordBatch.from_arrays(
        [
            pa.array(times, TIME_TYPE),
            _tracks(tracks, price),
            pa.array(ops, NAMES_TYPE),  # encoded in order of first appearance
            pa.array(quantities, pa.float64()),
            pa.array(units, NAMES_TYPE),
        ],
        schema=SCHEMA,
    )
