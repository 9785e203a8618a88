"""Reading the engine's per-path choice and cashflow records, full or compact (the Monte
Carlo engine's "COMPACT_STATS": choices as bits, cashflows the same in every path as one
entry, a track's choice cashflows as one record of the paying choice per path)."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import numpy as np

Array = np.ndarray[Any, np.dtype[np.float64]]
Flags = np.ndarray[Any, np.dtype[np.bool_]]

NO_EVENT = np.uint64(2**64 - 1)
"""The event of a path that no choice of a compact choice record pays."""


def choice_vector(chosen: Any, points: int, compact: bool) -> Flags:
    """Where a choice was taken, per path or grid point."""
    if not compact:
        flags: Flags = np.asarray(chosen).astype(bool)
        return flags
    bits = np.unpackbits(np.asarray(chosen, dtype="<u8").view(np.uint8), bitorder="little")
    taken: Flags = bits[:points].astype(bool)
    return taken


def choice_fraction(chosen: Any, points: int, compact: bool) -> float:
    """The fraction of the paths or grid points where a choice was taken."""
    return float(np.count_nonzero(choice_vector(chosen, points, compact))) / points


class CashflowRecords:
    """The engine's ``{track: {event: values}}`` cashflow records, read one event at a time:
    a compact choice record is spread out (its amounts on the paths the event pays, 0
    elsewhere) only when that event is read, so that no more than one event's values need be
    held at once."""

    def __init__(self, cashflows: Mapping[int, Mapping[int, Any]],
                 choice_cashflows: Mapping[int, Any]) -> None:
        self._cashflows = cashflows
        self._choices = {track: (paying, amounts, set(recorded.tolist()))
                         for track, (paying, amounts, recorded) in choice_cashflows.items()}

    def __call__(self, track: int, event: int) -> Any:
        """The values recorded for `event` on `track`, None when there are none."""
        choice = self._choices.get(track)
        if choice is not None and event in choice[2]:
            return np.where(choice[0] == event, choice[1], 0.0)
        return self._cashflows.get(track, {}).get(event)
