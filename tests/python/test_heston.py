"""The Heston model: semi-analytic European prices against QuantLib's AnalyticHestonEngine
over parameter sets that strain the Fourier integral, the quadratic-exponential paths against
those prices, and the settings' validation."""

import math

import numpy as np
import pytest
import QuantLib as ql

import velkor
from velkor.models.heston_fourier import expected_variance

PARAMETERS = {
    # (v0, kappa, theta, sigma, rho)
    "typical": (0.04, 1.5, 0.05, 0.6, -0.7),
    "high-vol-of-vol": (0.09, 0.5, 0.04, 2.0, -0.9),
    "feller-violated": (0.01, 3.0, 0.02, 1.5, -0.3),
    "positive-rho": (0.04, 1.0, 0.06, 0.8, 0.8),
    "tiny-vol-of-vol": (0.04, 2.0, 0.04, 1e-3, -0.5),
    "fast-reversion": (0.2, 20.0, 0.02, 1.0, 0.0),
    "slow-reversion-rho-near-minus-one": (0.03, 0.01, 0.2, 0.3, -0.95),
}
SPOT, RATE, DIVIDEND = 100.0, 0.03, 0.01


def quantlib_prices(parameters, days, strikes, kinds):
    """QuantLib's AnalyticHestonEngine, Andersen-Piterbarg form with adaptive Gauss-Lobatto
    integration at its tightest tolerance (its default Gauss-Laguerre rule is itself off by
    up to 1e-3 on the hard sets)."""
    today = ql.Date(1, 1, 2025)
    ql.Settings.instance().evaluationDate = today
    day_count = ql.Actual365Fixed()
    curve = lambda rate: ql.YieldTermStructureHandle(ql.FlatForward(today, rate, day_count))
    process = ql.HestonProcess(curve(RATE), curve(DIVIDEND), ql.QuoteHandle(ql.SimpleQuote(SPOT)),
                               *parameters)
    engine = ql.AnalyticHestonEngine(ql.HestonModel(process),
                                     ql.AnalyticHestonEngine.AndersenPiterbarg,
                                     ql.FourierIntegration.gaussLobatto(1e-14, 1e-15, 10**7))
    prices = []
    for strike, kind in zip(strikes, kinds):
        option = ql.EuropeanOption(
            ql.PlainVanillaPayoff(ql.Option.Call if kind == "call" else ql.Option.Put, strike),
            ql.EuropeanExercise(today + days))
        option.setPricingEngine(engine)
        prices.append(option.NPV())
    return np.array(prices)


def model(parameters, **settings):
    v0, kappa, theta, sigma, rho = parameters
    return velkor.Heston(asset="EQ", v0=v0, kappa=kappa, theta=theta, sigma=sigma, rho=rho,
                         **settings)


@pytest.mark.parametrize("days", [7, 91, 365, 1825])
@pytest.mark.parametrize("name", PARAMETERS)
def test_european_prices_match_quantlib_to_1e_8(name, days):
    """Strikes from 1.5 standard deviations in the money to 1.5 out, out-of-the-money
    options (the in-the-money ones are these plus their intrinsic value)."""
    parameters = PARAMETERS[name]
    expiry = days / 365.0
    deviation = math.sqrt(expected_variance(np.array([expiry]), *parameters[:3])[0])
    forward = SPOT * math.exp((RATE - DIVIDEND) * expiry)
    strikes = forward * np.exp(np.array([-1.5, -0.5, 0.0, 0.5, 1.5]) * deviation)
    kinds = np.where(strikes < forward, "put", "call")
    ours = model(parameters).european_price(spot=SPOT, rate=RATE, dividend_yield=DIVIDEND,
                                            strike=strikes, expiry=expiry, kind=kinds)
    np.testing.assert_allclose(ours, quantlib_prices(parameters, days, strikes, kinds),
                               rtol=1e-8)


@pytest.mark.parametrize("name", ["typical", "high-vol-of-vol", "feller-violated"])
def test_paths_reprice_the_analytic_prices_within_three_standard_errors(name, market):
    """Terminal values of the path model against the Fourier prices, for a forward (its
    mean is the forward at any step size, by the martingale correction) and options across
    strikes; two years in weekly steps."""
    heston = model(PARAMETERS[name])
    paths = heston(market, paths=100_000, seed=11)
    for t in (0.5, 1.25, 2.0):  # the engine advances to event times
        paths.advance(t)
    terminal = paths.get_value("EQ")
    assert paths.get_value("FX") is None
    forward = market.forward("EQ", 2.0)
    strikes = forward * np.array([0.6, 0.9, 1.0, 1.1, 1.5])
    kinds = np.where(strikes < forward, "put", "call")
    payoffs = np.maximum(np.where(kinds == "call", 1.0, -1.0)[:, None]
                         * (terminal[None, :] - strikes[:, None]), 0.0)
    analytic = heston.european_price(forward=forward, strike=strikes, expiry=2.0, kind=kinds)
    payoffs, analytic = np.vstack([payoffs, terminal]), np.append(analytic, forward)
    errors = payoffs.std(axis=1, ddof=1) / math.sqrt(terminal.size)
    assert np.all(np.abs(payoffs.mean(axis=1) - analytic) < 3.0 * errors)


def test_monte_carlo_engine_prices_a_call_on_heston_paths(market):
    heston = model(PARAMETERS["typical"])
    call = velkor.products.european_option(asset="EQ", strike=105.0, expiry="2026-01-01",
                                           kind="call", currency="USD")
    engine = velkor.MonteCarlo(heston, paths=50_000, seed=3)
    valuation = velkor.price(call, market, engine)
    assert velkor.price(call, market, engine).price == valuation.price  # repeatable
    analytic = heston.european_price(forward=market.forward("EQ", 1.0), strike=105.0,
                                     expiry=1.0, rate=0.03)
    assert abs(valuation.price - analytic) < 3.0 * valuation.stderr


def test_coarse_steps_keep_the_forward_exact():
    """One step a year with strong correlation and vol of vol: the martingale correction
    keeps the simulated asset's mean at its forward (Andersen's plain scheme drifts)."""
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(0.0),
                                   "EQ": velkor.ForwardCurve.from_spot(1.0)})
    heston = model(PARAMETERS["high-vol-of-vol"], steps_per_year=1)
    paths = heston(market, paths=400_000, seed=5)
    paths.advance(3.0)
    terminal = paths.get_value("EQ")
    assert abs(terminal.mean() - 1.0) < 3.0 * terminal.std() / math.sqrt(terminal.size)


@pytest.mark.parametrize("settings, error, message", [
    ({"v0": -0.01}, ValueError, "v0: expected a variance that is not negative, got -0.01"),
    ({"kappa": 0.0}, ValueError, "kappa: expected a positive finite number, got 0.0"),
    ({"sigma": math.nan}, ValueError, "sigma: expected a positive finite number, got nan"),
    ({"rho": -1.2}, ValueError, "rho: expected a correlation from -1 to 1, got -1.2"),
    ({"steps_per_year": 0}, ValueError, "steps_per_year: expected an integer at least 1, got 0"),
    ({"asset": ""}, TypeError, "asset: expected the name of an asset (str), got ''"),
    ({"vol": 0.2}, TypeError, None),
], ids=["v0", "kappa", "sigma", "rho", "steps", "asset", "misspelt"])
def test_settings_are_validated(settings, error, message):
    arguments = dict(zip(("v0", "kappa", "theta", "sigma", "rho"), PARAMETERS["typical"]))
    with pytest.raises(error) as raised:
        velkor.Heston(**{"asset": "EQ", **arguments, **settings})
    if message is not None:
        assert str(raised.value) == message


def test_an_asset_without_a_forward_curve_is_named(market):
    with pytest.raises(ValueError, match=r"^asset: 'FX' has no forward curve in the market; "
                                         r"its curves are \['EQ', 'USD'\]$"):
        velkor.Heston(asset="FX", v0=0.04, kappa=1.0, theta=0.04, sigma=0.5, rho=0.0)(
            market, paths=10, seed=1)
