"""Risk by repricing: Greeks by central bump-and-reprice, and a contract (or a book of them)
repriced under a table of spot, vol and rate shocks. For one contract on
:class:`velkor.Fixed`, every moved market is priced in one engine call
(:func:`velkor.price_scenarios`); otherwise every repricing goes through
:func:`velkor.price_many`, so it spreads over an executor, and Monte Carlo reprices with the
engine's own seed (common random numbers). Greeks keep a grid engine's grid of the unbumped
valuation, so the small bumps move the value on the grid and not the grid; scenarios, whose
moves are large, size each scenario's grid afresh."""

from __future__ import annotations

import itertools
import math
from collections.abc import Iterable, Mapping, Sequence
from concurrent.futures import Executor
from dataclasses import dataclass, replace
from typing import Any, NamedTuple, overload

import numpy as np
import pyarrow as pa

from velkor.batch import DaskClient, Job, valuations
from velkor.book import Book, BookRisk, Trade, seasoned, trades
from velkor.contract import Contract
from velkor._checks import finite_numbers, sequence
from velkor._checks import positive as _positive
from velkor.display import greeks_html, marked
from velkor.engines import (DEFAULT_ENGINE, BlackScholesGrid, Engine, Fixed, HullWhiteGrid,
                            MonteCarlo)
from velkor.events import as_table
from velkor.fixings import FixingsLike
from velkor.market import ForwardCurve, Market
from velkor.models import GBM
from velkor.progress import Progress, progress_bar
from velkor.scenario_pricing import Scenarios, price_scenarios
from velkor.seasoning import Decisions, season
from velkor.shocks import Shock, depends_on
from velkor.times import MS_PER_YEAR
from velkor.valuation import check_inputs

SHOCKS = ("spot", "vol", "rate")
"""The shocks a scenario may give: a relative spot move (-0.1 is 10% down), and absolute
moves of the volatility and of every zero rate of the base curve."""

_ASSET_VOL_BUMP = 0.01
_RATE_VOL_BUMP = 0.001


@dataclass(frozen=True, kw_only=True)
class Greeks:
    """Sensitivities of a price by central bump-and-reprice; None where the engine has no
    such input (no vol on :class:`velkor.Fixed`, no spot without an asset).

    Attributes
    ----------
    price
        The unbumped price.
    asset
        The asset whose spot was bumped.
    delta, gamma
        First and second derivatives by the spot of `asset` (its whole forward curve moves
        with it).
    vega
        Derivative by the engine's volatility (of `asset`, or of the Hull-White short rate),
        per unit of volatility (0.01 is one vol point).
    rho
        Derivative by a parallel shift of the base currency's zero rates (and of the market's
        projection curves), per unit of rate.
    theta
        Derivative by the pricing time, per year, with spot and curves held.
    """

    price: float
    asset: str | None
    delta: float | None
    gamma: float | None
    vega: float | None
    rho: float | None
    theta: float | None

    def _repr_html_(self) -> str:
        return greeks_html(self)


@overload
def greeks(contract: Contract, market: Market, engine: Engine | None = ..., *,
           asset: str | None = ..., spot_bump: float = ..., vol_bump: float | None = ...,
           rate_bump: float = ..., time_bump: float = ..., fixings: FixingsLike = ...,
           decisions: Decisions | None = ..., executor: Executor | DaskClient | None = ...,
           progress: Progress = ...) -> Greeks: ...


@overload
def greeks(contract: Book, market: Market, engine: None = ..., *, asset: None = ...,
           spot_bump: float = ..., vol_bump: float | None = ..., rate_bump: float = ...,
           time_bump: float = ..., fixings: FixingsLike = ..., decisions: None = ...,
           executor: Executor | DaskClient | None = ...,
           progress: Progress = ...) -> BookRisk: ...


def greeks(contract: Any, market: Market, engine: Engine | None = None, *,
           asset: str | None = None, spot_bump: float = 0.01, vol_bump: float | None = None,
           rate_bump: float = 1e-4, time_bump: float = 1.0 / 365.0,
           fixings: FixingsLike = None, decisions: Decisions | None = None,
           executor: Executor | DaskClient | None = None,
           progress: Progress = None) -> Greeks | BookRisk:
    """Delta, gamma, vega, rho and theta of `contract`, or of every trade of a book, by
    central bump-and-reprice.

    Parameters
    ----------
    contract, market, engine
        What to value, as for :func:`velkor.price` (`engine` defaults to Fixed). A contract
        that started before the pricing time is seasoned once, with `fixings` and
        `decisions` (see :func:`velkor.season`), and what is still to come is bumped: a
        fixing taken from the fixings does not move with the spot. Or a book (see
        :data:`velkor.book.Book`): its trades carry their engines, decisions and assets,
        and every repricing of every trade goes through one :func:`velkor.price_many`.
    asset
        The asset whose spot is bumped. By default the :class:`velkor.BlackScholesGrid`'s
        asset, the one asset of a :class:`velkor.GBM` model, or the market's only forward
        curve; without one, delta and gamma are None.
    spot_bump
        The relative spot bump h: prices at spot·(1 ± h).
    vol_bump
        The absolute volatility bump; None is 0.01 for an asset's vol and 0.001 for the
        Hull-White short rate's.
    rate_bump
        The absolute parallel shift of the base currency's zero rates (and of the market's
        projection curves).
    time_bump
        The move of the pricing time, in years, each way. When the contract has an event
        within it after the pricing time, theta is the backward difference instead (moving
        past the event would drop it).
    fixings, decisions
        The past of a contract that has started (see :func:`velkor.season`).
    executor
        Where the repricings run (see :func:`velkor.price_many`).
        For one contract on Fixed, the market moves are priced here in one engine call,
        faster than anywhere else.
    progress
        Show a progress bar of the repricings (see :func:`velkor.price_many`).

    Returns
    -------
    Greeks or BookRisk
        For a contract, its :class:`Greeks`. For a book, a :class:`velkor.BookRisk`: per
        trade, its ``asset``, ``price``, ``delta``, ``gamma``, ``vega`` (by its asset's
        volatility), ``rate_vega`` (by the Hull-White short rate's), ``rho`` and ``theta``;
        and their totals per asset (delta, gamma and vega are by that asset; summing a
        column over the assets gives the book's price, rho or theta).

    Raises
    ------
    ValueError
        For a bump that is not positive, a vol bump as large as the vol, an `asset` without
        a forward curve, several assets to choose from, or a time bump longer than both the
        time to the contract's first event and the time to the end of the market's curves.
    Exception
        When a repricing fails: the error that pricing raised (a ``RuntimeError`` from the
        engine, ...), with a note saying which repricing it was; a
        :class:`velkor.JobError` only when the error could not come back from a worker.

    Notes
    -----
    On a :class:`velkor.BlackScholesGrid` with its default grid and 1% spot bumps, delta
    agrees with the grid's own :attr:`velkor.Valuation.delta` to 3e-4 and gamma with
    :attr:`velkor.Valuation.gamma` to 1%: the bump's truncation error, about h²S²/6 times
    the third derivative.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03),
    ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)})
    >>> call = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
    ...                                        kind="call", currency="USD")
    >>> g = velkor.risk.greeks(call, market, velkor.BlackScholesGrid(asset="EQ", vol=0.2))
    >>> round(g.delta, 3), round(g.vega, 1)
    (0.599, 38.7)
    """
    if not isinstance(contract, Contract):
        return _book_greeks(contract, market, engine, asset, _Bumps(spot_bump, vol_bump,
                                                                    rate_bump, time_bump),
                            fixings, decisions, executor, progress)
    engine = DEFAULT_ENGINE if engine is None else engine
    contract = season(contract, market, fixings=fixings, decisions=decisions).contract
    check_inputs(contract, market, engine)
    plan = _Plan(contract, market, engine, _asset(market, engine, asset, contract),
                 _Bumps(spot_bump, vol_bump, rate_bump, time_bump))
    return plan.greeks(_plan_prices([plan], market, [""], executor, progress)[0])


class _Bumps(NamedTuple):
    spot: float
    vol: float | None
    rate: float
    time: float


def _plan_prices(plans: Sequence[_Plan], market: Market, whose: Sequence[str],
                 executor: Executor | DaskClient | None, progress: Progress
                 ) -> list[dict[str, float]]:
    """The prices of each plan's repricings, by key: on Fixed, a plan's market moves in one
    engine call; every other repricing through :func:`velkor.price_many`, all at once.
    `whose` ends the label of each plan's repricings in errors."""
    priced: list[dict[str, float]] = []
    for plan in plans:
        together = _fixed_prices(plan.contract, market, plan.engine, plan.asset,
                                 plan.moves.values(), progress if len(plans) == 1 else False)
        priced.append({} if together is None else dict(zip(plan.moves, together)))
    pending = [(k, key, plan.move_job(key)) for k, plan in enumerate(plans)
               for key in plan.moves if key not in priced[k]]
    pending += [(k, key, job) for k, plan in enumerate(plans) for key, job in plan.jobs.items()]
    results = valuations([job for _, _, job in pending], executor,
                         [f"the {key!r} repricing of greeks{whose[k]}" for k, key, _ in pending],
                         progress)
    for (k, key, _), result in zip(pending, results):
        priced[k][key] = result.price
    return priced


class _Plan:
    """The repricings that give a contract's Greeks, and the Greeks from their prices."""

    def __init__(self, contract: Contract, market: Market, engine: Engine, asset: str | None,
                 bumps: _Bumps) -> None:
        engine = _pinned(contract, market, engine)
        for name, value in (("spot_bump", bumps.spot), ("rate_bump", bumps.rate),
                            ("time_bump", bumps.time)):
            _positive(value, name)
        if bumps.spot >= 1.0:
            raise ValueError(f"spot_bump: expected a relative bump below 1 (1 takes the spot "
                             f"to 0), got {bumps.spot}")
        vol, vol_bump = _vol(engine, asset), bumps.vol
        on_surface = _on_surface(market, engine, asset)
        if vol is not None or on_surface:
            vol_bump = _positive(vol_bump if vol_bump is not None else
                                 _RATE_VOL_BUMP if isinstance(engine, HullWhiteGrid)
                                 else _ASSET_VOL_BUMP, "vol_bump")
            if vol is not None and vol_bump >= vol:
                raise ValueError(f"vol_bump: {vol_bump} would take the vol {vol} to zero or "
                                 "below")
        step = round(bumps.time * MS_PER_YEAR)
        if step < 1:
            raise ValueError(f"time_bump: expected at least a millisecond, got {bumps.time} "
                             "years")
        # Time passing is the contract's events coming closer in the same market (spot and
        # curves held), which needs no curve point before the pricing time.
        self.forward_in_time = contract.start >= market.pricing_ms + step
        self.backward_in_time = (market.horizon(contract) + step / MS_PER_YEAR
                                 <= _curves_end(market))
        if not (self.forward_in_time or self.backward_in_time):
            raise ValueError(f"time_bump: {bumps.time} years is more than the time to the "
                             f"contract's first event and to the end of the market's curves")
        self.asset, self.bumps, self.step = asset, bumps._replace(vol=vol_bump), step
        self.spot = None if asset is None else market.forward(asset, 0.0)
        self.contract, self.market, self.engine = contract, market, engine
        # The (spot, rate) moves of the market, which Fixed prices in one engine call
        # (:meth:`move_job` is the repricing of one elsewhere), and the other repricings.
        self.moves: dict[str, tuple[float, float]] = {"base": (0.0, 0.0)}
        if asset is not None:
            self.moves.update({"spot+": (bumps.spot, 0.0), "spot-": (-bumps.spot, 0.0)})
        self.moves.update({"rate+": (0.0, bumps.rate), "rate-": (0.0, -bumps.rate)})
        jobs: dict[str, Job] = {}
        if vol is not None or on_surface:
            assert vol_bump is not None
            for sign, key in ((1, "vol+"), (-1, "vol-")):
                jobs[key] = (contract, *_shocked(market, engine, asset, vol=sign * vol_bump))
        if self.backward_in_time:
            jobs["time-"] = (contract.shifted(step), market, engine)
        if self.forward_in_time:
            jobs["time+"] = (contract.shifted(-step), market, engine)
        self.jobs = jobs

    def move_job(self, key: str) -> Job:
        """The repricing of the market move `key` of :attr:`moves` as a job of its own."""
        spot, rate = self.moves[key]
        return (self.contract,
                *_shocked(self.market, self.engine, self.asset, spot=spot, rate=rate))

    def greeks(self, priced: Mapping[str, float]) -> Greeks:
        """The Greeks from the prices of :attr:`moves` and :attr:`jobs`, by their keys."""
        delta = gamma = vega = None
        if self.spot is not None:
            ds = self.bumps.spot * self.spot
            delta = (priced["spot+"] - priced["spot-"]) / (2 * ds)
            gamma = (priced["spot+"] - 2 * priced["base"] + priced["spot-"]) / ds**2
        if "vol+" in priced:
            assert self.bumps.vol is not None
            vega = (priced["vol+"] - priced["vol-"]) / (2 * self.bumps.vol)
        years = self.step / MS_PER_YEAR
        later = priced.get("time+", priced["base"])
        earlier = priced.get("time-", priced["base"])
        theta = later - earlier
        theta /= years * (self.forward_in_time + self.backward_in_time)
        return Greeks(price=priced["base"], asset=self.asset, delta=delta, gamma=gamma,
                      vega=vega, rho=(priced["rate+"] - priced["rate-"]) / (2 * self.bumps.rate),
                      theta=theta)


@overload
def scenarios(contract: Contract, market: Market, engine: Engine | None = ...,
              shocks: Any = ..., *, asset: str | None = ..., fixings: FixingsLike = ...,
              decisions: Decisions | None = ..., executor: Executor | DaskClient | None = ...,
              progress: Progress = ...) -> pa.Table: ...


@overload
def scenarios(contract: Book, market: Market, engine: None = ..., shocks: Any = ..., *,
              asset: None = ..., fixings: FixingsLike = ..., decisions: None = ...,
              executor: Executor | DaskClient | None = ...,
              progress: Progress = ...) -> BookRisk: ...


def scenarios(contract: Any, market: Market, engine: Engine | None = None, shocks: Any = None,
              *, asset: str | None = None, fixings: FixingsLike = None,
              decisions: Decisions | None = None,
              executor: Executor | DaskClient | None = None,
              progress: Progress = None) -> pa.Table | BookRisk:
    """Reprices `contract`, or every trade of a book, under each row of `shocks` and reports
    the P&L against today.

    Parameters
    ----------
    contract, market, engine
        What to value, as for :func:`velkor.price` (None is Fixed); a contract that started
        before the pricing time is seasoned once (see :func:`greeks`). Or a book (see
        :data:`velkor.book.Book`; give the shocks by keyword, ``shocks=``), whose shocks
        name what they move (see :mod:`velkor.shocks`): ``spot``, ``spot:EQ``,
        ``asset_vol``, ``asset_vol:EQ``, ``rate_vol`` and ``rate``. A trade is repriced only
        where a shock moves something it depends on; the others keep their price.
    shocks
        A table with a row per scenario: a pyarrow Table or RecordBatch, a pandas or polars
        DataFrame, a mapping of column names to values, or a sequence of row mappings. The
        columns: ``spot`` (relative move of `asset`'s spot and forwards: -0.1 is 10% down),
        ``vol`` (absolute move of the engine's volatility), ``rate`` (absolute shift of the
        base currency's zero rates); a missing column is no move. An optional ``scenario``
        column names the rows. :func:`shock_grid` builds a grid; historical moves are, for
        example, ``{"spot": prices[h:] / prices[:-h] - 1}``.
    asset
        The asset the spot shocks move (defaults as in :func:`greeks`).
    fixings, decisions
        The past of a contract that has started (see :func:`velkor.season`).
    executor
        Where the repricings run (see :func:`velkor.price_many`).
        For one contract on Fixed, every scenario is priced here in one engine call,
        faster than anywhere else.
    progress
        Show a progress bar of the repricings (see :func:`velkor.price_many`).

    Returns
    -------
    pyarrow.Table or BookRisk
        For a contract, the columns ``scenario`` (the given names, or the row numbers),
        ``spot``, ``vol``, ``rate``, ``price`` and ``pnl`` (price less the unshocked price).
        For a book, a :class:`velkor.BookRisk`: by ``trade`` and ``scenario``, the shocks
        given, the ``price`` and the ``pnl``; and the book's ``price`` and ``pnl`` by
        scenario.

    Raises
    ------
    ValueError
        For an unknown column, a missing or non-finite shock, a spot shock of -100% or
        less, a vol shock taking the vol to zero or below, or a spot shock without an asset.
    Exception
        When a repricing fails: the error it raised, with a note naming the scenario's row
        (see :func:`greeks`).

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03),
    ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)})
    >>> forward = velkor.products.forward(asset="EQ", strike=100.0, delivery="2026-01-01",
    ...                                   currency="USD")
    >>> table = velkor.risk.scenarios(forward, market, None, {"spot": [-0.1, 0.1]})
    >>> [round(pnl, 2) for pnl in table.column("pnl").to_pylist()]
    [-10.0, 10.0]
    """
    if shocks is None:
        raise TypeError("shocks: expected a table of shocks, got None")
    if not isinstance(contract, Contract):
        if engine is not None or decisions is not None or asset is not None:
            raise TypeError("engine, decisions, asset: apply to one contract; a book's trades "
                            "carry their own (velkor.Trade)")
        return _book_scenarios(contract, market, shocks, fixings, executor, progress)
    engine = DEFAULT_ENGINE if engine is None else engine
    contract = season(contract, market, fixings=fixings, decisions=decisions).contract
    check_inputs(contract, market, engine)
    table = _shock_table(shocks, (*SHOCKS, "scenario"))
    columns = {name: _shock_column(table, name) for name in SHOCKS}
    if any(columns["spot"]) or any(columns["vol"]):
        asset = _asset(market, engine, asset, contract)
    if any(columns["spot"]) and asset is None:
        raise ValueError("asset: the shocks move a spot, but there is no asset to move; "
                         "name it with asset=")
    if any(columns["vol"]) and _vol(engine, asset) is None \
            and not _on_surface(market, engine, asset):
        raise ValueError(f"shocks: column 'vol' moves a volatility, and "
                         f"{type(engine).__name__} has none")
    for row, spot in enumerate(columns["spot"]):
        _check_spot(spot, row)
    # On Fixed, every scenario and the unshocked market in one engine call.
    prices = _fixed_prices(contract, market, engine, asset,
                           [*zip(columns["spot"], columns["rate"]), (0.0, 0.0)], progress)
    if prices is None:
        jobs = [(contract, *_shocked(market, engine, asset, spot=spot, vol=vol, rate=rate,
                                     row=row))
                for row, (spot, vol, rate) in enumerate(zip(*columns.values()))]
        jobs.append((contract, market, engine))
        labels = [f"scenario row {row}" for row in range(len(jobs) - 1)]
        labels.append("the unshocked price")
        prices = [result.price for result in valuations(jobs, executor, labels, progress)]
    base = prices.pop()
    names = _scenario_names(table)
    return marked(pa.table({"scenario": names, **{name: pa.array(columns[name], pa.float64())
                                                  for name in SHOCKS},
                            "price": pa.array(prices, pa.float64()),
                            "pnl": pa.array([value - base for value in prices], pa.float64())}),
                  "scenarios")


def shock_grid(*, spot: Iterable[float] = (0.0,), vol: Iterable[float] = (0.0,),
               rate: Iterable[float] = (0.0,)) -> pa.Table:
    """Every combination of the given spot, vol and rate shocks, as a table for
    :func:`scenarios` (the spot moves vary slowest).

    Examples
    --------
    >>> import velkor
    >>> velkor.risk.shock_grid(spot=[-0.1, 0.1], rate=[0.0, 0.01]).num_rows
    4
    """
    rows = list(itertools.product(*(finite_numbers(values, name) for name, values in
                                    (("spot", spot), ("vol", vol), ("rate", rate)))))
    return pa.table({name: pa.array([row[k] for row in rows], pa.float64())
                     for k, name in enumerate(SHOCKS)})


def _pinned(contract: Contract, market: Market, engine: Engine) -> Engine:
    """A grid engine with today's default grid written out, so that bumps move the value on
    the grid and not the grid (its steps come from the contract's times alone)."""
    if isinstance(engine, (BlackScholesGrid, HullWhiteGrid)):
        grid = engine.grid(market, market.horizon(contract))
        return replace(engine, max_x=grid.max_x)
    return engine


def _asset(market: Market, engine: Engine, asset: str | None, contract: Contract,
           who: str = "the contract", how: str = "asset=") -> str | None:
    """The asset the spot bumps move: the one given, the grid's, the one a GBM model
    simulates, or the one forward curve of the market `contract` reads."""
    if asset is not None:
        if not isinstance(market.curves.get(asset), ForwardCurve):
            raise ValueError(f"asset: {asset!r} has no forward curve in the market; its "
                             f"forward curves are {_forwards(market)}")
        return asset
    if isinstance(engine, BlackScholesGrid):
        return engine.asset
    if isinstance(engine, MonteCarlo) and isinstance(engine.model, GBM) \
            and engine.model.vols is not None and len(engine.model.vols) == 1:
        return next(iter(engine.model.vols))
    read = sorted(set(_forwards(market)) & depends_on(contract, engine))
    if len(read) > 1:
        raise ValueError(f"asset: {who} reads several forward curves {read}; name the one to "
                         f"bump with {how}")
    return read[0] if read else None


def _forwards(market: Market) -> list[str]:
    return sorted(name for name, curve in market.curves.items()
                  if isinstance(curve, ForwardCurve))


def _vol(engine: Engine, asset: str | None) -> float | None:
    """The volatility a vol bump moves: the grid's, or the GBM model's for `asset`."""
    if isinstance(engine, (BlackScholesGrid, HullWhiteGrid)):
        return engine.vol
    if isinstance(engine, MonteCarlo) and isinstance(engine.model, GBM) \
            and asset is not None and engine.model.vols is not None \
            and asset in engine.model.vols:
        return engine.model.vols[asset]
    return None


def _on_surface(market: Market, engine: Engine, asset: str | None) -> bool:
    """Whether `engine` takes the volatility of `asset` from the market's surface, so that a
    vol bump moves the surface (in parallel) instead of the engine."""
    return asset is not None and asset in market.surface_assets(engine)


def _fixed_prices(contract: Contract, market: Market, engine: Engine, asset: str | None,
                  moves: Iterable[tuple[float, float]], progress: Progress
                  ) -> list[float] | None:
    """On Fixed, the prices after each (spot, rate) move of the market, in one engine call
    (see :func:`velkor.price_scenarios`); None on another engine, or when that call fails
    (the markets are then priced one by one, so that the error says which one failed)."""
    if not isinstance(engine, Fixed):
        return None
    spot, rate = (list(values) for values in zip(*moves))
    scenarios = Scenarios(market=market, rate=rate,
                          spot={asset: spot} if asset is not None and any(spot) else {})
    with progress_bar(len(rate), "Pricing", progress) as bar:
        try:
            prices: list[float] = price_scenarios(contract, scenarios).tolist()
        except Exception:
            return None
        bar.update(len(prices))
    return prices


def _check_spot(spot: float, row: int | None = None) -> None:
    if spot <= -1.0:
        where = "" if row is None else f" (row {row})"
        raise ValueError(f"spot: a move of {spot} takes the spot to zero or below{where}")


def _shocked(market: Market, engine: Engine, asset: str | None, *, spot: float = 0.0,
             vol: float = 0.0, rate: float = 0.0, row: int | None = None
             ) -> tuple[Market, Engine]:
    where = "" if row is None else f" (row {row})"
    if spot:
        _check_spot(spot, row)
        assert asset is not None
        curve = market.curves[asset]
        assert isinstance(curve, ForwardCurve)
        market = market.with_curve(asset, curve.scaled(1.0 + spot))
    if rate:
        market = market.shifted(rate)
    if vol:
        current = _vol(engine, asset)
        if current is None:  # the engine takes the asset's vol from the market's surface
            assert asset is not None
            return market.with_surface(asset, market.surface(asset).bumped(vol)), engine
        if current + vol <= 0.0:
            raise ValueError(f"vol: a move of {vol} takes the vol {current} to zero or "
                             f"below{where}")
        if isinstance(engine, MonteCarlo):
            assert isinstance(engine.model, GBM) and asset is not None
            model = replace(engine.model, vols={**(engine.model.vols or {}), asset: current + vol})
            engine = replace(engine, model=model)
        else:
            assert isinstance(engine, (BlackScholesGrid, HullWhiteGrid))
            engine = replace(engine, vol=current + vol)
    return market, engine


def _curves_end(market: Market) -> float:
    """Years from the pricing time to the end of the market's shortest curve."""
    return min(market.reach(name) for name in market.curves)


def _shock_table(shocks: Any, known: Sequence[str] | None) -> pa.Table:
    """The table of `shocks`, whose columns must be among `known` (None: any)."""
    if isinstance(shocks, Mapping):
        table = pa.table({name: sequence(values, f"shocks[{name!r}]", "numbers")
                          for name, values in shocks.items()})
    elif isinstance(shocks, Sequence) and not isinstance(shocks, str):
        table = pa.Table.from_pylist(list(shocks))
    else:
        table = as_table(shocks, "shocks")
    unknown = [name for name in table.column_names if known is not None and name not in known]
    if unknown:
        raise ValueError(f"shocks: unknown column {unknown[0]!r}, expected some of "
                         f"{list(known or ())}")
    return table


def _shock_column(table: pa.Table, name: str) -> list[float]:
    if name not in table.column_names:
        return [0.0] * table.num_rows
    values = table.column(name).to_pylist()
    for row, value in enumerate(values):
        if isinstance(value, bool) or not isinstance(value, (int, float)) \
                or not math.isfinite(value):
            raise ValueError(f"shocks: column {name!r} row {row} is {value!r}, expected a "
                             "finite number")
    return [float(value) for value in values]  # type: ignore[arg-type]  # checked above


def _scenario_names(table: pa.Table) -> pa.Array[Any]:
    if "scenario" in table.column_names:
        names: pa.Array[Any] = table.column("scenario").combine_chunks()
        return names
    return pa.array(range(table.num_rows), pa.int64())


# -- books ------------------------------------------------------------------------------------

def _book(book: Any, market: Market, fixings: FixingsLike) -> list[Trade]:
    """The book's trades, seasoned and checked; an error names the trade."""
    if isinstance(book, Contract) or not isinstance(book, (Mapping, Iterable)) \
            or isinstance(book, (str, bytes)):
        raise TypeError(f"contract: expected a velkor.Contract, or a book of trades, got "
                        f"{type(book).__name__}")
    result = seasoned(trades(book), market, fixings)
    for trade in result:
        try:
            check_inputs(trade.contract, market, trade.valued_by)
        except (ValueError, TypeError) as error:
            error.add_note(f"(in trade {trade.name!r})")
            raise
    return result


def _book_greeks(book: Any, market: Market, engine: Engine | None, asset: str | None,
                 bumps: _Bumps, fixings: FixingsLike, decisions: Decisions | None,
                 executor: Executor | DaskClient | None, progress: Progress) -> BookRisk:
    if engine is not None or decisions is not None or asset is not None:
        raise TypeError("engine, decisions, asset: apply to one contract; a book's trades "
                        "carry their own (velkor.Trade)")
    plans: list[_Plan] = []
    book_trades = _book(book, market, fixings)
    for trade in book_trades:
        try:
            asset = _asset(market, trade.valued_by, trade.asset, trade.contract,
                           f"trade {trade.name!r}", "velkor.Trade(asset=...)")
            plans.append(_Plan(trade.contract, market, trade.valued_by, asset, bumps))
        except ValueError as error:
            error.add_note(f"(in trade {trade.name!r})")
            raise
    prices = _plan_prices(plans, market, [f" of trade {trade.name!r}" for trade in book_trades],
                          executor, progress)
    rows: list[dict[str, Any]] = []
    for plan, trade, priced in zip(plans, book_trades, prices):
        found = plan.greeks(priced)
        rate_vol = isinstance(plan.engine, HullWhiteGrid)
        rows.append({"trade": trade.name, "asset": found.asset, "price": found.price,
                     "delta": found.delta, "gamma": found.gamma,
                     "vega": None if rate_vol else found.vega,
                     "rate_vega": found.vega if rate_vol else None,
                     "rho": found.rho, "theta": found.theta})
    by_trade = pa.Table.from_pylist(rows, schema=_GREEKS_SCHEMA)
    assets = list(dict.fromkeys(row["asset"] for row in rows))
    totals = [{"asset": name, **{column: _sum(row[column] for row in rows
                                              if row["asset"] == name)
                                 for column in _GREEKS_SCHEMA.names[2:]}}
              for name in assets]
    return BookRisk(trades=by_trade,
                    totals=pa.Table.from_pylist(totals, schema=_GREEKS_SCHEMA.remove(0)))


_GREEKS_COLUMNS: list[tuple[str, pa.DataType]] = [
    ("trade", pa.string()), ("asset", pa.string()),
    *((name, pa.float64()) for name in
      ("price", "delta", "gamma", "vega", "rate_vega", "rho", "theta"))]
_GREEKS_SCHEMA = pa.schema(_GREEKS_COLUMNS)


def _sum(values: Iterable[float | None]) -> float | None:
    present = [value for value in values if value is not None]
    return sum(present) if present else None


def _book_scenarios(book: Any, market: Market, shocks: Any, fixings: FixingsLike,
                    executor: Executor | DaskClient | None, progress: Progress) -> BookRisk:
    book_trades = _book(book, market, fixings)
    table = _shock_table(shocks, None)
    columns = [name for name in table.column_names if name != "scenario"]
    kinds = [Shock.parse(name) for name in columns]
    sizes = [_shock_column(table, name) for name in columns]
    jobs: list[Job] = [(t.contract, market, t.valued_by) for t in book_trades]
    labels = [f"the unshocked price of trade {t.name!r}" for t in book_trades]
    placed: list[list[int]] = []   # per row, per trade: the job that prices it
    for row in range(table.num_rows):
        where = f" (row {row})"
        moved = market
        for shock, column in zip(kinds, sizes):
            moved = shock.market(moved, column[row], where)
        positions = []
        for k, trade in enumerate(book_trades):
            acting = [(shock, column[row]) for shock, column in zip(kinds, sizes)
                      if column[row] and shock.moves(trade.contract, trade.valued_by, market)]
            if not acting:
                positions.append(k)
                continue
            engine = trade.valued_by
            for shock, amount in acting:
                engine = shock.engine(engine, amount, f"{where} in trade {trade.name!r}")
            positions.append(len(jobs))
            jobs.append((trade.contract, moved, engine))
            labels.append(f"scenario row {row} of trade {trade.name!r}")
        placed.append(positions)
    prices = [result.price for result in valuations(jobs, executor, labels, progress)]
    names = _scenario_names(table)
    shock_columns = {name: pa.array(size, pa.float64()) for name, size in zip(columns, sizes)}
    rows = range(table.num_rows)
    trade_rows = [(row, k) for row in rows for k in range(len(book_trades))]
    by_trade = pa.table({
        "trade": pa.array([book_trades[k].name for _, k in trade_rows], pa.string()),
        "scenario": names.take(pa.array([row for row, _ in trade_rows], pa.int64())),
        **{name: column.take(pa.array([row for row, _ in trade_rows], pa.int64()))
           for name, column in shock_columns.items()},
        "price": pa.array([prices[placed[row][k]] for row, k in trade_rows], pa.float64()),
        "pnl": pa.array([prices[placed[row][k]] - prices[k] for row, k in trade_rows],
                        pa.float64()),
    })
    totals = pa.table({
        "scenario": names, **shock_columns,
        "price": pa.array([sum(prices[p] for p in placed[row]) for row in rows], pa.float64()),
        "pnl": pa.array([sum(prices[p] - prices[k] for k, p in enumerate(placed[row]))
                         for row in rows], pa.float64()),
    })
    return BookRisk(trades=by_trade, totals=totals)
