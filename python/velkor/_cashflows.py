"""The cash flows that make up a price, payment by payment. The engine records what each
event pays on its own track; a row that pays another track (an exercise decision, a swap's
legs) records that track's whole value where it is taken, while the paid track's own rows
record their payments on every path. Here each transfer is replaced by the paid track's
payments, weighted path by path by how much of the track the transfer took, so that the
flows add up to the price and an exercise leg pays only where it is exercised.

The flows come one event at a time, and each event's records are read when it is reached:
on a million paths, only the values still needed (what a paid track is worth where it is
taken, how much of each track reaches the price) are held at once."""

from __future__ import annotations

from collections.abc import Callable, Iterator
from typing import Any

import numpy as np
import pyarrow as pa

from velkor.events import dictionary_values, row_values

Array = np.ndarray[Any, np.dtype[np.float64]]


def leg_flows(events: pa.RecordBatch, recorded: Callable[[int, int], Any]
              ) -> Iterator[tuple[int, int, Array]]:
    """Per event row that pays something other than a track, on a track the price track
    reaches, in row order: the row, its track key and its present value per path.
    ``recorded(key, row)`` is what the engine recorded for the row on its track (None for
    nothing)."""
    names = dictionary_values(events, "track")
    key_of = {name: key for key, name in enumerate(names)}
    keys = [key_of[name] for name in row_values(events, "track")]
    units = row_values(events, "unit")
    ops = row_values(events, "op")
    paid = [key_of.get(unit) if unit is not None else None for unit in units]

    # What each paid track is worth where a row pays it: the sum of the track's records
    # after that row, as the engine settles backwards.
    worth: dict[int, Array] = {}
    running: dict[int, Array] = {}
    for row in range(len(keys) - 1, -1, -1):
        if paid[row] is not None:
            worth[row] = running.get(paid[row], np.zeros(1))  # type: ignore[arg-type]
        value = _vector(recorded(keys[row], row))
        if value is not None:
            running[keys[row]] = running.get(keys[row], np.zeros(1)) + value
    del running

    # How much of each track reaches the price, path by path, at each of its rows; a
    # track's share is let go after its last row.
    last_row = {key: row for row, key in enumerate(keys)}
    reach: dict[int, Array] = {0: np.ones(1)}
    for row, key in enumerate(keys):
        target = paid[row]
        total = worth.pop(row) if target is not None else None
        share = reach.get(key)
        if last_row[key] == row:
            reach.pop(key, None)
        if share is None:
            continue
        value = _vector(recorded(key, row))
        if total is None:
            if value is not None:
                yield row, key, value * share
            continue
        taken = np.zeros(1) if value is None else value
        # Where the paid track is worth nothing, the share is unknown but moves nothing:
        # count a choice as not taken, a payment as made.
        default = 0.0 if ops[row] in (">", "<") else 1.0
        fraction = np.divide(taken, total, out=np.full(np.broadcast(taken, total).shape,
                                                        default), where=total != 0)
        assert target is not None
        if last_row[target] > row:  # a track with no row left to pay has no use for it
            reach[target] = reach.get(target, np.zeros(1)) + share * fraction


def _vector(values: Any) -> Array | None:
    return None if values is None else np.asarray(values, dtype=np.float64)
