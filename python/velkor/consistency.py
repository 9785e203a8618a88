"""One contract priced by several engines side by side, each difference measured in the
engines' own error estimates: a model or contract mistake that one engine hides shows as a
difference of many errors."""

from __future__ import annotations

import math
from collections.abc import Sequence
from concurrent.futures import Executor
from dataclasses import replace

import pyarrow as pa

from velkor.batch import DaskClient, Job, valuations
from velkor.contract import Contract
from velkor._checks import sequence
from velkor.display import marked
from velkor.engines import BlackScholesGrid, Engine, HullWhiteGrid
from velkor.market import Market
from velkor.progress import Progress
from velkor.valuation import check_inputs


def compare(contract: Contract, market: Market, engines: Sequence[Engine], *,
            executor: Executor | DaskClient | None = None, progress: Progress = None
            ) -> pa.Table:
    """Prices `contract` with each of `engines` and compares every price with the first.

    Each engine's error estimate is Monte Carlo's standard error, a grid's estimated
    discretisation error, or 0 for :class:`velkor.Fixed`. A grid's estimate is
    ``|V − V₂|``, with V₂ the price on the grid of half the points and twice the time step:
    about the error where the grid converges in the first order (the Hull-White grid's
    convexity in the time step), three times the error where it converges in the second.

    Parameters
    ----------
    contract, market
        What to value.
    engines
        The engine settings, the reference first.
    executor
        Where the pricings run (see :func:`velkor.price_many`).
    progress
        Show a progress bar of the pricings (see :func:`velkor.price_many`).

    Returns
    -------
    pyarrow.Table
        One row per engine: ``engine`` (its class name), ``price``, ``stderr`` (Monte
        Carlo's standard error, null for the other engines), ``error`` (the error estimate),
        ``difference`` (price less the first engine's) and ``errors`` (the difference in
        units of the combined error ``sqrt(error² + first error²)``; ±inf when neither
        engine has an error but the prices differ).

    Raises
    ------
    TypeError
        For `engines` that are not a sequence of engine settings.
    ValueError
        For no engines, or a contract or engine :func:`velkor.price` refuses.
    Exception
        When a pricing fails: the error it raised, with a note naming the engine (see
        :func:`velkor.risk.greeks`).

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> bond = velkor.products.zero_coupon_bond(maturity="2035-01-01", currency="USD")
    >>> table = velkor.compare(bond, market,
    ...                        [velkor.Fixed(), velkor.HullWhiteGrid(meanrev=0.05, vol=0.01)])
    >>> table.column("engine").to_pylist(), abs(table.column("errors")[1].as_py()) < 3
    (['Fixed', 'HullWhiteGrid'], True)
    """
    engines = sequence(engines, "engines", "engine settings")
    if not engines:
        raise ValueError("engines: expected at least one engine, got none")
    for position, engine in enumerate(engines):
        check_inputs(contract, market, engine, f"engines[{position}]")
    jobs: list[Job] = [(contract, market, engine) for engine in engines]
    labels = [f"engines[{position}]" for position in range(len(engines))]
    coarse: dict[int, int] = {}  # engine position -> its coarse grid's job
    for position, engine in enumerate(engines):
        if isinstance(engine, (BlackScholesGrid, HullWhiteGrid)):
            labels.append(f"the coarse grid of engines[{position}]")
            grid = engine.grid(market, market.horizon(contract))
            coarse[position] = len(jobs)
            jobs.append((contract, market, replace(engine, n_x=max(1, grid.n_x // 2),
                                                   max_x=grid.max_x,
                                                   timestep=2 * grid.timestep)))
    results = valuations(jobs, executor, labels, progress)
    prices = [valuation.price for valuation in results[:len(engines)]]
    stderrs = [valuation.stderr for valuation in results[:len(engines)]]
    errors = [stderr if stderr is not None else
              abs(prices[k] - results[coarse[k]].price) if k in coarse else 0.0
              for k, stderr in enumerate(stderrs)]
    differences = [value - prices[0] for value in prices]
    units = [_in_errors(difference, math.hypot(error, errors[0]))
             for difference, error in zip(differences, errors)]
    return marked(pa.table({
        "engine": pa.array([type(engine).__name__ for engine in engines], pa.string()),
        "price": pa.array(prices, pa.float64()),
        "stderr": pa.array(stderrs, pa.float64()),
        "error": pa.array(errors, pa.float64()),
        "difference": pa.array(differences, pa.float64()),
        "errors": pa.array(units, pa.float64()),
    }), "compare")


def _in_errors(difference: float, error: float) -> float:
    if error > 0:
        return difference / error
    return 0.0 if difference == 0 else math.copysign(math.inf, difference)
