"""Pricing a contract in a market with an engine: the inputs are checked, the engine
function of ``_velkor`` is called, and the result comes back as a :class:`Valuation`."""

from __future__ import annotations

import math
import os
import threading
from collections.abc import Iterator, Mapping
from dataclasses import dataclass, field, replace
from functools import cached_property, partial
from typing import Any

import numpy as np
import pyarrow as pa

import _velkor
from velkor import monte_carlo
from velkor import path_records as records
from velkor._callbacks import Trap, checked_expressions
from velkor._cashflows import leg_flows
from velkor._checks import integer
from velkor._deferred import ComputedOnRead
from velkor._derived import derived, names
from velkor.contract import SETTLEMENT_OPS, Contract
from velkor.display import valuation_html
from velkor.engines import (DEFAULT_ENGINE, BlackScholesGrid, Engine, Fixed, HullWhiteGrid,
                            MonteCarlo, check_engine)
from velkor.events import dictionary_values, event_table, row_values
from velkor.fixings import FixingsLike
from velkor.market import Market
from velkor.paths import StatisticsReceiver
from velkor.seasoning import NOTHING_SETTLED, Decisions, season, unstarted
from velkor.times import format_time


Array = np.ndarray[Any, np.dtype[np.float64]]


@dataclass(frozen=True, kw_only=True)
class Valuation:
    """The result of :func:`price`.

    Attributes
    ----------
    price
        The contract's price: the present value of its price track at the pricing time, in
        the base currency.
    contract, market, engine
        What was valued, in what market, with which engine settings. For a contract that
        started before the pricing time, `contract` is what is still to come (see
        :func:`velkor.season`).
    dataset
        The dataset dictionary the engine function was given (grid defaults filled in).
    raw_statistics
        What the engine reported besides the price, by its keys ("PV_VEC", "CHOICES",
        "CASHFLOW"; Monte Carlo's come compact, see ``velkor.path_records``). :func:`price`
        always asks for "PV_VEC" (read-only on Monte Carlo, where it gives the standard
        error); the others as the engine's `stats` ask.
    stderr
        Monte Carlo: the standard error of :attr:`price`, from the independent samples
        among the paths (antithetic pairs, Sobol replications; each path otherwise) and
        with the control variate's adjustment; NaN for a single sample. None for the other
        engines, which have no sampling error. Computed when first read.
    settled
        What the contract paid before the pricing time (and at it, by the default policy),
        left out of the price: the columns ``event`` (the row of the contract given),
        ``time``, ``track``, ``unit`` and ``amount`` (see :func:`velkor.season`).

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03),
    ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)})
    >>> put = velkor.products.american_option(asset="EQ", strike=100.0, start="2025-01-01",
    ...                                       expiry="2026-01-01", kind="put", currency="USD")
    >>> grid = velkor.price(put, market, velkor.BlackScholesGrid(asset="EQ", vol=0.2))
    >>> round(grid.delta, 2), round(grid.gamma, 3)
    (-0.43, 0.021)
    >>> grid.grid.column_names
    ['x', 'spot', 'value']
    """

    price: float
    contract: Contract
    market: Market
    engine: Engine
    dataset: Mapping[str, Any] = field(repr=False)
    raw_statistics: Mapping[str, Any] = field(default_factory=dict, repr=False)
    stderr: ComputedOnRead[float | None] = ComputedOnRead(None)
    settled: pa.Table = field(default_factory=lambda: NOTHING_SETTLED, repr=False)

    def _repr_html_(self) -> str:
        return valuation_html(self)

    @cached_property
    def pv(self) -> Array:
        """The priced track's present value per Monte Carlo path, per grid point (in the
        order of :attr:`grid`'s rows, rising state variable) or, for :class:`Fixed`, one
        entry. Read-only."""
        raw = self.raw_statistics.get("PV_VEC")
        if raw is None:
            raise ValueError("pv: the engine reported no present values; price with "
                             "velkor.price, which asks every engine for them")
        values: Array = np.array(raw[::-1] if self._is_grid else raw, dtype=np.float64)
        values.flags.writeable = False
        return values

    @cached_property
    def grid(self) -> pa.Table | None:
        """Grid engines: the grid at the end of the backward walk, a table of the grid
        coordinate ``x`` (the deviation of the state variable from today's value), the state
        variable (``spot``, today's spot times exp(x), on a :class:`BlackScholesGrid`;
        ``short_rate``, x plus the fitted shift, on a :class:`HullWhiteGrid`) and the
        contract's ``value`` there, by rising x. None for the other engines."""
        if not self._is_grid:
            return None
        geometry = self._geometry
        return pa.table({"x": pa.array(geometry.x), self._state_name: pa.array(geometry.state()),
                         "value": pa.array(self.pv)})

    @property
    def delta(self) -> float | None:
        """Grid engines: the first derivative of the value by the spot
        (:class:`BlackScholesGrid`) or by the short rate (:class:`HullWhiteGrid`) at the
        grid's centre, from its two neighbours on the uneven spot spacing. None for the
        other engines."""
        return None if self.grid is None else self._sensitivities[0]

    @property
    def gamma(self) -> float | None:
        """Grid engines: the second derivative of the value by the spot or the short rate at
        the grid's centre (see :attr:`delta`). None for the other engines."""
        return None if self.grid is None else self._sensitivities[1]

    @cached_property
    def choices(self) -> pa.Table:
        """Where each choice was taken: per choice event and track, the event's row
        (``event``), its ``time``, the ``track`` and the ``fraction`` of the paths (or of the
        grid points) in which the event's value won the choice. Needs ``"choices"`` in the
        engine's `stats`; :meth:`choice_paths` has the choices path by path."""
        raw = self._statistic("choices", "CHOICES")
        points, compact = self.pv.size, self._compact
        return event_table(self.contract.events,
                           ((event, track, records.choice_fraction(chosen, points, compact))
                            for event, tracks in raw.items() for track, chosen in tracks.items()),
                           value="fraction", unit=False)

    @cached_property
    def cashflows(self) -> pa.Table:
        """The payments that make up the price, after every choice and condition: per event,
        the event's row (``event``), its ``time``, the ``track``, the ``unit`` and its
        present value at the pricing time (``pv``; the mean over the paths for Monte Carlo).
        The ``pv`` column adds up to the price. A row that pays another track (an exercise
        decision, a leg of a swap) is listed as that track's own payments, each where the
        track was taken (an exercise leg only on the paths where it is exercised); tracks
        the price never takes are left out. Needs ``"cashflows"`` in the engine's `stats`;
        :meth:`cashflow_paths` has the values path by path.

        Raises
        ------
        ValueError
            For a grid engine: its grid points are not paths, so what it records per point
            (a value at the event's time, cut where an earlier choice is taken at the same
            point) is no one's cash flow.
        """
        return event_table(self.contract.events,
                           ((event, track, float(np.mean(paid)))
                            for event, track, paid in self._flows()),
                           value="pv")

    def cashflow_paths(self, track: str, event: int) -> Array:
        """The cash flow of the event in row `event` on `track` per path, in present value
        at the pricing time (see :attr:`cashflows`)."""
        event = integer(event, "event", 0)
        key = self._track_key(track)
        flow = next(((k, paid) for row, k, paid in self._flows() if row == event), None)
        rows = row_values(self.contract.events, "unit")
        if flow is None and 0 <= event < len(rows) and rows[event] in self.contract.tracks \
                and row_values(self.contract.events, "track")[event] == track:
            raise ValueError(f"event: row {event} on {track!r} pays track {rows[event]!r}, "
                             "whose own rows hold its cash flows")
        if flow is not None and flow[0] == key:
            return self._per_point(flow[1], "", event, [])
        return self._per_point(None, f"no cash flow on {track!r}", event,
                               [row for row, k, _ in self._flows() if k == key])

    def _flows(self) -> Iterator[tuple[int, int, Array]]:
        """The payments that make up the price, per event row: its track key and its present
        value per path (see velkor._cashflows), computed afresh each time, one row at a time,
        so that they are never all held at once."""
        paths = self.pv.size
        for row, key, paid in leg_flows(self.contract.events, records.CashflowRecords(
                self._cashflow_statistic(), self._choice_cashflows)):
            yield row, key, (np.broadcast_to(paid, (paths,)) if paid.size == 1 and paths > 1
                             else paid)

    def choice_paths(self, track: str, event: int) -> np.ndarray[Any, np.dtype[np.bool_]]:
        """Whether the choice of the event in row `event` on `track` was taken, per path or
        per grid point (in the order of :attr:`grid`'s rows). Needs ``"choices"`` in the
        engine's `stats`."""
        event = integer(event, "event", 0)
        raw = self._statistic("choices", "CHOICES")
        key = self._track_key(track)
        chosen = raw.get(event, {}).get(key)
        events = sorted(event for event, tracks in raw.items() if key in tracks)
        if chosen is not None:
            chosen = records.choice_vector(chosen, self.pv.size, self._compact)
        return self._per_point(chosen, f"no choice on {track!r}", event, events).astype(bool)

    def exercise_boundary(self) -> pa.Table:
        """Grid engines: per choice event (by time), the range of the state variable in
        which the choice was taken: the event's row (``event``), its ``time``, the
        ``track``, and the lowest and highest spot (:class:`BlackScholesGrid`) or short rate
        (:class:`HullWhiteGrid`) of the grid points that took it (``low``, ``high``; null
        where none did). The range spans every such point; a region with gaps shows as its
        outer bounds. Needs ``"choices"`` in the engine's `stats`.

        Examples
        --------
        >>> import velkor
        >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
        ...                        curves={"USD": velkor.ZeroCurve.flat(0.03),
        ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)})
        >>> put = velkor.products.bermudan_option(
        ...     asset="EQ", strike=100.0, exercise_dates=["2025-07-01", "2026-01-01"], kind="put",
        ...     currency="USD")
        >>> engine = velkor.BlackScholesGrid(asset="EQ", vol=0.2, stats={"choices"})
        >>> boundary = velkor.price(put, market, engine).exercise_boundary()
        >>> [round(high, 1) for high in boundary.column("high").to_pylist()]
        [87.5, 99.9]
        """
        if not self._is_grid:
            raise ValueError(f"exercise_boundary: {type(self.engine).__name__} has no grid; "
                             "price with BlackScholesGrid or HullWhiteGrid")
        choices = self.choices
        times = self.contract.events.column("time").cast(pa.int64()).to_numpy()
        low: list[float | None] = []
        high: list[float | None] = []
        for row in choices.to_pylist():
            event, track = row["event"], row["track"]
            state = self._geometry.state(int(times[event]))[self.choice_paths(track, event)]
            low.append(float(state.min()) if state.size else None)
            high.append(float(state.max()) if state.size else None)
        return choices.drop_columns(["fraction"]).append_column(
            "low", pa.array(low, pa.float64())).append_column("high", pa.array(high, pa.float64()))

    def _statistic(self, stat: str, key: str) -> Mapping[Any, Any]:
        raw: Mapping[Any, Any] | None = self.raw_statistics.get(key)
        if raw is None:
            raise ValueError(f"{stat}: the engine was not asked for them; price with "
                             f"stats={{{stat!r}}} in the engine settings")
        return raw

    def _cashflow_statistic(self) -> Mapping[Any, Any]:
        if self._is_grid:
            raise ValueError(f"cashflows: {type(self.engine).__name__}'s grid points are not "
                             "paths, so it has no cash flows to report; price with MonteCarlo "
                             "or Fixed for them")
        return self._statistic("cashflows", "CASHFLOW")

    def _track_key(self, track: str) -> int:
        tracks = dictionary_values(self.contract.events, "track")
        if track not in tracks:
            raise ValueError(f"track: the contract has no track {track!r}; its tracks are "
                             f"{tracks}")
        return tracks.index(track)

    def _per_point(self, values: Any, what: str, event: int, events: list[int]) -> Array:
        if values is None:
            raise ValueError(f"event: row {event} records {what}; "
                             f"rows that do: {events}")
        array: Array = np.array(values[::-1] if self._is_grid else values)
        return array

    @property
    def _compact(self) -> bool:
        """Whether the engine reported its records compactly (see velkor.path_records)."""
        return bool(self.dataset.get("MC", {}).get("COMPACT_STATS"))

    @property
    def _choice_cashflows(self) -> Mapping[int, Any]:
        choice_cashflows: Mapping[int, Any] = self.raw_statistics.get("CHOICE_CASHFLOW", {})
        return choice_cashflows

    @property
    def _is_grid(self) -> bool:
        return isinstance(self.engine, (BlackScholesGrid, HullWhiteGrid))

    @property
    def _state_name(self) -> str:
        return "spot" if isinstance(self.engine, BlackScholesGrid) else "short_rate"

    @cached_property
    def _geometry(self) -> _GridGeometry:
        return _GridGeometry(self.raw_statistics["GRID"], isinstance(self.engine, BlackScholesGrid))

    @cached_property
    def _sensitivities(self) -> tuple[float, float]:
        grid = self.grid
        assert grid is not None
        centre = grid.num_rows // 2
        s = grid.column(self._state_name).to_numpy()[centre - 1:centre + 2]
        v = self.pv[centre - 1:centre + 2]
        down, up = s[1] - s[0], s[2] - s[1]
        span = down * up * (down + up)
        delta = (v[2] * down**2 - v[0] * up**2 + v[1] * (up**2 - down**2)) / span
        gamma = 2.0 * (v[2] * down + v[0] * up - v[1] * (down + up)) / span
        return float(delta), float(gamma)


class _GridGeometry:
    """The grid as the engine reports it ("GRID"): the state variable per point and the shift
    added to it at each time the backward walk stood at, read here in rising order."""

    def __init__(self, raw: Mapping[str, Any], log_spot: bool) -> None:
        values: Array = np.asarray(raw["X"], dtype=np.float64)[::-1]
        self._values = values
        self._log_spot = log_spot
        # The walk goes down in time; its times rise here.
        self._times = np.asarray(raw["TIMES"], dtype=np.int64)[::-1]
        self._shifts: Array = np.asarray(raw["SHIFTS"], dtype=np.float64)[::-1]
        self.x: Array = values - values[values.size // 2]
        """The grid coordinate: the state variable's deviation from today's value."""

    def state(self, ms: int | None = None) -> Array:
        """The state variable on the grid at the time `ms` (default: where the walk ended, at
        the pricing time): the spot on a Black-Scholes grid, the short rate (the grid value
        plus the shift of the step that arrived at that time) on a Hull-White grid."""
        if self._log_spot:
            spot: Array = np.exp(self._values)
            return spot
        # The walk stood at every event time, or within the few milliseconds it skips.
        at = 0 if ms is None else min(int(np.searchsorted(self._times, ms)), self._times.size - 1)
        rate: Array = self._values + self._shifts[at]
        return rate


def price(contract: Contract, market: Market, engine: Engine | None = None, *,
          fixings: FixingsLike = None, decisions: Decisions | None = None) -> Valuation:
    """Prices `contract` in `market` with `engine` (default :class:`velkor.Fixed`).

    A contract that started before the pricing time is seasoned first (see
    :func:`velkor.season`): its past payments are settled (the valuation's ``settled``) and
    left out of the price, and its snaps, conditions and floating coupons take their values
    from `fixings`, its choices from `decisions`. Events at exactly the pricing time follow
    the market's ``pricing_time_events``: by default, as in QuantLib, they have happened.

    Parameters
    ----------
    contract, market, engine
        What to value, where, and how.
    fixings
        Past values of assets and rate indices by time and name (see
        :class:`velkor.Fixings`).
    decisions
        Whether the past choices were taken (see :data:`velkor.seasoning.Decisions`).

    Raises
    ------
    TypeError
        For arguments of the wrong type, or a path model result that is not numbers.
    ValueError
        When a past event needs a fixing or a decision that is not given (see
        :func:`velkor.season`), the contract has events after the end of a curve the engine
        reads, a track, phrase or snap has the name of a market curve, a grid
        engine is given a contract with phrases, snaps or conditions (or an asset without a
        curve), the paths would not fit in memory, or a path model, phrase or snapper
        returns values that are not finite (discount factors that are not positive), or
        arrays of two dimensions: raised as themselves, caused by the engine's error, which
        says at which event. Results of other number types (float32, integers, lists) are
        converted to float64.
    RuntimeError
        When the engine fails; the message reads from the outermost context down to the
        cause.

    Notes
    -----
    A contract keeps its last few pricings prepared, by market and engine: the inputs
    checked, the engine's dataset and the checked phrases built. Pricing it again in the same
    market with the same engine only runs the engine, and a shifted market
    (:meth:`velkor.Market.shifted`) is not checked again. The results are those of a first
    pricing, bit for bit.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> bond = velkor.products.zero_coupon_bond(maturity="2030-01-01", currency="USD")
    >>> round(velkor.price(bond, market).price, 6)
    0.860637
    """
    if not decisions and isinstance(contract, Contract) and isinstance(market, Market) \
            and unstarted(contract, market):
        settled = NOTHING_SETTLED  # nothing has happened yet: the common case, kept quick
    else:
        seasoned = season(contract, market, fixings=fixings, decisions=decisions)
        contract, settled = seasoned.contract, seasoned.settled
    prepared = _prepared(contract, market, DEFAULT_ENGINE if engine is None else engine)
    if not prepared.lock.acquire(blocking=False):
        # Already running (a call-back prices the same contract again, or another thread):
        # this call gets a pricing of its own, so that neither sees the other's errors.
        prepared = _Prepared(contract, market, prepared.engine)
        prepared.lock.acquire()
    try:
        return prepared.run(contract, settled)
    finally:
        prepared.lock.release()


PREPARED_PER_CONTRACT = 8
"""Pricings each contract keeps prepared, for the markets and engines it was priced with
last: a contract priced again in the same market with the same engine only runs the
engine."""


class _Prepared:
    """The pricing of one contract in one market with one engine, prepared once: the engine's
    dataset and the checked expressions built. Contracts, markets and engines never change (a
    bumped market is a new market), so pricing the same three objects again only runs the
    engine. Holds the market and the engine, whose identities key it."""

    __slots__ = ("market", "engine", "dataset", "lock", "_trap", "_expressions", "_estimator",
                 "_function", "_engine_dataset")

    def __init__(self, contract: Contract, market: Market, engine: Engine) -> None:
        self.market = market
        self.engine = engine
        self.lock = threading.Lock()
        self._trap = Trap()
        self._estimator: monte_carlo.Estimator | None = None
        self._function: Any = None
        if isinstance(engine, Fixed):
            # Fixed's one present value is its price: it need not report it.
            self.dataset = market.engine_dataset(engine, contract)
        else:
            # Present values come back always: they give Monte Carlo's standard error and
            # the grids' sensitivities.
            self.dataset = market.engine_dataset(replace(engine, stats={*engine.stats, "pv"}),
                                                 contract)
        if isinstance(engine, MonteCarlo):
            self._estimator = monte_carlo.Estimator(contract, market, engine, self.dataset,
                                                    self._trap)
            return
        # What the engine is given: the dataset, and the event batch kept imported between
        # the pricings (the valuations report the dataset alone).
        self._engine_dataset = {**self.dataset, "KEEP_EVENTS": True}
        self._expressions = (checked_expressions(contract.expressions, self._trap)
                             if names(contract).valued else {})
        self._function = (_velkor.fd_blackscholes_price if isinstance(engine, BlackScholesGrid)
                          else _velkor.fd_hullwhite_price
                          if isinstance(engine, HullWhiteGrid) else None)

    def run(self, contract: Contract, settled: pa.Table = NOTHING_SETTLED) -> Valuation:
        """Values `contract` (the one this pricing was prepared for), whose payments before
        the pricing time were `settled`."""
        self._trap.error = None
        try:
            return self._valued(contract, settled)
        except RuntimeError as error:
            self._trap.reraise(error)
            raise

    def value(self, contract: Contract, dataset: dict[str, Any]) -> float:
        """:class:`Fixed`: the price of `contract` (the one this pricing was prepared for)
        with `dataset` in place of the prepared one (the same but for its curves' rows)."""
        self._trap.error = None
        try:
            price: float = _velkor.fixed_price(contract.events, None, dataset, self._expressions)
            return price
        except RuntimeError as error:
            self._trap.reraise(error)
            raise

    def _valued(self, contract: Contract, settled: pa.Table) -> Valuation:
        if self._estimator is not None:
            mc = self._estimator.estimate()
            return Valuation(price=mc.price, contract=contract, market=self.market,
                             engine=self.engine, dataset=mc.dataset,
                             raw_statistics=mc.statistics, stderr=mc.stderr, settled=settled)
        if self._function is None and not self.engine.stats:
            value = _velkor.fixed_price(contract.events, None, self._engine_dataset,
                                        self._expressions)
            return Valuation(price=value, contract=contract, market=self.market,
                             engine=self.engine, dataset=self.dataset,
                             raw_statistics={"PV_VEC": np.array([value])}, settled=settled)
        state = StatisticsReceiver()
        value = (self._function or _velkor.fixed_price)(contract.events, state,
                                                        self._engine_dataset, self._expressions)
        if self._function is None:
            state.stats.setdefault("PV_VEC", np.array([value]))
        return Valuation(price=value, contract=contract, market=self.market, engine=self.engine,
                         dataset=self.dataset, raw_statistics=state.stats, settled=settled)


def _prepared(contract: Contract, market: Market, engine: Engine) -> _Prepared:
    """The contract's prepared pricing in `market` with `engine`, checked and prepared on
    first use; a market that shares the outline of one already checked with this engine
    (a shifted market) is not checked again."""
    if not isinstance(contract, Contract) or not isinstance(market, Market):
        check_inputs(contract, market, engine)
    kept = derived(contract, _kept_pricings)
    key = (id(market), id(engine))
    prepared = kept.get(key)
    if prepared is not None and prepared.market is market and prepared.engine is engine:
        return prepared
    check_once(contract, market, engine)
    prepared = _Prepared(contract, market, engine)
    _keep(kept, key, prepared)
    return prepared


def check_once(contract: Contract, market: Market, engine: Engine) -> None:
    """:func:`check_inputs`, run once for each market outline (markets that pass and fail the
    same checks, such as a market and its shifted copies) and engine."""
    checked = derived(contract, _passed_checks)
    key = (id(market._outline), id(engine))
    passed = checked.get(key)
    if passed is None or passed[0] is not market._outline or passed[1] is not engine:
        check_inputs(contract, market, engine)
        _keep(checked, key, (market._outline, engine))


def _keep(kept: dict[Any, Any], key: Any, value: Any) -> None:
    """Keeps `value` under `key`, and at most :data:`PREPARED_PER_CONTRACT` entries, the
    oldest going first."""
    if len(kept) >= PREPARED_PER_CONTRACT:
        del kept[next(iter(kept))]
    kept[key] = value


def _kept_pricings(contract: Contract) -> dict[tuple[int, int], _Prepared]:
    """The contract's prepared pricings, by the identities of their market and engine."""
    return {}


def _passed_checks(contract: Contract) -> dict[tuple[int, int], tuple[object, Engine]]:
    """The market outlines and engines the contract passed :func:`check_inputs` with, by
    their identities."""
    return {}


def check_inputs(contract: Contract, market: Market, engine: Engine,
                 engine_argument: str = "engine") -> None:
    """Refuses, before any pricing, what the engines would value wrongly or fail on deep
    inside (see :func:`velkor.price`); `engine_argument` names the engine in errors."""
    if not isinstance(contract, Contract):
        raise TypeError(f"contract: expected a velkor.Contract, got {type(contract).__name__}; "
                        "Contract.from_events(table, price=...) makes one from a table")
    if not isinstance(market, Market):
        raise TypeError(f"market: expected a velkor.Market, got {type(market).__name__}")
    check_engine(engine, engine_argument)
    used = names(contract)
    curves = market.curves
    for name in used.tracks:
        if name in curves:
            raise ValueError(f"contract: track {name!r} has the name of a market curve, so a "
                             f"payment of {name!r} would pay the track; rename the track")
    # A phrase, and a snap once recorded, is found before an asset of its name.
    for name, kind in used.valued:
        if name in curves:
            raise ValueError(f"contract: the {kind} {name!r} has the name of a market "
                             f"curve, and would be valued instead of it; rename the {kind}")
    _check_curves_reach(contract, market, engine)
    if isinstance(engine, MonteCarlo):
        _check_paths_fit(engine.paths)
    if isinstance(engine, BlackScholesGrid) and engine.asset not in curves:
        raise ValueError(f"asset: BlackScholesGrid's asset {engine.asset!r} has no curve in the "
                         f"market; its curves are {sorted(curves)}")
    if isinstance(engine, (BlackScholesGrid, HullWhiteGrid)):
        uses = [f"the {kind} {name!r}" for name, kind in used.valued if kind != "snap"]
        uses += [f"the condition {op!r}" for op in used.ops if op not in SETTLEMENT_OPS]
        if uses:
            raise ValueError(f"{engine_argument}: {type(engine).__name__} values payments, "
                             f"choices and track references only, and this contract uses "
                             f"{uses[0]}; price it with MonteCarlo or Fixed")


def _check_curves_reach(contract: Contract, market: Market, engine: Engine) -> None:
    """The curves the engine reads (the base curve, which discounts, and for every engine but
    Monte Carlo, whose model may value assets itself, the curves the contract pays) must reach
    its last event, unless they extrapolate."""
    horizon = market.horizon(contract)
    used = [market.base]
    if not isinstance(engine, MonteCarlo):
        used += [name for name in names(contract).units
                 if name in market.curves and name != market.base]
    for name in used:
        end = market.reach(name)
        if horizon > end:
            raise ValueError(f"contract: its last event ({format_time(contract.end)}) is "
                             f"{horizon:g} years after the pricing time, beyond the end of "
                             f"the curve {name!r} ({end:g} years)")


def _check_paths_fit(paths: int) -> None:
    """Refuses a number of paths whose values alone (8 bytes each) would not fit in this
    machine's memory, before the path model allocates its first array."""
    try:
        memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (AttributeError, ValueError, OSError):  # no such count on this platform
        return
    if paths * 8 > memory:
        raise ValueError(f"paths: {paths} paths need at least {paths * 8} bytes (8 for each "
                         f"value), more than the {memory} bytes of memory of this machine")
