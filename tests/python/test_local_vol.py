"""The local volatility path model: its paths reprice the European options of the surface they
were built on, and a surface with arbitrage, or no asset, is refused with its reason."""

import math

import numpy as np
import pytest

import builders
import velkor
from velkor.vol import SVI, VolSurface, black_price


@pytest.fixture(scope="module")
def market_module():
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(0.03),
                                 "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01)})


@pytest.fixture(scope="module")
def surface(market_module):
    return builders.heston_smile_surface(market_module)


def test_paths_reprice_the_surfaces_options_within_three_standard_errors(surface,
                                                                        market_module):
    """Puts and calls from 1.5 standard deviations in to 1.5 out of the money, at the
    surface's expiries and between them, all from one set of paths."""
    paths = velkor.LocalVol(surface=surface)(market_module, paths=100_000, seed=4)
    for t in (0.25, 0.75, 2.0):
        paths.advance(t)
        spot = paths.get_value("EQ")
        forward = market_module.forward("EQ", t)
        strikes = forward * np.exp(np.array([-1.5, 0.0, 1.5]) * 0.22 * math.sqrt(t))
        kinds = np.where(strikes < forward, "put", "call")
        payoffs = np.maximum(np.where(kinds == "call", 1.0, -1.0)[:, None]
                             * (spot[None, :] - strikes[:, None]), 0.0)
        expected = black_price(forward=forward, strike=strikes, expiry=t, kind=kinds,
                               vol=surface.vol(t, strike=strikes))
        errors = payoffs.std(axis=1, ddof=1) / math.sqrt(spot.size)
        assert np.all(np.abs(payoffs.mean(axis=1) - expected) < 3.0 * errors), t
        assert abs(spot.mean() - forward) < 3.0 * spot.std() / math.sqrt(spot.size)


def test_monte_carlo_engine_prices_a_call_on_local_vol_paths(surface, market_module):
    call = velkor.products.european_option(asset="EQ", strike=110.0, expiry="2026-01-01",
                                           kind="call", currency="USD")
    valuation = velkor.price(call, market_module,
                             velkor.MonteCarlo(velkor.LocalVol(surface=surface), paths=50_000,
                                               seed=2))
    expected = black_price(forward=market_module.forward("EQ", 1.0), strike=110.0, expiry=1.0,
                           vol=surface.vol(1.0, strike=110.0), rate=0.03)
    assert abs(valuation.price - expected) < 3.0 * valuation.stderr


def test_paths_stop_where_the_surface_has_no_local_vol(market_module):
    """Total variance falls from the half year to the year: no local volatility between."""
    falling = VolSurface(expiries=[0.5, 1.0], asset="EQ",
                         slices=[SVI(a=0.04, b=0.0, rho=0.0, m=0.0, sigma=0.1),
                                 SVI(a=0.03, b=0.0, rho=0.0, m=0.0, sigma=0.1)])
    paths = velkor.LocalVol(surface=falling)(market_module, paths=100, seed=1)
    paths.advance(0.5)
    message = r"^the surface has no local volatility at 0.505 years and log-moneyness .*: it " \
              r"has arbitrage there"
    with pytest.raises(ValueError, match=message):
        paths.advance(1.0)
    call = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
                                           kind="call", currency="USD")
    with pytest.raises(ValueError, match=message):  # as itself, not inside the engine's error
        velkor.price(call, market_module,
                     velkor.MonteCarlo(velkor.LocalVol(surface=falling), paths=100, seed=1))


def test_an_asset_must_be_named():
    bare = VolSurface(expiries=[1.0], slices=[SVI(a=0.04, b=0.0, rho=0.0, m=0.0, sigma=0.1)])
    with pytest.raises(ValueError, match=r"^asset: name the simulated asset"):
        velkor.LocalVol(surface=bare)
    assert velkor.LocalVol(surface=bare, asset="EQ").asset == "EQ"
