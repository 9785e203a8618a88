"""Rate products with the conventions of real trades against QuantLib on the same curves:
fixed-rate bonds, a dual-curve swap, a floating-rate note and an OIS; the floating leg on the
Hull-White grid and in Monte Carlo; bumped curves; options rolled to business days."""

import datetime as dt
import math

import numpy as np
import pytest

ql = pytest.importorskip("QuantLib")

import velkor  # noqa: E402
from ql_reference import bespoke, listed, qd  # noqa: E402

TODAY = dt.date(2025, 3, 14)
# Discount factors of two curves at the same dates: an OIS curve and a term index's curve.
DATES = [dt.date(2025, 6, 18), dt.date(2026, 3, 18), dt.date(2027, 3, 18), dt.date(2030, 3, 18),
         dt.date(2035, 3, 19), dt.date(2045, 3, 20), dt.date(2055, 3, 18)]
OIS_FACTORS = [0.99312, 0.97645, 0.95431, 0.89312, 0.79046, 0.60112, 0.47315]
TERM_FACTORS = [0.99201, 0.97238, 0.94822, 0.88211, 0.77404, 0.57982, 0.45108]
QL_CURVES = {"log_linear": ql.DiscountCurve, "log_cubic": ql.NaturalLogCubicDiscountCurve}


@pytest.fixture(params=list(QL_CURVES), scope="module")
def curves(request):
    """Ours and QuantLib's OIS and term curves: the same discount factors and scheme."""
    ql.Settings.instance().evaluationDate = qd(TODAY)
    theirs = []
    for factors in (OIS_FACTORS, TERM_FACTORS):
        curve = QL_CURVES[request.param]([qd(TODAY)] + [qd(d) for d in DATES], [1.0] + factors,
                                         ql.Actual365Fixed())
        curve.enableExtrapolation()
        theirs.append(ql.YieldTermStructureHandle(curve))
    ours = [velkor.curves.YieldCurve(reference=TODAY, dates=DATES, discount_factors=factors,
                                     interpolation=request.param)
            for factors in (OIS_FACTORS, TERM_FACTORS)]
    return ours, theirs


def market_of(ours, projections=None):
    return velkor.Market(base="EUR", pricing_time=TODAY, curves={"EUR": ours[0]},
                         projections=projections or {})


QL_ROLLS = {"following": ql.Following, "modified_following": ql.ModifiedFollowing,
            "unadjusted": ql.Unadjusted, "preceding": ql.Preceding}
QL_COUNTERS = {"ACT/ACT (ICMA)": ql.ActualActual(ql.ActualActual.ISMA),
               "30/360": ql.Thirty360(ql.Thirty360.BondBasis), "ACT/360": ql.Actual360(),
               "ACT/365F": ql.Actual365Fixed()}

BONDS = {
    "icma-short-front-stub": dict(start="2025-04-20", maturity="2035-02-15", frequency=1,
                                  day_count="ACT/ACT (ICMA)", calendar="TARGET",
                                  convention="unadjusted"),
    "icma-long-front-stub": dict(start="2025-04-20", maturity="2035-02-15", frequency=2,
                                 day_count="ACT/ACT (ICMA)", calendar="TARGET",
                                 convention="following", stub="long_front"),
    "thirty-month-ends": dict(start="2025-03-31", maturity="2032-09-30", frequency=4,
                              day_count="30/360", calendar="TARGET+UK",
                              convention="modified_following", end_of_month=True),
    "act360-payment-lag": dict(start="2025-05-02", maturity="2031-05-02", frequency=2,
                               day_count="ACT/360", calendar="US-GOVT",
                               convention="modified_following", payment_lag=2),
    "short-back-stub": dict(start="2025-03-18", maturity="2030-11-18", frequency=1,
                            day_count="ACT/ACT (ICMA)", calendar="JAPAN",
                            convention="following", stub="short_back"),
}


@pytest.mark.parametrize("case", list(BONDS))
def test_fixed_rate_bonds_equal_quantlibs(curves, case):
    ours, theirs = curves
    args = BONDS[case]
    bond = velkor.products.fixed_rate_bond(coupon=0.0425, currency="EUR", **args)
    ours_schedule = velkor.schedule(args["start"], args["maturity"],
                                    frequency=args["frequency"], calendar=args["calendar"],
                                    convention=args["convention"],
                                    end_of_month=args.get("end_of_month", False),
                                    stub=args.get("stub"))
    schedule = ql.Schedule([qd(d) for d in ours_schedule.dates], bespoke(args["calendar"]),
                           QL_ROLLS[args["convention"]], QL_ROLLS[args["convention"]],
                           ql.Period(12 // args["frequency"], ql.Months),
                           ql.DateGeneration.Backward, args.get("end_of_month", False),
                           list(ours_schedule.regular))
    leg = ql.FixedRateLeg(schedule, QL_COUNTERS[args["day_count"]], [100.0], [0.0425],
                          ql.Following, paymentLag=args.get("payment_lag", 0))
    leg = listed(leg) + [ql.Redemption(100.0, leg[len(leg) - 1].date())]
    expected = ql.CashFlows.npv(leg, theirs[0], False, qd(TODAY), qd(TODAY))
    assert velkor.price(bond, market_of(ours)).price == pytest.approx(expected, rel=1e-10)


def test_naming_the_plain_conventions_changes_nothing():
    plain = velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2030-01-15",
                                            coupon=0.04, frequency=2, currency="USD")
    named = velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2030-01-15",
                                            coupon=0.04, frequency=2, currency="USD",
                                            day_count="ACT/ACT (ICMA)", calendar="NONE")
    assert named.rows == plain.rows


def euribor6m(calendar, handle):
    return ql.IborIndex("EURIBOR6M", ql.Period(6, ql.Months), 2, ql.EURCurrency(), calendar,
                        ql.ModifiedFollowing, True, ql.Actual360(), handle)


START, END = dt.date(2025, 3, 18), dt.date(2037, 6, 18)


def quantlib_dual_swap(theirs):
    calendar = bespoke("TARGET")

    def schedule(months):
        return ql.Schedule(qd(START), qd(END), ql.Period(months, ql.Months), calendar,
                           ql.ModifiedFollowing, ql.ModifiedFollowing, ql.DateGeneration.Backward,
                           False)

    swap = ql.VanillaSwap(ql.Swap.Payer, 1e6, schedule(12), 0.027,
                          ql.Thirty360(ql.Thirty360.BondBasis), schedule(6),
                          euribor6m(calendar, theirs[1]), 0.001, ql.Actual360())
    swap.setPricingEngine(ql.DiscountingSwapEngine(theirs[0]))
    return swap


def dual_swap():
    return velkor.products.interest_rate_swap(start=START, maturity=END, fixed_rate=0.027,
                                              currency="EUR", index="EURIBOR6M",
                                              day_count="30/360", spread=0.001)


def test_rate_products_equal_quantlibs(curves):
    """A dual-curve swap and a floating-rate note on EURIBOR 6M projected from the term
    curve and discounted on the OIS curve, and an OIS on ESTR, to 1e-10 relative."""
    ours, theirs = curves
    calendar = bespoke("TARGET")
    mkt = market_of(ours, {"EURIBOR6M": ours[1], "ESTR": ours[0]})
    assert velkor.price(dual_swap(), mkt).price == pytest.approx(
        quantlib_dual_swap(theirs).NPV(), rel=1e-10)

    schedule = ql.Schedule(qd(START), qd(END), ql.Period(6, ql.Months), calendar,
                           ql.ModifiedFollowing, ql.ModifiedFollowing, ql.DateGeneration.Backward,
                           False)
    note = ql.FloatingRateBond(0, 100.0, schedule, euribor6m(calendar, theirs[1]),
                               ql.Actual360(), ql.Following, 2, [1.0], [0.002])
    note.setPricingEngine(ql.DiscountingBondEngine(theirs[0]))
    frn = velkor.products.floating_rate_note(start=START, maturity=END, index="EURIBOR6M",
                                             spread=0.002)
    assert velkor.price(frn, mkt).price == pytest.approx(note.NPV(), rel=1e-10)

    schedule = ql.Schedule(qd(START), qd(END), ql.Period(1, ql.Years), calendar,
                           ql.ModifiedFollowing, ql.ModifiedFollowing, ql.DateGeneration.Backward,
                           False)
    estr = ql.OvernightIndex("ESTR", 0, ql.EURCurrency(), calendar, ql.Actual360(), theirs[0])
    ois = ql.OvernightIndexedSwap(ql.Swap.Receiver, 1e6, schedule, 0.024, ql.Actual360(), estr,
                                  0.0005, 1)
    ois.setPricingEngine(ql.DiscountingSwapEngine(theirs[0]))
    ours_ois = velkor.products.overnight_index_swap(start=START, maturity=END, fixed_rate=0.024,
                                                    index="ESTR", payment_lag=1,
                                                    side="receiver", spread=0.0005)
    assert velkor.price(ours_ois, mkt).price == pytest.approx(ois.NPV(), rel=1e-10)


def test_a_bumped_projection_or_discount_curve_reprices_the_same_contract(curves):
    ours, _ = curves
    swap = dual_swap()
    mkt = market_of(ours, {"EURIBOR6M": ours[1]})
    for bumped in (mkt.with_projection("EURIBOR6M", ours[1].shifted(0.0002)),
                   mkt.with_curve("EUR", ours[0].shifted(-0.0003)), mkt.shifted(0.0001)):
        handles = []
        for curve in (bumped.curves["EUR"], bumped.projections["EURIBOR6M"]):
            theirs_bumped = QL_CURVES[curve.interpolation](
                [qd(TODAY)] + [qd(d) for d in curve.dates], [1.0, *curve.discount_factors],
                ql.Actual365Fixed())
            theirs_bumped.enableExtrapolation()
            handles.append(ql.YieldTermStructureHandle(theirs_bumped))
        assert velkor.price(swap, bumped).price == pytest.approx(
            quantlib_dual_swap(handles).NPV(), rel=1e-8)
    # On Fixed, scenarios are paths of one engine call: the same price up to rounding in the
    # legs, a million each.
    shocks = velkor.risk.scenarios(swap, mkt, None, {"rate": [0.0001]})
    assert shocks.column("price")[0].as_py() == pytest.approx(
        velkor.price(swap, mkt.shifted(0.0001)).price, abs=1e-14 * 1e6)


def test_the_floating_leg_is_the_same_on_every_engine(curves):
    ours, _ = curves
    mkt = velkor.Market(base="EUR", pricing_time=TODAY,
                        curves={"EUR": ours[0], "EQ": velkor.ForwardCurve.from_spot(100.0)},
                        projections={"EURIBOR6M": ours[1]})
    swap = dual_swap()
    fixed = velkor.price(swap, mkt).price
    # Rates are deterministic in this Monte Carlo model: the coupons' units come from the
    # dataset's forwards and the discounting from the base curve, as for Fixed.
    mc = velkor.price(swap, mkt, velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=4,
                                                   seed=1)).price
    assert mc == pytest.approx(fixed, rel=1e-13)
    # On the grid the rates move; today's price is the same but for the grid's error, which
    # is about 1e-4 of the legs' size (the default grid's accuracy for long bonds).
    grid = velkor.price(swap, mkt, velkor.HullWhiteGrid(meanrev=0.03, vol=0.008)).price
    assert abs(grid - fixed) < 1e-4 * 1e6


def test_on_the_grid_the_floating_leg_moves_with_the_short_rate(curves):
    """The floating leg's value at each short rate of today's grid is the Hull-White one:
    zero-coupon bonds ``P(0, T)·exp(−B(T)·x)`` at a deviation x of the short rate, the
    basis between the curves held."""
    ours, _ = curves
    mkt = market_of(ours, {"EURIBOR6M": ours[1]})
    a = 0.03
    leg = velkor.Contract(price="leg")
    for row in dual_swap().rows:
        if row.track == "swap.floating":
            leg = leg.pay(row.time, "leg", row.quantity, row.unit)
    valuation = velkor.price(leg, mkt, velkor.HullWhiteGrid(meanrev=a, vol=0.008, n_x=1600,
                                                            timestep=0.005))
    grid = valuation.grid.to_pandas()
    near = grid[grid.x.abs() < 0.01]
    dataset = mkt.dataset(velkor.Fixed(), leg)
    expected = np.zeros(len(near))
    for row in leg.rows:
        t = (row.time - mkt.pricing_ms) / 31_536_000_000
        forward = 1.0 if row.unit == "EUR" else dataset["ASSETS"][row.unit][1][0, 1]
        b = -math.expm1(-a * t) / a
        expected += row.quantity * forward * mkt.discount(t) * np.exp(-b * near.x.to_numpy())
    assert near.value.to_numpy() == pytest.approx(expected, abs=2e-5 * 1e6)
    # Higher rates, higher coupons: the leg is worth about 1.5e5 more at x = 1% than at -1%.
    assert near.value.iloc[-1] - near.value.iloc[0] > 1e5


def test_options_roll_their_dates_to_business_days():
    call = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2025-05-01",
                                           kind="call", currency="EUR", calendar="TARGET")
    assert {row.time for row in call.rows} == {velkor.conventions.date_ms(dt.date(2025, 5, 2))}
    put = velkor.products.bermudan_option(asset="EQ", strike=100.0, kind="put", currency="EUR",
                                          exercise_dates=["2025-05-31", "2025-08-31"],
                                          calendar="TARGET", convention="modified_following")
    assert sorted({row.time for row in put.rows}) == [
        velkor.conventions.date_ms(dt.date(2025, 5, 30)),
        velkor.conventions.date_ms(dt.date(2025, 8, 29))]


def test_greeks_of_a_dual_curve_swap_move_both_curves(curves):
    ours, _ = curves
    mkt = market_of(ours, {"EURIBOR6M": ours[1]})
    swap = dual_swap()
    greeks = velkor.risk.greeks(swap, mkt)
    up, down = (velkor.price(swap, mkt.shifted(h)).price for h in (1e-4, -1e-4))
    assert greeks.rho == pytest.approx((up - down) / 2e-4, rel=1e-12)
    # Time passing brings the swap's rows a day closer in the same market; each coupon keeps
    # the projection of its own period.
    day = 86_400_000
    later, earlier = (velkor.price(swap.shifted(step), mkt).price for step in (-day, day))
    assert greeks.theta == pytest.approx((later - earlier) * 365 / 2, rel=1e-12)
