"""The cash flows that make up a price, payment by payment. The engine records what each
event pays on its own track; a row that pays another track (an exercise decision, a swap's
legs) records that track's whole value where it is taken, while the paid track's own rows
record their payments on every path. Here each transfer is replaced by the paid track's
payments, weighted path by path by how much of the track the transfer took, so that the
flows add up to the price and an exercise leg pays only where it is exercised."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import numpy as np
import pyarrow as pa

from velkor.events import dictionary_values, row_values

Array = np.ndarray[Any, np.dtype[np.float64]]


def leg_flows(events: pa.RecordBatch, raw: Mapping[int, Mapping[int, Any]]
              ) -> dict[int, tuple[int, Array]]:
    """Per event row that pays something other than a track, on a track the price track
    reaches: its track key and its present value per path. `raw` is the engine's
    ``{track key: {event: values}}`` record."""
    names = dictionary_values(events, "track")
    key_of = {name: key for key, name in enumerate(names)}
    keys = [key_of[name] for name in row_values(events, "track")]
    units = row_values(events, "unit")
    ops = row_values(events, "op")
    paid = [key_of.get(unit) if unit is not None else None for unit in units]
    recorded = [_vector(raw.get(key, {}).get(row)) for row, key in enumerate(keys)]

    # What each paid track is worth where a row pays it: the sum of the track's records
    # after that row, as the engine settles backwards.
    worth: dict[int, Array] = {}
    running: dict[int, Array] = {}
    for row in range(len(keys) - 1, -1, -1):
        if paid[row] is not None:
            worth[row] = running.get(paid[row], np.zeros(1))  # type: ignore[arg-type]
        value = recorded[row]
        if value is not None:
            running[keys[row]] = running.get(keys[row], np.zeros(1)) + value

    # How much of each track reaches the price, path by path, at each of its rows.
    reach: dict[int, Array] = {0: np.ones(1)}
    flows: dict[int, tuple[int, Array]] = {}
    for row, key in enumerate(keys):
        share = reach.get(key)
        if share is None:
            continue
        target, value = paid[row], recorded[row]
        if target is None:
            if value is not None:
                flows[row] = (key, value * share)
            continue
        taken = np.zeros(1) if value is None else value
        # Where the paid track is worth nothing, the share is unknown but moves nothing:
        # count a choice as not taken, a payment as made.
        default = 0.0 if ops[row] in (">", "<") else 1.0
        total = worth[row]
        fraction = np.divide(taken, total, out=np.full(np.broadcast(taken, total).shape,
                                                        default), where=total != 0)
        reach[target] = reach.get(target, np.zeros(1)) + share * fraction
    return flows


def _vector(values: Any) -> Array | None:
    return None if values is None else np.asarray(values, dtype=np.float64)
