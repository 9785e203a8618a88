"""Timing for the Python benchmarks: the best of several runs, the figure least disturbed by
whatever else the machine is doing."""

import time


def best_of(runs, call):
    """The shortest wall time, in seconds, of `runs` calls of `call`."""
    timings = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        timings.append(time.perf_counter() - start)
    return min(timings)
