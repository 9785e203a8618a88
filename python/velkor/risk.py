"""Risk by repricing: Greeks by central bump-and-reprice, and a contract repriced under a
table of spot, vol and rate shocks. On :class:`velkor.Fixed`, every moved market is priced in
one engine call (:func:`velkor.price_scenarios`); on the other engines every repricing goes
through :func:`velkor.price_many`, so it spreads over an executor, and Monte Carlo reprices
with the engine's own seed (common random numbers). Greeks keep a grid engine's grid of the
unbumped valuation, so the small bumps move the value on the grid and not the grid;
scenarios, whose moves are large, size each scenario's grid afresh."""

from __future__ import annotations

import itertools
import math
from collections.abc import Iterable, Mapping, Sequence
from concurrent.futures import Executor
from dataclasses import dataclass, replace
from typing import Any

import numpy as np
import pyarrow as pa

from velkor.batch import DaskClient, Job, valuations
from velkor.contract import Contract
from velkor._checks import finite_numbers, sequence
from velkor._checks import positive as _positive
from velkor.display import greeks_html, marked
from velkor.engines import (DEFAULT_ENGINE, BlackScholesGrid, Engine, Fixed, HullWhiteGrid,
                            MonteCarlo)
from velkor.events import as_table
from velkor.market import ForwardCurve, Market
from velkor.models import GBM
from velkor.progress import Progress, progress_bar
from velkor.scenario_pricing import Scenarios, price_scenarios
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


def greeks(contract: Contract, market: Market, engine: Engine | None = None, *,
           asset: str | None = None, spot_bump: float = 0.01, vol_bump: float | None = None,
           rate_bump: float = 1e-4, time_bump: float = 1.0 / 365.0,
           executor: Executor | DaskClient | None = None, progress: Progress = None) -> Greeks:
    """Delta, gamma, vega, rho and theta of `contract` by central bump-and-reprice.

    Parameters
    ----------
    contract, market, engine
        What to value, as for :func:`velkor.price` (`engine` defaults to Fixed).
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
    executor
        Where the repricings run (see :func:`velkor.price_many`). On Fixed, the market
        moves are priced here in one engine call, faster than anywhere else.
    progress
        Show a progress bar of the repricings (see :func:`velkor.price_many`).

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
    engine = DEFAULT_ENGINE if engine is None else engine
    check_inputs(contract, market, engine)
    engine = _pinned(contract, market, engine)
    asset = _asset(market, engine, asset)
    for name, value in (("spot_bump", spot_bump), ("rate_bump", rate_bump),
                        ("time_bump", time_bump)):
        _positive(value, name)
    if spot_bump >= 1.0:
        raise ValueError(f"spot_bump: expected a relative bump below 1 (1 takes the spot to "
                         f"0), got {spot_bump}")
    vol = _vol(engine, asset)
    if vol is not None:
        vol_bump = _positive(vol_bump if vol_bump is not None else
                             _RATE_VOL_BUMP if isinstance(engine, HullWhiteGrid)
                             else _ASSET_VOL_BUMP, "vol_bump")
        if vol_bump >= vol:
            raise ValueError(f"vol_bump: {vol_bump} would take the vol {vol} to zero or below")
    step = round(time_bump * MS_PER_YEAR)
    if step < 1:
        raise ValueError(f"time_bump: expected at least a millisecond, got {time_bump} years")
    # Time passing is the contract's events coming closer in the same market (spot and
    # curves held), which needs no curve point before the pricing time.
    forward_in_time = contract.start >= market.pricing_ms + step
    backward_in_time = market.horizon(contract) + step / MS_PER_YEAR <= _curves_end(market)
    if not (forward_in_time or backward_in_time):
        raise ValueError(f"time_bump: {time_bump} years is more than the time to the "
                         f"contract's first event and to the end of the market's curves")

    moves: dict[str, tuple[float, float]] = {"base": (0.0, 0.0)}  # (spot, rate) moves
    if asset is not None:
        moves.update({"spot+": (spot_bump, 0.0), "spot-": (-spot_bump, 0.0)})
    moves.update({"rate+": (0.0, rate_bump), "rate-": (0.0, -rate_bump)})
    jobs: dict[str, Job] = {}
    # On Fixed, every market move in one engine call.
    together = _fixed_prices(contract, market, engine, asset, moves.values(), progress)
    priced: dict[str, float] = {} if together is None else dict(zip(moves, together))
    if together is None:
        jobs.update({key: (contract, *_shocked(market, engine, asset, spot=spot, rate=rate))
                     for key, (spot, rate) in moves.items()})
        if vol is not None:
            assert vol_bump is not None
            for sign, key in ((1, "vol+"), (-1, "vol-")):
                jobs[key] = (contract, *_shocked(market, engine, asset, vol=sign * vol_bump))
    if backward_in_time:
        jobs["time-"] = (contract.shifted(step), market, engine)
    if forward_in_time:
        jobs["time+"] = (contract.shifted(-step), market, engine)
    results = valuations(list(jobs.values()), executor,
                         [f"the {key!r} repricing of greeks" for key in jobs], progress)
    priced.update({key: result.price for key, result in zip(jobs, results)})

    delta: float | None = None
    gamma: float | None = None
    vega: float | None = None
    if asset is not None:
        spot = market.forward(asset, 0.0)
        ds = spot_bump * spot
        delta = (priced["spot+"] - priced["spot-"]) / (2 * ds)
        gamma = (priced["spot+"] - 2 * priced["base"] + priced["spot-"]) / ds**2
    if vol_bump is not None and vol is not None:
        vega = (priced["vol+"] - priced["vol-"]) / (2 * vol_bump)
    years = step / MS_PER_YEAR
    later, earlier = priced.get("time+", priced["base"]), priced.get("time-", priced["base"])
    theta = (later - earlier) / (years * (forward_in_time + backward_in_time))
    return Greeks(price=priced["base"], asset=asset, delta=delta, gamma=gamma, vega=vega,
                  rho=(priced["rate+"] - priced["rate-"]) / (2 * rate_bump), theta=theta)


def scenarios(contract: Contract, market: Market, engine: Engine | None, shocks: Any, *,
              asset: str | None = None, executor: Executor | DaskClient | None = None,
              progress: Progress = None) -> pa.Table:
    """Reprices `contract` under each row of `shocks` and reports the P&L against today.

    Parameters
    ----------
    contract, market, engine
        What to value, as for :func:`velkor.price` (None is Fixed).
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
    executor
        Where the repricings run (see :func:`velkor.price_many`). On Fixed, every scenario
        is priced here in one engine call, faster than anywhere else.
    progress
        Show a progress bar of the repricings (see :func:`velkor.price_many`).

    Returns
    -------
    pyarrow.Table
        The columns ``scenario`` (the given names, or the row numbers), ``spot``, ``vol``,
        ``rate``, ``price`` and ``pnl`` (price less the unshocked price).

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
    engine = DEFAULT_ENGINE if engine is None else engine
    check_inputs(contract, market, engine)
    table = _shock_table(shocks)
    columns = {name: _shock_column(table, name) for name in SHOCKS}
    if any(columns["spot"]):
        asset = _asset(market, engine, asset)
        if asset is None:
            raise ValueError("asset: the shocks move a spot, but there is no asset to move; "
                             "name it with asset=")
    if any(columns["vol"]) and _vol(engine, asset) is None:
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
    names: pa.Array[Any] = (table.column("scenario").combine_chunks()
                            if "scenario" in table.column_names
                            else pa.array(range(table.num_rows), pa.int64()))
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


def _asset(market: Market, engine: Engine, asset: str | None) -> str | None:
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
    candidates = _forwards(market)
    if len(candidates) > 1:
        raise ValueError(f"asset: the market has several forward curves {candidates}; name "
                         "the one to bump with asset=")
    return candidates[0] if candidates else None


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
        assert current is not None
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


def _shock_table(shocks: Any) -> pa.Table:
    if isinstance(shocks, Mapping):
        table = pa.table({name: sequence(values, f"shocks[{name!r}]", "numbers")
                          for name, values in shocks.items()})
    elif isinstance(shocks, Sequence) and not isinstance(shocks, str):
        table = pa.Table.from_pylist(list(shocks))
    else:
        table = as_table(shocks, "shocks")
    unknown = [name for name in table.column_names if name not in (*SHOCKS, "scenario")]
    if unknown:
        raise ValueError(f"shocks: unknown column {unknown[0]!r}, expected some of "
                         f"{[*SHOCKS, 'scenario']}")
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
