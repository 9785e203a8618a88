"""price_many on 200 mixed jobs (grid Bermudan puts, Monte Carlo autocallables) in-process, on
a spawn process pool of 2 and on a Dask LocalCluster of 2 single-threaded workers: the
speedups, the per-task overhead, and the parallelism the machine gives right now, measured
by the same pool running a pure-Python control.

Every timed run prices a fresh copy of the book, as a desk prices a new book: a contract keeps
the event batch it built, so timing the same objects again would let the in-process run reuse
the batches of the runs before it, while the workers always rebuild them from shipped
contracts."""

import logging
import multiprocessing
import os
import pickle
import time
from concurrent.futures import ProcessPoolExecutor

# NumPy's BLAS threads would compete with the second worker on a small machine.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import velkor

WORKERS = 2
JOBS = 200
RUNS = 3
# The workers' malloc setting the README recommends: 64 MB kept at the top of the heap.
TOP_PAD = {"distributed.nanny.pre-spawn-environ.MALLOC_TOP_PAD_": 64 << 20}
QUARTERS = [f"{2025 + k // 4}-{1 + 3 * (k % 4):02d}-01" for k in range(1, 13)]


def book():
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(0.03),
                                   "EQ": velkor.ForwardCurve.from_spot(100.0,
                                                                       dividend_yield=0.01)})
    grid = velkor.BlackScholesGrid(asset="EQ", vol=0.25)
    mc = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.25}), paths=50_000, seed=1)
    jobs = []
    for k in range(JOBS // 2):
        strike = 80.0 + 40.0 * k / (JOBS // 2)
        jobs.append((velkor.products.bermudan_option(asset="EQ", strike=strike, kind="put",
                                                     exercise_dates=QUARTERS, currency="USD"),
                     market, grid))
        jobs.append((velkor.products.autocallable(asset="EQ", start="2025-01-01",
                                                  coupon=0.02 + 0.06 * k / (JOBS // 2),
                                                  observations=QUARTERS, currency="USD"),
                     market, mc))
    trivial = [(velkor.products.zero_coupon_bond(maturity="2030-01-01", currency="USD"), market,
                velkor.Fixed())] * JOBS
    return jobs, trivial


def spin(count):
    """The pure-Python control: work that holds one core and nothing else."""
    total = 0
    for value in range(count):
        total += value * value % 7
    return total


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def dask_cluster(settings):
    import dask
    from dask.distributed import Client, LocalCluster

    with dask.config.set(settings):
        cluster = LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR)
    return cluster, Client(cluster)


def main():
    jobs, trivial = book()
    print(f"load average before: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    # Dask starts its workers with MALLOC_TRIM_THRESHOLD_ set: glibc then hands freed arrays
    # of paths back to the system and faults fresh pages in for the next ones (several times
    # the pool's page faults). The cluster gets the README's setting, which keeps 64 MB at
    # the top of the heap; the run with Dask's defaults comes last, once. The pool starts
    # first, as Dask leaves its settings in this process's environment.
    pool = ProcessPoolExecutor(WORKERS, mp_context=multiprocessing.get_context("spawn"))
    cluster, client = dask_cluster(TOP_PAD)
    executors = {"in-process": None, "process pool": pool, "dask LocalCluster": client}
    for executor in executors.values():  # workers import velkor and warm up
        velkor.price_many(jobs[:WORKERS * 4], executor)
    count = 3_000_000
    times = {name: [] for name in ["control, one", "control, both", *executors,
                                   *[f"{name}, trivial" for name in executors]]}
    # Interleaved, so that every figure sees the same load; the best run of each counts.
    for _ in range(RUNS):
        times["control, one"].append(timed(lambda: spin(count)))
        times["control, both"].append(timed(
            lambda: [f.result() for f in [pool.submit(spin, count) for _ in range(WORKERS)]]))
        for name, executor in executors.items():
            fresh = pickle.loads(pickle.dumps(jobs))
            times[name].append(timed(lambda: velkor.price_many(fresh, executor)))
            times[f"{name}, trivial"].append(timed(
                lambda: velkor.price_many(trivial, executor, chunksize=1)))
    best = {name: min(values) for name, values in times.items()}
    serial = best["in-process"]
    available = WORKERS * best["control, one"] / best["control, both"]
    print(f"available parallelism (pure-Python control on {WORKERS} processes): "
          f"{available:.2f}x")
    print(f"in-process: {serial:.3f} s for {JOBS} jobs ({serial / JOBS * 1e3:.2f} ms per job)")
    for name in list(executors)[1:]:
        print(f"{name}: {best[name]:.3f} s, speedup {serial / best[name]:.2f}x "
              f"({serial / best[name] / available:.2f} of the control's)")
        overhead = (best[f"{name}, trivial"] - best["in-process, trivial"]) / JOBS
        print(f"{name} per-task overhead (one trivial job per task): {overhead * 1e3:.3f} ms")
    client.close(), cluster.close(), pool.shutdown()

    os.environ.pop("MALLOC_TOP_PAD_", None)  # left behind by the first cluster
    cluster, client = dask_cluster({})
    velkor.price_many(jobs[:WORKERS * 4], client)
    fresh = pickle.loads(pickle.dumps(jobs))
    trimmed = timed(lambda: velkor.price_many(fresh, client))
    print(f"dask LocalCluster with Dask's default malloc settings: {trimmed:.3f} s, speedup "
          f"{serial / trimmed:.2f}x")
    client.close(), cluster.close()
    print(f"load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
