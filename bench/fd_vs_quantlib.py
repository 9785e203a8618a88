"""The grids against QuantLib's finite-difference engines, timed side by side in one process:
a European call on the same grid, a work-precision table over a few grids with the cheapest
time to an error of 1e-4, and 4 stepped tracks against 1; then, for a 10-year zero-coupon bond
(|error| <= 1e-4, FdmHullWhiteSolver), a Bermudan swaption (1e-4 relative,
FdHullWhiteSwaptionEngine) and an American-style put with daily exercise (1e-4 relative,
FdBlackScholesVanillaEngine's best scheme), each engine's cheapest settings that meet the
error against a tight reference, timed side by side in alternating rounds; last, how the cost
of an American-style put on the grid and of building it grow with its dates."""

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
import velkor
from velkor.closed_forms import black_scholes_call
from velkor.products._schedule import regular_schedule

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


# -- time to 1e-4: the cheapest settings of each engine, then both side by side ----------------

def cheapest(name, candidates, reference, target, relative, runs=3):
    """The fastest of `candidates` (label -> pricing function) whose error against `reference`
    is at most `target` (of the reference when `relative`), with its label; each is timed as
    the best of `runs`."""
    best = (math.inf, None, None)
    for label, price in candidates.items():
        seconds, value = side_by_side([price], runs)
        error = abs(value[0] - reference) / (abs(reference) if relative else 1.0)
        if error <= target and seconds[0] < best[0]:
            best = (seconds[0], label, price)
    if best[1] is None:
        raise SystemExit(f"{name}: no settings meet the error {target}")
    return best[1], best[2]


def race(name, ours_candidates, quantlib_candidates, reference, target, relative=True):
    """Prints each engine's cheapest settings to the error and their times side by side."""
    our_label, our_price = cheapest(name, ours_candidates, reference, target, relative)
    ql_label, ql_price = cheapest(name, quantlib_candidates, reference, target, relative)
    (our_s, ql_s), _ = side_by_side([our_price, ql_price], runs=15)
    print(f"{name}_velkor_settings {our_label}")
    print(f"{name}_quantlib_settings {ql_label}")
    print(f"{name}_velkor_ms {our_s * 1e3:.3f}")
    print(f"{name}_quantlib_ms {ql_s * 1e3:.3f}")
    print(f"{name}_quantlib_over_velkor {ql_s / our_s:.2f}")


TODAY = ql.Date(1, 1, 2025)


def flat_curve(rate):
    ql.Settings.instance().evaluationDate = TODAY
    return ql.YieldTermStructureHandle(
        ql.FlatForward(TODAY, rate, ql.Actual365Fixed(), ql.Continuous))


def velkor_market(rate, **forwards):
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(rate), **forwards})


def our_pricer(function, contract, market, engine, max_x_scale=1.0):
    """`function` on the engine's dataset for `contract`, its grid's width scaled: the call a
    valuation makes, without the geometry report."""
    data = market.dataset(engine, contract)
    data["FD"]["GEOMETRY"] = 0
    data["FD"]["MAX_X"] *= max_x_scale
    batch, expressions = contract.events, contract.expressions
    return lambda: function(batch, None, data, expressions)


HW_MEANREV, HW_VOL, HW_RATE = 0.05, 0.01, 0.03


def quantlib_zero_coupon_bond(years, steps, points):
    """A bond paying 1 in `years`, on QuantLib's Hull-White solver (Douglas, that is
    Crank-Nicolson, on its Ornstein-Uhlenbeck mesher); the mesher is built once."""
    model = ql.HullWhite(flat_curve(HW_RATE), HW_MEANREV, HW_VOL)
    process = ql.OrnsteinUhlenbeckProcess(HW_MEANREV, HW_VOL)
    mesher = ql.FdmMesherComposite(ql.FdmSimpleProcess1dMesher(points, process, years, 1, 1e-5))
    # A payoff of 1 at every point: cash-or-nothing above a strike of 0.
    calculator = ql.FdmLogInnerValue(ql.CashOrNothingPayoff(ql.Option.Call, 0.0, 1.0), mesher, 0)
    condition = ql.FdmStepConditionComposite(ql.DoubleVector(), ql.FdmStepConditionVector())
    desc = ql.FdmSolverDesc(mesher, ql.FdmBoundaryConditionSet(), condition, calculator, years,
                            steps, 0)
    scheme = ql.FdmSchemeDesc.Douglas()
    return lambda: ql.FdmHullWhiteSolver(model, desc, scheme).valueAt(0.0)


def zero_coupon_bond():
    bond = velkor.products.zero_coupon_bond(maturity="2035-01-01", currency="USD")
    market = velkor_market(HW_RATE)
    years = market.horizon(bond)
    exact = math.exp(-HW_RATE * years)
    ours_candidates = {
        f"n_x={n_x},steps={steps},width={width}": our_pricer(
            _velkor.fd_hullwhite_price, bond, market,
            velkor.HullWhiteGrid(meanrev=HW_MEANREV, vol=HW_VOL, n_x=n_x, steps=steps), width)
        for n_x in (1, 2, 3, 4, 6, 8) for steps in (2, 3, 4, 5, 6, 8, 12) for width in (0.6, 1.0)}
    quantlib_candidates = {
        f"steps={steps},points={points}": quantlib_zero_coupon_bond(years, steps, points)
        for steps in (2, 3, 4, 5, 6, 8, 10, 12, 16) for points in (3, 5, 7, 9, 11, 15)}
    race("zero_coupon_bond_10y_to_1e-4", ours_candidates, quantlib_candidates, exact, 1e-4,
         relative=False)


def bermudan_swaption():
    """A payer swaption into a swap to 2035 at 3%, exercisable every 1 January from 2026."""
    exercises = [ql.Date(1, 1, year) for year in range(2026, 2035)]
    maturity = ql.Date(1, 1, 2035)
    curve = flat_curve(HW_RATE)
    calendar = ql.NullCalendar()
    index = ql.IborIndex("annual", ql.Period(1, ql.Years), 0, ql.USDCurrency(), calendar,
                         ql.Unadjusted, False, ql.Actual365Fixed(), curve)
    schedule = ql.Schedule(exercises[0], maturity, ql.Period(1, ql.Years), calendar,
                           ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Forward, False)
    swap = ql.VanillaSwap(ql.Swap.Payer, 1e6, schedule, 0.03, ql.Thirty360(ql.Thirty360.BondBasis),
                          schedule, index, 0.0, ql.Actual365Fixed())
    swaption = ql.Swaption(swap, ql.BermudanExercise(exercises))
    model = ql.HullWhite(curve, HW_MEANREV, HW_VOL)

    def quantlib(steps, points):
        engine = ql.FdHullWhiteSwaptionEngine(model, steps, points)

        def price():
            swaption.setPricingEngine(engine)
            swaption.recalculate()
            return swaption.NPV()
        return price

    contract = velkor.products.bermudan_swaption(
        exercise_dates=[f"{year}-01-01" for year in range(2026, 2035)], maturity="2035-01-01",
        fixed_rate=0.03, notional=1e6, currency="USD")
    market = velkor_market(HW_RATE)

    def ours(n_x, steps, width=1.0):
        return our_pricer(_velkor.fd_hullwhite_price, contract, market,
                          velkor.HullWhiteGrid(meanrev=HW_MEANREV, vol=HW_VOL, n_x=n_x,
                                               steps=steps), width)
    reference = quantlib(2000, 2001)()
    tight = ours(3200, 3200)()
    print(f"bermudan_swaption_reference {reference:.4f}")
    print(f"bermudan_swaption_velkor_tight_relative_difference {tight / reference - 1:.1e}")
    ours_candidates = {f"n_x={n_x},steps={steps}": ours(n_x, steps)
                       for n_x in (50, 75, 100, 150) for steps in (25, 50, 75, 100, 150)}
    quantlib_candidates = {f"steps={steps},points={points}": quantlib(steps, points)
                           for steps in (10, 25, 50, 100) for points in (25, 51, 75, 101, 151)}
    race("bermudan_swaption_to_1e-4", ours_candidates, quantlib_candidates, reference, 1e-4)


PUT_RATE = 0.05


def american_put_contract(dates_per_year=365):
    return velkor.products.american_option(
        asset="EQ", strike=STRIKE, start="2025-01-01", expiry="2026-01-01", kind="put",
        dates_per_year=dates_per_year, currency="USD")


def american_put_market():
    return velkor_market(PUT_RATE, EQ=velkor.ForwardCurve.from_spot(SPOT))


def american_put():
    """A put exercisable at the end of every day of 2025: the same contract on both sides."""
    curve = flat_curve(PUT_RATE)
    no_dividends = ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.0, ql.Actual365Fixed()))
    vol = ql.BlackVolTermStructureHandle(
        ql.BlackConstantVol(TODAY, ql.NullCalendar(), VOL, ql.Actual365Fixed()))
    process = ql.BlackScholesMertonProcess(ql.QuoteHandle(ql.SimpleQuote(SPOT)), no_dividends,
                                           curve, vol)
    option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Put, STRIKE),
                              ql.BermudanExercise([TODAY + day for day in range(1, 366)]))

    def quantlib(steps, points, damping, scheme):
        engine = ql.FdBlackScholesVanillaEngine(process, steps, points, damping, scheme)

        def price():
            option.setPricingEngine(engine)
            option.recalculate()
            return option.NPV()
        return price

    contract, market = american_put_contract(), american_put_market()

    def ours(n_x, steps, width=1.0):
        return our_pricer(_velkor.fd_blackscholes_price, contract, market,
                          velkor.BlackScholesGrid(asset="EQ", vol=VOL, n_x=n_x, steps=steps),
                          width)
    reference = quantlib(4000, 4001, 0, ql.FdmSchemeDesc.Douglas())()
    tight = ours(6400, 6400)()
    print(f"american_put_reference {reference:.6f}")
    print(f"american_put_velkor_tight_relative_difference {tight / reference - 1:.1e}")
    schemes = {"Douglas": ql.FdmSchemeDesc.Douglas(), "CrankNicolson":
               ql.FdmSchemeDesc.CrankNicolson(), "TrBDF2": ql.FdmSchemeDesc.TrBDF2(),
               "ImplicitEuler": ql.FdmSchemeDesc.ImplicitEuler()}
    quantlib_candidates = {
        f"{name},steps={steps},points={points},damping={damping}":
            quantlib(steps, points, damping, scheme)
        for name, scheme in schemes.items() for steps in (365, 730)
        for points in (151, 201, 251, 301, 401) for damping in (0, 2)}
    ours_candidates = {f"n_x={n_x},steps={steps},width={width}": ours(n_x, steps, width)
                       for n_x in (100, 125, 150, 200, 300) for steps in (10, 50, 365)
                       for width in (0.6, 0.8, 1.0)}
    race("american_put_to_1e-4", ours_candidates, quantlib_candidates, reference, 1e-4)


def growth_exponent(seconds_low, seconds_high, ratio):
    return math.log(seconds_high / seconds_low) / math.log(ratio)


def american_put_growth():
    """Time against steps on a grid of N_X 50 for a put exercisable at every step, 1,600 to
    12,800 steps over the year: the walk's cost per step must not grow with the dates it has
    passed (a European on the same grid for comparison); and the time to build the put and a
    Bermudan swaption against their dates."""
    market = american_put_market()
    low, high = 1600, 12800
    for name, build in (("american_put", american_put_contract),
                        ("european_call_same_grid", lambda steps: velkor.products.european_option(
                            asset="EQ", strike=STRIKE, expiry="2026-01-01", kind="call",
                            currency="USD"))):
        pricers = [our_pricer(_velkor.fd_blackscholes_price, build(steps), market,
                              velkor.BlackScholesGrid(asset="EQ", vol=VOL, n_x=50, steps=steps))
                   for steps in (low, high)]
        (low_s, high_s), _ = side_by_side(pricers, runs=9)
        print(f"{name}_grid_growth_exponent_in_steps {growth_exponent(low_s, high_s, high / low):.2f}")
    for name, build, sizes in (("american_option", american_put_contract, (low, high)),
                               ("bermudan_swaption", monthly_swaption, (50, 400))):
        (low_s, high_s), _ = side_by_side([lambda n=n: build(n).events for n in sizes], runs=9)
        print(f"{name}_build_growth_exponent_in_dates "
              f"{growth_exponent(low_s, high_s, sizes[1] / sizes[0]):.2f}")


def monthly_swaption(years):
    """A Bermudan swaption exercisable every month of `years` years."""
    maturity = f"{2026 + years}-01-01"
    dates = ["2026-01-01"] + regular_schedule("2026-01-01", maturity, 12,
                                              end_argument="maturity")[:-1]
    return velkor.products.bermudan_swaption(exercise_dates=dates, maturity=maturity,
                                             fixed_rate=0.03, frequency=12, currency="USD")


if __name__ == "__main__":
    same_grid()
    work_precision()
    tracks()
    zero_coupon_bond()
    bermudan_swaption()
    american_put()
    american_put_growth()
