"""velkor's Monte Carlo against QuantLib's, side by side in one process, at equal accuracy:
the time each takes to price within 0.01 of the exact value (a European call, against
MCEuropeanEngine with Sobol; a 50-fixing arithmetic Asian, against MCDiscreteArithmeticAPEngine
with Sobol and a Brownian bridge), and the time to one standard error with a control variate
(against the same engine with controlVariate=True). The ratios are velkor's time over
QuantLib's: below 1 velkor is faster. Then early exercise by regression: the Longstaff-Schwartz
(2001) Table 1 puts against their published values and the grid, an issuer-callable note and a
Bermudan swaption on Hull-White paths against HullWhiteGrid.

Accuracy is the root mean square error over several seeds at each number of paths (powers of
two); the time is the best of the runs at the smallest number of paths that reaches it.
velkor's paths are Sobol points in 8 randomised replications (SAMPLING); QuantLib's Sobol
points are not randomised and give no error estimate."""

import math
import os
import time

# NumPy's BLAS threads would spin beside the engines on a small machine.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import QuantLib as ql

import velkor
from velkor.closed_forms import black_scholes_call, geometric_asian
from velkor.times import MS_PER_YEAR

SPOT, STRIKE, RATE, VOL = 100.0, 100.0, 0.05, 0.2
TARGET = 0.01
SEEDS = 5
TODAY = ql.Date(1, 1, 2025)
MARKET = velkor.Market(base="USD", pricing_time="2025-01-01",
                       curves={"USD": velkor.ZeroCurve.flat(RATE),
                               "EQ": velkor.ForwardCurve.from_spot(SPOT)})
FIXINGS = 50
SAMPLING = velkor.Sobol(replications=8)
FIXING_MS = [MARKET.pricing_ms + k * MS_PER_YEAR // FIXINGS for k in range(1, FIXINGS + 1)]
FIXING_YEARS = [(ms - MARKET.pricing_ms) / MS_PER_YEAR for ms in FIXING_MS]


def timed(call):
    start = time.perf_counter()
    value = call()
    return time.perf_counter() - start, value


# -- QuantLib ----------------------------------------------------------------------------------

def ql_process():
    ql.Settings.instance().evaluationDate = TODAY
    day_count = ql.Actual365Fixed()
    curve = ql.YieldTermStructureHandle(ql.FlatForward(TODAY, RATE, day_count, ql.Continuous))
    dividends = ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.0, day_count, ql.Continuous))
    vol = ql.BlackVolTermStructureHandle(ql.BlackConstantVol(TODAY, ql.NullCalendar(), VOL,
                                                             day_count))
    return ql.BlackScholesMertonProcess(ql.QuoteHandle(ql.SimpleQuote(SPOT)), dividends, curve,
                                        vol)


def ql_european(samples, seed):
    option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Call, STRIKE),
                              ql.EuropeanExercise(TODAY + 365))
    option.setPricingEngine(ql.MCEuropeanEngine(ql_process(), "lowdiscrepancy", timeSteps=1,
                                                requiredSamples=samples, seed=seed))
    return option.NPV()


def ql_asian_option():
    dates = [TODAY + round(t * 365) for t in FIXING_YEARS]
    return ql.DiscreteAveragingAsianOption(ql.Average.Arithmetic, 0.0, 0, dates,
                                           ql.PlainVanillaPayoff(ql.Option.Call, STRIKE),
                                           ql.EuropeanExercise(dates[-1]))


def ql_asian(samples, seed, control=False, generator="lowdiscrepancy"):
    option = ql_asian_option()
    option.setPricingEngine(ql.MCDiscreteArithmeticAPEngine(
        ql_process(), generator, brownianBridge=generator == "lowdiscrepancy",
        controlVariate=control, requiredSamples=samples, seed=seed))
    return option.NPV()


def ql_asian_to_tolerance(tolerance, seed):
    option = ql_asian_option()
    option.setPricingEngine(ql.MCDiscreteArithmeticAPEngine(
        ql_process(), "pseudorandom", controlVariate=True, requiredTolerance=tolerance,
        seed=seed))
    return option.NPV(), option.errorEstimate()


# -- velkor ------------------------------------------------------------------------------------

CALL = velkor.products.european_option(asset="EQ", strike=STRIKE, expiry="2026-01-01",
                                       kind="call", currency="USD")
ASIAN = velkor.products.asian_option(asset="EQ", strike=STRIKE, kind="call", currency="USD",
                                     fixings=[np.datetime64(ms, "ms") for ms in FIXING_MS])
GEOMETRIC = velkor.products.asian_option(asset="EQ", strike=STRIKE, kind="call",
                                         currency="USD", average="geometric",
                                         fixings=[np.datetime64(ms, "ms") for ms in FIXING_MS])
CONTROL = velkor.ControlVariate(contract=GEOMETRIC,
                                price=geometric_asian(SPOT, STRIKE, RATE, VOL, FIXING_YEARS))


def velkor_price(contract, paths, seed, sampling, control=None):
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": VOL}, sampling=sampling), paths=paths,
                               seed=seed, control=control)
    return velkor.price(contract, MARKET, engine)


def time_to_target(price, exact, label, sizes):
    """The smallest size whose RMS error over the seeds is within TARGET, and the best time
    of a run at it."""
    for size in sizes:
        runs = [timed(lambda: price(size, seed)) for seed in range(1, SEEDS + 1)]
        rms = math.sqrt(sum((value - exact) ** 2 for _, value in runs) / len(runs))
        if rms <= TARGET:
            best = min(seconds for seconds, _ in runs)
            print(f"{label}: {size} paths, RMS error {rms:.4f}, {best * 1e3:.2f} ms")
            return best
    raise RuntimeError(f"{label}: no size reached {TARGET}")


def accuracy_ratio(name, velkor_call, ql_call, exact, sizes):
    mine = time_to_target(velkor_call, exact, f"{name} velkor", sizes)
    theirs = time_to_target(ql_call, exact, f"{name} QuantLib", sizes)
    print(f"{name} time to |error| <= {TARGET}, velkor / QuantLib: {mine / theirs:.2f}")


def control_variate_ratio():
    tolerance = 0.002
    ql_seconds, (ql_value, ql_error) = min(
        (timed(lambda: ql_asian_to_tolerance(tolerance, seed)) for seed in (1, 2, 3)),
        key=lambda run: run[0])
    paths = 2**10
    while True:  # the fewest paths (powers of two) whose error is within QuantLib's
        runs = [timed(lambda: velkor_price(ASIAN, paths, seed, SAMPLING, CONTROL))
                for seed in (1, 2, 3)]
        if max(run[1].stderr for run in runs) <= ql_error or paths >= 2**20:
            break
        paths *= 2
    seconds, valuation = min(runs, key=lambda run: run[0])
    print(f"Asian with a control variate: QuantLib {ql_value:.4f} ± {ql_error:.4f} in "
          f"{ql_seconds * 1e3:.1f} ms; velkor {valuation.price:.4f} ± {valuation.stderr:.4f} "
          f"on {paths} paths in {seconds * 1e3:.1f} ms")
    print(f"Asian with a control variate at equal standard error, velkor / QuantLib: "
          f"{seconds / ql_seconds:.2f}")


# Longstaff and Schwartz (2001), Table 1: spot, vol, years, simulated price, standard error.
LONGSTAFF_SCHWARTZ = [
    (36, 0.2, 1, 4.472, 0.010), (36, 0.2, 2, 4.821, 0.012), (36, 0.4, 1, 7.091, 0.020),
    (36, 0.4, 2, 8.488, 0.024), (38, 0.2, 1, 3.244, 0.009), (38, 0.2, 2, 3.735, 0.011),
    (38, 0.4, 1, 6.139, 0.019), (38, 0.4, 2, 7.669, 0.022), (40, 0.2, 1, 2.313, 0.009),
    (40, 0.2, 2, 2.879, 0.010), (40, 0.4, 1, 5.308, 0.018), (40, 0.4, 2, 6.921, 0.022),
    (42, 0.2, 1, 1.617, 0.007), (42, 0.2, 2, 2.206, 0.010), (42, 0.4, 1, 4.588, 0.017),
    (42, 0.4, 2, 6.243, 0.021), (44, 0.2, 1, 1.118, 0.007), (44, 0.2, 2, 1.675, 0.009),
    (44, 0.4, 1, 3.957, 0.017), (44, 0.4, 2, 5.622, 0.021),
]


def longstaff_schwartz_table():
    worst_errors, worst_grid = 0.0, 0.0
    for spot, vol, years, published, published_error in LONGSTAFF_SCHWARTZ:
        market = velkor.Market(base="USD", pricing_time="2025-01-01",
                               curves={"USD": velkor.ZeroCurve.flat(0.06),
                                       "EQ": velkor.ForwardCurve.from_spot(float(spot))})
        put = velkor.products.american_option(
            asset="EQ", strike=40.0, start="2025-01-01", expiry=f"{2025 + years}-01-01",
            kind="put", dates_per_year=50, currency="USD")
        mc = velkor.price(put, market, velkor.MonteCarlo(
            velkor.GBM(vols={"EQ": vol}, sampling=velkor.Sobol()), paths=2**16, seed=1))
        grid = velkor.price(put, market, velkor.BlackScholesGrid(asset="EQ", vol=vol)).price
        errors = abs(mc.price - published) / math.hypot(mc.stderr, published_error)
        off_grid = abs(mc.price / grid - 1)
        worst_errors, worst_grid = max(worst_errors, errors), max(worst_grid, off_grid)
        print(f"LS put {spot} {vol} {years}y: {mc.price:.4f} ± {mc.stderr:.4f}, published "
              f"{published:.3f} ({errors:.2f} errors), grid {grid:.4f} ({off_grid:.2%})")
    print(f"LS puts, largest distance to the published values in standard errors: "
          f"{worst_errors:.2f}")
    print(f"LS puts, largest distance to the grid: {worst_grid:.3%}")


def hull_white_products():
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(0.03)})
    note = velkor.Contract(price="note")
    for k in range(1, 11):
        note = note.pay(f"{2025 + k}-01-01", "note", 4.0, "USD")
        if 2 <= k < 10:
            note = note.exercise(f"{2025 + k}-01-01", "note", [(100.0, "USD")],
                                 by="counterparty")
    note = note.pay("2035-01-01", "note", 100.0, "USD")
    swaption = velkor.Contract(price="swaption")
    for k in range(1, 6):
        swap = f"swap{k}"
        swaption = swaption.choose(f"{2025 + k}-01-01", "swaption", swap)
        swaption = swaption.pay(f"{2025 + k}-01-01", swap, 1.0, "USD")
        for j in range(k + 1, 7):
            swaption = swaption.pay(f"{2025 + j}-01-01", swap, -0.03, "USD")
        swaption = swaption.pay("2031-01-01", swap, -1.0, "USD")
    model = velkor.HullWhite(meanrev=0.05, vol=0.01, sampling=velkor.Sobol())
    for name, contract in (("callable note", note), ("Bermudan swaption", swaption)):
        grid = velkor.price(contract, market, velkor.HullWhiteGrid(meanrev=0.05, vol=0.01)).price
        mc = velkor.price(contract, market, velkor.MonteCarlo(model, paths=2**16, seed=1))
        print(f"{name} on Hull-White paths: {mc.price:.5f} ± {mc.stderr:.5f}, grid "
              f"{grid:.5f}: {(mc.price - grid) / mc.stderr:.2f} errors, "
              f"{mc.price / grid - 1:.3%}")


def main():
    sizes = [2**k for k in range(7, 21)]
    exact_call = black_scholes_call(SPOT, STRIKE, RATE, VOL, 1.0)
    accuracy_ratio("European call",
                   lambda n, seed: velkor_price(CALL, n, seed, SAMPLING).price,
                   ql_european, exact_call, sizes)
    # The Asian's reference: velkor with the geometric control on 2^20 Sobol paths.
    reference = velkor_price(ASIAN, 2**20, 99, velkor.Sobol(), CONTROL)
    print(f"50-fixing Asian reference (control variate, 2^20 Sobol paths): "
          f"{reference.price:.5f} ± {reference.stderr:.5f}")
    accuracy_ratio("50-fixing Asian",
                   lambda n, seed: velkor_price(ASIAN, n, seed, SAMPLING).price,
                   ql_asian, reference.price, sizes)
    control_variate_ratio()
    longstaff_schwartz_table()
    hull_white_products()


if __name__ == "__main__":
    main()
