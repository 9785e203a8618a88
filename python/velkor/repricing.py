"""A pricing the user holds and asks again after the market moves, as a QuantLib user moves a
quote and asks ``NPV()`` again: made once from a contract, a market and an engine, it takes
the moves of :class:`velkor.Scenarios` (a parallel shift of the rates, relative moves of
spots, moves of a curve's zero rates at its points) and returns the price in the moved
market, without building that market.

On :class:`velkor.Fixed` over a :class:`velkor.ZeroCurve`, only the curve rows the moves
change are written again, into arrays the pricing owns; the event batch, the checked
phrases and the rest of the engine's dataset are reused. Every other engine or curve is
priced in full in the moved market. Either way the price is the one :func:`velkor.price`
gives in that market (:meth:`Repricer.market_after`), bit for bit."""

from __future__ import annotations

import math
import threading
from collections.abc import Mapping
from typing import Any

import numpy as np

from velkor._checks import finite
from velkor._frozen import FrozenDict, thawed
from velkor.contract import Contract
from velkor.curves.yield_curve import YieldCurve
from velkor.engines import DEFAULT_ENGINE, Engine, Fixed
from velkor.fixings import FixingsLike
from velkor.market import ForwardCurve, Market, ZeroCurve, index_periods, period_forwards
from velkor.market import shifted_forwards
from velkor.scenario_pricing import moved_market, spot_curve, zero_curve, zero_moved
from velkor.seasoning import Decisions, season
from velkor.valuation import _Prepared, check_inputs, check_once, price

Array = np.ndarray[Any, np.dtype[np.float64]]

_NO_MOVES: Mapping[str, Any] = FrozenDict()


class Repricer:
    """The price of `contract` in `market` with `engine`, asked again after moves of the
    market: QuantLib's "move a quote, call ``NPV()`` again", with markets that never change.

    ``repricer.price(rate=0.0001)`` is ``velkor.price(contract, market.shifted(0.0001),
    engine).price``, bit for bit, in a fraction of its time: on :class:`velkor.Fixed` with a
    :class:`velkor.ZeroCurve` base curve, the inputs are checked and the engine's dataset
    built once, and each call rewrites only the curve rows its moves change. Other engines
    and curves price the moved market in full (:meth:`market_after`), with the same result.

    Parameters
    ----------
    contract, market, engine
        What to value, where, and how (default :class:`velkor.Fixed`), as for
        :func:`velkor.price`.
    fixings, decisions
        The past of a contract that has started (see :func:`velkor.season`).

    Raises
    ------
    TypeError, ValueError
        As :func:`velkor.price` does for the same inputs.

    Notes
    -----
    A repricer changes arrays of its own at each call: a call made while another is running
    (from another thread) prices the moved market in full instead, with the same result.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve(times=[1.0, 10.0],
    ...                                                        rates=[0.03, 0.035])})
    >>> bond = velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2035-01-15",
    ...                                        coupon=0.04, frequency=2, currency="USD")
    >>> repricer = velkor.Repricer(bond, market)
    >>> up = repricer.price(rate=0.0001)
    >>> up == velkor.price(bond, market.shifted(0.0001)).price
    True
    >>> round(repricer.price() - up, 6)  # the DV01
    0.087356
    >>> moves = {"USD": [0.001, -0.001]}  # one move per point of the curve
    >>> repricer.price(zero_rates=moves) == velkor.price(
    ...     bond, repricer.market_after(zero_rates=moves)).price
    True
    """

    __slots__ = ("contract", "market", "engine", "_fixings", "_decisions", "_started",
                 "_prepared", "_seasoned", "_dataset", "_assets", "_base", "_rows", "_buffer",
                 "_rates", "_shape", "_forwards", "_periods", "_period_entries", "_lock")

    def __init__(self, contract: Contract, market: Market, engine: Engine | None = None, *,
                 fixings: FixingsLike = None, decisions: Decisions | None = None) -> None:
        engine = DEFAULT_ENGINE if engine is None else engine
        if not isinstance(contract, Contract) or not isinstance(market, Market):
            check_inputs(contract, market, engine)
        seasoned = season(contract, market, fixings=fixings, decisions=decisions).contract
        check_once(seasoned, market, engine)
        self.contract = contract
        self.market = market
        self.engine = engine
        self._fixings = fixings
        self._decisions = decisions
        # A started contract takes the spots of the market for its fixings today.
        self._started = seasoned is not contract
        self._lock = threading.Lock()
        base = market.curves[market.base]
        self._prepared: _Prepared | None = None
        if not (isinstance(engine, Fixed) and not engine.stats and isinstance(base, ZeroCurve)):
            return
        self._prepared = _Prepared(seasoned, market, engine)
        self._seasoned = seasoned
        # The engine reads this dictionary at each call: the rows of the curves the moves
        # change are set in it before each call, the rest stays as prepared.
        self._dataset: dict[str, Any] = thawed(self._prepared.dataset)
        # The engine keeps the event batch imported from one call to the next.
        self._dataset["KEEP_EVENTS"] = True
        self._assets: dict[str, Any] = self._dataset["ASSETS"]
        self._base = market.base
        engine_base = market._engine[market.base]
        self._rows, self._shape = engine_base.points, engine_base.shape
        self._buffer = self._rows.copy()
        self._assets[market.base] = ("ZERO_RATES", self._buffer)
        self._rates = self._rows[:, 1], self._buffer[:, 1]
        self._forwards = {name: curve for name, curve in market.curves.items()
                          if isinstance(curve, ForwardCurve)}
        self._periods = index_periods(seasoned)
        self._period_entries = {period.name: self._assets[period.name]
                                for period in self._periods}

    def price(self, *, rate: float = 0.0, spot: Mapping[str, float] | None = None,
              zero_rates: Mapping[str, Any] | None = None) -> float:
        """The price after the moves: in the market of :meth:`market_after`.

        Parameters
        ----------
        rate
            A parallel shift of the base curve's and the projection curves' zero rates
            (0.0001 is one basis point); forward curves grow with it, spots held.
        spot
            Per asset with a :class:`velkor.ForwardCurve`, its relative move (-0.1 is 10%
            down).
        zero_rates
            Per discount or projection curve, the moves of its zero rates at its own points
            (one per point).

        Raises
        ------
        TypeError, ValueError
            For moves that are not finite numbers, a spot move of -100% or less, a curve
            that is missing or of the wrong kind, or moves of the wrong length, naming the
            argument; as :func:`velkor.price` does for the moved market.
        """
        if spot is None and zero_rates is None and rate.__class__ is float \
                and math.isfinite(rate):  # a parallel shift: nothing else to check
            spots: Mapping[str, float] = _NO_MOVES
            moves: Mapping[str, Array] = _NO_MOVES
        else:
            rate, spots, moves = self._checked(rate, spot, zero_rates)
        prepared = self._prepared
        if prepared is None or (spots and self._started) \
                or not self._lock.acquire(blocking=False):
            return self._priced_in_full(rate, spots, moves)
        try:
            self._move(rate, spots, moves)
            return prepared.value(self._seasoned, self._dataset)
        finally:
            self._lock.release()

    def market_after(self, *, rate: float = 0.0, spot: Mapping[str, float] | None = None,
                     zero_rates: Mapping[str, Any] | None = None) -> Market:
        """The market the moves make (see :meth:`price`), as :class:`velkor.Scenarios` makes
        its scenarios: the spots moved, then the zero rates at the curves' points, then every
        rate shifted."""
        rate, spots, moves = self._checked(rate, spot, zero_rates)
        return moved_market(self.market, spots, moves, rate)

    def _priced_in_full(self, rate: float, spot: Mapping[str, float],
                        zero_rates: Mapping[str, Array]) -> float:
        market = moved_market(self.market, spot, zero_rates, rate)
        return price(self.contract, market, self.engine, fixings=self._fixings,
                     decisions=self._decisions).price

    def _checked(self, rate: object, spot: Mapping[str, float] | None,
                 zero_rates: Mapping[str, Any] | None
                 ) -> tuple[float, dict[str, float], dict[str, Array]]:
        checked_rate = finite(rate, "rate")
        spots: dict[str, float] = {}
        for asset, move in _mapping(spot, "spot").items():
            spot_curve(self.market, asset)
            spots[asset] = finite(move, f"spot[{asset!r}]")
            if spots[asset] <= -1.0:
                raise ValueError(f"spot[{asset!r}]: a move of {spots[asset]} takes the spot to "
                                 "zero or below")
        moves: dict[str, Array] = {}
        for name, values in _mapping(zero_rates, "zero_rates").items():
            curve = zero_curve(self.market, name)
            points = len(curve.rates) if isinstance(curve, ZeroCurve) else len(curve.dates)
            array = np.array(values, dtype=np.float64)
            if array.shape != (points,):
                raise ValueError(f"zero_rates[{name!r}]: expected {points} moves, one per point "
                                 f"of the curve, got shape {array.shape}")
            if not np.isfinite(array).all():
                raise ValueError(f"zero_rates[{name!r}]: expected finite moves")
            moves[name] = array
        return checked_rate, spots, moves

    def _move(self, rate: float, spot: Mapping[str, float],
              zero_rates: Mapping[str, Array]) -> None:
        """Sets the rows of the moved market's curves in the engine's dataset."""
        rows, buffer = self._rates
        base_moves = zero_rates.get(self._base)
        if base_moves is None:
            np.add(rows, rate, out=buffer)
        else:
            # A curve of one rate has two rows of it.
            np.add(rows, base_moves if base_moves.size == rows.size else base_moves[0],
                   out=buffer)
            if rate:
                buffer += rate
        base_moved = bool(rate) or base_moves is not None
        market, assets = self.market, self._assets
        for name, curve in self._forwards.items():
            own = bool(curve.forwards) or curve.rate is not None
            if name not in spot and not (rate if own else base_moved):
                assets[name] = ("FORWARDS", market._engine[name].points)
                continue
            moved = curve.scaled(1.0 + spot[name]) if name in spot else curve
            if own and rate:
                points = market._engine[name].points if moved is curve else \
                    moved.engine_curve(market.pricing_ms, (self._buffer, self._shape), name)[0]
                moved = shifted_forwards(moved, points, rate)
            assets[name] = ("FORWARDS", moved.engine_curve(
                market.pricing_ms, (self._buffer, self._shape), name)[0])
        if not self._periods:
            return
        projections: dict[str, YieldCurve] = dict(market.projections)
        moved_projections = projections.keys() & zero_rates.keys()
        if not (base_moved or moved_projections):
            assets.update(self._period_entries)
            return
        for name in moved_projections:
            moved_curve = zero_moved(projections[name], zero_rates[name])
            assert isinstance(moved_curve, YieldCurve)
            projections[name] = moved_curve
        if rate:
            projections = {name: curve.shifted(rate) for name, curve in projections.items()}
        growth = self._buffer[:, 0] * self._buffer[:, 1]
        assets.update(period_forwards(self._periods, market.pricing_ms,
                                      lambda years: self._shape(years, growth), projections))


def _mapping(value: Mapping[str, Any] | None, argument: str) -> Mapping[str, Any]:
    if value is None:
        return {}
    if not isinstance(value, Mapping):
        raise TypeError(f"{argument}: expected a mapping of curve names to moves, got "
                        f"{type(value).__name__}")
    return value
