"""fd_blackscholes_price against QuantLib's FdBlackScholesVanillaEngine (Crank-Nicolson), timed
side by side in one process: a European call on the same grid, a work-precision table over a
few grids with the cheapest time to an error of 1e-4, and 4 stepped tracks against 1."""

import math
import os
import statistics
import time

# NumPy's BLAS threads would spin beside the engines on a small machine.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import pyarrow as pa
import QuantLib as ql

import _velkor
from velkor.closed_forms import black_scholes_call

SPOT, STRIKE, RATE, VOL, EXPIRY = 100.0, 100.0, 0.05, 0.2, 1.0
PRICING_TS = 1_735_689_600_000  # 2025-01-01T00:00:00Z
MS_PER_YEAR = 31_536_000_000
# QuantLib's default Black-Scholes mesher spans the 1e-4 and 1 - 1e-4 quantiles of the log-spot
# at expiry, widened by 1.5: the same half-width for our uniform grid.
MAX_X = statistics.NormalDist().inv_cdf(1.0 - 1e-4) * VOL * math.sqrt(EXPIRY) * 1.5
TARGET = 1e-4
EXACT = black_scholes_call(SPOT, STRIKE, RATE, VOL, EXPIRY)


def dictionary(texts):
    values = list(dict.fromkeys(texts))
    return pa.DictionaryArray.from_arrays(
        pa.array([values.index(t) for t in texts], pa.int64()), pa.array(values))


def events(rows):
    """An event batch from rows (time in ms, track, op, quantity, unit); the first row's track
    is the one priced."""
    times, tracks, ops, quantities, units = zip(*rows)
    return pa.RecordBatch.from_arrays(
        [pa.array(times, pa.timestamp("ms")), dictionary(tracks), dictionary(ops),
         pa.array(quantities, pa.float64()), dictionary(units)],
        names=["time", "track", "op", "quantity", "unit"])


def call_rows(track, strike, expiry):
    exercise = f"exercise_{track}"
    return [(expiry, track, ">", 1.0, exercise), (expiry, exercise, "+", 1.0, "EQ"),
            (expiry, exercise, "+", -strike, "USD")]


def european_call():
    return events(call_rows("call", STRIKE, PRICING_TS + MS_PER_YEAR))


def book_of_calls(strikes):
    """Track "book" holds, at the pricing time, one call per strike: every call's track is
    stepped from expiry back to the pricing time."""
    expiry = PRICING_TS + MS_PER_YEAR
    rows = [(PRICING_TS, "book", "+", 1.0, f"call_{k}") for k in range(len(strikes))]
    for k, strike in enumerate(strikes):
        rows += call_rows(f"call_{k}", strike, expiry)
    return events(rows)


def timestep(steps):
    """The TIMESTEP of `steps` equal steps per year, nudged up until its whole milliseconds
    divide the year."""
    years = (MS_PER_YEAR // steps) / MS_PER_YEAR
    while int(years * MS_PER_YEAR) < MS_PER_YEAR // steps:
        years = math.nextafter(years, 1.0)
    return years


def dataset(points, steps):
    until = 30.0
    return {
        "BASE": "USD",
        "ASSETS": {
            "USD": ("ZERO_RATES", np.array([[0.0, RATE], [until, RATE]])),
            "EQ": ("FORWARDS", np.array([[0.0, SPOT], [until, SPOT * math.exp(RATE * until)]])),
        },
        "PRICING_TS": PRICING_TS,
        "FD": {"N_X": (points - 1) // 2, "MAX_X": MAX_X, "TIMESTEP": timestep(steps)},
        "BS": {"VOL": VOL, "ASSET": "EQ"},
    }


class QuantLibCall:
    """The same call on QuantLib's engine; price() recomputes it every time."""

    def __init__(self, points, steps):
        today = ql.Date(1, 1, 2025)
        ql.Settings.instance().evaluationDate = today
        day_count = ql.Actual365Fixed()
        curve = ql.YieldTermStructureHandle(ql.FlatForward(today, RATE, day_count))
        no_dividends = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.0, day_count))
        vol = ql.BlackVolTermStructureHandle(
            ql.BlackConstantVol(today, ql.NullCalendar(), VOL, day_count))
        process = ql.BlackScholesMertonProcess(
            ql.QuoteHandle(ql.SimpleQuote(SPOT)), no_dividends, curve, vol)
        self.option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Call, STRIKE),
                                       ql.EuropeanExercise(today + 365))
        self.option.setPricingEngine(ql.FdBlackScholesVanillaEngine(
            process, steps, points, 0, ql.FdmSchemeDesc.CrankNicolson()))

    def price(self):
        self.option.recalculate()
        return self.option.NPV()


def timed(call):
    start = time.perf_counter()
    value = call()
    return time.perf_counter() - start, value


def side_by_side(calls, runs):
    """The best time and the value of each call, run in turns so that both see the same load."""
    best = [math.inf] * len(calls)
    values = [None] * len(calls)
    for _ in range(runs):
        for k, call in enumerate(calls):
            seconds, values[k] = timed(call)
            best[k] = min(best[k], seconds)
    return best, values


def ours(batch, points, steps):
    data = dataset(points, steps)
    return lambda: _velkor.fd_blackscholes_price(batch, None, data, {})


def same_grid():
    points, steps = 801, 1000
    (our_s, ql_s), (our_price, ql_price) = side_by_side(
        [ours(european_call(), points, steps), QuantLibCall(points, steps).price], runs=15)
    print(f"call_{points}x{steps}_velkor_ms {our_s * 1e3:.2f}")
    print(f"call_{points}x{steps}_quantlib_ms {ql_s * 1e3:.2f}")
    print(f"call_{points}x{steps}_quantlib_over_velkor {ql_s / our_s:.2f}")
    print(f"call_{points}x{steps}_velkor_error {abs(our_price - EXACT):.2e}")
    print(f"call_{points}x{steps}_quantlib_error {abs(ql_price - EXACT):.2e}")


# Points in space and steps in time: each engine is run on every grid. QuantLib's grid is
# concentrated at the strike, so its error falls mostly with the time step; ours is uniform and
# falls mostly with the space step.
GRIDS = [(201, 50), (401, 100), (401, 200), (401, 400), (401, 800), (601, 100), (601, 200),
         (601, 400), (801, 200), (801, 300), (801, 400), (1201, 200), (1201, 400), (1601, 400)]


def work_precision():
    cheapest = {"velkor": math.inf, "quantlib": math.inf}
    batch = european_call()
    for points, steps in GRIDS:
        seconds, prices = side_by_side(
            [ours(batch, points, steps), QuantLibCall(points, steps).price], runs=5)
        for name, s, price in zip(("velkor", "quantlib"), seconds, prices):
            error = abs(price - EXACT)
            print(f"work_precision_{name}_{points}x{steps}_error {error:.2e}")
            print(f"work_precision_{name}_{points}x{steps}_ms {s * 1e3:.2f}")
            if error <= TARGET:
                cheapest[name] = min(cheapest[name], s)
    for name, s in cheapest.items():
        print(f"cheapest_to_1e-4_{name}_ms {s * 1e3:.2f}")
    print(f"cheapest_to_1e-4_velkor_over_quantlib {cheapest['velkor'] / cheapest['quantlib']:.3f}")


def tracks():
    points, steps = 801, 1000
    (one_s, four_s), _ = side_by_side(
        [ours(book_of_calls([STRIKE]), points, steps),
         ours(book_of_calls([90.0, 100.0, 110.0, 120.0]), points, steps)], runs=15)
    print(f"book_1_track_ms {one_s * 1e3:.2f}")
    print(f"book_4_tracks_ms {four_s * 1e3:.2f}")
    print(f"book_4_tracks_over_1 {four_s / one_s:.2f}")


if __name__ == "__main__":
    same_grid()
    work_precision()
    tracks()
