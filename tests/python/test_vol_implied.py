"""Implied volatility: Black and Bachelier prices against QuantLib, round trips from price to
volatility on a dense table reaching one hour to fifty years and far into the wings, the
no-arbitrage bounds, and argument errors."""

import math

import numpy as np
import pytest
import QuantLib as ql
from scipy.integrate import quad

import velkor
from velkor.vol import black_price, normal_price

HOUR = 1.0 / (365.0 * 24.0)
EXPIRIES = [HOUR, 1.0 / 365.0, 7.0 / 365.0, 0.25, 1.0, 10.0, 50.0]


def black_table():
    """Every (expiry, vol, log-moneyness ln(K/F)) of a grid reaching 1e-3 to 300% vol and
    moneyness to ±30, as flat arrays."""
    vols = [0.001, 0.01, 0.05, 0.2, 0.5, 1.0, 3.0]
    moneyness = np.concatenate([np.linspace(-5.0, 5.0, 81), [-30.0, -15.0, 15.0, 30.0],
                                [-1e-6, 1e-6, 0.0]])
    t, v, k = (a.ravel() for a in np.meshgrid(EXPIRIES, vols, moneyness, indexing="ij"))
    return t, v, k


@pytest.mark.parametrize("kind", ["call", "put"])
def test_black_round_trip_is_exact_to_1e_12_wherever_the_price_fixes_the_vol(kind):
    """Out of the money the price fixes the vol whatever its size, down to prices of 1e-300;
    in the money the time value may drown in the intrinsic value's rounding, so there the vol
    must reprice the price to its last bits instead."""
    t, vol, k = black_table()
    forward = 75.0
    strike = forward * np.exp(k)
    price = black_price(forward=forward, strike=strike, expiry=t, vol=vol, discount=0.9,
                        kind=kind)
    implied = velkor.implied_vol(price, forward=forward, strike=strike, expiry=t,
                                 discount=0.9, kind=kind)
    out_of_the_money = (k >= 0) if kind == "call" else (k <= 0)
    total = vol * np.sqrt(t)
    # A vol exists where the price is a normal number; beyond about 5 total vols the price
    # sits within rounding of its upper bound.
    fixed = out_of_the_money & (price > 1e-300) & (total < 5.0)
    assert fixed.sum() > 900
    np.testing.assert_allclose(implied[fixed], vol[fixed], rtol=0, atol=1e-12)
    in_the_money = ~out_of_the_money & (price > 0.9 * np.abs(forward - strike)) \
        & np.isfinite(implied)
    repriced = black_price(forward=forward, strike=strike[in_the_money],
                           expiry=t[in_the_money], vol=implied[in_the_money], discount=0.9,
                           kind=kind)
    np.testing.assert_allclose(repriced, price[in_the_money], rtol=1e-15, atol=0)


@pytest.mark.parametrize("kind", ["call", "put"])
def test_normal_round_trip_is_exact_to_1e_12_in_basis_point_vols(kind):
    t, vol, k = black_table()
    forward = 0.02
    strike = forward + 0.01 * k           # ±5% around the forward, and ±30% far out
    normal_vol = 0.01 * vol               # 0.1 to 300 basis points... to 3%
    price = normal_price(forward=forward, strike=strike, expiry=t, vol=normal_vol, kind=kind)
    implied = velkor.implied_vol(price, forward=forward, strike=strike, expiry=t, kind=kind,
                                 model="normal")
    out_of_the_money = (k >= 0) if kind == "call" else (k <= 0)
    fixed = out_of_the_money & (price > 1e-300)
    np.testing.assert_allclose(implied[fixed], normal_vol[fixed], rtol=1e-13, atol=1e-16)


@pytest.mark.parametrize("vol", [0.05, 0.3, 1.2])
@pytest.mark.parametrize("expiry", [HOUR, 0.5, 20.0])
def test_prices_match_quantlib(vol, expiry):
    """The formulas against QuantLib's blackFormula and bachelierBlackFormula, an independent
    reference, from deep in to deep out of the money (to 1e-13 of the forward: QuantLib
    subtracts two terms, which costs it digits of the smallest prices)."""
    forward, discount = 100.0, 0.95
    for strike in [40.0, 90.0, 100.0, 110.0, 250.0]:
        sd = vol * math.sqrt(expiry)
        for kind, option in [("call", ql.Option.Call), ("put", ql.Option.Put)]:
            ours = black_price(forward=forward, strike=strike, expiry=expiry, vol=vol,
                               discount=discount, kind=kind)
            theirs = ql.blackFormula(option, strike, forward, sd, discount)
            assert ours == pytest.approx(theirs, rel=1e-12, abs=1e-13 * forward)
            ours = normal_price(forward=forward, strike=strike, expiry=expiry, vol=vol * 50.0,
                                discount=discount, kind=kind)
            theirs = ql.bachelierBlackFormula(option, strike, forward, sd * 50.0, discount)
            assert ours == pytest.approx(theirs, rel=1e-12, abs=1e-13 * forward)


@pytest.mark.parametrize("moneyness", [1e-3, 0.1, 1.0, 3.0, 30.0])
@pytest.mark.parametrize("total_vol", [1e-3, 0.01, 0.1, 1.0, 3.0])
def test_out_of_the_money_prices_keep_their_relative_precision(moneyness, total_vol):
    """Far out of the money, where the formula's two terms cancel, against the integral of
    the option's vega from zero volatility, a sum of positive terms: Black's normalised
    vega in s = σ·sqrt(T) is φ(x/s)·exp(−s²/8), Bachelier's is φ((F − K)/s)."""
    strike = math.exp(moneyness)
    x = -math.log(strike)  # as the formula rounds it

    def vega(u, y, black):
        return math.exp(-0.5 * (y / u) ** 2 - (u * u / 8.0 if black else 0.0)) \
            / math.sqrt(2.0 * math.pi)

    black = quad(vega, 0.0, total_vol, args=(x, True), epsabs=0.0, epsrel=1e-13, limit=200)[0]
    if black > 1e-300:
        ours = black_price(forward=1.0, strike=strike, expiry=1.0, vol=total_vol)
        assert ours / math.sqrt(strike) == pytest.approx(black, rel=2e-13)
    m = -moneyness / 10.0
    normal = quad(vega, 0.0, total_vol / 10.0, args=(m, False), epsabs=0.0, epsrel=1e-13,
                  limit=200)[0]
    if normal > 1e-300:
        ours = normal_price(forward=0.0, strike=-m, expiry=1.0, vol=total_vol / 10.0)
        assert ours == pytest.approx(normal, rel=2e-13)


def test_black_scholes_inputs_are_black_76_on_the_grown_forward():
    spot, rate, dividend_yield, expiry = 100.0, 0.04, 0.015, 2.0
    strikes = np.array([80.0, 100.0, 125.0])
    prices = black_price(spot=spot, rate=rate, dividend_yield=dividend_yield, strike=strikes,
                         expiry=expiry, vol=0.3, kind=["put", "call", "call"])
    forward = spot * math.exp((rate - dividend_yield) * expiry)
    np.testing.assert_allclose(
        prices, black_price(forward=forward, discount=math.exp(-rate * expiry), strike=strikes,
                            expiry=expiry, vol=0.3, kind=["put", "call", "call"]),
        rtol=1e-15)
    implied = velkor.implied_vol(prices, spot=spot, rate=rate, dividend_yield=dividend_yield,
                                 strike=strikes, expiry=expiry, kind=["put", "call", "call"])
    np.testing.assert_allclose(implied, 0.3, rtol=1e-14)


def test_the_bounds_give_zero_and_infinity_and_outside_them_nan_or_an_error():
    forward, strike, discount = 100.0, 90.0, 0.5
    intrinsic, upper = discount * (forward - strike), discount * forward
    prices = np.array([[intrinsic, upper], [intrinsic - 1e-9, upper + 1e-9]])
    implied = velkor.implied_vol(prices, forward=forward, strike=strike, expiry=1.0,
                                 discount=discount, on_error="nan")
    assert implied.shape == (2, 2)
    assert implied[0].tolist() == [0.0, math.inf]
    assert np.isnan(implied[1]).all()
    assert math.isnan(velkor.implied_vol(math.nan, forward=forward, strike=strike, expiry=1.0,
                                         on_error="nan"))
    with pytest.raises(ValueError, match=r"^price: 4.999999999 at index \(1, 0\) is outside the "
                                         r"no-arbitrage bounds of the call: expected between "
                                         r"5.0 and 50.0 \(the discounted intrinsic value and "
                                         r"upper bound\), so no volatility gives it$"):
        velkor.implied_vol(prices, forward=forward, strike=strike, expiry=1.0,
                           discount=discount)
    # Bachelier prices have no upper bound; the put's lower bound is its own intrinsic value.
    assert velkor.implied_vol(1e6, forward=0.01, strike=0.02, expiry=1.0, model="normal") \
        == pytest.approx((1e6 + 0.005) * math.sqrt(2 * math.pi), rel=1e-15)
    with pytest.raises(ValueError, match=r"^price: 0.001 is outside the no-arbitrage bounds of "
                                         r"the put: expected at least 0.01 "):
        velkor.implied_vol(0.001, forward=0.01, strike=0.02, expiry=1.0, model="normal",
                           kind="put")


@pytest.mark.parametrize("arguments, error, message", [
    ({"expiry": 0.0}, ValueError, "expiry: expected a positive number of years, got 0.0"),
    ({"strike": [100.0, -5.0]}, ValueError,
     "strike: expected a positive strike, got -5.0 at index 1"),
    ({"forward": math.inf}, ValueError, "forward: expected finite numbers, got inf"),
    ({"spot": 100.0}, TypeError, "forward, spot: expected exactly one of them"),
    ({"kind": "straddle"}, ValueError, "kind: expected 'call' or 'put', got 'straddle'"),
    ({"model": "sabr"}, ValueError, "model: expected 'lognormal' or 'normal', got 'sabr'"),
    ({"on_error": "ignore"}, ValueError, "on_error: expected 'raise' or 'nan', got 'ignore'"),
    ({"strike": [90.0, 100.0, 110.0], "expiry": [1.0, 2.0]}, ValueError,
     "the inputs' shapes do not broadcast together"),
    ({"discount": "0.9"}, TypeError,
     "discount: expected numbers or an array of numbers, got str '0.9'"),
], ids=["expiry", "strike", "forward", "forward-and-spot", "kind", "model", "on-error", "shapes",
        "discount-type"])
def test_bad_arguments_are_named(arguments, error, message):
    call = {"strike": 100.0, "expiry": 1.0, "forward": 100.0, **arguments}
    with pytest.raises(error) as raised:
        velkor.implied_vol(5.0, **call)
    if message is not None:
        assert str(raised.value).startswith(message)


def test_inputs_are_not_modified_and_shapes_are_kept():
    prices = np.array([[5.0, 8.0], [12.0, 3.0]])
    strikes = np.array([100.0, 105.0])
    before = prices.copy(), strikes.copy()
    implied = velkor.implied_vol(prices, forward=100.0, strike=strikes, expiry=[[1.0], [2.0]])
    assert implied.shape == (2, 2)
    np.testing.assert_array_equal(prices, before[0])
    np.testing.assert_array_equal(strikes, before[1])
    assert isinstance(velkor.implied_vol(5.0, forward=100.0, strike=100.0, expiry=1.0), float)
