"""Key-rate (bucketed) DV01: each quote of every bootstrapped curve of a market bumped in
turn, the curves bootstrapped again (a projection curve discounted on a bumped curve too),
and the contracts repriced through :func:`velkor.price_many`."""

from __future__ import annotations

import datetime as dt
from collections.abc import Iterator
from concurrent.futures import Executor
from typing import Any, NamedTuple, overload

import pyarrow as pa

from velkor._checks import finite
from velkor.batch import DaskClient, Job, valuations
from velkor.book import Book, BookRisk, Trade, seasoned, trades
from velkor.contract import Contract
from velkor.conventions.index import IndexPeriod
from velkor.curves.bootstrapping import each_bumped
from velkor.curves.yield_curve import YieldCurve
from velkor.display import marked
from velkor.engines import Engine
from velkor.events import dictionary_values
from velkor.fixings import FixingsLike
from velkor.market import Market
from velkor.progress import Progress
from velkor.seasoning import Decisions


class _Bump(NamedTuple):
    """One quote bumped: the curve's name (the base currency or an index), the quote's
    instrument and its pillar, and the market with the curves bootstrapped again."""

    curve: str
    instrument: str
    pillar: dt.date
    market: Market


@overload
def key_rate_dv01(book: Contract, market: Market, engine: Engine | None = ..., *,
                  bump: float = ..., fixings: FixingsLike = ...,
                  decisions: Decisions | None = ...,
                  executor: Executor | DaskClient | None = ...,
                  progress: Progress = ...) -> pa.Table: ...


@overload
def key_rate_dv01(book: Book, market: Market, engine: None = ..., *,
                  bump: float = ..., fixings: FixingsLike = ...,
                  decisions: None = ...,
                  executor: Executor | DaskClient | None = ...,
                  progress: Progress = ...) -> BookRisk: ...


def key_rate_dv01(book: Any, market: Market, engine: Engine | None = None, *,
                  bump: float = 1e-4, fixings: FixingsLike = None,
                  decisions: Decisions | None = None,
                  executor: Executor | DaskClient | None = None,
                  progress: Progress = None) -> pa.Table | BookRisk:
    """The change of the price of a contract, or of each trade of a book, when one quote of
    a bootstrapped curve of `market` rises by `bump`, quote by quote.

    Every curve of the market built by :func:`velkor.curves.bootstrap` (the base curve and
    the projection curves) is bumped, one quote at a time; a projection curve bootstrapped
    on the bumped base curve is bootstrapped again on it, and forward curves that grow with
    the base curve follow it.

    Parameters
    ----------
    book
        A contract (with `engine` and `decisions`), or a book (see :data:`velkor.book.Book`).
    market
        The market; its bootstrapped curves are bumped.
    engine
        The contract's engine (default :class:`velkor.Fixed`); a book's trades carry theirs.
    bump
        The quote's move (0.0001 is one basis point).
    fixings, decisions
        The past of contracts that have started (see :func:`velkor.season`).
    executor, progress
        Where the repricings run, and their progress bar (see :func:`velkor.price_many`).

    Returns
    -------
    pyarrow.Table or BookRisk
        For a contract, a table with the columns ``curve``, ``instrument``, ``pillar`` (the
        date of the curve's point the quote sets) and ``dv01`` (the bumped price less the
        price). For a book, a :class:`velkor.BookRisk` of those columns by ``trade``, and
        their totals.

    Raises
    ------
    ValueError
        When the market has no bootstrapped curve.

    Examples
    --------
    >>> import velkor
    >>> from velkor.curves import OisSwap
    >>> sofr = velkor.curves.bootstrap([OisSwap(tenor=t, rate=r) for t, r in
    ...                                 [("1Y", 0.041), ("5Y", 0.037), ("10Y", 0.038)]],
    ...                                reference="2025-01-02")
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-02", curves={"USD": sofr})
    >>> bond = velkor.products.zero_coupon_bond(maturity="2030-01-07", notional=100.0,
    ...                                         currency="USD")
    >>> [round(v, 4) for v in velkor.analytics.key_rate_dv01(bond, market)
    ...  .column("dv01").to_pylist()]
    [0.0007, -0.0414, 0.0]
    """
    finite(bump, "bump")
    single = isinstance(book, Contract)
    if single:
        book_trades = [Trade(contract=book, engine=engine, decisions=decisions)]
    else:
        if engine is not None or decisions is not None:
            raise TypeError("engine, decisions: apply to one contract; a book's trades carry "
                            "their own (velkor.Trade)")
        book_trades = trades(book)
    book_trades = seasoned(book_trades, market, fixings)
    bumps = list(_bumps(market, bump))
    if not bumps:
        raise ValueError("market: none of its curves was bootstrapped from quotes "
                         "(velkor.curves.bootstrap), so there is no quote to bump")
    jobs: list[Job] = [(t.contract, market, t.valued_by) for t in book_trades]
    labels = [f"trade {t.name!r}" for t in book_trades]
    # A trade reprices where the bumped curve discounts it or projects its coupons; with a
    # projection curve it does not read, it keeps its price (a DV01 of 0 exactly).
    placed: list[int] = []
    projected = [_indices(t.contract) for t in book_trades]
    for item in bumps:
        for j, t in enumerate(book_trades):
            if item.curve != market.base and item.curve not in projected[j]:
                placed.append(j)
                continue
            placed.append(len(jobs))
            jobs.append((t.contract, item.market, t.valued_by))
            labels.append(f"trade {t.name!r} with {item.curve} {item.instrument} bumped")
    prices = [result.price for result in valuations(jobs, executor, labels, progress)]
    rows = [(t.name, item, prices[placed[k * len(book_trades) + j]] - prices[j])
            for k, item in enumerate(bumps) for j, t in enumerate(book_trades)]
    table = _table(rows)
    if single:
        return marked(table.drop_columns(["trade"]), "key-rate DV01")
    totals = _table([(None, item, sum(dv01 for _, other, dv01 in rows if other is item))
                     for item in bumps]).drop_columns(["trade"])
    return BookRisk(trades=table, totals=totals)


def _bumps(market: Market, bump: float) -> Iterator[_Bump]:
    """Every quote of the market's bootstrapped curves bumped in turn."""
    base = market.curves[market.base]
    if isinstance(base, YieldCurve) and base.instruments:
        following = {name: curve for name, curve in market.projections.items()
                     if curve.discount_curve is not None and curve.discount_curve == base}
        for instrument, pillar, curve in zip(base.instruments, base.pillars(),
                                             each_bumped(base, bump)):
            moved = market.with_curve(market.base, curve)
            for name, projection in following.items():
                moved = moved.with_projection(name, projection.rebuilt(discount=curve))
            yield _Bump(market.base, instrument.label, pillar, moved)
    for name, projection in market.projections.items():
        if not projection.instruments:
            continue
        for instrument, pillar, curve in zip(projection.instruments, projection.pillars(),
                                             each_bumped(projection, bump)):
            yield _Bump(name, instrument.label, pillar, market.with_projection(name, curve))


def _indices(contract: Contract) -> set[str]:
    """The indices whose coupons the contract pays."""
    return {period.index_name for period in (IndexPeriod.parse(unit) for unit in
                                             dictionary_values(contract.events, "unit") if unit)
            if period is not None}


def _table(rows: list[tuple[str | None, _Bump, float]]) -> pa.Table:
    return pa.table({
        "trade": pa.array([name for name, _, _ in rows], pa.string()),
        "curve": pa.array([item.curve for _, item, _ in rows], pa.string()),
        "instrument": pa.array([item.instrument for _, item, _ in rows], pa.string()),
        "pillar": pa.array([item.pillar for _, item, _ in rows], pa.date32()),
        "dv01": pa.array([dv01 for _, _, dv01 in rows], pa.float64()),
    })
