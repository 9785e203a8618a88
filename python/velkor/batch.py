"""Pricing many jobs at once, in-process or spread over an executor: a process pool, a Dask
cluster, or anything offering the ``concurrent.futures.Executor`` interface. Results come
back in input order, and a failing job leaves the others intact."""

from __future__ import annotations

import os
import pickle
import random
import sys
import time
from collections.abc import Callable, Iterable, Sequence
from concurrent.futures import Executor
from dataclasses import fields
from typing import Any, Protocol, TypeAlias

import numpy as np

from velkor._checks import positive as _positive
from velkor._checks import sequence
from velkor.contract import Contract
from velkor.engines import DEFAULT_ENGINE, Engine, Fixed
from velkor.market import Market
from velkor.progress import Progress, check_progress, progress_bar
from velkor.valuation import Valuation, check_once, price
from velkor._book import BOOK_CONTRACTS, can_merge, price_book
from velkor.seasoning import unstarted

Job: TypeAlias = tuple[Contract, Market, Engine]
"""One pricing: a contract, the market it is valued in and the engine settings."""

CHUNKS_PER_WORKER = 4
"""Chunks per worker by default: enough for uneven jobs to even out, few enough that the
per-chunk overhead (a round trip, the market's rebuild) stays small against the pricing."""

NO_WORKERS_WAIT = 60.0
"""Seconds :func:`price_many` waits for a Dask cluster without workers to get one, unless
given a timeout: long enough for a cluster that is scaling up, short of waiting forever."""

# A Valuation is sent back without what the caller already holds; the parent puts the
# caller's own contract, market and engine objects back in.
_KEPT = ("contract", "market", "engine")


class DaskClient(Protocol):
    """What :func:`price_many` uses of a ``dask.distributed.Client``."""

    def submit(self, func: Any, *args: Any, pure: bool = ..., **kwargs: Any) -> Any: ...

    def scheduler_info(self) -> dict[str, Any]: ...

    def wait_for_workers(self, n_workers: int, timeout: float | None = ...) -> None: ...


class JobError(Exception):
    """The failure of one job of :func:`price_many`: its index in the input and the error
    its pricing raised.

    Attributes
    ----------
    index
        The job's position in the input.
    kind
        The type name of the error raised (``RuntimeError`` for the engine's failures).
    message
        The error's message: for the engine's failures, from the outermost context down to
        the cause.
    error
        The error itself, also the JobError's ``__cause__``; None when it could not travel
        back from the worker that priced the job.
    """

    def __init__(self, index: int, kind: str, message: str,
                 error: BaseException | None = None) -> None:
        super().__init__(f"job {index}: {kind}: {message}")
        self.index = index
        self.kind = kind
        self.message = message
        self.error = error
        self.__cause__ = error

    def __reduce__(self) -> tuple[Any, ...]:
        return (JobError, (self.index, self.kind, self.message, self.error))


def price_many(jobs: Iterable[Job] | Iterable[Contract], executor: Executor | DaskClient | None
               = None, *, market: Market | None = None, engine: Engine | None = None,
               raise_on_error: bool = False, chunksize: int | None = None,
               progress: Progress = None, timeout: float | None = None
               ) -> list[Valuation | JobError]:
    """Prices every job, in-process or on `executor`, and returns the results in input order.

    Parameters
    ----------
    jobs
        ``(contract, market, engine)`` triples; or, with `market` given, contracts that all
        use that market and `engine`.
    executor
        None prices in-process, one job after the other. A ``concurrent.futures.Executor``
        (a ``ProcessPoolExecutor``, or any executor such as a Ray or MPI one) or a
        ``dask.distributed.Client`` gets the jobs in chunks. Jobs are shipped with
        cloudpickle, so contracts with lambdas and local path model factories travel too
        (install ``velkor[dask]``, or cloudpickle for other executors). Threads give
        nothing: every pricing holds the interpreter lock.
    market, engine
        The market and engine of every contract in `jobs` (`engine` defaults to
        :class:`velkor.Fixed`).
    raise_on_error
        Raise the first failing job's :class:`JobError` (by input order) instead of
        returning it in its entry.
    chunksize
        Jobs per task sent to the executor; by default the jobs are spread over
        :data:`CHUNKS_PER_WORKER` chunks per worker. Chunks take the jobs in a fixed shuffled
        order, so a book sorted by product, or alternating between products, spreads evenly.
        A chunk lost whole (a job ended its worker) is priced again job by job: only the job
        that ends its worker fails, and its :class:`JobError` says so.
    progress
        Show a progress bar of the jobs done (needs tqdm, the extra ``velkor[progress]``).
        None, the default, shows one when a run takes more than a second and its output is
        watched (a terminal or a notebook); True always, False never.
    timeout
        Seconds to wait for the executor's results; jobs without a result by then are
        cancelled and become :class:`JobError` s of kind ``TimeoutError``. None (the default)
        waits as long as the pricing takes, but gives a Dask cluster without workers at
        most :data:`NO_WORKERS_WAIT` seconds to get one.

    Returns
    -------
    list of Valuation or JobError
        One entry per job: its :class:`velkor.Valuation` (holding the caller's own contract,
        market and engine objects), or the :class:`JobError` its pricing raised. The same
        jobs give the same results on every executor.

    Raises
    ------
    TypeError
        For a job that is not a triple, or an executor of another kind.
    TimeoutError
        For a Dask cluster that has no workers and gets none in time.
    JobError
        With `raise_on_error`, for the first failing job.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> bonds = [velkor.products.zero_coupon_bond(maturity=f"{2026 + k}-01-01", currency="USD")
    ...          for k in range(3)]
    >>> [round(v.price, 4) for v in velkor.price_many(bonds, market=market)]
    [0.9704, 0.9418, 0.9139]

    On a Dask cluster (``pip install 'velkor[dask]'``)::

        from dask.distributed import Client
        results = velkor.price_many(bonds, Client("tcp://scheduler:8786"), market=market)
    """
    check_progress(progress)
    if not isinstance(raise_on_error, (bool, np.bool_)):
        raise TypeError(f"raise_on_error: expected True or False, got "
                        f"{type(raise_on_error).__name__} {raise_on_error!r}")
    triples = _jobs(jobs, market, engine)
    if executor is None:
        if timeout is not None:
            raise ValueError(f"timeout: applies to the results of an executor; in-process "
                             f"pricing runs to its end, got timeout={timeout!r}")
        return _in_process(triples, raise_on_error, progress)
    outcomes = _run_chunks(triples, executor, chunksize, timeout, progress)
    results = [outcome if isinstance(outcome, JobError) else
               _valuation(outcome, job) for job, outcome in zip(triples, outcomes)]
    if raise_on_error:
        for outcome in results:
            if isinstance(outcome, JobError):
                raise outcome
    return results


def valuations(jobs: list[Job], executor: Executor | DaskClient | None,
               labels: Sequence[str], progress: Progress = None) -> list[Valuation]:
    """The Valuations of `jobs`, raising the first failure as the error it is, with a note
    of the failing job's label (for risk and comparisons, where one missing price spoils the
    result)."""
    try:
        results = price_many(jobs, executor, raise_on_error=True, progress=progress)
    except JobError as failure:
        error = failure.error if isinstance(failure.error, Exception) else failure
        error.add_note(f"(while pricing {labels[failure.index]})")
        raise error from error.__cause__
    assert all(isinstance(result, Valuation) for result in results)
    return results  # type: ignore[return-value]  # every error was raised


def _valuation(outcome: dict[str, Any], job: Job) -> Valuation:
    contract, market, engine = job
    return Valuation(**{"contract": contract, "market": market, "engine": engine, **outcome})


def _jobs(jobs: Iterable[Any], market: Market | None, engine: Engine | None) -> list[Job]:
    if market is not None:
        if isinstance(jobs, Contract):
            raise TypeError("jobs: expected an iterable of contracts, got one Contract; "
                            "write [contract]")
        engine = DEFAULT_ENGINE if engine is None else engine
        return [(contract, market, engine)
                for contract in sequence(jobs, "jobs", "contracts")]
    if engine is not None:
        raise TypeError("engine: given without market; give both, or (contract, market, "
                        "engine) triples as jobs")
    triples: list[Job] = []
    for index, job in enumerate(sequence(jobs, "jobs", "(contract, market, engine) tuples")):
        if not isinstance(job, tuple) or len(job) != 3:
            raise TypeError(f"jobs: job {index} is {type(job).__name__} {job!r:.80}, expected "
                            "a (contract, market, engine) tuple, or contracts with market=")
        contract, job_market, job_engine = job
        triples.append((contract, job_market,
                        DEFAULT_ENGINE if job_engine is None else job_engine))
    return triples


MERGED_AT_LEAST = 16
"""Contracts of one market and Fixed engine valued in one engine call at least: fewer are
valued as fast one by one."""


def _in_process(jobs: list[Job], raise_on_error: bool, progress: Progress
                ) -> list[Valuation | JobError]:
    """Prices the jobs here, in input order; contracts on Fixed that share a market and an
    engine are valued in one engine call per :data:`velkor._book.BOOK_CONTRACTS` of them,
    to the same prices."""
    results: list[Valuation | JobError | None] = [None] * len(jobs)
    books: dict[tuple[int, int], list[int]] = {}
    for index, (contract, market, engine) in enumerate(jobs):
        if isinstance(contract, Contract) and isinstance(market, Market) \
                and can_merge(contract, engine) and unstarted(contract, market):
            books.setdefault((id(market), id(engine)), []).append(index)
    with progress_bar(len(jobs), "Pricing", progress) as bar:
        for indices in books.values():
            if len(indices) < MERGED_AT_LEAST:
                continue
            for start in range(0, len(indices), BOOK_CONTRACTS):
                part = indices[start:start + BOOK_CONTRACTS]
                _price_merged(jobs, part, results)
                bar.update(sum(results[index] is not None for index in part))
        for index, job in enumerate(jobs):
            if results[index] is None:
                results[index] = _price_one(index, job)
                bar.update(1)
            if raise_on_error and isinstance(results[index], JobError):
                raise results[index]  # type: ignore[misc]  # a JobError, checked above
    return results  # type: ignore[return-value]  # every entry is set


def _price_merged(jobs: list[Job], indices: list[int],
                  results: list[Valuation | JobError | None]) -> None:
    """Values the jobs at `indices` (one market and Fixed engine) in one engine call, after
    each one's checks; a job that fails them gets its error. Jobs left without a result
    (the engine refused the merged book) are priced one by one."""
    _, market, engine = jobs[indices[0]]
    checked = []
    for index in indices:
        try:
            check_once(jobs[index][0], market, engine)
            checked.append(index)
        except Exception as error:  # the job's own failure, as price would raise it
            results[index] = _job_error(index, error)
    assert isinstance(engine, Fixed)
    valuations = price_book([jobs[index][0] for index in checked], market, engine) \
        if checked else []
    for index, valuation in zip(checked, valuations or []):
        results[index] = valuation


def _price_one(index: int, job: Job) -> Valuation | JobError:
    try:
        return price(*job)
    except Exception as error:  # every failure is the job's own; the others go on
        return _job_error(index, error)


def _job_error(index: int, error: BaseException) -> JobError:
    return JobError(index, type(error).__name__, str(error), error)


def _travelling(failure: JobError) -> JobError:
    """`failure` as it can go back from a worker: with its error only when that pickles and
    unpickles (an exception class that takes other arguments than its message may not)."""
    try:
        pickle.loads(pickle.dumps(failure.error))
    except Exception:
        return JobError(failure.index, failure.kind, failure.message)
    return failure


def _price_chunk(chunk: Sequence[tuple[int, bytes]]) -> list[dict[str, Any] | JobError]:
    """Runs on a worker: unpickles and prices each job of the chunk; a Valuation goes back
    without the contract, market and engine the caller holds."""
    outcomes: list[dict[str, Any] | JobError] = []
    for index, payload in chunk:
        try:
            job = pickle.loads(payload)
        except Exception as error:
            outcomes.append(_travelling(_job_error(index, error)))
            continue
        outcome = _price_one(index, job)
        # A seasoned contract is not the caller's: it goes back with the valuation.
        outcomes.append(_travelling(outcome) if isinstance(outcome, JobError) else
                        {f.name: getattr(outcome, f.name) for f in fields(outcome)
                         if f.init and (f.name not in _KEPT or f.name == "contract"
                                        and outcome.contract is not job[0])})
    return outcomes


def _run_chunks(jobs: list[Job], executor: Executor | DaskClient, chunksize: int | None,
                timeout: float | None, progress: Progress) -> list[dict[str, Any] | JobError]:
    dask = _dask_client(executor)
    if dask is None and not isinstance(executor, Executor):
        raise TypeError(f"executor: expected None, a concurrent.futures.Executor or a "
                        f"dask.distributed.Client, got {type(executor).__name__}")
    if chunksize is not None and (isinstance(chunksize, bool) or not isinstance(chunksize, int)
                                  or chunksize < 1):
        raise ValueError(f"chunksize: expected a positive integer or None, got {chunksize!r}")
    if timeout is not None:
        _positive(timeout, "timeout")
    if dask is not None:
        _wait_for_a_worker(dask, NO_WORKERS_WAIT if timeout is None else timeout)
    dumps = _cloudpickle_dumps()
    outcomes: list[dict[str, Any] | JobError | None] = [None] * len(jobs)
    payloads: list[tuple[int, bytes]] = []
    for index, job in enumerate(jobs):
        try:
            payloads.append((index, dumps(job)))
        except Exception as error:
            outcomes[index] = _job_error(index, error)
    if chunksize is None:
        chunks = min(len(payloads), CHUNKS_PER_WORKER * _workers(executor, dask))
    else:
        chunks = -(-len(payloads) // chunksize)
    # A fixed shuffle, not a plain stride: striding a book that alternates two products (a
    # grid job, then a Monte Carlo one) by an even count puts all the slow jobs in half of
    # the chunks, and a worker that draws those finishes last.
    order = random.Random(0).sample(range(len(payloads)), len(payloads))
    parts = [[payloads[i] for i in order[k::chunks]] for k in range(chunks)]
    submit = _submitter(executor, dask)
    futures = [submit(part) for part in parts]
    deadline = None if timeout is None else time.monotonic() + timeout
    with progress_bar(len(jobs), "Pricing", progress) as bar:
        bar.update(len(jobs) - len(payloads))  # jobs that failed to pickle are done
        for part, future in zip(parts, futures):
            for (index, _), result in zip(part, _chunk_results(part, future, submit, deadline)):
                outcomes[index] = result
            bar.update(len(part))
    return [outcome for outcome in outcomes if outcome is not None]


_Submit: TypeAlias = Callable[[list[tuple[int, bytes]]], Any]


def _submitter(executor: Executor | DaskClient, dask: DaskClient | None) -> _Submit:
    if dask is not None:
        client = dask
        return lambda part: client.submit(_price_chunk, part, pure=False)
    assert isinstance(executor, Executor)
    pool = executor
    return lambda part: pool.submit(_price_chunk, part)


def _chunk_results(part: list[tuple[int, bytes]], future: Any, submit: _Submit,
                   deadline: float | None) -> list[dict[str, Any] | JobError]:
    """The outcomes of a chunk's jobs. A chunk lost whole (its worker died, or it could not
    come back) is priced again job by job, so that only the job that causes it fails, and
    is named as the cause when the others price."""
    lost = _result(part, future, deadline)
    if not isinstance(lost, Exception):
        return lost
    if len(part) == 1:
        return [_lost(part[0][0], lost, culprit=False)]
    retried: list[list[dict[str, Any] | JobError] | Exception] = []
    for job in part:
        try:
            retried.append(_result([job], submit([job]), deadline))
        except Exception as error:  # the executor itself is gone (a broken process pool)
            retried.append(error)
    culprits = any(not isinstance(outcome, Exception) for outcome in retried)
    return [_lost(index, outcome, culprit=culprits) if isinstance(outcome, Exception)
            else outcome[0] for (index, _), outcome in zip(part, retried)]


def _result(part: list[tuple[int, bytes]], future: Any, deadline: float | None
            ) -> list[dict[str, Any] | JobError] | Exception:
    """The chunk's outcomes, JobErrors for a timeout, or the error that lost the chunk."""
    try:
        results: list[dict[str, Any] | JobError] = future.result(
            timeout=None if deadline is None else max(0.0, deadline - time.monotonic()))
        return results
    except TimeoutError:
        future.cancel()
        return [JobError(index, "TimeoutError", "no result within the timeout given to "
                         "price_many; the job was cancelled") for index, _ in part]
    except Exception as error:
        return error


def _lost(index: int, error: Exception, *, culprit: bool) -> JobError:
    cause = (" (priced alone after its chunk was lost, it was lost again while the chunk's "
             "other jobs priced: this job ends the worker that prices it, or its result "
             "cannot come back)" if culprit else " (its task was lost)")
    return JobError(index, type(error).__name__, f"{error}{cause}", error)


def _wait_for_a_worker(client: DaskClient, seconds: float) -> None:
    if client.scheduler_info().get("workers"):
        return
    try:
        client.wait_for_workers(1, timeout=seconds)
    except TimeoutError:
        raise TimeoutError(f"executor: the Dask cluster has no workers, and none joined within "
                           f"{seconds:g} s; start some (price_many(..., timeout=) waits "
                           "longer)") from None


def _dask_client(executor: object) -> DaskClient | None:
    distributed = sys.modules.get("distributed")  # a Client exists only once it is imported
    if distributed is not None and isinstance(executor, distributed.Client):
        client: DaskClient = executor
        return client
    return None


def _workers(executor: Executor | DaskClient, dask: DaskClient | None) -> int:
    if dask is not None:
        threads = [worker.get("nthreads", 1) for worker in
                   dask.scheduler_info().get("workers", {}).values()]
        return max(1, int(sum(threads)))
    # The standard pools keep their size here; other executors count as one per core.
    size = getattr(executor, "_max_workers", None)
    return size if isinstance(size, int) and size > 0 else os.cpu_count() or 1


def _cloudpickle_dumps() -> Any:
    try:
        import cloudpickle  # type: ignore[import-untyped]
    except ImportError as error:
        raise ImportError("price_many: an executor needs cloudpickle to ship contracts and "
                          "path model factories; pip install 'velkor[dask]' (or "
                          "cloudpickle)") from error
    return cloudpickle.dumps
