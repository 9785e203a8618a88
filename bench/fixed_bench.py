"""fixed_price, the whole call (import, timetable compile, forward sweep, backward induction,
price) in nanoseconds per event on contracts of 10^4, 10^5 and 10^6 events, with the growth
from the smallest to the largest (1.0 is linear); then the fixed cost of a call on a 3-row
contract against pyarrow's own export of that batch through __arrow_c_array__, with the same
market (3 curves of 45 points) and with a minimal one (2 points per curve).

The contracts have 3 tracks, the ops "+", ">" and "<", asset, currency and track units and 10
events per time stamp."""

import os

# NumPy's BLAS threads would spin beside the engine on a small machine.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import pyarrow as pa

import _velkor
from timing import best_of

SIZES = (10_000, 100_000, 1_000_000)
PRICING_TS = 1_700_000_000_000
MS_PER_YEAR = 31_536_000_000
EVENTS_PER_TIME = 10

# One time stamp's events: (track, op, quantity, unit). "leg1" and "leg2" are read by "main"
# after the same time stamp's later rows have settled on them.
PATTERN = [
    ("main", "+", 1.0, "USD"),
    ("leg1", "+", 0.01, "EQ"),
    ("leg2", "+", 2.0, "FX"),
    ("main", "+", 0.5, "leg1"),
    ("leg1", ">", 1.0, "USD"),
    ("leg2", "<", 0.02, "EQ"),
    ("main", "+", 1.0, "leg2"),
    ("leg1", "+", -0.5, "FX"),
    ("leg2", "+", 1.5, "USD"),
    ("main", ">", 0.1, "EQ"),
]
TRACKS = ["main", "leg1", "leg2"]
OPS = ["+", ">", "<"]
UNITS = ["USD", "EQ", "FX", "leg1", "leg2"]


def dictionary(keys, values):
    return pa.DictionaryArray.from_arrays(pa.array(keys, pa.int64()), pa.array(values))


def contract(rows):
    """`rows` events over ten years, EVENTS_PER_TIME at each time stamp."""
    index = np.arange(rows, dtype=np.int64)
    stamps = max(rows // EVENTS_PER_TIME, 1)
    times = PRICING_TS + (index // EVENTS_PER_TIME + 1) * (10 * MS_PER_YEAR // stamps)
    pattern = index % len(PATTERN)

    def column(position, names):
        return np.array([names.index(p[position]) for p in PATTERN], dtype=np.int64)[pattern]

    quantities = np.array([p[2] for p in PATTERN])[pattern]
    return pa.RecordBatch.from_arrays(
        [
            pa.array(times, pa.timestamp("ms")),
            dictionary(column(0, TRACKS), TRACKS),
            dictionary(column(1, OPS), OPS),
            pa.array(quantities),
            dictionary(column(3, UNITS), UNITS),
        ],
        names=["time", "track", "op", "quantity", "unit"],
    )


def dataset():
    grid = np.linspace(0.0, 11.0, 45)
    return {
        "BASE": "USD",
        "ASSETS": {
            "USD": ("ZERO_RATES", np.column_stack([grid, 0.03 + 0.001 * grid])),
            "EQ": ("FORWARDS", np.column_stack([grid, 100.0 * np.exp(0.02 * grid)])),
            "FX": ("FORWARDS", np.column_stack([grid, 1.1 * np.exp(-0.01 * grid)])),
        },
        "PRICING_TS": PRICING_TS,
    }


def main():
    data = dataset()
    per_event = {}
    for rows in SIZES:
        batch = contract(rows)
        runs = max(5, 2_000_000 // rows)
        whole = best_of(runs, lambda: _velkor.fixed_price(batch, None, data, {}))
        per_event[rows] = whole / rows * 1e9
        print(f"fixed_price_ns_per_event_{rows} {per_event[rows]:.1f}")
    print(f"fixed_price_growth_{SIZES[0]}_to_{SIZES[-1]} {per_event[SIZES[-1]] / per_event[SIZES[0]]:.2f}")

    # The 3-row call with this market and with a minimal one (two points per curve),
    # measured in alternating rounds with pyarrow's export so that both meet the same load.
    small, minimal = contract(3), minimal_dataset()
    calls = {"export": small.__arrow_c_array__,
             "market": lambda: _velkor.fixed_price(small, None, data, {}),
             "minimal_market": lambda: _velkor.fixed_price(small, None, minimal, {})}
    best = {name: best_of(4_000, call) for name, call in calls.items()}
    for _ in range(15):
        for name, call in calls.items():
            best[name] = min(best[name], best_of(4_000, call))
    print(f"pyarrow_export_3_rows_us {best['export'] * 1e6:.2f}")
    for name in ("market", "minimal_market"):
        print(f"fixed_price_3_rows_{name}_us {best[name] * 1e6:.2f}")
        print(f"fixed_price_3_rows_{name}_over_export {best[name] / best['export']:.2f}")


def minimal_dataset():
    ends = np.array([0.0, 11.0])
    return {
        "BASE": "USD",
        "ASSETS": {
            "USD": ("ZERO_RATES", np.column_stack([ends, [0.03, 0.03]])),
            "EQ": ("FORWARDS", np.column_stack([ends, [100.0, 120.0]])),
            "FX": ("FORWARDS", np.column_stack([ends, [1.1, 1.0]])),
        },
        "PRICING_TS": PRICING_TS,
    }


if __name__ == "__main__":
    main()
