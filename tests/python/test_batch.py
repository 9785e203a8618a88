"""Batch pricing: jobs survive pickling (lambdas and read-only arrays included), and
price_many gives the in-process results exactly, in input order, on a spawn process pool and
a Dask LocalCluster, with each failing job reported in its own entry."""

import importlib
import logging
import multiprocessing
import pickle
import sys
import threading
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

import numpy as np
import pytest

import velkor
from velkor.paths import GeometricBrownianMotion

MC = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.25}), paths=2_000, seed=3, stats={"pv"})
GRID = velkor.BlackScholesGrid(asset="EQ", vol=0.25, n_x=100, stats={"choices"})
DATES = ["2025-07-01", "2026-01-01", "2026-07-01"]


def _readonly_copy(obj):
    """A pickle round trip as zero-copy transports (Ray, shared memory) make it: arrays come
    back as views of read-only buffers."""
    buffers = []
    data = pickle.dumps(obj, protocol=5, buffer_callback=buffers.append)
    assert buffers, "no array went out of band; the test would not show the fault"
    return pickle.loads(data, buffers=[buffer.raw().toreadonly() for buffer in buffers])


@pytest.mark.parametrize("model", [
    lambda: GeometricBrownianMotion({"EQ": 100.0, "FX": 1.1}, {"EQ": 0.2, "FX": 0.1}, 0.03,
                                    paths=64, seed=5, correlation=np.array([[1, .3], [.3, 1]])),
], ids=["gbm"])
def test_path_models_work_after_unpickling_into_read_only_arrays(model):
    original, shipped = model(), model()
    original.advance(0.5), shipped.advance(0.5)
    copy = _readonly_copy(shipped)
    for t in (1.0, 2.0):
        assert copy.advance(t) == original.advance(t)
        for name in original.names:
            np.testing.assert_array_equal(copy.get_value(name), original.get_value(name))


def _raises(eq):
    raise ArithmeticError("no quote for EQ")


def _book(market):
    """Mixed jobs: grid Bermudans, MC autocallables, a local model factory, a lambda phrase,
    and two failing jobs (a phrase that raises, a contract that is not one)."""
    gbm = velkor.GBM(vols={"EQ": 0.25})
    local_factory = velkor.MonteCarlo(lambda mkt, *, paths, seed: gbm(mkt, paths=paths,
                                                                      seed=seed + 1),
                                      paths=500, seed=9)
    bermudan = [velkor.products.bermudan_option(asset="EQ", strike=strike, kind="put",
                                                exercise_dates=DATES, currency="USD")
                for strike in (90.0, 100.0, 110.0)]
    autocall = [velkor.products.autocallable(asset="EQ", start="2025-01-01", coupon=coupon,
                                             observations=DATES, currency="USD")
                for coupon in (0.04, 0.08)]
    halves = (velkor.Contract(price="c").phrase("half", lambda eq: eq / 2, ["EQ"])
              .pay("2026-01-01", "c", 1.0, "half"))
    broken = (velkor.Contract(price="c").phrase("bad", _raises, ["EQ"])
              .pay("2026-01-01", "c", 1.0, "bad"))
    return [(bermudan[0], market, GRID), (autocall[0], market, MC), (halves, market, None),
            (broken, market, velkor.Fixed()), (autocall[1], market, local_factory),
            (bermudan[1], market, GRID), ("not a contract", market, MC),
            (bermudan[2], market, MC), (autocall[1], market, MC)]


def _outcome(entry):
    """What must be identical wherever a job runs."""
    if isinstance(entry, velkor.JobError):
        return ("error", entry.index, entry.kind, entry.message)
    stats = {key: (value.tolist() if isinstance(value, np.ndarray) else repr(value))
             for key, value in entry.raw_statistics.items()}
    return (entry.price, repr(entry.dataset), stats)


@pytest.fixture(scope="module")
def in_process(market):
    jobs = _book(market)
    return jobs, velkor.price_many(jobs)


@pytest.fixture(scope="module")
def market():
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(0.03),
                                 "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01)})


def test_in_process_results_are_the_single_pricings_in_order(in_process):
    jobs, results = in_process
    assert len(results) == len(jobs)
    for index, ((contract, market, engine), result) in enumerate(zip(jobs, results)):
        if index in (3, 6):
            continue
        single = velkor.price(contract, market, engine)
        assert _outcome(result) == _outcome(single)
        assert result.contract is contract and result.engine == (engine or velkor.Fixed())
    bad_phrase, not_a_contract = results[3], results[6]
    assert (bad_phrase.index, bad_phrase.kind) == (3, "RuntimeError")
    assert "ArithmeticError: no quote for EQ" in bad_phrase.message
    assert str(bad_phrase) == f"job 3: RuntimeError: {bad_phrase.message}"
    assert str(not_a_contract) == ("job 6: TypeError: contract: expected a velkor.Contract, got "
                                   "str; Contract.from_events(table, price=...) makes one "
                                   "from a table")


@pytest.fixture(scope="module")
def process_pool():
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        yield pool


@pytest.fixture(scope="module")
def dask_client():
    distributed = pytest.importorskip("distributed")
    import dask

    # Dask would also leave its malloc setting in this process's environment, slowing the
    # process pools started after it.
    with dask.config.set({"distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster:
        with distributed.Client(cluster) as client:
            yield client


@pytest.fixture(params=["process_pool", "dask_client", "thread_pool"])
def executor(request):
    if request.param == "thread_pool":
        with ThreadPoolExecutor(2) as pool:
            yield pool
    else:
        yield request.getfixturevalue(request.param)


@pytest.mark.parametrize("chunksize", [None, 1, 4])
def test_executors_give_the_in_process_results_exactly(executor, chunksize, in_process):
    jobs, expected = in_process
    results = velkor.price_many(jobs, executor, chunksize=chunksize)
    assert [_outcome(entry) for entry in results] == [_outcome(entry) for entry in expected]
    for (contract, market, _), result in zip(jobs, results):
        if isinstance(result, velkor.Valuation):
            assert result.contract is contract and result.market is market


def test_raise_on_error_raises_the_first_failure(in_process, process_pool):
    jobs, _ = in_process
    for executor in (None, process_pool):
        with pytest.raises(velkor.JobError, match="^job 3: RuntimeError: ") as raised:
            velkor.price_many(jobs, executor, raise_on_error=True)
        assert raised.value.index == 3


def test_one_market_and_engine_for_many_contracts(market, process_pool):
    bonds = [velkor.products.zero_coupon_bond(maturity=f"{2026 + k}-01-01", currency="USD")
             for k in range(5)]
    for executor in (None, process_pool):
        results = velkor.price_many(bonds, executor, market=market)
        assert [v.price for v in results] == pytest.approx(
            [np.exp(-0.03 * market.horizon(bond)) for bond in bonds], rel=1e-12)
        assert all(v.engine == velkor.Fixed() for v in results)


class _RecordingExecutor(ThreadPoolExecutor):
    """Runs every chunk at once and keeps the job indices of each."""

    def __init__(self, workers):
        super().__init__(1)
        self._max_workers = workers
        self.chunks = []

    def submit(self, fn, /, *args, **kwargs):
        self.chunks.append([index for index, _ in args[0]])
        return super().submit(fn, *args, **kwargs)


@pytest.mark.parametrize("period", [2, 4])
def test_a_book_alternating_between_products_spreads_over_every_chunk(market, period):
    # Job k is of product k % period: striding such a book by an even chunk count would give
    # each chunk one product only, and the slow product's chunks would finish last.
    bond = velkor.products.zero_coupon_bond(maturity="2026-01-01", currency="USD")
    with _RecordingExecutor(workers=2) as executor:
        results = velkor.price_many([bond] * 64, executor, market=market)
    assert len(executor.chunks) == 8 and all(isinstance(v, velkor.Valuation) for v in results)
    assert sorted(i for chunk in executor.chunks for i in chunk) == list(range(64))
    for chunk in executor.chunks:
        assert len({i % period for i in chunk}) > 1, chunk


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(jobs=[(1, 2)]), TypeError,
     "jobs: job 0 is tuple (1, 2), expected a (contract, market, engine) tuple"),
    (dict(jobs=[], engine=velkor.Fixed()), TypeError, "engine: given without market"),
    (dict(jobs=[], executor=object()), TypeError,
     "executor: expected None, a concurrent.futures.Executor or a dask.distributed.Client, "
     "got object"),
    (dict(jobs=[], executor=ThreadPoolExecutor(1), chunksize=0), ValueError,
     "chunksize: expected a positive integer or None, got 0"),
], ids=["not-a-triple", "engine-without-market", "executor", "chunksize"])
def test_bad_arguments_are_refused(kwargs, error, message):
    with pytest.raises(error, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        velkor.price_many(**kwargs)


def test_jobs_that_cannot_travel_fail_alone(market, dask_client, tmp_path, monkeypatch):
    # A desk's own module, importable here but not on the workers, and a closure over a lock.
    (tmp_path / "desk_helpers.py").write_text("def double(eq):\n    return 2.0 * eq\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    desk_helpers = importlib.import_module("desk_helpers")
    monkeypatch.setitem(sys.modules, "desk_helpers", desk_helpers)  # removed afterwards
    lock = threading.Lock()
    local_only = (velkor.Contract(price="c").phrase("double", desk_helpers.double, ["EQ"])
                  .pay("2026-01-01", "c", 1.0, "double"))
    locked = (velkor.Contract(price="c").phrase("held", lambda eq: eq if lock else eq, ["EQ"])
              .pay("2026-01-01", "c", 1.0, "held"))
    bond = velkor.products.zero_coupon_bond(maturity="2026-01-01", currency="USD")
    jobs = [(bond, market, velkor.Fixed()), (local_only, market, velkor.Fixed()),
            (locked, market, velkor.Fixed()), (bond, market, velkor.Fixed())]
    results = velkor.price_many(jobs, dask_client, chunksize=4)
    assert results[0].price == results[3].price == velkor.price(bond, market).price
    assert (results[1].index, results[1].kind, results[1].message) == (
        1, "ModuleNotFoundError", "No module named 'desk_helpers'")
    assert (results[2].index, results[2].kind) == (2, "TypeError")
    assert "cannot pickle '_thread.lock' object" in results[2].message


def test_executors_without_cloudpickle_say_what_to_install(market, monkeypatch):
    monkeypatch.setitem(sys.modules, "cloudpickle", None)  # makes the import fail
    bond = velkor.products.zero_coupon_bond(maturity="2026-01-01", currency="USD")
    assert velkor.price_many([bond], market=market)[0].price > 0  # in-process needs nothing
    with ThreadPoolExecutor(1) as pool, pytest.raises(
            ImportError, match=r"^price_many: an executor needs cloudpickle to ship contracts "
                               r"and path model factories; pip install 'velkor\[dask\]'"):
        velkor.price_many([bond], pool, market=market)
