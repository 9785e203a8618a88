"""Markets: curves from flat rates, points, dates or pandas Series; forwards from a spot
always start at the spot; eager validation; bumped copies; the dataset they write."""

import math
import pickle

import numpy as np
import pandas as pd
import pytest

import velkor

PRICING = "2025-01-01"


def market(**curves):
    curves.setdefault("USD", velkor.ZeroCurve.flat(0.03))
    return velkor.Market(base="USD", pricing_time=PRICING, curves=curves)


def fixed_value(mkt, asset, years):
    """The Fixed engine's value today of `asset` delivered `years` from the pricing time."""
    stamp = mkt.pricing_ms + round(years * 31_536_000_000)
    contract = velkor.Contract(price="c").pay(stamp, "c", 1.0, asset)
    return velkor.price(contract, mkt).price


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
