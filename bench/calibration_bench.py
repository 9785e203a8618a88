"""Calibration and smile pricing against QuantLib, side by side in one process, alternating
rounds: a Heston calibration to 5 expiries by 10 strikes (QuantLib's HestonModelHelper with
its AnalyticHestonEngine and Levenberg-Marquardt, from the same start), the Heston prices of
those 50 options, and a Hull-White calibration to 10 swaptions (QuantLib's SwaptionHelper with
its JamshidianSwaptionEngine). Each figure is the median over the rounds; the ratio is Velkor's
time over QuantLib's (below 1 is faster), and the fit is the RMS implied volatility error."""

import math
import os
import statistics
import time

# NumPy's BLAS threads would spin beside the other side on a small machine.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import pyarrow as pa
import QuantLib as ql

import velkor
from velkor._discount import discount_factors
from velkor.calibration import Swaption, calibrate_heston, calibrate_hull_white

ROUNDS = 7
TODAY = ql.Date(1, 1, 2025)
DAY_COUNT = ql.Actual365Fixed()
SPOT, RATE, DIVIDEND = 100.0, 0.03, 0.01
DAYS = np.repeat([91, 182, 365, 730, 1825], 10)
STRIKES = np.tile([70.0, 80, 85, 90, 95, 100, 105, 110, 120, 130], 5)
START = {"v0": 0.1, "kappa": 1.0, "theta": 0.1, "sigma": 0.5, "rho": -0.5}


def heston_quotes():
    """A Heston smile with half a vol point of seeded noise."""
    t = DAYS / 365.0
    forward = SPOT * np.exp((RATE - DIVIDEND) * t)
    kind = np.where(STRIKES < forward, "put", "call")
    truth = velkor.Heston(asset="EQ", v0=0.04, kappa=1.5, theta=0.05, sigma=0.6, rho=-0.7)
    price = truth.european_price(forward=forward, strike=STRIKES, expiry=t, kind=kind)
    vol = velkor.implied_vol(price, forward=forward, strike=STRIKES, expiry=t, kind=kind)
    vol += np.random.default_rng(0).normal(0.0, 0.005, vol.size)
    return pa.table({"expiry": t, "strike": STRIKES, "vol": vol, "forward": forward}), kind


def quantlib_heston(quotes):
    handle = lambda rate: ql.YieldTermStructureHandle(ql.FlatForward(TODAY, rate, DAY_COUNT))
    rate, dividend = handle(RATE), handle(DIVIDEND)
    spot = ql.QuoteHandle(ql.SimpleQuote(SPOT))

    def calibrate():
        model = ql.HestonModel(ql.HestonProcess(rate, dividend, spot, START["v0"],
                                                START["kappa"], START["theta"],
                                                START["sigma"], START["rho"]))
        engine = ql.AnalyticHestonEngine(model)
        helpers = []
        for day, strike, vol in zip(DAYS, STRIKES, quotes.column("vol").to_numpy()):
            helper = ql.HestonModelHelper(ql.Period(int(day), ql.Days), ql.NullCalendar(), SPOT,
                                          float(strike), ql.QuoteHandle(ql.SimpleQuote(vol)),
                                          rate, dividend)
            helper.setPricingEngine(engine)
            helpers.append(helper)
        model.calibrate(helpers, ql.LevenbergMarquardt(1e-8, 1e-8, 1e-8),
                        ql.EndCriteria(500, 50, 1e-8, 1e-8, 1e-8))
        return model, helpers

    return calibrate


def heston_rms(model, quotes, kind):
    t, vol = quotes.column("expiry").to_numpy(), quotes.column("vol").to_numpy()
    forward = quotes.column("forward").to_numpy()
    price = model.european_price(forward=forward, strike=STRIKES, expiry=t, kind=kind)
    implied = velkor.implied_vol(price, forward=forward, strike=STRIKES, expiry=t, kind=kind)
    return math.sqrt(np.mean((implied - vol) ** 2))


def hull_white_setup():
    ql.Settings.instance().evaluationDate = TODAY
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve(times=[0.0, 1.0, 2.0, 5.0, 10.0, 40.0],
                                                           rates=[0.02, 0.025, 0.03, 0.035,
                                                                  0.037, 0.04])})
    times = [0.0, 1.0, 2.0, 5.0, 10.0, 40.0]
    handle = ql.YieldTermStructureHandle(ql.DiscountCurve(
        [TODAY + round(t * 365) for t in times], discount_factors(market, times).tolist(),
        DAY_COUNT))
    index = ql.IborIndex("index", ql.Period(6, ql.Months), 0, ql.USDCurrency(),
                         ql.NullCalendar(), ql.Unadjusted, False, DAY_COUNT, handle)
    helpers, quotes = [], []
    for expiry, tenor, vol in [(1, 5, 0.0095), (2, 5, 0.0093), (3, 5, 0.0091), (5, 5, 0.0087),
                               (7, 3, 0.0085), (1, 10, 0.0092), (2, 10, 0.009),
                               (5, 10, 0.0084), (10, 10, 0.0078), (10, 5, 0.008)]:
        helper = ql.SwaptionHelper(
            ql.Period(expiry, ql.Years), ql.Period(tenor, ql.Years),
            ql.QuoteHandle(ql.SimpleQuote(vol)), index, ql.Period(1, ql.Years), DAY_COUNT,
            DAY_COUNT, handle, ql.BlackCalibrationHelper.RelativePriceError, ql.nullDouble(),
            1.0, ql.Normal, 0.0, 0)
        swap = helper.underlying()
        quotes.append(Swaption(
            expiry=DAY_COUNT.yearFraction(TODAY, helper.swaption().exercise().dates()[0]),
            vol=vol, vol_type="normal",
            payment_times=[DAY_COUNT.yearFraction(TODAY, cf.date()) for cf in swap.fixedLeg()],
            accruals=[ql.as_coupon(cf).accrualPeriod() for cf in swap.fixedLeg()]))
        helpers.append(helper)

    def quantlib():
        model = ql.HullWhite(handle, 0.05, 0.01)
        engine = ql.JamshidianSwaptionEngine(model)
        for helper in helpers:
            helper.setPricingEngine(engine)
        model.calibrate(helpers, ql.LevenbergMarquardt(), ql.EndCriteria(1000, 100, 1e-8, 1e-8,
                                                                         1e-8))
        errors = [helper.impliedVolatility(helper.modelValue(), 1e-12, 1000, 1e-6, 4.0)
                  - helper.volatility().value() for helper in helpers]
        return math.sqrt(np.mean(np.square(errors)))

    return market, quotes, quantlib


def side_by_side(ours, theirs):
    """Median wall times of `ours` and `theirs`, run alternately."""
    times = {"ours": [], "theirs": []}
    for _ in range(ROUNDS):
        for name, call in (("ours", ours), ("theirs", theirs)):
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    return statistics.median(times["ours"]), statistics.median(times["theirs"])


def main():
    ql.Settings.instance().evaluationDate = TODAY
    quotes, kind = heston_quotes()
    quantlib = quantlib_heston(quotes)
    results = {}

    def ours():
        results["ours"] = calibrate_heston(quotes, asset="EQ", initial=START)

    def theirs():
        results["theirs"] = quantlib()

    mine, other = side_by_side(ours, theirs)
    model, _ = results["theirs"]
    params = model.params()
    theta, kappa, sigma, rho, v0 = (params[i] for i in range(5))
    their_fit = heston_rms(velkor.Heston(asset="EQ", v0=v0, kappa=kappa, theta=theta,
                                         sigma=sigma, rho=rho), quotes, kind)
    print(f"heston calibration 5x10, velkor: {mine * 1e3:.1f} ms")
    print(f"heston calibration 5x10, QuantLib: {other * 1e3:.1f} ms")
    print(f"heston calibration 5x10, ratio velkor/QuantLib: {mine / other:.2f}")
    print(f"heston calibration 5x10, RMS vol error velkor: {results['ours'].rms_error:.6f}")
    print(f"heston calibration 5x10, RMS vol error QuantLib: {their_fit:.6f}")

    _, helpers = results["theirs"]
    t = DAYS / 365.0
    forward = SPOT * np.exp((RATE - DIVIDEND) * t)
    heston = results["ours"].model
    mine, other = side_by_side(
        lambda: heston.european_price(forward=forward, strike=STRIKES, expiry=t, kind=kind),
        lambda: [helper.modelValue() for helper in helpers])
    print(f"heston prices of 50 options, ratio velkor/QuantLib: {mine / other:.2f}")

    market, swaptions, quantlib = hull_white_setup()
    fits = {}
    mine, other = side_by_side(
        lambda: fits.update(ours=calibrate_hull_white(swaptions, market).rms_error),
        lambda: fits.update(theirs=quantlib()))
    print(f"hull-white calibration to 10 swaptions, ratio velkor/QuantLib: {mine / other:.2f}")
    print(f"hull-white calibration to 10 swaptions, RMS vol error velkor: {fits['ours']:.3e}")
    print(f"hull-white calibration to 10 swaptions, RMS vol error QuantLib: "
          f"{fits['theirs']:.3e}")


if __name__ == "__main__":
    main()
