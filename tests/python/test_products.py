"""Every product against an independent value: QuantLib's bond and swap on the same flat curve,
closed forms, QuantLib's finite differences for early exercise, and, for the path-dependent
products, their payoffs recomputed with NumPy on the very paths the engine used."""

import datetime as dt
import math

import numpy as np
import pytest
import QuantLib as ql

import velkor
from velkor.closed_forms import black_scholes_call, black_scholes_put
from velkor.times import MS_PER_YEAR, to_milliseconds

P = velkor.products
RATE, YIELD, SPOT, VOL = 0.03, 0.01, 100.0, 0.2
TODAY = ql.Date(1, 1, 2025)
MONTHS = [f"2025-{month:02d}-01" for month in range(2, 13)] + ["2026-01-01"]


def ql_date(text):
    day = dt.date.fromisoformat(text)
    return ql.Date(day.day, day.month, day.year)


@pytest.fixture(autouse=True)
def quantlib_today():
    ql.Settings.instance().evaluationDate = TODAY


def ql_curve(rate):
    return ql.YieldTermStructureHandle(
        ql.FlatForward(TODAY, rate, ql.Actual365Fixed(), ql.Continuous))


def ql_schedule(start, end, months):
    return ql.Schedule(ql_date(start), ql_date(end), ql.Period(months, ql.Months),
                       ql.NullCalendar(), ql.Unadjusted, ql.Unadjusted,
                       ql.DateGeneration.Forward, False)


def flat_market(rate):
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(rate),
                                 "EQ": velkor.ForwardCurve.from_spot(SPOT,
                                                                     dividend_yield=YIELD)})


def years(text):
    return (to_milliseconds(text) - to_milliseconds("2025-01-01")) / MS_PER_YEAR


# -- bonds and swaps --------------------------------------------------------------------------

@pytest.mark.parametrize(
    "start, maturity, frequency, coupon, rate",
    [("2025-01-15", "2035-01-15", 2, 0.045, 0.03),
     ("2024-11-20", "2030-02-20", 4, 0.02, 0.05),
     ("2025-03-10", "2055-03-10", 1, 0.06, 0.001),
     ("2025-01-31", "2027-01-31", 12, 0.035, 0.04)],
    ids=["10y-semiannual", "started-quarterly", "30y-annual", "month-ends-monthly"],
)
def test_fixed_rate_bond_matches_quantlib(start, maturity, frequency, coupon, rate):
    schedule = ql_schedule(start, maturity, 12 // frequency)
    bond = ql.FixedRateBond(0, 100.0, schedule, [coupon],
                            ql.ActualActual(ql.ActualActual.ISMA, schedule))
    bond.setPricingEngine(ql.DiscountingBondEngine(ql_curve(rate)))
    contract = P.fixed_rate_bond(start=start, maturity=maturity, coupon=coupon,
                                 frequency=frequency, currency="USD")
    assert velkor.price(contract, flat_market(rate)).price == pytest.approx(bond.NPV(),
                                                                             rel=1e-10)


def test_zero_coupon_bond_is_the_discount_factor_on_every_engine():
    market = flat_market(RATE)
    bond = P.zero_coupon_bond(maturity="2035-01-01", notional=100.0, currency="USD")
    discount = 100.0 * math.exp(-RATE * years("2035-01-01"))
    assert velkor.price(bond, market).price == pytest.approx(discount, rel=1e-13)
    hull_white = velkor.HullWhiteGrid(meanrev=0.05, vol=0.01)
    assert velkor.price(bond, market, hull_white).price == pytest.approx(discount, rel=1e-4)


@pytest.mark.parametrize(
    "start, maturity, frequency, fixed_rate, side, rate",
    [("2025-03-15", "2030-03-15", 1, 0.04, "payer", 0.03),
     ("2025-01-01", "2035-01-01", 2, 0.025, "receiver", 0.035),
     ("2026-06-30", "2028-06-30", 4, 0.05, "payer", 0.05)],
    ids=["5y-payer", "spot-10y-receiver", "forward-start-at-par"],
)
def test_interest_rate_swap_matches_quantlib(start, maturity, frequency, fixed_rate, side, rate):
    notional = 1_000_000.0
    curve = ql_curve(rate)
    index = ql.IborIndex("flat", ql.Period(6, ql.Months), 0, ql.USDCurrency(), ql.NullCalendar(),
                         ql.Unadjusted, False, ql.Actual365Fixed(), curve)
    swap = ql.VanillaSwap(ql.VanillaSwap.Payer if side == "payer" else ql.VanillaSwap.Receiver,
                          notional, ql_schedule(start, maturity, 12 // frequency), fixed_rate,
                          ql.Thirty360(ql.Thirty360.BondBasis), ql_schedule(start, maturity, 6),
                          index, 0.0, ql.Actual365Fixed())
    swap.setPricingEngine(ql.DiscountingSwapEngine(curve))
    contract = P.interest_rate_swap(start=start, maturity=maturity, fixed_rate=fixed_rate,
                                    frequency=frequency, notional=notional, currency="USD",
                                    side=side)
    assert velkor.price(contract, flat_market(rate)).price == pytest.approx(swap.NPV(),
                                                                             rel=1e-10)


def test_schedules_that_do_not_reach_maturity_are_refused():
    with pytest.raises(ValueError, match="maturity: 2030-02-01T00:00:00Z is not a whole number of "
                                         "6-month periods after start 2025-01-15T00:00:00Z"):
        P.fixed_rate_bond(start="2025-01-15", maturity="2030-02-01", coupon=0.04, frequency=2,
                          currency="USD")


# -- forwards and European options ------------------------------------------------------------

def test_forward_is_the_discounted_forward_less_the_strike():
    market = flat_market(RATE)
    contract = P.forward(asset="EQ", strike=101.0, delivery="2027-01-01", quantity=-3.0,
                         currency="USD")
    t = years("2027-01-01")
    expected = -3.0 * (SPOT * math.exp((RATE - YIELD) * t) - 101.0) * math.exp(-RATE * t)
    assert velkor.price(contract, market).price == pytest.approx(expected, rel=1e-12)


def standard_error(valuation):
    """The standard error of an antithetic Monte Carlo price, from the pair averages."""
    pv = valuation.raw_statistics["PV_VEC"]
    pairs = 0.5 * (pv[: len(pv) // 2] + pv[len(pv) // 2:])
    return pairs.std(ddof=1) / math.sqrt(len(pairs))


@pytest.mark.parametrize("kind", ["call", "put"])
@pytest.mark.parametrize("strike", [80.0, 100.0, 125.0])
def test_european_options_match_black_scholes_on_both_engines(kind, strike):
    market = flat_market(RATE)
    option = P.european_option(asset="EQ", strike=strike, expiry="2026-07-01", kind=kind,
                               currency="USD")
    closed_form = (black_scholes_call if kind == "call" else black_scholes_put)(
        SPOT, strike, RATE, VOL, years("2026-07-01"), YIELD)
    mc = velkor.price(option, market, velkor.MonteCarlo(
        velkor.GBM(vols={"EQ": VOL}, antithetic=True), paths=100_000, seed=11, stats={"pv"}))
    assert abs(mc.price - closed_form) < 4 * standard_error(mc)
    grid = velkor.BlackScholesGrid(asset="EQ", vol=VOL)
    assert velkor.price(option, market, grid).price == pytest.approx(closed_form, rel=1e-4)


# -- early exercise ---------------------------------------------------------------------------

def ql_put(exercise):
    dc = ql.Actual365Fixed()
    process = ql.BlackScholesMertonProcess(
        ql.QuoteHandle(ql.SimpleQuote(SPOT)), ql_curve(YIELD), ql_curve(RATE),
        ql.BlackVolTermStructureHandle(ql.BlackConstantVol(TODAY, ql.NullCalendar(), VOL, dc)))
    option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Put, 100.0), exercise)
    option.setPricingEngine(ql.FdBlackScholesVanillaEngine(process, 2000, 2000))
    return option.NPV()


def test_bermudan_and_american_puts_match_quantlib_finite_differences():
    market = flat_market(RATE)
    grid = velkor.BlackScholesGrid(asset="EQ", vol=VOL)
    bermudan = P.bermudan_option(asset="EQ", strike=100.0, kind="put", exercise_dates=MONTHS,
                                 currency="USD")
    assert velkor.price(bermudan, market, grid).price == pytest.approx(
        ql_put(ql.BermudanExercise([ql_date(d) for d in MONTHS])), rel=1e-4)
    american = P.american_option(asset="EQ", strike=100.0, kind="put", start="2025-01-01",
                                 expiry="2026-01-01", currency="USD")
    # Daily exercise dates leave the price within 1e-4 of the American one.
    assert velkor.price(american, market, grid).price == pytest.approx(
        ql_put(ql.AmericanExercise(TODAY, ql_date("2026-01-01"))), rel=2e-4)


# -- path-dependent products, on the engine's own paths ---------------------------------------

class Recording:
    """A path model factory that records every asset value the engine asks for, by time."""

    def __init__(self, model):
        self.model = model
        self.values = {}

    def __call__(self, market, *, paths, seed):
        inner = self.model(market, paths=paths, seed=seed)
        recording, time = self, [0.0]

        class Model:
            def advance(self, t):
                time[0] = t
                return inner.advance(t)

            def get_value(self, name):
                value = inner.get_value(name)
                if name == "EQ":
                    recording.values[years_key(time[0])] = value
                return value

        return Model()

    def at(self, text):
        return self.values[years_key(years(text))]


def years_key(t):
    return round(t, 9)


def on_recorded_paths(contract, paths=4_000):
    """The Monte Carlo price of `contract` and the recorded EQ values by date."""
    recording = Recording(velkor.GBM(vols={"EQ": VOL}))
    price = velkor.price(contract, flat_market(RATE),
                         velkor.MonteCarlo(recording, paths=paths, seed=3)).price
    return price, recording.at


def discount(text):
    return math.exp(-RATE * years(text))


def test_asian_option_pays_on_the_average_of_its_fixings():
    asian = P.asian_option(asset="EQ", strike=101.0, fixings=MONTHS, payment="2026-01-15",
                           kind="put", quantity=2.0, currency="USD")
    price, eq = on_recorded_paths(asian)
    average = np.mean([eq(d) for d in MONTHS], axis=0)
    assert price == pytest.approx(np.mean(2.0 * np.maximum(101.0 - average, 0.0))
                                  * discount("2026-01-15"), rel=1e-12)
    # With every asset at its forward, the average is the forwards' average.
    forwards = np.mean([SPOT * math.exp((RATE - YIELD) * years(d)) for d in MONTHS])
    assert velkor.price(asian, flat_market(RATE)).price == pytest.approx(
        2.0 * max(101.0 - forwards, 0.0) * discount("2026-01-15"), rel=1e-12)


@pytest.mark.parametrize("direction, barrier", [("up", 115.0), ("down", 90.0)])
@pytest.mark.parametrize("knock", ["out", "in"])
def test_barrier_options_knock_on_the_monitoring_dates(direction, barrier, knock):
    option = P.barrier_option(asset="EQ", strike=100.0, barrier=barrier, monitoring=MONTHS[:-1],
                              expiry="2026-01-01", direction=direction, knock=knock,
                              kind="call", rebate=1.5, currency="USD")
    price, eq = on_recorded_paths(option)
    levels = np.array([eq(d) for d in MONTHS[:-1]])
    breached = levels >= barrier if direction == "up" else levels <= barrier
    call = np.maximum(eq("2026-01-01") - 100.0, 0.0) * discount("2026-01-01")
    hit = breached.any(axis=0)
    if knock == "out":
        first = breached.argmax(axis=0)
        rebate = 1.5 * np.array([discount(d) for d in MONTHS[:-1]])[first]
        expected = np.where(hit, rebate, call)
    else:
        expected = np.where(hit, call, 1.5 * discount("2026-01-01"))
    assert price == pytest.approx(expected.mean(), rel=1e-12)


def test_a_barrier_never_reached_leaves_the_vanilla():
    option = P.barrier_option(asset="EQ", strike=100.0, barrier=1e6, monitoring=MONTHS,
                              expiry="2026-01-01", direction="up", knock="out", kind="call",
                              currency="USD")
    mc = velkor.price(option, flat_market(RATE), velkor.MonteCarlo(
        velkor.GBM(vols={"EQ": VOL}, antithetic=True), paths=100_000, seed=2, stats={"pv"}))
    closed_form = black_scholes_call(SPOT, 100.0, RATE, VOL, 1.0, YIELD)
    assert abs(mc.price - closed_form) < 4 * standard_error(mc)


def test_cliquet_pays_each_floored_and_capped_return():
    cliquet = P.cliquet(asset="EQ", start="2025-01-01", resets=MONTHS[2::3], notional=1000.0,
                        floor=-0.01, cap=0.04, currency="USD")
    price, eq = on_recorded_paths(cliquet)
    dates = ["2025-01-01"] + MONTHS[2::3]
    returns = [np.clip(eq(end) / eq(start) - 1.0, -0.01, 0.04) * discount(end)
               for start, end in zip(dates, dates[1:])]
    assert price == pytest.approx(1000.0 * np.mean(np.sum(returns, axis=0)), rel=1e-12)


def test_cliquet_matches_its_closed_form_of_forward_starting_call_spreads():
    cliquet = P.cliquet(asset="EQ", start="2025-01-01", resets=MONTHS[2::3], notional=1000.0,
                        floor=-0.01, cap=0.04, currency="USD")
    mc = velkor.price(cliquet, flat_market(RATE), velkor.MonteCarlo(
        velkor.GBM(vols={"EQ": VOL}, antithetic=True), paths=100_000, seed=4, stats={"pv"}))
    dates = ["2025-01-01"] + MONTHS[2::3]
    expected = 0.0
    for start, end in zip(dates, dates[1:]):
        tau = years(end) - years(start)
        # At the period's start, a floored and capped return is worth the floor plus a call
        # spread on the relative level, struck at 1 + floor and 1 + cap.
        value = (-0.01 * math.exp(-RATE * tau)
                 + black_scholes_call(1.0, 0.99, RATE, VOL, tau, YIELD)
                 - black_scholes_call(1.0, 1.04, RATE, VOL, tau, YIELD))
        expected += 1000.0 * math.exp(-RATE * years(start)) * value
    assert abs(mc.price - expected) < 4 * standard_error(mc)


def test_autocallable_redeems_on_the_first_call_or_at_maturity():
    observations = ["2026-01-01", "2027-01-01", "2028-01-01"]
    note = P.autocallable(asset="EQ", start="2025-01-01", observations=observations,
                          coupon=0.06, call_level=1.05, protection=0.7, notional=100.0,
                          currency="USD")
    price, eq = on_recorded_paths(note)
    performance = np.array([eq(d) for d in observations]) / eq("2025-01-01")
    called = performance >= 1.05
    first = called.argmax(axis=0)
    redemption = np.where(performance[-1] >= 0.7, 100.0, 100.0 * performance[-1])
    payments = np.where(called.any(axis=0), 100.0 * (1 + 0.06 * (first + 1)), redemption)
    dates = np.where(called.any(axis=0), first, len(observations) - 1)
    discounts = np.array([discount(d) for d in observations])[dates]
    assert price == pytest.approx(np.mean(payments * discounts), rel=1e-12)
    # At its forwards (2% a year) EQ first reaches 105% of its start on the third date.
    assert velkor.price(note, flat_market(RATE)).price == pytest.approx(
        118.0 * discount("2028-01-01"), rel=1e-12)
