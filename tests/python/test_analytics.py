"""velkor.analytics against QuantLib on the same cash flows and curves: bond prices, accrued
interest, yields, durations, convexity, BPV and Z-spreads (BondFunctions), swap par rates,
annuities and fair spreads (VanillaSwap), and key-rate DV01 by bumping quotes."""

import datetime as dt

import pytest

ql = pytest.importorskip("QuantLib")

import velkor  # noqa: E402
from ql_reference import CURVES_DAY, bespoke, discount_curves, qd  # noqa: E402
from velkor.analytics import FixedRateBond, InterestRateSwap, Yield  # noqa: E402
from velkor.curves import Deposit, OisSwap, Swap  # noqa: E402
from velkor.curves.bootstrapping import each_bumped  # noqa: E402

TODAY = CURVES_DAY
# Prices and yields agree to rounding; 1e-10 relative leaves room for the sums' order.
REL = 1e-10


@pytest.fixture(autouse=True)
def quantlib_today():
    ql.Settings.instance().evaluationDate = qd(TODAY)
    yield
    ql.IndexManager.instance().clearHistories()


def curves():
    return discount_curves()


QL_COUNTERS = {"ACT/ACT (ICMA)": ql.ActualActual(ql.ActualActual.ISMA),
               "30/360": ql.Thirty360(ql.Thirty360.BondBasis), "ACT/360": ql.Actual360()}
QL_ROLLS = {"unadjusted": ql.Unadjusted, "following": ql.Following,
            "modified_following": ql.ModifiedFollowing}
QL_COMPOUNDING = {"compounded": ql.Compounded, "continuous": ql.Continuous,
                  "simple": ql.Simple, "simple_then_compounded": ql.SimpleThenCompounded}

BONDS = {
    "plain-semiannual": dict(start="2020-06-30", maturity="2030-06-30", frequency=2),
    "icma-semiannual": dict(start="2022-02-15", maturity="2032-02-15", frequency=2,
                            day_count="ACT/ACT (ICMA)"),
    "icma-short-front-stub": dict(start="2022-04-20", maturity="2035-02-15", frequency=1,
                                  day_count="ACT/ACT (ICMA)", calendar="TARGET",
                                  convention="unadjusted"),
    "thirty-quarterly-month-ends": dict(start="2021-03-31", maturity="2031-03-31", frequency=4,
                                        day_count="30/360", calendar="TARGET",
                                        convention="modified_following", end_of_month=True),
    "act360-following": dict(start="2023-05-02", maturity="2031-05-02", frequency=2,
                             day_count="ACT/360", calendar="US-GOVT", convention="following"),
}


def bonds(case):
    ours = FixedRateBond(coupon=0.0425, currency="EUR", **BONDS[case])
    args = BONDS[case]
    coupons = [f for f in ours.flows if f.accrual_start is not None]
    dates = [coupons[0].accrual_start] + [f.accrual_end for f in coupons]
    calendar = bespoke(args.get("calendar", "NONE"))
    roll = QL_ROLLS[args.get("convention", "unadjusted")]
    schedule = velkor.schedule(dates[0], dates[-1], frequency=args["frequency"],
                               calendar=args.get("calendar", "NONE"),
                               convention=args.get("convention", "unadjusted"),
                               end_of_month=args.get("end_of_month", False))
    regular = list(schedule.regular) if list(schedule.dates) == dates else [True] * (
        len(dates) - 1)
    theirs = ql.FixedRateBond(0, 100.0, ql.Schedule(
        [qd(d) for d in dates], calendar, roll, roll,
        ql.Period(12 // args["frequency"], ql.Months), ql.DateGeneration.Backward,
        args.get("end_of_month", False), regular),
        [0.0425], QL_COUNTERS[args.get("day_count", "ACT/ACT (ICMA)")], ql.Following)
    return ours, theirs


SETTLEMENTS = [TODAY, dt.date(2025, 5, 2), dt.date(2025, 8, 15)]


@pytest.mark.parametrize("settlement", SETTLEMENTS, ids=["today", "on-a-coupon", "later"])
@pytest.mark.parametrize("case", list(BONDS))
def test_bond_prices_and_accrued_interest_equal_quantlibs(case, settlement):
    ours, theirs = bonds(case)
    curve, their_curve = curves()[0][0], curves()[1][0]
    day = qd(settlement)
    assert ours.accrued_interest(settlement) == pytest.approx(
        ql.BondFunctions.accruedAmount(theirs, day), rel=REL, abs=1e-13)
    assert ours.clean_price(curve, settlement) == pytest.approx(
        ql.BondFunctions.cleanPrice(theirs, their_curve, day), rel=REL)
    assert ours.dirty_price(curve, settlement) == pytest.approx(
        ql.BondFunctions.dirtyPrice(theirs, their_curve, day), rel=REL)
    market = velkor.Market(base="EUR", pricing_time=TODAY, curves={"EUR": curve})
    if settlement == TODAY:  # the engine prices the same cash flows
        assert velkor.price(ours.contract, market).price == pytest.approx(
            ours.dirty_price(market), rel=REL)


@pytest.mark.parametrize("compounding", list(QL_COMPOUNDING))
@pytest.mark.parametrize("case", list(BONDS))
def test_bond_yields_and_their_risk_equal_quantlibs(case, compounding):
    ours, theirs = bonds(case)
    settlement = dt.date(2025, 4, 3)
    day, convention = qd(settlement), QL_COUNTERS["ACT/ACT (ICMA)"]
    their_yield = ql.BondFunctions.bondYield(theirs, ql.BondPrice(98.5, ql.BondPrice.Clean),
                                             convention, QL_COMPOUNDING[compounding],
                                             ql.Semiannual, day, 1e-16, 200, 0.04)
    found = ours.yield_to_maturity(98.5, settlement=settlement, day_count="ACT/ACT (ICMA)",
                                   compounding=compounding, frequency=2)
    assert found.rate == pytest.approx(their_yield, rel=REL)
    rate = ql.InterestRate(0.047, convention, QL_COMPOUNDING[compounding], ql.Semiannual)
    given = Yield(rate=0.047, day_count="ACT/ACT (ICMA)", compounding=compounding, frequency=2)
    assert ours.price_from_yield(given, settlement=settlement) == pytest.approx(
        ql.BondFunctions.cleanPrice(theirs, rate, day), rel=REL)
    assert ours.price_from_yield(given, settlement=settlement, clean=False) == pytest.approx(
        ql.BondFunctions.cleanPrice(theirs, rate, day)
        + ql.BondFunctions.accruedAmount(theirs, day), rel=REL)
    assert ours.modified_duration(given, settlement=settlement) == pytest.approx(
        ql.BondFunctions.duration(theirs, rate, ql.Duration.Modified, day), rel=REL)
    assert ours.convexity(given, settlement=settlement) == pytest.approx(
        ql.BondFunctions.convexity(theirs, rate, day), rel=REL)
    assert ours.bpv(given, settlement=settlement) == pytest.approx(
        ql.BondFunctions.basisPointValue(theirs, rate, day), rel=REL)
    if compounding == "compounded":
        assert ours.macaulay_duration(given, settlement=settlement) == pytest.approx(
            ql.BondFunctions.duration(theirs, rate, ql.Duration.Macaulay, day), rel=REL)


@pytest.mark.parametrize("compounding", ["continuous", "compounded", "simple"])
@pytest.mark.parametrize("settlement", [TODAY, dt.date(2025, 8, 15)], ids=["today", "later"])
def test_bond_z_spreads_equal_quantlibs(compounding, settlement):
    ours, theirs = bonds("icma-semiannual")
    (curve, _), (their_curve, _) = curves()
    spread = ql.BondFunctions.zSpread(theirs, ql.BondPrice(97.0, ql.BondPrice.Clean),
                                      their_curve, QL_COMPOUNDING[compounding], ql.Semiannual,
                                      qd(settlement), 1e-16, 200, 0.0)
    assert ours.z_spread(97.0, curve, settlement=settlement, compounding=compounding,
                         frequency=2) == pytest.approx(spread, rel=REL)


@pytest.mark.parametrize("call, error, message", [
    (lambda b: b.macaulay_duration(Yield(rate=0.04, day_count="ACT/365F",
                                         compounding="continuous"), settlement=TODAY),
     ValueError, "yield_: a Macaulay duration needs a compounded yield, got continuous"),
    (lambda b: b.yield_to_maturity(-5.0, settlement=TODAY), ValueError,
     "price: no rate gives -5.0"),
    (lambda b: b.clean_price({"EUR": 0.03}), TypeError,
     "curve: expected a velkor.Market or a velkor.YieldCurve, got dict"),
    (lambda b: b.dirty_price(curves()[0][0], "2025-01-01"), ValueError,
     "settlement: 2025-01-01 is before the curve's date 2025-03-14"),
    (lambda b: Yield(rate=0.04, day_count="ACT/365F"), ValueError,
     "frequency: compounded compounding needs periods a year (a positive integer), got None"),
], ids=["macaulay-continuous", "negative-price", "not-a-curve", "before-the-curve",
        "no-frequency"])
def test_bond_analytics_refuse_what_they_cannot_answer(call, error, message):
    ours, _ = bonds("icma-semiannual")
    with pytest.raises(error) as raised:
        call(ours)
    assert message in str(raised.value)


# -- swaps ------------------------------------------------------------------------------------

START, END = dt.date(2024, 9, 18), dt.date(2034, 9, 18)


@pytest.mark.parametrize("side", ["payer", "receiver"])
@pytest.mark.parametrize("start", [START, dt.date(2025, 3, 18)], ids=["seasoned", "spot"])
def test_swap_par_rate_annuity_and_fair_spread_equal_quantlibs(side, start):
    (ois, term), (their_ois, their_term) = curves()
    calendar = bespoke("TARGET")
    index = ql.IborIndex("EURIBOR6M", ql.Period(6, ql.Months), 2, ql.EURCurrency(), calendar,
                         ql.ModifiedFollowing, True, ql.Actual360(),
                         ql.YieldTermStructureHandle(their_term))
    index.addFixing(ql.Date(16, 9, 2024), 0.0335)

    def schedule(months):
        return ql.Schedule(qd(start), qd(END), ql.Period(months, ql.Months), calendar,
                           ql.ModifiedFollowing, ql.ModifiedFollowing,
                           ql.DateGeneration.Backward, False)

    theirs = ql.VanillaSwap(ql.Swap.Payer if side == "payer" else ql.Swap.Receiver, 1e6,
                            schedule(12), 0.027, ql.Thirty360(ql.Thirty360.BondBasis),
                            schedule(6), index, 0.001, ql.Actual360())
    theirs.setPricingEngine(ql.DiscountingSwapEngine(ql.YieldTermStructureHandle(their_ois)))
    ours = InterestRateSwap(start=start, maturity=END, fixed_rate=0.027, currency="EUR",
                            index="EURIBOR6M", day_count="30/360", spread=0.001, notional=1e6,
                            side=side)
    market = velkor.Market(base="EUR", pricing_time=TODAY, curves={"EUR": ois},
                           projections={"EURIBOR6M": term})
    fixings = {"EURIBOR6M": {"2024-09-16": 0.0335}}
    assert ours.npv(market, fixings=fixings) == pytest.approx(theirs.NPV(), rel=REL)
    assert ours.par_rate(market, fixings=fixings) == pytest.approx(theirs.fairRate(), rel=REL)
    assert ours.fair_spread(market, fixings=fixings) == pytest.approx(theirs.fairSpread(),
                                                                      rel=REL)
    assert ours.pv01(market) == pytest.approx(abs(theirs.fixedLegBPS()), rel=REL)


def test_a_swap_on_the_discount_curve_has_a_par_rate_and_no_fair_spread():
    market = velkor.Market(base="USD", pricing_time="2025-01-15",
                           curves={"USD": velkor.ZeroCurve.flat(0.03)})
    swap = InterestRateSwap(start="2025-01-15", maturity="2030-01-15", fixed_rate=0.03,
                            currency="USD")
    par = InterestRateSwap(start="2025-01-15", maturity="2030-01-15", currency="USD",
                           fixed_rate=swap.par_rate(market))
    assert par.npv(market) == pytest.approx(0.0, abs=1e-8)
    with pytest.raises(ValueError, match="fair_spread: the swap's floating leg is projected on "
                                         "the discount curve and takes no spread"):
        swap.fair_spread(market)


# -- key-rate DV01 ----------------------------------------------------------------------------

DEPOSITS = [("1M", 0.0431), ("3M", 0.0433)]
OIS = [("1Y", 0.0418), ("2Y", 0.0395), ("5Y", 0.0375), ("10Y", 0.0381), ("30Y", 0.0379)]
SOFR_DAY = dt.date(2025, 1, 2)


def sofr_curves():
    ql.Settings.instance().evaluationDate = qd(SOFR_DAY)
    quotes = [ql.SimpleQuote(r) for _, r in DEPOSITS + OIS]
    calendar = ql.UnitedStates(ql.UnitedStates.GovernmentBond)
    units = {"M": ql.Months, "Y": ql.Years}
    handles = [ql.QuoteHandle(q) for q in quotes]
    helpers = [ql.DepositRateHelper(h, ql.Period(int(t[:-1]), units[t[-1]]), 2, calendar,
                                    ql.ModifiedFollowing, True, ql.Actual360())
               for (t, _), h in zip(DEPOSITS, handles)]
    helpers += [ql.OISRateHelper(2, ql.Period(int(t[:-1]), units[t[-1]]), h, ql.Sofr(),
                                 paymentLag=2) for (t, _), h in zip(OIS, handles[2:])]
    theirs = ql.PiecewiseLogLinearDiscount(qd(SOFR_DAY), helpers, ql.Actual365Fixed())
    theirs.enableExtrapolation()
    ours = velkor.curves.bootstrap(
        [Deposit(tenor=t, rate=r, convention="USD-DEPOSIT") for t, r in DEPOSITS]
        + [OisSwap(tenor=t, rate=r, convention="USD-SOFR-OIS") for t, r in OIS],
        reference=SOFR_DAY)
    return ours, theirs, quotes


def test_key_rate_dv01_equals_quantlib_bumping_the_same_quotes():
    ours, theirs, quotes = sofr_curves()
    bond = FixedRateBond(start="2025-01-07", maturity="2040-01-07", coupon=0.0425, frequency=2,
                         currency="USD", day_count="ACT/ACT (ICMA)")
    schedule = ql.Schedule(ql.Date(7, 1, 2025), ql.Date(7, 1, 2040), ql.Period(ql.Semiannual),
                           ql.NullCalendar(), ql.Unadjusted, ql.Unadjusted,
                           ql.DateGeneration.Backward, False)
    their_bond = ql.FixedRateBond(0, 100.0, schedule, [0.0425],
                                  ql.ActualActual(ql.ActualActual.ISMA))
    their_bond.setPricingEngine(ql.DiscountingBondEngine(ql.YieldTermStructureHandle(theirs)))
    base, expected = their_bond.NPV(), []
    for quote in quotes:
        quote.setValue(quote.value() + 1e-4)
        expected.append(their_bond.NPV() - base)
        quote.setValue(quote.value() - 1e-4)
    market = velkor.Market(base="USD", pricing_time=SOFR_DAY, curves={"USD": ours})
    table = velkor.analytics.key_rate_dv01(bond.contract, market)
    assert table.column_names == ["curve", "instrument", "pillar", "dv01"]
    assert table.column("instrument").to_pylist() == [i.label for i in ours.instruments]
    assert table.column("pillar").to_pylist() == list(ours.dates)
    # Prices agree to 1e-13 relative, so DV01s of a few cents agree to about 1e-9.
    for dv01, reference in zip(table.column("dv01").to_pylist(), expected):
        assert dv01 == pytest.approx(reference, abs=1e-9 * base)


def test_key_rate_dv01_of_a_book_moves_each_trade_by_what_it_depends_on():
    estr = velkor.curves.bootstrap(
        [OisSwap(tenor=t, rate=r, convention="EUR-ESTR-OIS")
         for t, r in [("1Y", 0.0232), ("5Y", 0.0228), ("10Y", 0.0247)]], reference=TODAY)
    euribor = velkor.curves.bootstrap(
        [Deposit(tenor="6M", rate=0.0271, convention="EUR-DEPOSIT")]
        + [Swap(tenor=t, rate=r, convention="EUR-EURIBOR6M-SWAP")
           for t, r in [("2Y", 0.0243), ("10Y", 0.0262)]],
        reference=TODAY, discount=estr)
    market = velkor.Market(base="EUR", pricing_time=TODAY, curves={"EUR": estr},
                           projections={"EURIBOR6M": euribor})
    bond = velkor.products.fixed_rate_bond(start="2025-03-18", maturity="2032-03-18",
                                           coupon=0.03, currency="EUR",
                                           day_count="ACT/ACT (ICMA)")
    swap = velkor.products.interest_rate_swap(start="2025-03-18", maturity="2033-03-18",
                                              fixed_rate=0.026, currency="EUR",
                                              index="EURIBOR6M", day_count="30/360")
    risk = velkor.analytics.key_rate_dv01({"bond": bond, "swap": swap}, market)
    rows = risk.trades.to_pylist()
    assert [(r["trade"], r["curve"]) for r in rows[:2]] == [("bond", "EUR"), ("swap", "EUR")]
    # The bond does not see the projection curve; the swap sees both.
    assert all(r["dv01"] == 0.0 for r in rows if r["trade"] == "bond"
               and r["curve"] == "EURIBOR6M")
    assert all(r["dv01"] != 0.0 for r in rows if r["trade"] == "swap")
    for total in risk.totals.to_pylist():
        assert total["dv01"] == pytest.approx(sum(
            r["dv01"] for r in rows if (r["curve"], r["instrument"])
            == (total["curve"], total["instrument"])), rel=1e-14)
    alone = velkor.analytics.key_rate_dv01(swap, market)
    assert alone.column("dv01").to_pylist() == [r["dv01"] for r in rows
                                                if r["trade"] == "swap"]


def test_each_quote_bumped_at_once_is_each_curve_bootstrapped_again():
    """Key-rate DV01 solves every bumped curve from the curve's own Jacobian: the same
    curves as bootstrapping each bumped quote from scratch, to the solver's precision."""
    ours, _, _ = sofr_curves()
    projection = velkor.curves.bootstrap(
        [Deposit(tenor="6M", rate=0.0271, convention="EUR-DEPOSIT"),
         Swap(tenor="5Y", rate=0.0243, convention="EUR-EURIBOR6M-SWAP")],
        reference=SOFR_DAY, discount=ours, interpolation="log_cubic")
    for curve in (ours, projection):
        for position, bumped in enumerate(each_bumped(curve, 1e-4)):
            again = velkor.curves.bootstrap(
                [item.with_rate(item.rate + 1e-4 * (k == position))
                 for k, item in enumerate(curve.instruments)],
                reference=SOFR_DAY, discount=curve.discount_curve,
                interpolation=curve.interpolation)
            assert bumped.discount_factors == pytest.approx(again.discount_factors, rel=1e-14)
            assert bumped.instruments == again.instruments


def test_key_rate_dv01_needs_a_bootstrapped_curve():
    market = velkor.Market(base="USD", pricing_time=TODAY,
                           curves={"USD": velkor.ZeroCurve.flat(0.03)})
    bond = velkor.products.zero_coupon_bond(maturity="2030-01-01", currency="USD")
    with pytest.raises(ValueError, match="market: none of its curves was bootstrapped from "
                                         "quotes"):
        velkor.analytics.key_rate_dv01(bond, market)
