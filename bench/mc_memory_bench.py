"""Peak memory of a Monte Carlo valuation with its statistics against the same valuation
without: a Bermudan put with 50 exercise dates on 10^6 paths, priced by velkor.price (by
regression and by foresight) with no statistics and with every one ("choices", "cashflows",
the tables read), each in a fresh process (its peak resident set, ru_maxrss). The ratio is
the peak with statistics over the peak without."""

import os
import resource
import subprocess
import sys

PATHS = 1_000_000

CHILD = """
import resource, sys
import velkor
market = velkor.Market(base="USD", pricing_time="2025-01-01",
                       curves={"USD": velkor.ZeroCurve.flat(0.06),
                               "EQ": velkor.ForwardCurve.from_spot(36.0)})
put = velkor.products.american_option(asset="EQ", strike=40.0, start="2025-01-01",
                                      expiry="2026-01-01", kind="put", dates_per_year=50,
                                      currency="USD")
stats = set(sys.argv[2].split(",")) if sys.argv[2] else set()
engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=int(sys.argv[1]), seed=1,
                           stats=stats, exercise=sys.argv[3])
valuation = velkor.price(put, market, engine)
if stats:
    valuation.choices, valuation.cashflows
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def peak_kib(stats, exercise):
    done = subprocess.run([sys.executable, "-c", CHILD, str(PATHS), stats, exercise],
                          capture_output=True, text=True, check=True,
                          env={**os.environ, "OPENBLAS_NUM_THREADS": "1"})
    return int(done.stdout.split()[-1])


def main() -> None:
    for exercise in ("regression", "foresight"):
        without = peak_kib("", exercise)
        with_stats = peak_kib("choices,cashflows", exercise)
        print(f"Bermudan put, {exercise}, 10^6 paths x 50 dates: peak {without / 1024:.0f} MiB "
              f"without statistics, {with_stats / 1024:.0f} MiB with all")
        print(f"Peak memory with every statistic / without ({exercise}): "
              f"{with_stats / without:.2f}")


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    main()
