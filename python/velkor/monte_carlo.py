"""A Monte Carlo valuation as :func:`velkor.price` runs it: the path model built for the
contract's event times, a fitting pass for regression exercise, the control variate's rows
joined to the contract, and the estimate with its honest standard error."""

from __future__ import annotations

import functools
import inspect
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
import pyarrow as pa

import _velkor
from velkor._callbacks import Trap, checked_advance, checked_expressions, checked_get_value
from velkor.contract import Contract
from velkor.control import Rows, join
from velkor.engines import MonteCarlo, PathModel
from velkor.events import dictionary_values
from velkor.exercise import Regression
from velkor.market import Market
from velkor.path_records import NO_EVENT
from velkor.paths import StatisticsReceiver
from velkor.sampling import Sampling, independent_samples, standard_error
from velkor.times import MS_PER_YEAR

Array = np.ndarray[Any, np.dtype[np.float64]]

# The fitting pass's seed is the pricing seed moved by this odd constant (mod 2^64), so the
# two passes draw different paths for every seed.
_TRAINING_SEED_OFFSET = 0x9E3779B97F4A7C15


@dataclass(frozen=True)
class Estimate:
    """What a Monte Carlo valuation found: the price, its standard error, the dataset of the
    pricing pass and the statistics it reported."""

    price: float
    stderr: float
    dataset: dict[str, Any]
    statistics: dict[str, Any]


class PathModelState(StatisticsReceiver):
    """The Monte Carlo engine's state object: the model's methods, their results checked on
    the way (errors go to `trap`), and the statistics kept here whatever the model does with
    ``set_stat``."""

    def __init__(self, model: PathModel, trap: Trap) -> None:
        super().__init__()
        for method in ("advance", "get_value"):
            if not callable(getattr(model, method, None)):
                raise TypeError(f"model: the factory returned an instance of "
                                f"{type(model).__name__}, which has no {method} method")
        self.advance = checked_advance(model.advance, trap)
        self.get_value = checked_get_value(model.get_value, trap)


def estimate(contract: Contract, market: Market, engine: MonteCarlo,
             dataset: dict[str, Any], trap: Trap) -> Estimate:
    """Values `contract` with `engine`; `dataset` is the engine's dataset for it (the
    pricing pass adds its own keys to a copy). What the model and the expressions return is
    checked, and the first refusal kept in `trap`."""
    events, expressions = contract.events, contract.expressions
    joined = None
    if engine.control is not None:
        joined = join(contract, engine.control.contract)
        events, expressions = joined.events, joined.expressions
    expressions = checked_expressions(expressions, trap)
    times = event_times(events, market.pricing_ms)
    # Choices and cashflows come back compact: a fraction of the memory of full records.
    section = {**dataset["MC"], "COMPACT_STATS": 1}
    if joined is not None:
        section["PV_TRACKS"] = [joined.control_track]
    if isinstance(engine.exercise, Regression) and _foresees(events):
        section["REGRESSION"] = _fitted_rules(events, expressions, market, engine, dataset,
                                              times, trap)
    dataset = {**dataset, "MC": section}
    state = PathModelState(_path_model(engine, market, engine.paths, engine.seed, times), trap)
    raw_price = _velkor.mc_price(events, state, dataset, expressions)
    statistics: dict[str, Any] = state.stats
    values: Array = statistics["PV_VEC"]
    sampling: Sampling | None = getattr(engine.model, "sampling", None)
    if engine.control is None or joined is None:
        return Estimate(raw_price, standard_error(independent_samples(values, sampling)),
                        dataset, statistics)
    control: Array = statistics["PV_TRACKS"][joined.control_track]
    price, error = _controlled(values, control, engine.control.price, sampling)
    return Estimate(price, error, dataset,
                    _own_statistics(statistics, joined.original_rows,
                                    len(dictionary_values(contract.events, "track"))))


def event_times(events: Any, pricing_ms: int) -> list[float]:
    """The times the engine advances the model to: each distinct event time after the
    pricing time, in years as the engine computes them."""
    stamps = np.unique(_milliseconds(events))
    later = stamps[stamps > pricing_ms] - pricing_ms
    return [float(t) for t in later.astype(np.float64) / float(MS_PER_YEAR)]


def _milliseconds(events: Any) -> np.ndarray[Any, np.dtype[np.int64]]:
    times: np.ndarray[Any, np.dtype[np.int64]] = \
        events.column("time").view(pa.int64()).to_numpy(zero_copy_only=False)
    return times


def _foresees(events: Any) -> bool:
    """Whether a path-wise choice would see something not yet known at its time: some
    choice's track, or the track it chooses, settles a row at a later time or pays another
    track. Otherwise (a European option) both ways of exercising decide alike, and the
    regression's fitting pass is saved."""
    ops = events.column("op").dictionary.to_pylist()
    op_keys = events.column("op").indices.to_numpy(zero_copy_only=False)
    choices = np.isin(op_keys, [k for k, op in enumerate(ops) if op in (">", "<")])
    if not choices.any():
        return False
    times = _milliseconds(events).tolist()
    tracks = events.column("track").indices.to_numpy(zero_copy_only=False).tolist()
    track_names = events.column("track").dictionary.to_pylist()
    # Each unit as the track it names (-1 for any other unit).
    unit_track = {name: key for key, name in enumerate(track_names)}
    unit_keys = [unit_track.get(name, -1) for name in events.column("unit").dictionary.to_pylist()]
    units = [unit_keys[k] for k in events.column("unit").indices.to_numpy(
        zero_copy_only=False).tolist()]
    latest: dict[int, int] = {}  # per track, the latest time of its rows seen so far
    pays_track: set[int] = set()  # tracks with a row seen so far that pays a track
    for row in reversed(range(len(times))):
        if choices[row]:
            for track in (tracks[row], units[row]):
                if latest.get(track, times[row]) > times[row] or track in pays_track:
                    return True
        latest[tracks[row]] = max(latest.get(tracks[row], times[row]), times[row])
        if units[row] >= 0:
            pays_track.add(tracks[row])
    return False


def _path_model(engine: MonteCarlo, market: Market, paths: int, seed: int,
                times: Sequence[float]) -> PathModel:
    """The engine's model for one pass, given the event times when its factory takes
    them."""
    factory = engine.model
    if _takes_times(factory if inspect.isfunction(factory) else type(factory)):
        return factory(market, paths=paths, seed=seed, times=times)  # type: ignore[call-arg]
    return factory(market, paths=paths, seed=seed)


@functools.lru_cache(maxsize=256)
def _takes_times(factory: Any) -> bool:
    """Whether a factory function, or the class of a factory object, takes `times`."""
    try:
        parameters = inspect.signature(factory if inspect.isfunction(factory)
                                       else factory.__call__).parameters
    except (TypeError, ValueError):  # a callable without a signature (a builtin)
        return False
    return "times" in parameters or any(p.kind is p.VAR_KEYWORD for p in parameters.values())


def _fitted_rules(events: Any, expressions: dict[str, Any], market: Market, engine: MonteCarlo,
                  dataset: dict[str, Any], times: Sequence[float], trap: Trap
                  ) -> dict[str, Any]:
    """The pricing pass's "REGRESSION" settings: the rules fitted on paths of their own."""
    regression = engine.exercise
    assert isinstance(regression, Regression)
    paths = regression.training_paths or engine.paths
    seed = (engine.seed + _TRAINING_SEED_OFFSET) % 2**64
    model = _path_model(engine, market, paths, seed, times)
    settings = regression.section(getattr(model, "regressors", ()))
    training = {**dataset, "MC": {**dataset["MC"], "PATHS": paths, "FLAGS": 0,
                                  "REGRESSION": settings}}
    state = PathModelState(model, trap)
    _velkor.mc_price(events, state, training, expressions)
    return {**settings, "COEFFICIENTS": state.stats.get("REGRESSION", {})}


def _controlled(values: Array, control: Array, known: float,
                sampling: Sampling | None) -> tuple[float, float]:
    """The control-variate estimate and its standard error."""
    spread = float(np.var(control))
    beta = float(np.mean((values - values.mean()) * (control - control.mean())) / spread) \
        if spread > 0 else 0.0
    adjusted = values - beta * control
    price = float(adjusted.mean()) + beta * known
    return price, standard_error(independent_samples(adjusted, sampling))


def _own_statistics(statistics: Mapping[str, Any], original_rows: Rows,
                    tracks: int) -> dict[str, Any]:
    """The statistics of the contract's own rows and tracks, by its own row numbers."""
    row_of = {int(joined): row for row, joined in enumerate(original_rows)}
    own = dict(statistics)
    if "CHOICES" in own:
        own["CHOICES"] = {row_of[event]: {track: chosen for track, chosen in by_track.items()
                                          if track < tracks}
                          for event, by_track in own["CHOICES"].items() if event in row_of}
    if "CASHFLOW" in own:
        own["CASHFLOW"] = {track: {row_of[event]: paid for event, paid in by_event.items()
                                   if event in row_of}
                           for track, by_event in own["CASHFLOW"].items() if track < tracks}
    if "CHOICE_CASHFLOW" in own:
        # Joined rows to own rows, the control's rows to no event.
        lookup = np.full(max(row_of, default=-1) + 2, NO_EVENT, dtype=np.uint64)
        lookup[list(row_of)] = list(row_of.values())

        def mapped(events: Any) -> Any:
            inside = events < len(lookup) - 1
            return np.where(inside, lookup[np.where(inside, events, len(lookup) - 1)], NO_EVENT)

        own["CHOICE_CASHFLOW"] = {
            track: (mapped(paying), amounts, mapped(recorded)[mapped(recorded) != NO_EVENT])
            for track, (paying, amounts, recorded) in own["CHOICE_CASHFLOW"].items()
            if track < tracks}
    return own
