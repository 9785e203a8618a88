"""Calibration: Hull-White option prices against QuantLib (Jamshidian swaptions, caps, their
Black and Bachelier premiums), Hull-White and Heston fits against QuantLib's calibrations on
the same quotes, the calibrated Hull-White parameters on HullWhiteGrid, and the errors."""

import math
from functools import partial

import numpy as np
import pyarrow as pa
import pytest
import QuantLib as ql
from scipy.optimize import brentq

import velkor
from velkor._discount import discount_factors
from velkor.calibration import (Cap, Swaption, calibrate_heston, calibrate_hull_white,
                                hull_white_price)

TODAY = ql.Date(1, 1, 2025)
DAY_COUNT = ql.Actual365Fixed()
CURVE_TIMES = [0.0, 1.0, 2.0, 5.0, 10.0, 40.0]
CURVE_RATES = [0.02, 0.025, 0.03, 0.035, 0.037, 0.04]


@pytest.fixture(scope="module")
def rates():
    """The same upward sloping curve in Velkor (zero rates, ``r·t`` linear) and QuantLib
    (discount factors, log-linear, on Actual/365 dates), with QuantLib's index fixing on its
    start date so that a swap starts at the swaption's exercise."""
    ql.Settings.instance().evaluationDate = TODAY
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve(times=CURVE_TIMES, rates=CURVE_RATES)})
    dates = [TODAY + round(t * 365) for t in CURVE_TIMES]
    handle = ql.YieldTermStructureHandle(ql.DiscountCurve(
        dates, discount_factors(market, CURVE_TIMES).tolist(), DAY_COUNT))
    index = ql.IborIndex("index", ql.Period(6, ql.Months), 0, ql.USDCurrency(),
                         ql.NullCalendar(), ql.Unadjusted, False, DAY_COUNT, handle)
    return market, handle, index


def years(date):
    return DAY_COUNT.yearFraction(TODAY, date)


def ours_of(helper, vol, vol_type):
    """The Swaption quote of a QuantLib SwaptionHelper: its exercise, and its fixed leg's
    payment times and accruals."""
    swap = helper.underlying()
    return Swaption(expiry=years(helper.swaption().exercise().dates()[0]), vol=vol,
                    payment_times=[years(cf.date()) for cf in swap.fixedLeg()],
                    accruals=[ql.as_coupon(cf).accrualPeriod() for cf in swap.fixedLeg()],
                    vol_type=vol_type)


SWAPTION_GRID = [(1, 5, 0.0095), (2, 5, 0.0093), (3, 5, 0.0091), (5, 5, 0.0087), (7, 3, 0.0085),
                 (1, 10, 0.0092), (2, 10, 0.009), (5, 10, 0.0084), (10, 10, 0.0078),
                 (10, 5, 0.008)]


def helpers(rates, vol_type):
    """QuantLib helpers and our quotes of the grid, normal vols or lognormal ones (normal
    over 3.5%)."""
    market, handle, index = rates
    result = []
    for expiry, tenor, vol in SWAPTION_GRID:
        vol = vol if vol_type == "normal" else vol / 0.035
        helper = ql.SwaptionHelper(
            ql.Period(expiry, ql.Years), ql.Period(tenor, ql.Years),
            ql.QuoteHandle(ql.SimpleQuote(vol)), index, ql.Period(1, ql.Years), DAY_COUNT,
            DAY_COUNT, handle, ql.BlackCalibrationHelper.RelativePriceError, ql.nullDouble(),
            1.0, ql.Normal if vol_type == "normal" else ql.ShiftedLognormal, 0.0, 0)
        result.append((helper, ours_of(helper, vol, vol_type)))
    return result


@pytest.mark.parametrize("meanrev, vol", [(0.05, 0.01), (0.001, 0.008), (0.5, 0.02),
                                          (2.0, 0.015)])
@pytest.mark.parametrize("kind", ["payer", "receiver"])
def test_jamshidian_swaptions_match_quantlib(rates, meanrev, vol, kind):
    """Against QuantLib's own bond options with the strike rate solved exactly, to 1e-12;
    against its JamshidianSwaptionEngine, which solves that rate only to 1e-8, to 5e-7."""
    market, handle, index = rates
    model = ql.HullWhite(handle, meanrev, vol)
    engine = ql.JamshidianSwaptionEngine(model)
    side = ql.Swap.Payer if kind == "payer" else ql.Swap.Receiver
    option = ql.Option.Put if kind == "payer" else ql.Option.Call
    for expiry_years, tenor, strike in [(1, 5, 0.03), (2, 10, 0.02), (5, 5, 0.045),
                                        (10, 20, 0.035), (0.5, 1, 0.03)]:
        exercise = TODAY + round(expiry_years * 365)
        schedule = lambda months: ql.Schedule(
            exercise, exercise + ql.Period(tenor, ql.Years), ql.Period(months, ql.Months),
            ql.NullCalendar(), ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Forward, False)
        swap = ql.VanillaSwap(side, 1.0, schedule(12), strike, DAY_COUNT, schedule(6), index,
                              0.0, DAY_COUNT)
        swaption = ql.Swaption(swap, ql.EuropeanExercise(exercise))
        swaption.setPricingEngine(engine)
        times = [years(cf.date()) for cf in swap.fixedLeg()]
        accruals = [ql.as_coupon(cf).accrualPeriod() for cf in swap.fixedLeg()]
        t = years(exercise)
        ours = hull_white_price(Swaption(expiry=t, payment_times=times, accruals=accruals,
                                         strike=strike, vol=0.2, kind=kind),
                                market, meanrev=meanrev, vol=vol)
        cash = [strike * accrual for accrual in accruals]
        cash[-1] += 1.0
        exact_rate = brentq(lambda r: sum(c * model.discountBond(t, time, r)
                                          for c, time in zip(cash, times)) - 1.0,
                            -1.0, 1.0, xtol=1e-15, rtol=1e-15)
        exact = sum(c * model.discountBondOption(option, model.discountBond(t, time, exact_rate),
                                                 t, time) for c, time in zip(cash, times))
        assert ours == pytest.approx(exact, rel=1e-12)
        assert ours == pytest.approx(swaption.NPV(), rel=5e-7)


@pytest.mark.parametrize("maturity, strike", [(2, 0.03), (5, 0.035), (10, 0.04), (5, None)])
def test_caps_match_quantlib_in_hull_white_and_black(rates, maturity, strike):
    market, handle, _ = rates
    index = ql.IborIndex("3m", ql.Period(3, ql.Months), 0, ql.USDCurrency(), ql.NullCalendar(),
                         ql.Unadjusted, False, DAY_COUNT, handle)
    schedule = ql.Schedule(TODAY, TODAY + ql.Period(maturity, ql.Years), ql.Period(3, ql.Months),
                           ql.NullCalendar(), ql.Unadjusted, ql.Unadjusted,
                           ql.DateGeneration.Forward, False)
    dates = list(schedule.dates())  # iterating a Schedule ends in a C++ exception
    quote = Cap(payment_times=[years(d) for d in dates[1:]],
                accruals=[DAY_COUNT.yearFraction(a, b) for a, b in zip(dates, dates[1:])],
                strike=strike, vol=0.2)
    rate = quote.caplets(partial(discount_factors, market))[4]
    cap = ql.Cap(list(ql.IborLeg([1.0], schedule, index, DAY_COUNT))[1:], [rate])
    cap.setPricingEngine(ql.AnalyticCapFloorEngine(ql.HullWhite(handle, 0.05, 0.01)))
    assert hull_white_price(quote, market, meanrev=0.05, vol=0.01) \
        == pytest.approx(cap.NPV(), rel=1e-12)
    cap.setPricingEngine(ql.BlackCapFloorEngine(handle, ql.QuoteHandle(ql.SimpleQuote(0.2)),
                                                DAY_COUNT))
    assert quote.market_price(partial(discount_factors, market)) \
        == pytest.approx(cap.NPV(), rel=1e-12)


@pytest.mark.parametrize("vol_type", ["normal", "lognormal"])
def test_hull_white_fit_is_at_least_as_good_as_quantlibs(rates, vol_type):
    """The same ten swaptions: QuantLib's calibration (Levenberg-Marquardt on relative price
    errors) against ours, both judged by QuantLib's helpers in implied volatility; and the
    calibrated pair reprices the quotes as our own fit reports."""
    market, handle, _ = rates
    pairs = helpers(rates, vol_type)
    model = ql.HullWhite(handle, 0.05, 0.01)
    engine = ql.JamshidianSwaptionEngine(model)
    for helper, _ in pairs:
        helper.setPricingEngine(engine)
    model.calibrate([helper for helper, _ in pairs], ql.LevenbergMarquardt(),
                    ql.EndCriteria(1000, 100, 1e-8, 1e-8, 1e-8))

    def quantlib_rms():
        errors = [helper.impliedVolatility(helper.modelValue(), 1e-12, 1000, 1e-6, 4.0)
                  - helper.volatility().value() for helper, _ in pairs]
        return math.sqrt(np.mean(np.square(errors)))

    theirs = quantlib_rms()
    result = calibrate_hull_white([quote for _, quote in pairs], market)
    model.setParams(ql.Array([result.meanrev, result.vol]))
    assert quantlib_rms() <= theirs
    assert result.rms_error == pytest.approx(quantlib_rms(), rel=1e-6)


def test_piecewise_vol_fits_coterminal_swaptions_exactly(rates):
    """Swaptions into a swap ending in ten years, one vol per expiry: the fit is exact."""
    market = rates[0]
    quotes = [Swaption(expiry=e, tenor=10 - e, vol=v, vol_type="normal")
              for e, v in [(1, 0.0095), (2, 0.0091), (4, 0.0088), (7, 0.0079)]]
    result = calibrate_hull_white(quotes, market, meanrev=0.03, piecewise_vol=True)
    assert result.vol_times == (1.0, 2.0, 4.0) and len(result.vols) == 4
    assert result.rms_error < 1e-10
    assert result.fit.column("label").to_pylist() == ["1x9", "2x8", "4x6", "7x3"]
    with pytest.raises(ValueError, match=r"^vol: the volatility is piecewise constant"):
        result.engine()


def test_caps_calibration_recovers_the_model_they_came_from(rates):
    market = rates[0]
    discount = partial(discount_factors, market)
    truth = {"meanrev": 0.08, "vol": 0.011}
    quotes = []
    for maturity in (2, 3, 5, 7, 10):
        cap = Cap(maturity=maturity, frequency=4, vol=0.2)
        premium = hull_white_price(cap, market, **truth)
        quotes.append(Cap(maturity=maturity, frequency=4,
                          vol=float(velkor.calibration.rate_quotes.cap_implied_vols(
                              [cap], np.array([premium]), discount)[0])))
    result = calibrate_hull_white(quotes, market)
    assert result.meanrev == pytest.approx(truth["meanrev"], rel=1e-6)
    assert result.vol == pytest.approx(truth["vol"], rel=1e-6)


def test_calibrated_parameters_price_the_swaption_on_hull_white_grid(rates):
    """The calibration's convention is HullWhiteGrid's: a 2x5 payer swaption as a contract,
    exercised into the swap's cash flows, priced on the grid with the calibrated pair, is
    within the grid's error of the closed form and its implied vol near the quote."""
    market = rates[0]
    quotes = [Swaption(expiry=e, tenor=t, vol=v, vol_type="normal")
              for e, t, v in [(1, 5, 0.0095), (2, 5, 0.0092), (5, 5, 0.0086), (2, 10, 0.009)]]
    result = calibrate_hull_white(quotes, market)
    swaption = quotes[1]
    annuity, forward, strike = swaption.terms(partial(discount_factors, market))
    ms = lambda t: market.pricing_ms + round(t * 31_536_000_000)
    contract = (velkor.Contract(price="swaption")
                .choose(ms(2.0), "swaption", "swap")
                .pay(ms(2.0), "swap", 1.0, "USD"))
    for time, accrual in zip(swaption.payment_times, swaption.accruals):
        contract = contract.pay(ms(time), "swap", -strike * accrual - (time == 7.0), "USD")
    closed_form = hull_white_price(swaption, market, meanrev=result.meanrev, vol=result.vol)
    # The grid's error falls in step with its spacing and time step (the payoff's kink):
    # 3e-4 on the default grid, half as much on one twice as fine.
    errors = [velkor.price(contract, market, result.engine(**settings)).price / closed_form - 1
              for settings in ({}, {"n_x": 1600, "timestep": 7.0 / 800})]
    assert abs(errors[0]) < 5e-4 and abs(errors[1]) < 0.6 * abs(errors[0])
    grid = velkor.price(contract, market, result.engine()).price
    implied = velkor.implied_vol(grid / annuity, forward=forward, strike=strike, expiry=2.0,
                                 model="normal")
    assert implied == pytest.approx(0.0092, abs=result.rms_error * 3)


def quantlib_heston_calibration(quotes, days, strikes):
    """QuantLib's Heston calibration on the same quotes (Levenberg-Marquardt, its analytic
    engine), from the same start."""
    handle = lambda rate: ql.YieldTermStructureHandle(ql.FlatForward(TODAY, rate, DAY_COUNT))
    ql.Settings.instance().evaluationDate = TODAY
    rate, dividend = handle(0.03), handle(0.01)
    spot = ql.QuoteHandle(ql.SimpleQuote(100.0))
    model = ql.HestonModel(ql.HestonProcess(rate, dividend, spot, 0.1, 1.0, 0.1, 0.5, -0.5))
    engine = ql.AnalyticHestonEngine(model)
    calibration = []
    for day, strike, vol in zip(days, strikes, quotes):
        helper = ql.HestonModelHelper(ql.Period(int(day), ql.Days), ql.NullCalendar(), 100.0,
                                      float(strike), ql.QuoteHandle(ql.SimpleQuote(float(vol))),
                                      rate, dividend)
        helper.setPricingEngine(engine)
        calibration.append(helper)
    model.calibrate(calibration, ql.LevenbergMarquardt(1e-8, 1e-8, 1e-8),
                    ql.EndCriteria(500, 50, 1e-8, 1e-8, 1e-8))
    params = model.params()  # by index: iterating a QuantLib Array ends in a C++ exception
    theta, kappa, sigma, rho, v0 = (params[i] for i in range(5))
    return velkor.Heston(asset="EQ", v0=v0, kappa=kappa, theta=theta, sigma=sigma, rho=rho)


def test_heston_fit_is_at_least_as_good_as_quantlibs():
    """Five expiries by ten strikes of a Heston smile with half a vol point of noise."""
    days = np.repeat([91, 182, 365, 730, 1825], 10)
    t = days / 365.0
    strikes = np.tile([70.0, 80, 85, 90, 95, 100, 105, 110, 120, 130], 5)
    forward = 100.0 * np.exp(0.02 * t)
    kind = np.where(strikes < forward, "put", "call")
    truth = velkor.Heston(asset="EQ", v0=0.04, kappa=1.5, theta=0.05, sigma=0.6, rho=-0.7)
    vol = velkor.implied_vol(truth.european_price(forward=forward, strike=strikes, expiry=t,
                                                  kind=kind),
                             forward=forward, strike=strikes, expiry=t, kind=kind)
    vol = vol + np.random.default_rng(0).normal(0.0, 0.005, vol.size)

    def rms(model):
        price = model.european_price(forward=forward, strike=strikes, expiry=t, kind=kind)
        implied = velkor.implied_vol(price, forward=forward, strike=strikes, expiry=t, kind=kind)
        return math.sqrt(np.mean((implied - vol) ** 2))

    theirs = rms(quantlib_heston_calibration(vol, days, strikes))
    ours = calibrate_heston(pa.table({"expiry": t, "strike": strikes, "vol": vol,
                                      "forward": forward}), asset="EQ",
                            initial={"v0": 0.1, "kappa": 1.0, "theta": 0.1, "sigma": 0.5,
                                     "rho": -0.5})
    assert ours.rms_error <= theirs
    assert ours.rms_error == pytest.approx(rms(ours.model), rel=1e-9)


def test_heston_calibrates_to_a_surface_with_or_without_quotes():
    truth = velkor.Heston(asset="EQ", v0=0.05, kappa=2.0, theta=0.04, sigma=0.5, rho=-0.6)
    t = np.repeat([0.5, 1.0, 2.0], 7)
    strikes = np.tile(np.linspace(70.0, 130.0, 7), 3)
    vol = velkor.implied_vol(truth.european_price(forward=100.0, strike=strikes, expiry=t),
                             forward=100.0, strike=strikes, expiry=t)
    surface = velkor.VolSurface.from_quotes(
        pa.table({"expiry": t, "strike": strikes, "vol": vol, "forward": np.full(21, 100.0)}),
        asset="EQ")
    on_quotes = calibrate_heston(surface)
    assert on_quotes.model.asset == "EQ" and on_quotes.rms_error < 2e-3
    assert on_quotes.fit.num_rows == 21
    bare = velkor.VolSurface(expiries=surface.expiries, slices=surface.slices)
    on_grid = calibrate_heston(bare, asset="EQ")
    assert on_grid.fit.num_rows == 27 and on_grid.rms_error < 2e-3
    assert on_grid.model.rho == pytest.approx(-0.6, abs=0.05)


@pytest.mark.parametrize("call, error, message", [
    (lambda market: calibrate_hull_white([Swaption(expiry=1, tenor=5, vol=0.2)], market),
     ValueError, "quotes: 1 quote(s) cannot fix 2 parameters"),
    (lambda market: calibrate_hull_white([], market), TypeError,
     "quotes: expected Swaption and Cap quotes"),
    (lambda market: Swaption(expiry=1, tenor=2.3, frequency=2, vol=0.2), ValueError,
     "tenor: 2.3 years is not a whole number of periods of 1/2 year"),
    (lambda market: Swaption(expiry=1, tenor=2, payment_times=[2, 3], vol=0.2), TypeError,
     "tenor, payment_times: give one of them"),
    (lambda market: Swaption(expiry=1, tenor=2, vol=0.2, vol_type="sabr"), ValueError,
     "vol_type: expected 'lognormal' or 'normal', got 'sabr'"),
    (lambda market: Cap(maturity=0.25, vol=0.2), ValueError,
     "maturity: a cap needs at least two periods"),
    (lambda market: hull_white_price("1x5", market, meanrev=0.1, vol=0.01), TypeError,
     "quote: expected a Swaption or a Cap, got str"),
    (lambda market: hull_white_price(Swaption(expiry=1, tenor=2, vol=0.2), market, meanrev=0.1,
                                     vol=[0.01, 0.02]), ValueError,
     "vol_times: expected one time fewer than vols (2), got 0"),
    (lambda market: calibrate_heston(pa.table({"expiry": [1.0], "strike": [100.0],
                                               "vol": [0.2], "forward": [100.0]})),
     ValueError, "asset: name the asset of the calibrated model"),
    (lambda market: calibrate_heston(pa.table({"expiry": [1.0], "strike": [100.0],
                                               "vol": [0.2], "forward": [100.0]}),
                                     asset="EQ", initial={"vol": 0.2}),
     ValueError, "initial: unknown parameter 'vol'"),
], ids=["too-few", "none", "tenor", "tenor-and-times", "vol-type", "short-cap", "not-a-quote",
        "vol-times", "no-asset", "initial"])
def test_errors_name_the_argument(rates, call, error, message):
    with pytest.raises(error) as raised:
        call(rates[0])
    assert str(raised.value).startswith(message)
