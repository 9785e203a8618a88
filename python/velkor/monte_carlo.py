"""A Monte Carlo valuation as :func:`velkor.price` runs it: the path model built for the
contract's event times, a fitting pass for regression exercise, the control variate's rows
joined to the contract, and the estimate with its honest standard error."""

from __future__ import annotations

import functools
import inspect
from collections.abc import Mapping, Sequence
from typing import Any, NamedTuple

import numpy as np
import pyarrow as pa

import _velkor
import velkor._deferred
from velkor._callbacks import CheckedModel, Trap, checked_expressions
from velkor._frozen import FrozenDict, frozen
from velkor.contract import Contract
from velkor.control import Rows, join
from velkor.engines import MonteCarlo, PathModel
from velkor.events import dictionary_values
from velkor.exercise import Regression
from velkor.market import Market
from velkor.path_records import NO_EVENT
from velkor.paths import StatisticsReceiver
from velkor.sampling import Sampling, sampled_error
from velkor.times import MS_PER_YEAR

Array = np.ndarray[Any, np.dtype[np.float64]]

# The fitting pass's seed is the pricing seed moved by this odd constant (mod 2^64), so the
# two passes draw different paths for every seed.
_TRAINING_SEED_OFFSET = 0x9E3779B97F4A7C15


class Estimate(NamedTuple):
    """What a Monte Carlo valuation found: the price, its standard error, the dataset of the
    pricing pass and the statistics it reported."""

    price: float
    stderr: float | velkor._deferred.Deferred[float]
    dataset: Mapping[str, Any]
    statistics: dict[str, Any]


class PathModelState(CheckedModel, StatisticsReceiver):
    """The Monte Carlo engine's state object: the model's methods, their results checked on
    the way (errors go to `trap`), and the statistics kept here whatever the model does with
    ``set_stat``."""

    def __init__(self, model: PathModel, trap: Trap) -> None:
        CheckedModel.__init__(self, model, trap)
        self.stats = {}


class Estimator:
    """A Monte Carlo valuation prepared for one contract, market and engine: the rows (the
    control's joined), the checked expressions, the event times and the pricing pass's
    dataset are built once; each :meth:`estimate` draws its paths afresh from the model.

    Parameters
    ----------
    dataset
        The engine's dataset for the contract (the pricing pass adds its own keys).
    trap
        Where the checked call-backs keep the first refusal of a valuation.
    """

    def __init__(self, contract: Contract, market: Market, engine: MonteCarlo,
                 dataset: Mapping[str, Any], trap: Trap) -> None:
        self._market = market
        self._engine = engine
        self._trap = trap
        self._contract_tracks = len(dictionary_values(contract.events, "track"))
        self._joined = None
        events, expressions = contract.events, contract.expressions
        if engine.control is not None:
            self._joined = join(contract, engine.control.contract)
            events, expressions = self._joined.events, self._joined.expressions
        self._events = events
        self._expressions = checked_expressions(expressions, trap)
        self._times = event_times(events, market.pricing_ms)
        # Choices and cashflows come back compact: a fraction of the memory of full records.
        section = {**dataset["MC"], "COMPACT_STATS": 1}
        if self._joined is not None:
            section["PV_TRACKS"] = [self._joined.control_track]
        self._dataset = frozen({**dataset, "MC": section})
        # What the engine is given: the same, and the event batch kept imported between the
        # estimates (the valuations report the dataset above).
        self._engine_dataset = frozen({**self._dataset, "KEEP_EVENTS": True})
        self._fits = isinstance(engine.exercise, Regression) and _foresees(events)
        self._sampling: Sampling | None = getattr(engine.model, "sampling", None)
        factory = engine.model
        self._with_times = _takes_times(factory if inspect.isfunction(factory)
                                        else type(factory))

    def _path_model(self, paths: int, seed: int) -> PathModel:
        """The engine's model for one pass, given the event times when its factory takes
        them."""
        factory = self._engine.model
        if self._with_times:
            return factory(self._market, paths=paths, seed=seed,  # type: ignore[call-arg]
                           times=self._times)
        return factory(self._market, paths=paths, seed=seed)

    def estimate(self) -> Estimate:
        """Values the contract: a fitting pass first when its choices need rules, then the
        pricing pass."""
        engine = self._engine
        dataset, engine_dataset = self._dataset, self._engine_dataset
        if self._fits:
            dataset = FrozenDict({**dataset, "MC": FrozenDict({
                **dataset["MC"], "REGRESSION": frozen(self._fitted_rules())})})
            engine_dataset = FrozenDict({**dataset, "KEEP_EVENTS": True})
        state = PathModelState(self._path_model(engine.paths, engine.seed), self._trap)
        raw_price = _velkor.mc_price(self._events, state, engine_dataset, self._expressions)
        statistics: dict[str, Any] = state.stats
        values: Array = statistics["PV_VEC"]
        sampling = self._sampling
        joined = self._joined
        if joined is None:
            # The standard error costs more than a small pricing: computed when read, from
            # values no one can change before then.
            values.flags.writeable = False
            later = velkor._deferred.Deferred(functools.partial(sampled_error, values, sampling))
            return Estimate(raw_price, later, dataset, statistics)
        assert engine.control is not None
        control: Array = statistics["PV_TRACKS"][joined.control_track]
        price, error = _controlled(values, control, engine.control.price, sampling)
        return Estimate(price, error, dataset,
                        _own_statistics(statistics, joined.original_rows,
                                        self._contract_tracks))

    def _fitted_rules(self) -> dict[str, Any]:
        """The pricing pass's "REGRESSION" settings: the rules fitted on paths of their own."""
        engine = self._engine
        regression = engine.exercise
        assert isinstance(regression, Regression)
        paths = regression.training_paths or engine.paths
        seed = (engine.seed + _TRAINING_SEED_OFFSET) % 2**64
        model = self._path_model(paths, seed)
        settings = regression.section(getattr(model, "regressors", ()))
        training = {**self._dataset, "MC": {**self._dataset["MC"], "PATHS": paths, "FLAGS": 0,
                                            "REGRESSION": settings}}
        state = PathModelState(model, self._trap)
        _velkor.mc_price(self._events, state, training, self._expressions)
        return {**settings, "COEFFICIENTS": state.stats.get("REGRESSION", {})}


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


@functools.lru_cache(maxsize=256)
def _takes_times(factory: Any) -> bool:
    """Whether a factory function, or the class of a factory object, takes `times`."""
    try:
        parameters = inspect.signature(factory if inspect.isfunction(factory)
                                       else factory.__call__).parameters
    except (TypeError, ValueError):  # a callable without a signature (a builtin)
        return False
    return "times" in parameters or any(p.kind is p.VAR_KEYWORD for p in parameters.values())


def _controlled(values: Array, control: Array, known: float,
                sampling: Sampling | None) -> tuple[float, float]:
    """The control-variate estimate and its standard error."""
    spread = float(np.var(control))
    beta = float(np.mean((values - values.mean()) * (control - control.mean())) / spread) \
        if spread > 0 else 0.0
    adjusted = values - beta * control
    price = float(adjusted.mean()) + beta * known
    return price, sampled_error(adjusted, sampling)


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
