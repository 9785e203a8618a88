"""Reading the engine's per-path choice and cashflow records, full or compact (the Monte
Carlo engine's "COMPACT_STATS": choices as bits, cashflows the same in every path as one
entry, a track's choice cashflows as one record of the paying choice per path)."""

from __future__ import annotations

from collections.abc import Iterator, Mapping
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


def cashflow_means(cashflows: Mapping[int, Mapping[int, Any]],
                   choice_cashflows: Mapping[int, Any],
                   points: int) -> Iterator[tuple[int, int, float]]:
    """(event, track, mean over the paths) of every cashflow record."""
    for track, events in cashflows.items():
        for event, paid in events.items():
            yield event, track, float(np.mean(paid))
    for track, (paying, amounts, recorded) in choice_cashflows.items():
        for event in recorded.tolist():
            yield event, track, float(amounts[paying == event].sum()) / points


def cashflow_vector(cashflows: Mapping[int, Mapping[int, Any]],
                    choice_cashflows: Mapping[int, Any], track: int, event: int,
                    points: int) -> Array | None:
    """The event's cashflow on the track per path (None when it recorded none)."""
    paid = cashflows.get(track, {}).get(event)
    if paid is not None:
        full: Array = np.broadcast_to(np.asarray(paid, dtype=np.float64), (points,)).copy()
        return full
    if track in choice_cashflows:
        paying, amounts, recorded = choice_cashflows[track]
        if event in recorded.tolist():
            chosen: Array = np.where(paying == event, amounts, 0.0)
            return chosen
    return None


def recorded_events(cashflows: Mapping[int, Mapping[int, Any]],
                    choice_cashflows: Mapping[int, Any], track: int) -> list[int]:
    """The events with a cashflow record on the track, in order."""
    events = list(cashflows.get(track, {}))
    if track in choice_cashflows:
        events += choice_cashflows[track][2].tolist()
    return sorted(events)
