"""Failures of repricing: each keeps its own type through price_many, risk and compare; a job
that ends its Dask worker fails alone; and nothing waits forever."""

import logging
import os
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import velkor

@pytest.fixture
def market():
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(0.03),
                                 "EQ": velkor.ForwardCurve.from_spot(100.0)})


def _failing(error):
    def fail(eq):
        raise error
    return (velkor.Contract(price="c").phrase("p", fail, ["EQ"])
            .pay("2026-01-01", "c", 1.0, "p"))


BOND = velkor.products.zero_coupon_bond(maturity="2026-01-01", currency="USD")


class TestErrorTypes:
    def test_a_job_error_carries_the_error_itself(self, market):
        grid = velkor.BlackScholesGrid(asset="FX", vol=0.2)
        result = velkor.price_many([(BOND, market, grid)])[0]
        assert isinstance(result.error, ValueError) and result.__cause__ is result.error
        assert str(result.error).startswith("asset: BlackScholesGrid's asset 'FX'")

    @pytest.mark.parametrize("run, note", [
        (lambda contract, market: velkor.risk.greeks(contract, market),
         "(while pricing the 'base' repricing of greeks)"),
        (lambda contract, market: velkor.compare(contract, market, [velkor.Fixed()]),
         "(while pricing engines[0])"),
        (lambda contract, market: velkor.risk.scenarios(contract, market, None,
                                                        {"spot": [0.1]}),
         "(while pricing scenario row 0)"),
    ], ids=["greeks", "compare", "scenarios"])
    def test_risk_and_compare_raise_the_pricing_error_as_itself(self, run, note, market):
        with pytest.raises(RuntimeError) as raised:
            run(_failing(ZeroDivisionError("division by zero")), market)
        assert str(raised.value).endswith("ZeroDivisionError: division by zero")
        assert raised.value.__notes__ == [note]

    @pytest.mark.parametrize("engines, error, message", [
        (None, TypeError, "engines: expected a sequence of engine settings, got NoneType"),
        ([velkor.Fixed(), "MonteCarlo"], TypeError, "engines[1]: expected velkor.Fixed, "),
        ([velkor.Fixed(), velkor.BlackScholesGrid(asset="FX", vol=0.2)], ValueError,
         "asset: BlackScholesGrid's asset 'FX' has no curve in the market"),
    ], ids=["none", "not-an-engine", "grid-asset-without-curve"])
    def test_compare_refuses_bad_engines_by_name(self, engines, error, message, market):
        with pytest.raises(error) as raised:
            velkor.compare(BOND, market, engines)
        assert str(raised.value).startswith(message)


class TestTime:
    def test_jobs_without_a_result_in_time_fail_alone(self, market):
        def slow(eq):
            time.sleep(1.0)
            return eq
        contract = velkor.Contract(price="c").phrase("p", slow, ["EQ"]).pay(
            "2026-01-01", "c", 1.0, "p")
        with ThreadPoolExecutor(2) as pool:
            results = velkor.price_many([BOND, contract], pool, market=market, chunksize=1,
                                        timeout=0.5)
        assert results[0].price == velkor.price(BOND, market).price
        assert (results[1].index, results[1].kind) == (1, "TimeoutError")

    @pytest.mark.parametrize("timeout, message", [
        (0.0, "timeout: expected a positive finite number, got 0.0"),
        (None, None),
    ], ids=["zero", "in-process"])
    def test_bad_timeouts_are_refused(self, timeout, message, market):
        if message is None:  # in-process pricing cannot be cut short
            with pytest.raises(ValueError, match="^timeout: applies to the results of an "
                                                 "executor; in-process pricing runs to its end"):
                velkor.price_many([BOND], market=market, timeout=1.0)
            return
        with ThreadPoolExecutor(1) as pool, pytest.raises(ValueError, match="^" + message):
            velkor.price_many([BOND], pool, market=market, timeout=timeout)


@pytest.fixture(scope="module")
def fragile_cluster():
    """Two Dask workers, and a scheduler that gives up on a task at the first worker it
    ends (it retries three times by default)."""
    distributed = pytest.importorskip("distributed")
    import dask

    with dask.config.set({"distributed.scheduler.allowed-failures": 0,
                          "distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=None,
                                     silence_logs=logging.CRITICAL) as cluster, \
            distributed.Client(cluster) as client:
        yield client


def _worker_killer():
    test_process = os.getpid()

    def ends_its_worker(eq):  # local, so that it travels by value with test_process
        if os.getpid() != test_process:  # never the test's own process
            os._exit(1)
        raise AssertionError("priced in the test process")

    return (velkor.Contract(price="c").phrase("p", ends_its_worker, ["EQ"])
            .pay("2026-01-01", "c", 1.0, "p"))


class TestLostWorkers:
    def test_a_broken_process_pool_fails_every_job_without_blaming_one(self, market):
        import multiprocessing
        from concurrent.futures import ProcessPoolExecutor

        with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
            results = velkor.price_many([BOND, _worker_killer(), BOND], pool, market=market,
                                        chunksize=3)
        assert [(result.index, result.kind) for result in results] == [
            (0, "BrokenProcessPool"), (1, "BrokenProcessPool"), (2, "BrokenProcessPool")]
        assert all(result.message.endswith("(its task was lost)") for result in results)

    def test_a_job_that_ends_its_dask_worker_fails_alone_and_is_named(self, market,
                                                                      fragile_cluster):
        book = [BOND, _worker_killer(), BOND, BOND]
        results = velkor.price_many(book, fragile_cluster, market=market, chunksize=4)
        expected = velkor.price(BOND, market).price
        assert [result.price for k, result in enumerate(results) if k != 1] == [expected] * 3
        assert (results[1].index, results[1].kind) == (1, "KilledWorker")
        assert ("it was lost again while the chunk's other jobs priced: this job ends the "
                "worker") in results[1].message

    def test_a_dask_cluster_without_workers_fails_in_time(self, market):
        distributed = pytest.importorskip("distributed")
        with distributed.LocalCluster(n_workers=0, processes=False, dashboard_address=":0",
                                      silence_logs=logging.CRITICAL) as cluster, \
                distributed.Client(cluster) as client:
            started = time.monotonic()
            with pytest.raises(TimeoutError, match=r"^executor: the Dask cluster has no "
                                                   r"workers, and none joined within 0.5 s"):
                velkor.price_many([BOND], client, market=market, timeout=0.5)
            assert time.monotonic() - started < 30
