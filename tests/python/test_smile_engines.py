"""Volatility surfaces in the market and the engines that read them: markets validate, pickle
and bump their surfaces; the Black-Scholes grid prices on the surface's local volatility (an
optional table of the engine, which a constant table leaves bit for bit as the constant vol)
and reprices the surface's own options; GBM and LocalVol take their vols from the market;
Heston and LocalVol draw from the shared sampling."""

import math
import pickle

import numpy as np
import pytest

import _velkor
import builders
import velkor
from velkor.vol import SVI, VolSurface, black_price

PRICING = np.datetime64("2025-01-01")


@pytest.fixture(scope="module")
def base_market():
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(0.03),
                                 "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01)})


@pytest.fixture(scope="module")
def surface(base_market):
    return builders.heston_smile_surface(base_market)


@pytest.fixture(scope="module")
def market(base_market, surface):
    return base_market.with_surface("EQ", surface)


def option(strike, days, kind="call"):
    return velkor.products.european_option(asset="EQ", strike=float(strike),
                                           expiry=PRICING + np.timedelta64(int(days), "D"),
                                           kind=kind, currency="USD")


def surface_price(market, strike, years, kind="call"):
    return float(black_price(forward=market.forward("EQ", years), strike=strike, expiry=years,
                             discount=market.discount(years), kind=kind,
                             vol=market.surfaces["EQ"].vol(years, strike=strike)))


FLAT = VolSurface(expiries=[1.0], slices=[SVI(a=0.04, b=0.0, rho=0.0, m=0.0, sigma=0.1)])


@pytest.mark.parametrize("surfaces, error, message", [
    ({"GBP": FLAT}, ValueError, "surfaces: 'GBP' has no curve; a surface belongs to an asset "
                                "with a ForwardCurve (the forward curves are ['EQ'])"),
    ({"USD": FLAT}, ValueError, "surfaces: 'USD' has a ZeroCurve"),
    ({"EQ": 0.2}, TypeError, "surfaces: 'EQ' is a float, expected a velkor.VolSurface"),
    ({"EQ": VolSurface(expiries=[1.0], slices=FLAT.slices, asset="FX")}, ValueError,
     "surfaces: the surface given for 'EQ' is the surface of 'FX'"),
    ([FLAT], TypeError, "surfaces: expected a mapping of asset names to VolSurfaces, got list"),
], ids=["no-curve", "base-currency", "not-a-surface", "another-assets", "not-a-mapping"])
def test_surfaces_are_validated_when_the_market_is_built(base_market, surfaces, error,
                                                         message):
    with pytest.raises(error, match="^" + message.replace("(", r"\(").replace(")", r"\)")
                       .replace("[", r"\[").replace("]", r"\]")):
        velkor.Market(base="USD", pricing_time="2025-01-01", curves=base_market.curves,
                      surfaces=surfaces)


def test_surfaces_pickle_compare_bump_and_show(market):
    copy = pickle.loads(pickle.dumps(market))
    assert copy == market and hash(copy) == hash(market)
    assert copy.surfaces["EQ"].vol(1.0, 0.0) == market.surfaces["EQ"].vol(1.0, 0.0)
    bumped = market.with_surface("EQ", market.surfaces["EQ"].bumped(0.01))
    assert bumped != market
    assert bumped.surfaces["EQ"].vol(1.0, 0.1) == pytest.approx(
        market.surfaces["EQ"].vol(1.0, 0.1) + 0.01, abs=1e-14)
    # Bumping a curve keeps the surfaces.
    assert market.with_curve("EQ", market.curves["EQ"].scaled(1.01)).surfaces == market.surfaces
    assert "Volatility surfaces" in market._repr_html_()


@pytest.mark.parametrize("engine, assets", [
    (velkor.Fixed(), set()),
    (velkor.BlackScholesGrid(asset="EQ"), {"EQ"}),
    (velkor.BlackScholesGrid(asset="EQ", vol=0.2), set()),
    (velkor.HullWhiteGrid(meanrev=0.1, vol=0.01), set()),
    (velkor.MonteCarlo(velkor.GBM(), paths=10), {"EQ"}),
    (velkor.MonteCarlo(velkor.GBM(vols={"EQ": None, "FX": 0.1}), paths=10), {"EQ"}),
    (velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=10), set()),
    (velkor.MonteCarlo(velkor.LocalVol(asset="EQ"), paths=10), {"EQ"}),
    (velkor.MonteCarlo(velkor.LocalVol(surface=FLAT, asset="EQ"), paths=10), set()),
    (velkor.MonteCarlo(velkor.Heston(asset="EQ", v0=0.04, kappa=1.0, theta=0.04, sigma=0.5,
                                     rho=-0.5), paths=10), set()),
], ids=["fixed", "grid-from-surface", "grid-own-vol", "hull-white", "gbm-all", "gbm-named",
        "gbm-own", "local-vol-market", "local-vol-own", "heston"])
def test_the_market_tells_which_assets_an_engine_takes_from_its_surfaces(market, engine,
                                                                         assets):
    assert market.surface_assets(engine) == assets


def test_a_constant_local_vol_table_prices_bit_identically_to_the_vol(base_market):
    """An American put on the default grid (kink steps, damping): the optional table, held
    constant over its rows and nodes, is the constant vol, to the last bit; a vol beside it
    counts for nothing."""
    put = velkor.products.american_option(asset="EQ", strike=100.0, start="2025-01-01",
                                          expiry="2026-01-01", kind="put", currency="USD")
    dataset = base_market.dataset(velkor.BlackScholesGrid(asset="EQ", vol=0.2), put)
    constant = _velkor.fd_blackscholes_price(put.events, None, dataset, put.expressions)
    spot = math.log(100.0)
    table = {"TIMES": np.array([0.3, 0.7, 2.0]), "LOG_SPOTS": np.array([spot - 1.0, spot + 1.0]),
             "VOLS": np.full((3, 2), 0.2)}
    with_table = {**dataset, "BS": {**dataset["BS"], "VOL": 0.5, "LOCAL_VOL": table}}
    assert _velkor.fd_blackscholes_price(put.events, None, with_table,
                                         put.expressions) == constant


def _table(**changes):
    table = {"TIMES": np.array([0.5, 1.0]), "LOG_SPOTS": np.array([4.0, 5.0]),
             "VOLS": np.full((2, 2), 0.2)}
    return {**table, **changes}


@pytest.mark.parametrize("table, message", [
    (_table(TIMES=np.array([1.0, 0.5])), "LOCAL_VOL: TIMES must be finite years after the "
                                         "pricing time, rising strictly, at least one"),
    (_table(LOG_SPOTS=np.array([4.0, np.nan])), "LOCAL_VOL: LOG_SPOTS must be finite, rising "
                                                "strictly, at least one"),
    (_table(VOLS=np.full((2, 3), 0.2)), "LOCAL_VOL: VOLS must have one row per time and one "
                                        "column per log-spot, 2 by 2; got 2 by 3"),
    (_table(VOLS=np.array([[0.2, 0.2], [0.2, -0.1]])), "LOCAL_VOL: VOLS must be finite and not "
                                                       "negative; row 1 has -0.1"),
    (_table(VOLS=np.full(4, 0.2)), "Error in value of VOLS, likely incorrect type. caused by "
                                   "\nexpected a two-dimensional float64 array"),
    (_table(TIMES=[0.5, 1.0]), "Error in value of TIMES, likely incorrect type. caused by "
                               "\nexpected a one-dimensional float64 array"),
    ({"TIMES": np.array([1.0]), "VOLS": np.full((1, 1), 0.2)},
     "Py Dictionary is missing key 'LOG_SPOTS'"),
], ids=["times-falling", "node-nan", "vols-shape", "negative-vol", "vols-flat", "times-list",
        "no-log-spots"])
def test_a_bad_local_vol_table_is_refused_with_its_reason(base_market, table, message):
    call = option(100.0, 365)
    dataset = base_market.dataset(velkor.BlackScholesGrid(asset="EQ", vol=0.2), call)
    dataset["BS"]["LOCAL_VOL"] = table
    with pytest.raises(RuntimeError) as raised:
        _velkor.fd_blackscholes_price(call.events, None, dataset, call.expressions)
    assert str(raised.value) == "Error while parsing Dataset, caused by\n" + message


@pytest.mark.parametrize("days", [91, 182, 273, 365, 547, 730])
def test_the_grid_reprices_the_surfaces_options_within_5e_4_in_vol(market, days):
    """At the surface's expiries and between them, strikes from two and a half standard
    deviations below the forward to two and a half above, puts below and calls above, on the
    grid's defaults."""
    years = days / 365.0
    forward = market.forward("EQ", years)
    strikes = forward * np.exp(np.linspace(-2.5, 2.5, 7) * 0.2 * math.sqrt(years))
    engine = velkor.BlackScholesGrid(asset="EQ")
    for strike in strikes:
        kind = "put" if strike < forward else "call"
        price = velkor.price(option(strike, days, kind), market, engine).price
        vol = velkor.implied_vol(price, forward=forward, strike=strike, expiry=years,
                                 discount=market.discount(years), kind=kind)
        assert abs(vol - market.surfaces["EQ"].vol(years, strike=strike)) < 5e-4, strike


class _UnhashableSmile:
    """A smile of the user's own that cannot be a dictionary key."""

    __hash__ = None

    def __init__(self, smile):
        self.smile = smile

    def derivatives(self, k):
        return self.smile.derivatives(k)

    def parameters(self):
        return self.smile.parameters()


def test_the_local_vol_table_is_kept_for_the_same_surface_forwards_and_grid(market, surface):
    """A new market with the surface gets the table made for the first, read-only; other
    forwards on the same grid, or another horizon, get their own, each the surface's local vol at its rows'
    middles; a surface that cannot be hashed gets a table made each time."""
    engine = velkor.BlackScholesGrid(asset="EQ")

    def table(market, days=365):
        return market.dataset(engine, option(100.0, days))["BS"]["LOCAL_VOL"]

    first = table(market)
    assert table(market.with_surface("EQ", surface))["VOLS"] is first["VOLS"]
    assert not any(array.flags.writeable for array in first.values())
    # Forwards 1% higher at half a year only: the same grid, on other forwards.
    bent = velkor.ForwardCurve(times=[0.5, 1.0, 2.0], spot=100.0,
                               forwards=[market.forward("EQ", t) * f
                                         for t, f in [(0.5, 1.01), (1.0, 1.0), (2.0, 1.0)]])
    bent_market = market.with_curve("EQ", bent)
    np.testing.assert_array_equal(table(bent_market)["LOG_SPOTS"], first["LOG_SPOTS"])
    for other, days in [(bent_market, 365), (market, 200)]:
        made = table(other, days)
        assert made["VOLS"] is not first["VOLS"]
        times = made["TIMES"]
        middles = 0.5 * (np.concatenate([[0.0], times[:-1]]) + times)
        moneyness = made["LOG_SPOTS"][None, :] - other.growth("EQ", middles)[:, None]
        np.testing.assert_array_equal(made["VOLS"], surface.local_vol(middles[:, None],
                                                                      moneyness))
    own = VolSurface(expiries=surface.expiries, forwards=surface.forwards,
                     slices=[_UnhashableSmile(smile) for smile in surface.slices])
    unhashable = market.with_surface("EQ", own)
    np.testing.assert_array_equal(table(unhashable)["VOLS"], first["VOLS"])
    assert table(unhashable)["VOLS"] is not table(unhashable)["VOLS"]


def test_engines_without_a_vol_need_a_surface(base_market):
    call = option(100.0, 365)
    message = (r"^vol: no volatility given for 'EQ', and the market has no surface for it "
               r"\(its surfaces are \[\]\); give the engine a vol, or the market "
               r"surfaces=\{'EQ': surface\}")
    for engine in (velkor.BlackScholesGrid(asset="EQ"),
                   velkor.MonteCarlo(velkor.GBM(vols={"EQ": None}), paths=100),
                   velkor.MonteCarlo(velkor.LocalVol(asset="EQ"), paths=100)):
        with pytest.raises(ValueError, match=message):
            velkor.price(call, base_market, engine)
    with pytest.raises(ValueError, match=r"^vols: GBM\(\) takes its vols from the market's "
                                         r"surfaces, and the market has none"):
        velkor.price(call, base_market, velkor.MonteCarlo(velkor.GBM(), paths=100))


def test_gbm_takes_the_at_the_money_vol_at_the_contracts_horizon(market):
    """A two-year contract paying the spot at one year and an at-the-money call at two:
    both priced with the surface's at-the-money vol at two years, whatever vols={...} says
    for other assets."""
    horizon_vol = market.surfaces["EQ"].vol(2.0, 0.0)
    forward = market.forward("EQ", 2.0)
    call = option(forward, 730)
    expected = surface_price(market, forward, 2.0)
    for model in (velkor.GBM(), velkor.GBM(vols={"EQ": None, "FX": 0.3})):
        assert model.market_vols(market, times=[1.0, 2.0])["EQ"] == horizon_vol
    valuation = velkor.price(call, market, velkor.MonteCarlo(
        velkor.GBM(sampling=velkor.Sobol(replications=8)), paths=2**14, seed=3))
    assert abs(valuation.price - expected) < 3.0 * valuation.stderr


def test_local_vol_takes_the_markets_surface(market, surface):
    call = option(110.0, 365)
    own = velkor.price(call, market, velkor.MonteCarlo(velkor.LocalVol(surface=surface),
                                                       paths=2000, seed=5))
    from_market = velkor.price(call, market, velkor.MonteCarlo(velkor.LocalVol(asset="EQ"),
                                                               paths=2000, seed=5))
    assert from_market.price == own.price


FLAT_EQ = VolSurface(expiries=[1.0], asset="EQ",
                     slices=[SVI(a=0.04, b=0.0, rho=0.0, m=0.0, sigma=0.1)])


@pytest.mark.parametrize("sampling", [velkor.PseudoRandom(), velkor.Sobol(replications=4)],
                         ids=["pseudo-random", "sobol"])
def test_local_vol_on_a_flat_surface_draws_the_paths_gbm_draws(market, sampling):
    """An Asian call fixed every 30 days: one local-vol step between fixings, each from the
    same shock as GBM's (the same bridge, for Sobol points), so the prices agree to
    rounding."""
    asian = velkor.products.asian_option(
        asset="EQ", strike=100.0, kind="call", currency="USD",
        fixings=[PRICING + np.timedelta64(30 * k, "D") for k in range(1, 13)])
    prices = [velkor.price(asian, market, velkor.MonteCarlo(model, paths=4096, seed=2)).price
              for model in (velkor.GBM(vols={"EQ": 0.2}, sampling=sampling),
                            velkor.LocalVol(surface=FLAT_EQ, steps_per_year=12,
                                            sampling=sampling))]
    assert prices[1] == pytest.approx(prices[0], rel=1e-12)


@pytest.mark.parametrize("sampling", [velkor.Sobol(replications=16),
                                      velkor.PseudoRandom(antithetic=True)],
                         ids=["sobol", "antithetic"])
def test_heston_paths_draw_from_the_shared_sampling(market, sampling):
    """An out-of-the-money put and call at a year, each within three standard errors of the
    semi-analytic price."""
    heston = velkor.Heston(asset="EQ", v0=0.04, kappa=1.5, theta=0.05, sigma=0.6, rho=-0.7,
                           sampling=sampling)
    for strike, kind in ((85.0, "put"), (115.0, "call")):
        valuation = velkor.price(option(strike, 365, kind), market,
                                 velkor.MonteCarlo(heston, paths=2**14, seed=9))
        expected = heston.european_price(forward=market.forward("EQ", 1.0), strike=strike,
                                         expiry=1.0, discount=market.discount(1.0), kind=kind)
        assert abs(valuation.price - expected) < 3.0 * valuation.stderr, kind
