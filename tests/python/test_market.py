"""Markets: curves from flat rates, points, dates or pandas Series; forwards from a spot
always start at the spot; eager validation; bumped copies; the dataset they write."""

import math
from dataclasses import replace
import pickle

import numpy as np
import pandas as pd
import pytest

import _velkor
import builders
import velkor

PRICING = "2025-01-01"


def market(**curves):
    curves.setdefault("USD", velkor.ZeroCurve.flat(0.03))
    return velkor.Market(base="USD", pricing_time=PRICING, curves=curves)


def fixed_value(mkt, asset, years):
    """The Fixed engine's value today of `asset` delivered `years` from the pricing time (a
    delivery at the pricing time priced, not settled)."""
    stamp = mkt.pricing_ms + round(years * 31_536_000_000)
    contract = velkor.Contract(price="c").pay(stamp, "c", 1.0, asset)
    return velkor.price(contract, replace(mkt, pricing_time_events="priced")).price


def test_a_flat_rate_discounts_at_every_horizon():
    mkt = market()
    for years in (0.0, 1.0, 30.0, 150.0):
        assert fixed_value(mkt, "USD", years) == pytest.approx(math.exp(-0.03 * years),
                                                               rel=1e-14)


def test_zero_curves_from_dates_years_and_series_agree():
    dates = ["2026-01-01", "2030-01-01", "2035-01-01"]
    rates = [0.02, 0.03, 0.035]
    by_dates = market(USD=velkor.ZeroCurve(times=dates, rates=rates))
    by_years = market(USD=velkor.ZeroCurve(times=[1.0, 5.0 + 1 / 365, 10.0 + 2 / 365],
                                           rates=rates))
    by_series = market(USD=velkor.ZeroCurve.from_series(pd.Series(rates,
                                                                  index=pd.to_datetime(dates))))
    years = 7.0
    expected = math.exp(-(0.03 * (5 + 1 / 365) + (years - 5 - 1 / 365)
                          * (0.035 * (10 + 2 / 365) - 0.03 * (5 + 1 / 365)) / (5 + 1 / 365)))
    for mkt in (by_dates, by_years, by_series):
        assert fixed_value(mkt, "USD", years) == pytest.approx(expected, rel=1e-12)
    # Before its first point a curve keeps its first rate.
    assert fixed_value(by_dates, "USD", 0.5) == pytest.approx(math.exp(-0.01), rel=1e-14)


@pytest.mark.parametrize(
    "curve, forward_at_two_years",
    [
        (velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01), 100.0 * math.exp(0.04)),
        (velkor.ForwardCurve.from_spot(100.0, rate=0.05, dividend_yield=0.01),
         100.0 * math.exp(0.08)),
        (velkor.ForwardCurve(times=[1.0, 3.0], forwards=[102.0, 110.0], spot=100.0),
         math.sqrt(102.0 * 110.0)),
        (velkor.ForwardCurve(times=[0.0, 4.0], forwards=[100.0, 112.0]),
         math.sqrt(100.0 * 112.0)),
        (velkor.ForwardCurve.from_series(pd.Series([102.0, 110.0], index=[1.0, 3.0]),
                                         spot=100.0),
         math.sqrt(102.0 * 110.0)),
    ],
    ids=["spot-base-rate", "spot-own-rate", "points-and-spot", "points-from-zero", "series"],
)
def test_forwards_start_at_the_spot_and_interpolate_log_linearly(curve, forward_at_two_years):
    mkt = market(EQ=curve)
    assert fixed_value(mkt, "EQ", 0.0) == pytest.approx(100.0, rel=1e-14)
    assert mkt.forward("EQ", 2.0) == pytest.approx(forward_at_two_years, rel=1e-13)
    assert fixed_value(mkt, "EQ", 2.0) == pytest.approx(
        forward_at_two_years * math.exp(-0.06), rel=1e-13)


def test_forwards_from_a_spot_follow_a_sloped_base_curve():
    mkt = velkor.Market(base="USD", pricing_time=PRICING, curves={
        "USD": velkor.ZeroCurve(times=[1.0, 5.0], rates=[0.02, 0.04]),
        "EQ": velkor.ForwardCurve.from_spot(50.0, dividend_yield=0.01)})
    for years in (0.5, 1.0, 3.0, 5.0):
        # Forward times discount factor is the spot less the dividends: F·DF = S·exp(−q·t).
        assert fixed_value(mkt, "EQ", years) == pytest.approx(50.0 * math.exp(-0.01 * years),
                                                              rel=1e-13)


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: velkor.Market(base="USD", pricing_time=PRICING,
                               curves={"EUR": velkor.ZeroCurve.flat(0.02)}),
         ValueError, "curves: the base currency 'USD' needs a ZeroCurve, found missing; the "
                     "curves are ['EUR']"),
        (lambda: market(USD=velkor.ForwardCurve.from_spot(1.0)), ValueError,
         "the base currency 'USD' needs a ZeroCurve, found a ForwardCurve"),
        (lambda: market(EUR=velkor.ZeroCurve.flat(0.02)), ValueError,
         "curves: 'EUR' has a ZeroCurve, but only the base currency 'USD' discounts"),
        (lambda: market(USD=velkor.ZeroCurve(times=[1.0, 1.0], rates=[0.02, 0.03])),
         ValueError, "curve 'USD': times must rise strictly, but point 1 (1.0 years) is not "
                     "after point 0 (1.0 years)"),
        (lambda: market(USD=velkor.ZeroCurve(times=["2024-06-01", "2026-01-01"],
                                             rates=[0.02, 0.03])),
         ValueError, "curve 'USD': its first point (2024-06-01T00:00:00.000) is before the "
                     "pricing time 2025-01-01T00:00:00Z"),
        (lambda: velkor.ZeroCurve(times=[1.0, 2.0], rates=[0.02, float("nan")]), ValueError,
         "rates: expected finite numbers, got nan"),
        (lambda: velkor.ZeroCurve(times=[1.0, 2.0], rates=[0.02]), ValueError,
         "times and rates: expected one rate per time, got 2 times and 1 rates"),
        (lambda: market(EQ=velkor.ForwardCurve(times=[0.5, 1.0], forwards=[101.0, 102.0])),
         ValueError, "curve 'EQ': the first forward is at 0.5 years, after the pricing time; "
                     "give spot= (today's value), or the curve would start from 1"),
        (lambda: velkor.ForwardCurve(times=[1.0], forwards=[-5.0], spot=100.0), ValueError,
         "forwards: expected a positive finite number, got -5.0"),
        (lambda: velkor.ForwardCurve(times=[1.0], forwards=[105.0], spot=100.0, rate=0.02),
         ValueError, "rate: applies to forwards grown from a spot, not to explicit forwards"),
        (lambda: velkor.ForwardCurve(), ValueError,
         "spot, forwards: expected a spot or forwards, got neither"),
        (lambda: market(EQ=velkor.ForwardCurve.from_spot(1.0, rate=800.0)), ValueError,
         "curve 'EQ': forwards grown from the spot overflow at 1 years"),
        (lambda: market(EQ=0.03), TypeError,
         "curves: 'EQ' is a float, expected a ZeroCurve or a ForwardCurve"),
        (lambda: velkor.Market(base="USD", pricing_time=1.5,
                               curves={"USD": velkor.ZeroCurve.flat(0.03)}),
         TypeError, "pricing_time: expected an ISO 8601 string"),
        (lambda: velkor.Market(base="USD", pricing_time=PRICING,
                               curves={"USD": velkor.ZeroCurve.flat(0.03)}, spots={}),
         TypeError, "unexpected keyword argument 'spots'"),
    ],
    ids=["no-base-curve", "base-as-forwards", "second-zero-curve", "times-not-rising",
         "point-before-pricing", "nan-rate", "lengths-differ", "no-value-today",
         "negative-forward", "rate-with-points", "empty-forward-curve", "overflow",
         "not-a-curve", "float-pricing-time", "misspelt-setting"],
)
def test_markets_are_validated_when_built(build, error, message):
    with pytest.raises(error) as raised:
        build()
    assert message in str(raised.value)


def test_bumped_copies_leave_the_original_alone():
    mkt = market(EQ=velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01))
    spot_up = mkt.with_curve("EQ", mkt.curves["EQ"].scaled(1.01))
    rates_up = mkt.with_curve("USD", mkt.curves["USD"].shifted(0.0001))
    assert fixed_value(spot_up, "EQ", 1.0) / fixed_value(mkt, "EQ", 1.0) == pytest.approx(
        1.01, rel=1e-14)
    assert fixed_value(rates_up, "USD", 2.0) == pytest.approx(math.exp(-0.0301 * 2), rel=1e-14)
    assert fixed_value(mkt, "EQ", 1.0) == pytest.approx(100 * math.exp(-0.01), rel=1e-14)
    later = mkt.with_pricing_time("2026-01-01")
    assert later.pricing_ms - mkt.pricing_ms == 365 * 86_400_000


def test_markets_pickle_compare_and_hash():
    mkt = market(EQ=velkor.ForwardCurve(times=["2026-01-01"], forwards=[101.0], spot=100.0))
    copy = pickle.loads(pickle.dumps(mkt))
    assert copy == mkt and hash(copy) == hash(mkt)
    assert fixed_value(copy, "EQ", 1.0) == fixed_value(mkt, "EQ", 1.0)
    assert not copy.dataset()["ASSETS"]["EQ"][1].flags.writeable
    with pytest.raises(TypeError):
        mkt.curves["EQ"] = velkor.ForwardCurve.from_spot(1.0)  # type: ignore[index]


def test_the_dataset_is_what_the_engines_read():
    mkt = market(EQ=velkor.ForwardCurve.from_spot(100.0))
    dataset = mkt.dataset(velkor.Fixed(stats={"pv", "cashflows"}))
    assert set(dataset) == {"BASE", "ASSETS", "PRICING_TS", "EXTRAPOLATION", "FIXED"}
    assert dataset["BASE"] == "USD" and dataset["PRICING_TS"] == 1_735_689_600_000
    assert dataset["FIXED"] == {"FLAGS": 9}
    kind, points = dataset["ASSETS"]["EQ"]
    assert kind == "FORWARDS" and points.dtype == np.float64 and points[0].tolist() == [0, 100]
    with pytest.raises(ValueError):
        points[0, 1] = 1.0  # the market's own points are read-only


# -- bootstrapped curves, projections and the engine's curve settings ------------------------

from velkor.curves import OisSwap  # noqa: E402

SOFR_QUOTES = [("1Y", 0.0418), ("2Y", 0.0395), ("5Y", 0.0375), ("10Y", 0.0381), ("30Y", 0.0379)]


def sofr_curve(interpolation, reference=PRICING):
    return velkor.curves.bootstrap([OisSwap(tenor=t, rate=r) for t, r in SOFR_QUOTES],
                                   reference=reference, interpolation=interpolation)


def engine_discounts(mkt, years):
    """The Fixed engine's discount factor of one payment at each of `years`."""
    return np.array([fixed_value(mkt, "USD", t) for t in years])


@pytest.mark.parametrize("interpolation", ["log_linear", "linear_zero", "log_cubic"])
@pytest.mark.parametrize("pricing", [PRICING, "2025-08-13", "2025-08-13T15:30:00Z",
                                     "2024-12-31"],
                         ids=["at-the-curve-date", "later-date", "later-time", "earlier-date"])
def test_the_engine_reads_a_bootstrapped_curve_as_it_is_at_every_time(interpolation, pricing):
    """Between pillars, past the last one, and seen from a later pricing time (discount
    factors P(t)/P(pricing)), the engine's curve is the Python curve, to rounding. Seen from
    an earlier time, the first zero rate is held back to it (and a linear-zero curve's
    average rates run from there), the engine and the market alike."""
    curve = sofr_curve(interpolation)
    mkt = velkor.Market(base="USD", pricing_time=pricing, curves={"USD": curve})
    elapsed = (mkt.pricing_ms - velkor.Market(base="USD", pricing_time=PRICING,
                                              curves={"USD": curve}).pricing_ms) / 31_536_000_000
    years = np.array([0.0, 0.013, 0.5, 1.7, 4.2, 9.99, 17.3, 29.5, 33.0, 57.1])
    if elapsed < 0 and interpolation == "linear_zero":
        expected = np.array([mkt.discount(t) for t in years])
    else:
        expected = np.exp(curve.growth(elapsed) - curve.growth(years + elapsed))
    assert engine_discounts(mkt, years) == pytest.approx(expected, rel=2e-14)
    assert [mkt.discount(t) for t in years] == pytest.approx(expected, rel=2e-14)


@pytest.mark.parametrize("interpolation", ["log_linear", "linear_zero", "log_cubic"])
def test_forwards_from_a_spot_follow_a_bootstrapped_base_curve(interpolation):
    mkt = velkor.Market(base="USD", pricing_time="2025-03-03", curves={
        "USD": sofr_curve(interpolation),
        "EQ": velkor.ForwardCurve.from_spot(50.0, dividend_yield=0.01)})
    for years in (0.25, 1.3, 6.6, 31.0, 80.0):
        # Forward times discount factor is the spot less the dividends: F·DF = S·exp(−q·t).
        assert fixed_value(mkt, "EQ", years) == pytest.approx(50.0 * math.exp(-0.01 * years),
                                                              rel=2e-14)


def test_flat_curves_and_forwards_from_a_spot_hold_at_every_time():
    mkt = market(EQ=velkor.ForwardCurve.from_spot(100.0, rate=0.05, dividend_yield=0.01),
                 FX=velkor.ForwardCurve.from_spot(1.1))
    for years in (250.0, 1000.0):
        assert fixed_value(mkt, "USD", years) == pytest.approx(math.exp(-0.03 * years),
                                                               rel=1e-12)
        assert mkt.forward("EQ", years) == pytest.approx(100 * math.exp(0.04 * years),
                                                         rel=1e-12)
        assert fixed_value(mkt, "FX", years) == pytest.approx(1.1, rel=1e-12)


def test_curves_extrapolate_flat_forward_unless_told_not_to():
    points = dict(times=[1.0, 2.0], rates=[0.02, 0.03])
    held = market(USD=velkor.ZeroCurve(**points))
    # The last segment's forward, 0.04, held from 2 years on.
    assert fixed_value(held, "USD", 3.0) == pytest.approx(math.exp(-0.06 - 0.04), rel=1e-14)
    ending = market(USD=velkor.ZeroCurve(**points, extrapolation="none"))
    with pytest.raises(ValueError, match=r"beyond the end of the curve 'USD' \(2 years\)"):
        fixed_value(ending, "USD", 3.0)
    with pytest.raises(ValueError, match="time: 3 years is outside the curve, which runs from "
                                         "1 to 2 years and does not extrapolate"):
        ending.discount(3.0)


@pytest.mark.parametrize("build, error, message", [
    (lambda: velkor.Market(base="USD", pricing_time=PRICING, curves={
        "USD": velkor.ZeroCurve.flat(0.03)}, projections={"SOFR": velkor.ZeroCurve.flat(0.03)}),
     TypeError, "projections: 'SOFR' is a ZeroCurve, expected a velkor.curves.YieldCurve"),
    (lambda: market(SOFR=sofr_curve("log_linear")), ValueError,
     "curves: 'SOFR' has a YieldCurve, but only the base currency 'USD' discounts"),
    (lambda: market(USD=velkor.ZeroCurve(times=[1.0, 2.0], rates=[0.02, 0.03],
                                         extrapolation="linear")), ValueError,
     "extrapolation: expected one of ['flat_forward', 'none'], got 'linear'"),
], ids=["projection-not-bootstrapped", "second-discount-curve",
        "unknown-extrapolation"])
def test_curves_from_quotes_are_validated_in_a_market(build, error, message):
    with pytest.raises(error) as raised:
        build()
    assert message in str(raised.value)


def test_markets_with_curves_from_quotes_pickle():
    curve = sofr_curve("log_cubic")
    mkt = velkor.Market(base="USD", pricing_time=PRICING, curves={"USD": curve},
                        projections={"SOFR": curve})
    ois = velkor.products.overnight_index_swap(start="2025-01-03", maturity="2030-01-03",
                                               fixed_rate=0.038)
    copy = pickle.loads(pickle.dumps(mkt))
    assert copy == mkt and velkor.price(ois, copy).price == velkor.price(ois, mkt).price


def test_a_floating_coupon_needs_its_index_projected():
    swap = velkor.products.interest_rate_swap(start="2025-01-07", maturity="2027-01-07",
                                              fixed_rate=0.03, currency="USD",
                                              index="TERMSOFR3M")
    with pytest.raises(ValueError, match=r"contract: it has floating coupons on 'TERMSOFR3M', "
                                         r"and the market has no projection curve for it; give "
                                         r"Market\(projections=\{'TERMSOFR3M': curve\}\)"):
        velkor.price(swap, market())


# The Fixed, Monte Carlo (a model that knows no asset) and grid engines' prices of one
# contract on a dataset without the curve settings, as the engine gave them before the
# settings existed: they stay bit for bit.
BEFORE_SETTINGS = {"fixed_price": 179.44221741257672, "mc_price": 179.44221741257672,
                   "fd_hullwhite_price": 179.4430887338333,
                   "fd_blackscholes_price": 173.24837534142284}


class _State:
    def set_stat(self, key, value):
        pass

    def advance(self, t):
        return None

    def get_value(self, name):
        return None


def settings_dataset(**settings):
    return {"BASE": "USD", "ASSETS": {
        "USD": ("ZERO_RATES", np.array([[0.0, 0.031], [0.7, 0.029], [2.3, 0.0345],
                                        [5.1, 0.041]])),
        "EQ": ("FORWARDS", np.array([[0.0, 100.0], [1.3, 103.7], [4.9, 111.1]]))},
        "PRICING_TS": builders.PRICING_TS, "MC": {"PATHS": 3, "SEED": 1},
        "FD": {"N_X": 60, "MAX_X": 0.2, "TIMESTEP": 0.013}, "HW": {"MEANREV": 0.07, "VOL": 0.011},
        "BS": {"VOL": 0.23, "ASSET": "EQ"}, **settings}


SETTINGS_ROWS = [(0.4, "c", ">", 1.0, "x"), (0.4, "x", "+", 1.0, "EQ"),
                 (0.4, "x", "+", -99.0, "USD"), (1.9, "c", "+", 2.5, "USD"),
                 (3.3, "c", "+", 1.0, "EQ"), (4.85, "c", "+", 100.0, "USD")]


@pytest.mark.parametrize("function", list(BEFORE_SETTINGS))
def test_without_curve_settings_prices_are_bit_identical(function):
    engine = getattr(_velkor, function)
    explicit = {"INTERPOLATION": {"USD": "LINEAR", "EQ": "LINEAR"},
                "EXTRAPOLATION": {"USD": "NONE", "EQ": "NONE"}}
    for dataset in (settings_dataset(), settings_dataset(**explicit)):
        assert engine(builders.contract(SETTINGS_ROWS), _State(), dataset, {}) \
            == BEFORE_SETTINGS[function]


def test_curves_of_the_same_points_and_other_settings_are_not_confused():
    """Curves are reused across calls by their points; the settings are part of that key."""
    rows = builders.contract([(3.0, "c", "+", 1.0, "USD")])
    prices = {interpolation: _velkor.fixed_price(
        rows, _State(), settings_dataset(INTERPOLATION={"USD": interpolation}), {})
        for interpolation in ("LINEAR", "LINEAR_ZERO", "NATURAL_CUBIC", "LINEAR")}
    assert len(set(prices.values())) == 3
    assert prices["LINEAR"] == _velkor.fixed_price(rows, _State(), settings_dataset(), {})


@pytest.mark.parametrize("settings, message", [
    ({"INTERPOLATION": {"USD": "CUBIC"}}, "Unknown interpolation CUBIC for asset 'USD', expected "
                                          "LINEAR, LINEAR_ZERO or NATURAL_CUBIC"),
    ({"EXTRAPOLATION": {"EQ": "FLAT"}}, "Unknown extrapolation FLAT for asset 'EQ', expected "
                                        "NONE or FLAT_FORWARD"),
    ({"EXTRAPOLATION": {"GBP": "FLAT_FORWARD"}}, "EXTRAPOLATION names asset 'GBP', which has "
                                                 "no entry in ASSETS"),
    ({"INTERPOLATION": ["USD"]}, "Error in value of INTERPOLATION, likely incorrect type."),
    ({"INTERPOLATION": {"USD": 1}}, "TypeError"),
], ids=["unknown-interpolation", "unknown-extrapolation", "unknown-asset", "not-a-dict",
        "not-a-text"])
def test_bad_curve_settings_are_refused(settings, message):
    with pytest.raises(RuntimeError) as raised:
        _velkor.fixed_price(builders.contract(SETTINGS_ROWS), _State(),
                            settings_dataset(**settings), {})
    assert message in str(raised.value)
