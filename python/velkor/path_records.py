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


def full_cashflows(cashflows: Mapping[int, Mapping[int, Any]],
                   choice_cashflows: Mapping[int, Any]) -> dict[int, dict[int, Any]]:
    """The engine's ``{track: {event: values}}`` cashflow records with every compact choice
    record spread out: per recorded event, its amounts on the paths it pays, 0 elsewhere."""
    full = {track: dict(events) for track, events in cashflows.items()}
    for track, (paying, amounts, recorded) in choice_cashflows.items():
        for event in recorded.tolist():
            full.setdefault(track, {})[event] = np.where(paying == event, amounts, 0.0)
    return full
