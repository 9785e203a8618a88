"""The grids at their default settings against independent references (closed forms and
QuantLib): options that end early in a long contract, bond options and swaptions under
Hull-White (which check its volatility, not only its fit to the curve), American-style puts;
the swaption products; and the grid settings the engines refuse."""

import math

import pytest
import QuantLib as ql

import velkor
from velkor.closed_forms import (black_scholes_call, black_scholes_put, hull_white_bond_option,
                                 hull_white_swaption)

TODAY = ql.Date(1, 1, 2025)
RATE = 0.03
MEANREV, VOL = 0.2, 0.01


@pytest.fixture(scope="module")
def rates():
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(RATE)})


def quantlib_hull_white(meanrev=MEANREV):
    ql.Settings.instance().evaluationDate = TODAY
    curve = ql.YieldTermStructureHandle(
        ql.FlatForward(TODAY, RATE, ql.Actual365Fixed(), ql.Continuous))
    return curve, ql.HullWhite(curve, meanrev, VOL)


def years(date):
    return (date - TODAY) / 365.0


def relative_errors(cases):
    """The largest relative error of (case, value, reference) rows, with its case."""
    return max((abs(value / reference - 1.0), case) for case, value, reference in cases)


@pytest.mark.parametrize("kind", ["call", "put"])
def test_an_option_that_ends_early_in_a_long_contract_is_priced_as_if_alone(kind):
    # Options to 2026 on a contract that runs to 2031: the grid's width and steps come from
    # 2031, the option's kink is in 2026.
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(0.05),
                                   "EQ": velkor.ForwardCurve.from_spot(100.0)})
    closed_form = black_scholes_call if kind == "call" else black_scholes_put
    cases = []
    for strike in (80.0, 100.0, 120.0):
        option = (velkor.products.european_option(asset="EQ", strike=strike, expiry="2026-01-01",
                                                  kind=kind, currency="USD")
                  .pay("2031-01-01", "option", 0.0, "USD"))
        price = velkor.price(option, market, velkor.BlackScholesGrid(asset="EQ", vol=0.2)).price
        cases.append((strike, price, closed_form(100.0, strike, 0.05, 0.2, 1.0)))
    error, case = relative_errors(cases)
    assert error < 1e-4, f"relative error {error:.1e} at strike {case}"


def bond_option(strike, kind):
    """The option at 2026 on a bond paying 1 USD in 2031 (track "bond" holds the bond for a
    call, its short for a put)."""
    direction = 1.0 if kind == "call" else -1.0
    return (velkor.Contract(price="option")
            .choose("2026-01-01", "option", "exercise")
            .pay("2026-01-01", "exercise", 1.0, "bond")
            .pay("2026-01-01", "exercise", -direction * strike, "USD")
            .pay("2031-01-01", "bond", direction, "USD"))


def test_a_bond_option_on_the_hull_white_grid_has_the_models_volatility(rates):
    # A one-year option on a six-year bond with a mean reversion of 0.2: its value is all in
    # the rate's volatility, which a zero-coupon bond alone never checks.
    _, model = quantlib_hull_white()
    expiry, maturity = years(ql.Date(1, 1, 2026)), years(ql.Date(1, 1, 2031))
    forward = math.exp(-RATE * (maturity - expiry))
    cases = []
    for kind, ql_kind in (("call", ql.Option.Call), ("put", ql.Option.Put)):
        for moneyness in (0.98, 1.0, 1.02):
            strike = forward * moneyness
            price = velkor.price(bond_option(strike, kind), rates,
                                 velkor.HullWhiteGrid(meanrev=MEANREV, vol=VOL)).price
            cases.append(((kind, moneyness), price,
                          model.discountBondOption(ql_kind, strike, expiry, maturity)))
    error, case = relative_errors(cases)
    assert error < 1e-4, f"relative error {error:.1e} for {case}"


def quantlib_swaption(exercises, maturity, fixed_rate, side, meanrev=MEANREV):
    """The swaption on QuantLib: Jamshidian's closed form for one exercise date, its
    Hull-White grid (fine) for several."""
    curve, model = quantlib_hull_white(meanrev)
    calendar = ql.NullCalendar()
    index = ql.IborIndex("annual", ql.Period(1, ql.Years), 0, ql.USDCurrency(), calendar,
                         ql.Unadjusted, False, ql.Actual365Fixed(), curve)
    schedule = ql.Schedule(exercises[0], maturity, ql.Period(1, ql.Years), calendar,
                           ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Forward, False)
    swap = ql.VanillaSwap(ql.Swap.Payer if side == "payer" else ql.Swap.Receiver, 1e6, schedule,
                          fixed_rate, ql.Thirty360(ql.Thirty360.BondBasis), schedule, index, 0.0,
                          ql.Actual365Fixed())
    if len(exercises) == 1:
        swaption = ql.Swaption(swap, ql.EuropeanExercise(exercises[0]))
        swaption.setPricingEngine(ql.JamshidianSwaptionEngine(model))
    else:
        swaption = ql.Swaption(swap, ql.BermudanExercise(exercises))
        swaption.setPricingEngine(ql.FdHullWhiteSwaptionEngine(model, 1000, 801))
    return swaption.NPV()


@pytest.mark.parametrize("side", ["payer", "receiver"])
def test_swaptions_on_the_hull_white_grid_match_quantlib(side, rates):
    # Into a swap to 2031 at 3% on 1e6: exercisable in 2026 only, or every year to 2030.
    years_exercised = {"european": [2026], "bermudan": list(range(2026, 2031))}
    cases = []
    for style, exercise_years in years_exercised.items():
        swaption = velkor.products.bermudan_swaption(
            exercise_dates=[f"{year}-01-01" for year in exercise_years], maturity="2031-01-01",
            fixed_rate=0.03, notional=1e6, currency="USD", side=side)
        price = velkor.price(swaption, rates, velkor.HullWhiteGrid(meanrev=MEANREV,
                                                                   vol=VOL)).price
        cases.append((style, price, quantlib_swaption(
            [ql.Date(1, 1, year) for year in exercise_years], ql.Date(1, 1, 2031), 0.03, side)))
    error, case = relative_errors(cases)
    assert error < 1e-4, f"relative error {error:.1e} for the {case} swaption"
    # Early exercise is worth something.
    assert cases[1][1] > cases[0][1] * 1.1


@pytest.mark.parametrize("meanrev", [MEANREV, 0.0])
@pytest.mark.parametrize("side", ["payer", "receiver"])
def test_the_hull_white_closed_forms_match_quantlib(side, meanrev):
    # QuantLib's Hull-White needs a positive mean reversion: 1e-8 stands for none.
    _, model = quantlib_hull_white(meanrev or 1e-8)
    kind, ql_kind = ("put", ql.Option.Put) if side == "payer" else ("call", ql.Option.Call)
    assert hull_white_bond_option(RATE, meanrev, VOL, 1.0, 6.0, 0.87, kind) == pytest.approx(
        model.discountBondOption(ql_kind, 0.87, 1.0, 6.0), rel=1e-7)
    payments = [years(ql.Date(1, 1, year)) for year in range(2026, 2032)]
    assert hull_white_swaption(RATE, meanrev, VOL, payments[0], payments[1:], 0.03,
                               notional=1e6, side=side) == pytest.approx(
        quantlib_swaption([ql.Date(1, 1, 2026)], ql.Date(1, 1, 2031), 0.03, side,
                          meanrev or 1e-8), rel=1e-7)


def test_an_american_style_put_matches_quantlib_on_the_same_dates():
    # Exercisable at the end of every day of 2025; QuantLib on a fine grid is the reference.
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(0.05),
                                   "EQ": velkor.ForwardCurve.from_spot(100.0)})
    put = velkor.products.american_option(asset="EQ", strike=100.0, start="2025-01-01",
                                          expiry="2026-01-01", kind="put", currency="USD")
    price = velkor.price(put, market, velkor.BlackScholesGrid(asset="EQ", vol=0.2)).price
    ql.Settings.instance().evaluationDate = TODAY
    day_count = ql.Actual365Fixed()
    process = ql.BlackScholesMertonProcess(
        ql.QuoteHandle(ql.SimpleQuote(100.0)),
        ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.0, day_count)),
        ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.05, day_count)),
        ql.BlackVolTermStructureHandle(ql.BlackConstantVol(TODAY, ql.NullCalendar(), 0.2,
                                                           day_count)))
    option = ql.VanillaOption(ql.PlainVanillaPayoff(ql.Option.Put, 100.0),
                              ql.BermudanExercise([TODAY + day for day in range(1, 366)]))
    option.setPricingEngine(ql.FdBlackScholesVanillaEngine(process, 730, 801))
    assert price == pytest.approx(option.NPV(), rel=1e-4)
    assert price > black_scholes_put(100.0, 100.0, 0.05, 0.2, 1.0) + 0.4


def test_a_swaption_is_built_from_a_chain_of_fixed_legs():
    swaption = velkor.products.bermudan_swaption(
        exercise_dates=["2026-01-01", "2028-01-01"], maturity="2029-01-01", fixed_rate=0.04,
        notional=100.0, currency="USD", side="receiver")
    rows = [(row.time, row.track, row.op, row.quantity, row.unit) for row in swaption.rows]
    ms = {year: velkor.times.to_milliseconds(f"{year}-01-01") for year in range(2026, 2030)}
    assert rows == [
        # Each decision enters the swap from its date: the floating leg's first payment, the
        # fixed leg from that date on, and the floating leg's repayment at maturity.
        (ms[2026], "swaption", ">", 1.0, "swaption.exercise.1"),
        (ms[2026], "swaption.exercise.1", "+", -100.0, "USD"),
        (ms[2026], "swaption.exercise.1", "+", 1.0, "swaption.fixed.0"),
        (ms[2026], "swaption.exercise.1", "+", 1.0, "swaption.notional"),
        (ms[2028], "swaption", ">", 1.0, "swaption.exercise.2"),
        (ms[2028], "swaption.exercise.2", "+", -100.0, "USD"),
        (ms[2028], "swaption.exercise.2", "+", 1.0, "swaption.fixed.2"),
        (ms[2028], "swaption.exercise.2", "+", 1.0, "swaption.notional"),
        (ms[2029], "swaption.notional", "+", 100.0, "USD"),
        # Fixed leg j: its next coupon, then leg j + 1.
        (ms[2027], "swaption.fixed.0", "+", 4.0, "USD"),
        (ms[2027], "swaption.fixed.0", "+", 1.0, "swaption.fixed.1"),
        (ms[2028], "swaption.fixed.1", "+", 4.0, "USD"),
        (ms[2028], "swaption.fixed.1", "+", 1.0, "swaption.fixed.2"),
        (ms[2029], "swaption.fixed.2", "+", 4.0, "USD"),
    ]


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"exercise_dates": ["2026-01-01", "2026-07-01"]},
         "exercise_dates: 2026-07-01T00:00:00Z is not a date of the swap's schedule before "
         "maturity (every 12 months from 2026-01-01T00:00:00Z to 2030-01-01T00:00:00Z)"),
        ({"exercise_dates": ["2026-01-01", "2030-01-01"]},
         "exercise_dates: 2030-01-01T00:00:00Z is not a date of the swap's schedule"),
        ({"exercise_dates": ["2027-01-01", "2026-01-01"]},
         "exercise_dates: times must rise strictly"),
        ({"exercise_dates": []}, "exercise_dates: expected at least one time, got none"),
        ({"side": "seller"}, "side: expected 'payer' or 'receiver', got 'seller'"),
        ({"frequency": 5}, "frequency: expected payments per year of 1, 2, 3, 4, 6 or 12"),
    ],
    ids=["off-schedule", "at-maturity", "not-rising", "none", "unknown-side", "bad-frequency"],
)
def test_swaptions_refuse_dates_off_their_schedule(arguments, message):
    settings = {"exercise_dates": ["2026-01-01"], "maturity": "2030-01-01", "fixed_rate": 0.03,
                "currency": "USD", **arguments}
    with pytest.raises(ValueError) as raised:
        velkor.products.bermudan_swaption(**settings)
    assert message in str(raised.value)


@pytest.mark.parametrize(
    "engine, contract, message",
    [
        (velkor.BlackScholesGrid(asset="USD", vol=0.2), "bond",
         "asset: 'USD' is the market's base currency, worth 1 at every time"),
        (velkor.BlackScholesGrid(asset="EQ", vol=50.0), "call",
         "vol: 50.0 spreads the grid over ±1500 by the contract's horizon of 1 years"),
        (velkor.BlackScholesGrid(asset="EQ", vol=0.2, max_x=1e4), "call",
         "max_x: expected at most 695.4 (spots within e^±max_x of today's, which must be "
         "floats), got 10000.0"),
        (velkor.BlackScholesGrid(asset="EQ", vol=0.2, max_x=3.0, n_x=10), "call",
         "n_x: the grid's points are 0.3 apart, expected at most 0.1 (in log-spot: "
         "neighbouring spots at most 10% apart, and the drift between them no more than the "
         "diffusion, which Crank-Nicolson needs): at least 30 points each side"),
        # A drift of 3% a year against a vol of 0.1%: points 1e-6 / 0.03 apart at the most.
        (velkor.BlackScholesGrid(asset="EQ", vol=1e-3, n_x=800), "call",
         "n_x: the grid's points are 4.375e-05 apart, expected at most 3.333e-05"),
        (velkor.BlackScholesGrid(asset="EQ", vol=1e-4), "call",
         "vol: 0.0001 needs 91500 points each side of the grid's centre"),
        (velkor.BlackScholesGrid(asset="EQ", vol=0.2, max_x=300.0), "call",
         "max_x: 300.0 with vol 0.2 needs 24000 points each side"),
        (velkor.HullWhiteGrid(meanrev=0.05, vol=1.0), "bond",
         "vol: 1.0 spreads the grid over ±9.92 by the contract's horizon of 5.003 years"),
        (velkor.HullWhiteGrid(meanrev=0.05, vol=0.01, max_x=2.0), "bond",
         "max_x: expected at most 1 (a short rate within 100% of its fitted path), got 2.0"),
    ],
    ids=["black-scholes-on-the-base", "vol-too-wide", "width-beyond-floats", "points-too-far",
         "drift-outweighs-diffusion", "vol-too-small", "width-too-many-points",
         "rate-vol-too-wide", "rate-width"],
)
def test_grids_the_engine_cannot_value_are_refused_by_name(engine, contract, message):
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(RATE),
                                   "EQ": velkor.ForwardCurve.from_spot(100.0)})
    contracts = {
        "bond": velkor.products.zero_coupon_bond(maturity="2030-01-01", notional=100.0,
                                                 currency="USD"),
        "call": velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
                                                kind="call", currency="USD")}
    with pytest.raises(ValueError) as raised:
        velkor.price(contracts[contract], market, engine)
    assert message in str(raised.value)


def test_negative_mean_reversion_is_refused():
    with pytest.raises(ValueError) as raised:
        velkor.HullWhiteGrid(meanrev=-1.0, vol=0.01)
    assert str(raised.value) == ("meanrev: expected a mean reversion of at least 0, got -1.0 (a "
                                 "negative one makes the rate's spread grow exponentially)")


@pytest.mark.parametrize(
    "vol, strike, points, steps",
    # 300% a year: the grid spans ±19.5 in log-spot, points at most 0.0125 apart. 0.3% a
    # year against a 5% drift: the grid spans the drift, with 160 points per standard
    # deviation, and steps that move the spot's drift by less than a point.
    [(3.0, 100.0, 1556, 400), (0.003, 105.0, 3467, 2667)],
    ids=["wide", "drifting"],
)
def test_a_default_grid_that_the_vol_widens_gets_the_points_and_steps_to_keep_its_accuracy(
        vol, strike, points, steps):
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(0.05),
                                   "EQ": velkor.ForwardCurve.from_spot(100.0)})
    call = velkor.products.european_option(asset="EQ", strike=strike, expiry="2026-01-01",
                                           kind="call", currency="USD")
    valuation = velkor.price(call, market, velkor.BlackScholesGrid(asset="EQ", vol=vol))
    assert (valuation.dataset["FD"]["N_X"], valuation.dataset["FD"]["KINK_STEPS"]) == (points,
                                                                                       steps)
    assert valuation.price == pytest.approx(black_scholes_call(100.0, strike, 0.05, vol, 1.0),
                                            rel=1e-4)
