"""Control variates for the Monte Carlo engine: a contract with a known price, valued on the
same paths in the same pass as the priced contract, whose sampling error is taken out of the
estimate (:class:`ControlVariate`)."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np
import pyarrow as pa

from velkor.contract import SETTLEMENT_OPS, Contract
from velkor.events import NAMES_TYPE, SCHEMA, TIME_TYPE, dictionary_values, row_values

Rows = np.ndarray[Any, np.dtype[np.int64]]

_PREFIX = "control:"


@dataclass(frozen=True, kw_only=True)
class ControlVariate:
    """A control contract with a known price (for example the geometric Asian beside the
    arithmetic one, or the European beside a Bermudan on the same asset).

    Its rows and expressions join the priced contract's under names of their own (prefixed
    ``control:``), so it is valued on the same paths in the same engine call. The estimate
    is ``mean(V) − β·(mean(C) − price)`` with β = cov(V, C) / var(C) estimated from the
    paths, and its standard error is that of ``V − β·C`` over the independent samples.

    Parameters
    ----------
    contract
        The control contract.
    price
        Its known price in the market (a closed form, a grid).

    Examples
    --------
    >>> import velkor
    >>> call = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
    ...                                        kind="call", currency="USD")
    >>> control = velkor.ControlVariate(contract=call, price=9.41)
    >>> engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), control=control)
    """

    contract: Contract
    price: float

    def __post_init__(self) -> None:
        if not isinstance(self.contract, Contract):
            raise TypeError(f"contract: expected a velkor.Contract, got "
                            f"{type(self.contract).__name__}")
        if isinstance(self.price, bool) or not isinstance(self.price, (int, float)) \
                or not math.isfinite(self.price):
            raise ValueError(f"price: expected the control's known price, a finite number, "
                             f"got {self.price!r}")
        object.__setattr__(self, "price", float(self.price))


@dataclass(frozen=True)
class Joined:
    """The priced contract with a control's rows among its own: the events and expressions
    for the engine, where each original row went, and the control's price track."""

    events: pa.RecordBatch
    expressions: dict[str, dict[str, Any]]
    original_rows: Rows  # the joined row of each of the contract's own rows
    control_track: int


def join(contract: Contract, control: Contract) -> Joined:
    """`contract` with `control`'s rows and expressions under prefixed names. The contract's
    tracks keep their keys (the control's come after them), and at equal times its rows
    come first, so its statistics read the same after `original_rows` maps the rows back."""
    own = contract.events
    names = set(_texts(control.events, "track")) | set(control.named_expressions)
    for expression in control.named_expressions.values():
        names.update(expression.outputs)

    def renamed(name: str) -> str:
        return _PREFIX + name if name in names else name

    tracks = _texts(own, "track")
    clash = sorted({renamed(name) for name in names} & (set(tracks) | set(contract.expressions)))
    if clash:
        raise ValueError(f"control: the contract already uses the name {clash[0]!r}")
    other = control.events
    control_tracks = [renamed(name) for name in _texts(other, "track")]
    times = np.concatenate([_times(own), _times(other)])
    source = np.concatenate([np.zeros(own.num_rows), np.ones(other.num_rows)])
    order = np.lexsort((np.arange(len(times)), source, times))
    track_keys = np.concatenate([_keys(own), _keys(other) + len(tracks)])
    ops = _texts(own, "op", rows=True) + [op if op in SETTLEMENT_OPS else renamed(op)
                                          for op in _texts(other, "op", rows=True)]
    units = _texts(own, "unit", rows=True) + [renamed(unit)
                                              for unit in _texts(other, "unit", rows=True)]
    quantities = np.concatenate([own.column("quantity").to_numpy(zero_copy_only=False),
                                 other.column("quantity").to_numpy(zero_copy_only=False)])
    events = pa.RecordBatch.from_arrays(
        [
            pa.array(times[order], TIME_TYPE),
            pa.DictionaryArray.from_arrays(pa.array(track_keys[order], pa.int64()),
                                           pa.array(tracks + control_tracks, pa.string())),
            pa.array([ops[k] for k in order], NAMES_TYPE),
            pa.array(quantities[order], pa.float64()),
            pa.array([units[k] for k in order], NAMES_TYPE),
        ],
        schema=SCHEMA,
    )
    expressions = contract.expressions
    for name, entry in control.expressions.items():
        entry = dict(entry, inp=[renamed(i) for i in entry["inp"]])
        if "out" in entry:
            entry["out"] = [renamed(o) for o in entry["out"]]
        expressions[renamed(name)] = entry
    joined_row = np.empty(len(order), dtype=np.int64)
    joined_row[order] = np.arange(len(order))
    return Joined(events, expressions, joined_row[:own.num_rows],
                  len(tracks) + control_tracks.index(renamed(control.price)))


def _times(events: pa.RecordBatch) -> Rows:
    times: Rows = events.column("time").cast(pa.int64()).to_numpy(zero_copy_only=False)
    return times


def _keys(events: pa.RecordBatch) -> Rows:
    column: Any = events.column("track")  # a dictionary array: its keys are the indices
    keys: Rows = column.indices.to_numpy(zero_copy_only=False)
    return keys


def _texts(events: pa.RecordBatch, column: str, *, rows: bool = False) -> list[str]:
    """A contract's names of `column` (none is null): its dictionary, or per row."""
    values = row_values(events, column) if rows else dictionary_values(events, column)
    return [str(value) for value in values]
