"""One contract over many markets in one engine call: each market is a path of the Monte Carlo
engine, whose path model hands it that market's discount factors and forwards, so the
deterministic valuation of every market runs at once, vectorised over them.

The markets come as a list, or as :class:`Scenarios`: moves of one market (parallel shifts
of the rates, relative moves of spots, moves of a curve's zero rates at its points) that
need no market built per scenario. Every curve is linear in those moves once taken as
logarithms (of discount factors, of forwards), so the curves of all the scenarios are the
market's own plus the moves times each move's effect, found once from a market moved by
it."""

from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field, replace
from functools import cached_property
from typing import Any, cast

import numpy as np

import _velkor
from velkor._callbacks import Trap, checked_expressions
from velkor._checks import sequence
from velkor._frozen import FrozenDict
from velkor.batch import valuations
from velkor._derived import derived, names
from velkor.contract import Contract
from velkor.curves.yield_curve import YieldCurve
from velkor.engines import DEFAULT_ENGINE, Engine, Fixed
from velkor.fixings import FixingsLike
from velkor.market import ForwardCurve, Market, ZeroCurve
from velkor.monte_carlo import event_times
from velkor.paths import StatisticsReceiver
from velkor.seasoning import Decisions, season
from velkor.valuation import check_inputs, check_once

Array = np.ndarray[Any, np.dtype[np.float64]]

_CONTRACTS_KEPT = 8


@dataclass(frozen=True, kw_only=True, eq=False)
class Scenarios:
    """Markets made from one by moves, one per scenario. Scenario k is `market` with the
    curve of each asset in `spot` scaled by ``1 + spot[asset][k]``, the zero rates of each
    curve in `zero_rates` moved by ``zero_rates[name][k]`` at the curve's points, and then
    every rate shifted by ``rate[k]`` (:meth:`velkor.Market.shifted`).

    Parameters
    ----------
    market
        The market the scenarios move.
    rate
        Per scenario, a parallel shift of the base curve's and the projection curves' zero
        rates (forward curves grow with it, spots held).
    spot
        Per asset with a :class:`velkor.ForwardCurve`, its relative move in each scenario
        (-0.1 is 10% down).
    zero_rates
        Per discount or projection curve (a :class:`velkor.ZeroCurve` or a
        :class:`velkor.YieldCurve`), the moves of its zero rates at its own points: an array
        of one row per scenario and one column per point (the curve's `times`, or its
        `dates`), for example the daily changes of a history of curves.

    Raises
    ------
    ValueError
        For moves that are not finite, a spot move of -100% or less, moves of different
        numbers of scenarios, a `zero_rates` array of the wrong shape, or a curve that is
        missing or of the wrong kind.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> scenarios = velkor.Scenarios(market=market, rate=[-0.01, 0.0, 0.01])
    >>> len(scenarios), scenarios.market_at(2).curves["USD"].rates
    (3, (0.04,))
    """

    market: Market
    rate: Sequence[float] | None = None
    spot: Mapping[str, Sequence[float]] = field(default_factory=dict)
    zero_rates: Mapping[str, Any] = field(default_factory=dict)

    def __post_init__(self) -> None:
        if not isinstance(self.market, Market):
            raise TypeError(f"market: expected a velkor.Market, got "
                            f"{type(self.market).__name__}")
        counts: dict[str, int] = {}
        if self.rate is not None:
            rate = _moves(self.rate, "rate")
            object.__setattr__(self, "rate", rate)
            counts["rate"] = rate.size
        for argument in ("spot", "zero_rates"):
            if not isinstance(getattr(self, argument), Mapping):
                raise TypeError(f"{argument}: expected a mapping of curve names to moves, got "
                                f"{type(getattr(self, argument)).__name__}")
        spot = {}
        for asset, moves in self.spot.items():
            spot_curve(self.market, asset)
            spot[asset] = _moves(moves, f"spot[{asset!r}]")
            if (spot[asset] <= -1.0).any():
                raise ValueError(f"spot[{asset!r}]: a move of "
                                 f"{spot[asset][spot[asset] <= -1.0][0]} takes the spot to zero "
                                 "or below")
            counts[f"spot[{asset!r}]"] = spot[asset].size
        object.__setattr__(self, "spot", FrozenDict(spot))
        zero_rates = {}
        for name, moves in self.zero_rates.items():
            curve = zero_curve(self.market, name)
            points = len(curve.rates) if isinstance(curve, ZeroCurve) else len(curve.dates)
            array = np.array(moves, dtype=np.float64)
            if array.ndim != 2 or array.shape[1] != points:
                raise ValueError(f"zero_rates[{name!r}]: expected one row per scenario and "
                                 f"{points} columns, one per point of the curve, got shape "
                                 f"{array.shape}")
            if not np.isfinite(array).all():
                raise ValueError(f"zero_rates[{name!r}]: expected finite moves")
            array.flags.writeable = False
            zero_rates[name] = array
            counts[f"zero_rates[{name!r}]"] = array.shape[0]
        object.__setattr__(self, "zero_rates", FrozenDict(zero_rates))
        if not counts:
            raise ValueError("rate, spot, zero_rates: expected the moves of at least one")
        if len(set(counts.values())) > 1:
            raise ValueError(f"expected the same number of scenarios in every move, got "
                             f"{counts}")

    def __len__(self) -> int:
        if self.rate is not None:
            return len(self.rate)
        moves = next(iter({**self.spot, **self.zero_rates}.values()))
        return len(moves)

    def market_at(self, scenario: int) -> Market:
        """Scenario number `scenario` as a market of its own."""
        if isinstance(scenario, bool) or not isinstance(scenario, (int, np.integer)) \
                or not -len(self) <= scenario < len(self):
            raise ValueError(f"scenario: expected a number below {len(self)}, got {scenario!r}")
        return self._moved(
            {asset: float(moves[scenario]) for asset, moves in self.spot.items()},
            {name: moves[scenario] for name, moves in self.zero_rates.items()},
            0.0 if self.rate is None else float(self.rate[scenario]))

    def _moved(self, spot: Mapping[str, float], zero_rates: Mapping[str, Array],
               rate: float) -> Market:
        return moved_market(self.market, spot, zero_rates, rate)

    def _logs_of(self, contract: Contract, needed: list[str], years: Array
                 ) -> dict[str, _Logs]:
        """The logarithms of the curves `contract` reads at `years` in every scenario, found
        once for each of the last few contracts priced."""
        kept = self._kept_logs
        logs = kept.get(id(contract))
        if logs is None or logs[0] is not contract:
            if len(kept) >= _CONTRACTS_KEPT:
                del kept[next(iter(kept))]
            logs = kept[id(contract)] = contract, _moved_logs(contract, self, needed, years)
        return logs[1]

    @cached_property
    def _kept_logs(self) -> dict[int, tuple[Contract, dict[str, _Logs]]]:
        return {}

    @cached_property
    def _coefficients(self) -> list[tuple[Array, Market]]:
        """Each move's coefficient per scenario, with the market moved by one unit of it:
        the curves' logarithms move by the coefficient times that market's change."""
        unit: list[tuple[Array, Market]] = []
        if self.rate is not None:
            unit.append((np.asarray(self.rate), self._moved({}, {}, 1.0)))
        for asset, moves in self.spot.items():
            # A spot scaled by e moves the logarithm of every forward by 1.
            unit.append((np.log1p(moves), self._moved({asset: math.e - 1.0}, {}, 0.0)))
        for name, moves in self.zero_rates.items():
            for point in range(moves.shape[1]):
                single = np.zeros(moves.shape[1])
                single[point] = 1.0
                unit.append((moves[:, point], self._moved({}, {name: single}, 0.0)))
        return unit


def price_scenarios(contract: Contract, markets: Scenarios | Sequence[Market],
                    engine: Engine | None = None, *, fixings: FixingsLike = None,
                    decisions: Decisions | None = None) -> Array:
    """The price of `contract` in each market, in one engine call.

    Every market is a path of the Monte Carlo engine, given that market's discount factors
    and forwards at each event time, so the valuation of all of them runs vectorised. The
    prices are those of :func:`velkor.price` with :class:`velkor.Fixed` in each market, to
    about 1e-14 of their size (the discounting is compounded from one event time to the next).
    Phrases and snappers see all the markets' values at once, as on Monte Carlo paths, so
    they must work entry by entry.

    Parameters
    ----------
    contract
        What to value.
    markets
        :class:`Scenarios`, or a sequence of markets with the base currency and the pricing
        time of the first.
    engine
        :class:`velkor.Fixed` (the default), the engine valued this way. Another engine
        cannot value many markets as paths (Monte Carlo draws paths of its own, a grid steps
        one market): each market is then priced on its own with it.
    fixings, decisions
        The past of a contract that has started (see :func:`velkor.season`). It is seasoned
        once, in the first market, as :func:`velkor.risk.scenarios` does.

    Returns
    -------
    numpy.ndarray
        The prices, one per market, read-only.

    Raises
    ------
    ValueError
        As :func:`velkor.price` does; for markets of another base currency or pricing time;
        or when a market's discount factor or forward is not a positive finite number.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> bond = velkor.products.zero_coupon_bond(maturity="2030-01-01", currency="USD")
    >>> prices = velkor.price_scenarios(bond, velkor.Scenarios(market=market,
    ...                                                        rate=[-0.01, 0.0, 0.01]))
    >>> prices.round(6).tolist()
    [0.904788, 0.860637, 0.818641]
    """
    engine = DEFAULT_ENGINE if engine is None else engine
    if isinstance(markets, Scenarios):
        first = markets.market
        count = len(markets)
    else:
        markets = [_market(market, k) for k, market in enumerate(
            sequence(markets, "markets", "velkor.Market objects"))]
        if not markets:
            raise ValueError("markets: expected at least one market, got none")
        first, count = markets[0], len(markets)
    contract = season(contract, first, fixings=fixings, decisions=decisions).contract
    check_inputs(contract, first, engine)
    if not isinstance(engine, Fixed):
        each = [markets.market_at(k) for k in range(count)] if isinstance(markets, Scenarios) \
            else markets
        results = valuations([(contract, market, engine) for market in each], None,
                             [f"market {k}" for k in range(count)])
        return _read_only(np.array([result.price for result in results]))
    years = derived(contract, _event_years).get(first.pricing_ms)
    if years is None:
        years = derived(contract, _event_years)[first.pricing_ms] = np.array(
            [0.0, *event_times(contract.events, first.pricing_ms)])
    needed = _curves_read(contract, first)
    if isinstance(markets, Scenarios):
        logs = markets._logs_of(contract, needed, years)
    else:
        for market in markets[1:]:
            _same_frame(first, market)
            check_once(contract, market, engine)
        every = [_logs(contract, market, needed, years) for market in markets]
        logs = {name: _Logs(np.stack([values[name] for values in every], axis=1))
                for name in needed}
    paths = _ScenarioPaths(first.base, years, logs)
    dataset = {key: value for key, value in first.engine_dataset(engine, contract).items()
               if key != "FIXED"}
    dataset["MC"] = {"PATHS": count, "SEED": 0, "FLAGS": 1}
    trap = Trap()
    try:
        _velkor.mc_price(contract.events, paths, dataset,
                         checked_expressions(contract.expressions, trap))
    except RuntimeError as error:
        trap.reraise(error)
        raise
    prices = cast(Array, paths.stats["PV_VEC"])
    return _read_only(prices)


def _event_years(contract: Contract) -> dict[int, Array]:
    """By pricing time, the years to the pricing time and to each event time after it."""
    return {}


def _curves_read(contract: Contract, market: Market) -> list[str]:
    """The market's curves the contract reads (its base curve first, which discounts), and
    the index periods it pays."""
    from velkor.market import index_periods

    used = set(names(contract).units)
    for expression in contract.named_expressions.values():
        used.update(expression.inputs)
    assets = sorted(name for name in used if name in market.curves and name != market.base)
    return [market.base, *assets, *sorted({period.name for period in index_periods(contract)})]


def _logs(contract: Contract, market: Market, needed: list[str], years: Array
          ) -> dict[str, Array]:
    """In `market`: the logarithm of the base curve's growth and of each asset's forward at
    `years`, and of each index period's value."""
    periods = market._index_periods(contract)
    logs: dict[str, Array] = {}
    for name in needed:
        if name in periods:
            logs[name] = np.full(1, math.log(periods[name][1][0, 1]))
        else:
            logs[name] = market.growth(name, years)
    return logs


class _Logs:
    """The logarithms of one curve at the pricing time and each event time after it, in
    every market: given whole (a row per time, a column per market), or as the market's own
    (a row per time) plus each move's effect (a row per time, a column per move) times the
    moves (a row per move, a column per market)."""

    def __init__(self, logs: Array, effects: Array | None = None,
                 moves: Array | None = None) -> None:
        self._logs = logs
        self._effects = effects
        self._moves = moves

    def values(self) -> Array:
        """The logarithms, a new array."""
        if self._effects is None:
            return self._logs.copy()
        assert self._moves is not None
        values: Array = self._effects @ self._moves
        values += self._logs[:, None]
        return values

    def steps(self) -> Array:
        """The changes from each time to the next, a new array."""
        if self._effects is None:
            steps: Array = np.diff(self._logs, axis=0)
            return steps
        assert self._moves is not None
        steps = np.diff(self._effects, axis=0) @ self._moves
        steps += np.diff(self._logs)[:, None]
        return steps


def _moved_logs(contract: Contract, scenarios: Scenarios, needed: list[str], years: Array
                ) -> dict[str, _Logs]:
    """The logarithms of :func:`_logs` in every scenario: the market's own, plus each move
    times its effect."""
    base = _logs(contract, scenarios.market, needed, years)
    coefficients, effects = [], []
    for moves, unit in scenarios._coefficients:
        moved = _logs(contract, unit, needed, years)
        coefficients.append(moves)
        effects.append({name: moved[name] - base[name] for name in needed})
    matrix = np.stack(coefficients)
    return {name: _Logs(base[name], np.stack([effect[name] for effect in effects], axis=1),
                        matrix) for name in needed}


class _ScenarioPaths(StatisticsReceiver):
    """The path model of the markets: path k is market k. Its step discount factors and
    values come from the logarithms of each curve (:class:`_Logs`), made for every time at
    once."""

    def __init__(self, base: str, years: Array, logs: Mapping[str, _Logs]) -> None:
        super().__init__()
        self._years = years
        # Per time, the factors of the step from the time before: exp of minus the growth.
        steps = logs[base].steps()
        np.negative(steps, out=steps)
        self._steps = np.exp(steps, out=steps)
        _check_positive(self._steps, f"the discount factor of {base!r}", years[1:])
        self._values: dict[str, Array] = {}
        for name, curve in logs.items():
            if name != base:
                values = curve.values()
                self._values[name] = np.exp(values, out=values)
                _check_positive(self._values[name], f"the forward of {name!r}", years)
        self._time = 0

    def advance(self, t: float) -> Array:
        time = self._time + 1
        if time >= self._years.size or self._years[time] != t:
            raise AssertionError(f"scenario paths: moved to {t:g} years, out of the event "
                                 "times")
        self._time = time
        factors: Array = self._steps[time - 1]
        return factors

    def get_value(self, name: str) -> Array | None:
        values = self._values.get(name)
        if values is None:
            return None
        now: Array = values[min(self._time, values.shape[0] - 1)]
        return now


def _check_positive(values: Array, what: str, years: Array) -> None:
    """Every entry of `values` (a row per time, a column per market) positive and finite."""
    if math.isfinite(np.add.reduce(values, axis=None)) and values.min(initial=1.0) > 0.0:
        return
    time, market = np.argwhere(~(np.isfinite(values) & (values > 0.0)))[0]
    at = "" if values.shape[0] == 1 else f" at {years[time]:g} years"
    raise ValueError(f"markets: in market {market}, {what}{at} is {values[time, market]}, "
                     "expected a positive finite number")


def _read_only(values: Array) -> Array:
    values.flags.writeable = False
    return values


def _market(value: object, k: int) -> Market:
    if not isinstance(value, Market):
        raise TypeError(f"markets: entry {k} is {type(value).__name__}, expected a velkor.Market")
    return value


def _same_frame(first: Market, market: Market) -> None:
    """Markets valued as paths together share the base currency and the pricing time."""
    if market.base != first.base or market.pricing_ms != first.pricing_ms:
        raise ValueError(f"markets: every market needs the base currency {first.base!r} and "
                         f"the pricing time of the first, got {market.base!r} at "
                         f"{market.pricing_time!r}")


def _moves(values: Any, argument: str) -> Array:
    array = np.array(sequence(values, argument, "numbers"), dtype=np.float64)
    if not np.isfinite(array).all():
        raise ValueError(f"{argument}: expected finite moves, got {array[~np.isfinite(array)][0]}")
    array.flags.writeable = False
    return array


def _kinds(market: Market, kind: type) -> list[str]:
    return sorted(name for name, curve in market.curves.items() if isinstance(curve, kind))


def spot_curve(market: Market, asset: str) -> ForwardCurve:
    """The forward curve of `asset`, whose spot a move of ``spot=`` scales."""
    curve = market.curves.get(asset)
    if not isinstance(curve, ForwardCurve):
        raise ValueError(f"spot: {asset!r} has no forward curve in the market; its forward "
                         f"curves are {_kinds(market, ForwardCurve)}")
    return curve


def zero_curve(market: Market, name: str) -> ZeroCurve | YieldCurve:
    curve = market.curves.get(name) if name == market.base else market.projections.get(name)
    if not isinstance(curve, (ZeroCurve, YieldCurve)):
        raise ValueError(f"zero_rates: {name!r} is neither the base curve {market.base!r} nor a "
                         f"projection curve {sorted(market.projections)}; move a forward "
                         "curve with spot=")
    return curve


def moved_market(market: Market, spot: Mapping[str, float], zero_rates: Mapping[str, Array],
                 rate: float) -> Market:
    """`market` with the curve of each asset in `spot` scaled by ``1 + spot[asset]``, the zero
    rates of each curve in `zero_rates` moved at its points, and then every rate shifted by
    `rate` (:meth:`velkor.Market.shifted`): one scenario of :class:`Scenarios`."""
    for asset, move in spot.items():
        curve = market.curves[asset]
        assert isinstance(curve, ForwardCurve)
        market = market.with_curve(asset, curve.scaled(1.0 + move))
    for name, moves in zero_rates.items():
        market = _with_zero_moves(market, name, moves)
    return market.shifted(rate) if rate else market


def zero_moved(curve: ZeroCurve | YieldCurve, moves: Array) -> ZeroCurve | YieldCurve:
    """`curve` with its zero rates moved by `moves` at its points."""
    if isinstance(curve, ZeroCurve):
        return replace(curve, rates=[rate + move for rate, move in zip(curve.rates,
                                                                        moves.tolist())])
    factors = np.array(curve.discount_factors) * np.exp(-moves * curve.times[1:])
    return replace(curve, discount_factors=factors.tolist(), instruments=())


def _with_zero_moves(market: Market, name: str, moves: Array) -> Market:
    """`market` with the zero rates of the curve `name` moved by `moves` at its points."""
    moved = zero_moved(zero_curve(market, name), moves)
    if name == market.base:
        return market.with_curve(name, moved)
    assert isinstance(moved, YieldCurve)
    return market.with_projection(name, moved)
