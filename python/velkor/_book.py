"""Many contracts valued in one market with :class:`velkor.Fixed` in one engine call: their
rows merged into one event batch (each contract's tracks under names of their own, the rows
in time order, each contract's rows in its own order), and each contract's price read from
its price track's present value ("PV_TRACKS"). Every track settles exactly the rows it
settles alone, in the same order, so every price is the one the contract has alone, bit for
bit. The merged batch of a book priced again (in a moved market) is reused."""

from __future__ import annotations

import itertools
import threading
from collections.abc import Sequence
from typing import Any, NamedTuple, cast

import numpy as np
import pyarrow as pa

import _velkor
from velkor._frozen import FrozenDict
from velkor._derived import derived, names
from velkor.contract import Contract
from velkor.engines import Fixed
from velkor.events import NAMES_TYPE, SCHEMA, TIME_TYPE
from velkor.market import Market, index_periods
from velkor.paths import StatisticsReceiver
from velkor.valuation import Valuation

Keys = np.ndarray[Any, np.dtype[np.int64]]
Array = np.ndarray[Any, np.dtype[np.float64]]

BOOK_CONTRACTS = 5_000
"""Contracts valued in one engine call at most: a bound on the merged batch's memory, and the
steps of a progress bar."""

_tokens = itertools.count()


def can_merge(contract: Contract, engine: object) -> bool:
    """Whether the contract can be valued in a merged book with `engine`: Fixed without
    statistics, and no expressions (whose names two contracts may share)."""
    return type(engine) is Fixed and not engine.stats and not names(contract).valued


def price_book(contracts: Sequence[Contract], market: Market, engine: Fixed
               ) -> list[Valuation] | None:
    """The Valuations of `contracts` (each one that :func:`can_merge`, checked in `market`),
    as :func:`velkor.price` gives them; None when the engine refuses the merged book (the
    caller then prices them one by one, for their own errors)."""
    merged = _merged(contracts)
    common = market.engine_dataset(engine)
    # A contract paying index periods reads them from a dataset of its own.
    datasets = [market.engine_dataset(engine, contract) if index_periods(contract) else common
                for contract in merged.unique]
    own = [dataset for dataset in datasets if dataset is not common]
    assets = {name: entry for dataset in [common, *own] for name, entry in
              dataset["ASSETS"].items()}
    extrapolation = {name: way for dataset in [common, *own] for name, way in
                     dataset.get("EXTRAPOLATION", {}).items()}
    if not merged.track_names.isdisjoint(assets):
        return None  # a renamed track would be read as an asset
    book_dataset = FrozenDict({**common, "ASSETS": FrozenDict(assets),
                               **({"EXTRAPOLATION": FrozenDict(extrapolation)}
                                  if extrapolation else {}),
                               "FIXED": FrozenDict({"FLAGS": 0,
                                                    "PV_TRACKS": merged.price_tracks})})
    state = StatisticsReceiver()
    try:
        _velkor.fixed_price(merged.events, state, book_dataset, {})
    except RuntimeError:
        return None
    values = cast("dict[int, Array]", state.stats["PV_TRACKS"])
    priced = {id(contract): (values[track], dataset) for contract, track, dataset
              in zip(merged.unique, merged.price_tracks, datasets)}
    results = []
    for contract in contracts:
        pv, dataset = priced[id(contract)]
        results.append(Valuation(price=float(pv[0]), contract=contract, market=market,
                                 engine=engine, dataset=dataset, raw_statistics={"PV_VEC": pv}))
    return results


class _Merged(NamedTuple):
    """A book's merged batch, its distinct contracts in order, the key of each one's price
    track and every track name of the batch."""

    events: pa.RecordBatch
    unique: tuple[Contract, ...]
    price_tracks: list[int]
    track_names: frozenset[str]


BOOKS_KEPT = 8
"""Merged books kept, the oldest going first: a book of several engine calls priced again
finds all of them."""


class _Kept:
    """The books merged last, by the identities of their contracts (which they hold)."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.books: dict[tuple[int, ...], tuple[tuple[Contract, ...], _Merged]] = {}


_kept = _Kept()


def _merged(contracts: Sequence[Contract]) -> _Merged:
    key = tuple(map(id, contracts))
    with _kept.lock:
        known = _kept.books.get(key)
    if known is not None:
        return known[1]
    merged = _merge(contracts)
    with _kept.lock:
        if len(_kept.books) >= BOOKS_KEPT:
            del _kept.books[next(iter(_kept.books))]
        _kept.books[key] = tuple(contracts), merged
    return merged


class _Columns(NamedTuple):
    """A contract's rows as the merge reads them: times (ms), track, op and unit keys, the
    quantities, and its track names made its own."""

    times: Keys
    tracks: Keys
    ops: Keys
    quantities: Array
    units: Keys
    own_tracks: tuple[str, ...]


def _columns(contract: Contract) -> _Columns:
    batch = contract.events
    token = next(_tokens)
    keys = [cast("pa.DictionaryArray[Any, Any]", batch.column(column)).indices.to_numpy()
            for column in ("track", "op", "unit")]
    return _Columns(batch.column("time").view(pa.int64()).to_numpy(), keys[0], keys[1],
                    batch.column("quantity").to_numpy(), keys[2],
                    tuple(f"{track} #{token}" for track in names(contract).tracks))


def _merge(contracts: Sequence[Contract]) -> _Merged:
    unique = tuple({id(contract): contract for contract in contracts}.values())
    times, tracks, ops, quantities, units = [], [], [], [], []
    track_names: list[str] = []
    op_names: dict[str, int] = {}
    unit_names: dict[str, int] = {}
    price_tracks = []
    for contract in unique:
        columns = derived(contract, _columns)
        used = names(contract)
        own = dict(zip(used.tracks, columns.own_tracks))
        price_tracks.append(len(track_names))
        times.append(columns.times)
        tracks.append(columns.tracks + len(track_names))
        quantities.append(columns.quantities)
        ops.append(_renumbered(columns.ops, used.ops, op_names))
        units.append(_renumbered(columns.units, [own.get(unit, unit) for unit in used.units],
                                 unit_names))
        track_names.extend(columns.own_tracks)
    order = _time_order(np.concatenate(times))
    events = pa.RecordBatch.from_arrays([
        pa.array(np.concatenate(times)[order], pa.int64()).view(TIME_TYPE),
        _dictionary(np.concatenate(tracks)[order], track_names),
        _dictionary(np.concatenate(ops)[order], list(op_names)),
        pa.array(np.concatenate(quantities)[order], pa.float64()),
        _dictionary(np.concatenate(units)[order], list(unit_names)),
    ], schema=SCHEMA)
    return _Merged(events, unique, price_tracks, frozenset(track_names))


def _renumbered(keys: Keys, texts: Sequence[str], book: dict[str, int]) -> Keys:
    """`keys` into `texts` as keys into the book's dictionary of texts (extended)."""
    mapping = np.array([book.setdefault(text, len(book)) for text in texts], dtype=np.int64)
    renumbered: Keys = mapping[keys]
    return renumbered


def _time_order(times: Keys) -> Keys:
    """The stable order of the rows by time: each contract's rows keep their order."""
    rows = times.size
    if rows and (int(times.max()) - int(times.min()) + 1) * rows < 2**62:
        # Time and row as one key, which no two rows share: any sort is then stable.
        order: Keys = np.argsort((times - times.min()) * rows + np.arange(rows))
        return order
    return np.argsort(times, kind="stable")


def _dictionary(keys: Keys, texts: list[str]) -> pa.DictionaryArray[Any, Any]:
    return pa.DictionaryArray.from_arrays(pa.array(keys, pa.int64()),
                                          pa.array(texts, pa.string()))
