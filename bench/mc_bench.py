"""mc_price against what users compare it with: the same product priced by a hand-written,
vectorised NumPy function on the same velkor.paths.GeometricBrownianMotion draws (a European
call, and a Bermudan put: a ">" choice at each of 50 dates), on 100,000 paths. Each figure is
the best of several runs with a fresh model of the same seed; the ratio is mc_price over
NumPy. For the Bermudan put it also prints the time spent inside the model's methods and the
engine's own time per path per event row."""

import math
import os
import time

# NumPy's BLAS threads would spin beside the engine on a small machine.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import pyarrow as pa

import _velkor
from velkor.paths import GeometricBrownianMotion

PATHS = 100_000
DATES = 50
STRIKE = 100.0
RATE = 0.03
PRICING_TS = 1_700_000_000_000
MS_PER_YEAR = 31_536_000_000
RUNS = 15


def dictionary(keys, values):
    return pa.DictionaryArray.from_arrays(pa.array(keys, pa.int64()), pa.array(values))


def bermudan(kind, dates):
    """At each date the holder may take (">") that date's exercise track: for a put, receive
    the strike and deliver one EQ; for a call, the other way round."""
    sign = 1.0 if kind == "put" else -1.0
    times, tracks, ops, quantities, units = [], [], [], [], []
    for date in range(1, dates + 1):
        ts = PRICING_TS + date * MS_PER_YEAR // dates
        times += [ts] * 3
        tracks += [0, date, date]
        ops += [0, 1, 1]
        quantities += [1.0, sign * STRIKE, -sign]
        units += [date + 2, 0, 1]
    track_names = ["main"] + [f"exercise{d}" for d in range(1, dates + 1)]
    unit_names = ["USD", "EQ"] + track_names
    return pa.RecordBatch.from_arrays(
        [
            pa.array(times, pa.timestamp("ms")),
            dictionary(tracks, track_names),
            dictionary(ops, [">", "+"]),
            pa.array(quantities),
            dictionary(units, unit_names),
        ],
        names=["time", "track", "op", "quantity", "unit"],
    )


def dataset():
    return {
        "BASE": "USD",
        "ASSETS": {"USD": ("ZERO_RATES", np.array([[0.0, RATE], [5.0, RATE]]))},
        "PRICING_TS": PRICING_TS,
        "MC": {"PATHS": PATHS, "SEED": 1},
    }


def model():
    return GeometricBrownianMotion({"EQ": 100.0}, {"EQ": 0.2}, RATE, PATHS, seed=1)


def numpy_bermudan(kind, dates, gbm):
    """The hand-written pricer: the path-wise larger of exercising and continuing, from the
    last date back, on the model's paths and step discount factors."""
    sign = 1.0 if kind == "put" else -1.0
    df = 1.0
    exercise = []
    for date in range(1, dates + 1):
        df *= gbm.advance((date * MS_PER_YEAR // dates) / MS_PER_YEAR)
        exercise.append((df, gbm.get_value("EQ")))
    pv = np.zeros(PATHS)
    for df, spot in reversed(exercise):
        np.maximum(pv, (-sign * df) * spot + sign * STRIKE * df, out=pv)
    return pv.mean()


class TimedModel(GeometricBrownianMotion):
    """The GBM with the time spent in its methods added up."""

    def __init__(self):
        super().__init__({"EQ": 100.0}, {"EQ": 0.2}, RATE, PATHS, seed=1)
        self.seconds = 0.0

    def advance(self, t):
        start = time.perf_counter()
        try:
            return super().advance(t)
        finally:
            self.seconds += time.perf_counter() - start

    def get_value(self, name):
        start = time.perf_counter()
        try:
            return super().get_value(name)
        finally:
            self.seconds += time.perf_counter() - start


def timed(price, gbm):
    start = time.perf_counter()
    result = price(gbm)
    return time.perf_counter() - start, result


def compare(name, kind, dates):
    """Runs of the two pricers alternate, each on a fresh model, so that both meet the same
    machine load; the best of each is compared."""
    batch, data = bermudan(kind, dates), dataset()
    engine, numpy = [], []
    for _ in range(RUNS):
        engine.append(timed(lambda gbm: _velkor.mc_price(batch, gbm, data, {}), model()))
        numpy.append(timed(lambda gbm: numpy_bermudan(kind, dates, gbm), model()))
    (engine_time, engine_price), (numpy_time, numpy_price) = min(engine), min(numpy)
    assert math.isclose(engine_price, numpy_price, rel_tol=1e-12), (engine_price, numpy_price)
    print(f"mc_{name}_mc_price_ms {engine_time * 1e3:.2f}")
    print(f"mc_{name}_numpy_ms {numpy_time * 1e3:.2f}")
    print(f"mc_{name}_mc_price_over_numpy {engine_time / numpy_time:.3f}")


def engine_share():
    batch, data = bermudan("put", DATES), dataset()
    runs = []
    for _ in range(RUNS):
        gbm = TimedModel()
        start = time.perf_counter()
        _velkor.mc_price(batch, gbm, data, {})
        runs.append((time.perf_counter() - start, gbm.seconds))
    total, in_model = min(runs)
    engine = total - in_model
    print(f"mc_bermudan_put_model_methods_ms {in_model * 1e3:.1f}")
    print(f"mc_engine_ns_per_path_per_event {engine / (PATHS * batch.num_rows) * 1e9:.2f}")
    print(f"mc_engine_share {engine / total:.3f}")


def main():
    compare("european_call", "call", 1)
    compare("bermudan_put", "put", DATES)
    engine_share()


if __name__ == "__main__":
    main()
