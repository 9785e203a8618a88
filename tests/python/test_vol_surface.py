"""Volatility surfaces: fits that recover the smiles quotes were made from, tables of every
kind as quotes, interpolation in total variance, the arbitrage report, Dupire's local
volatility against finite differences of the surface's own prices, and bumps."""

import math

import numpy as np
import pyarrow as pa
import pytest

import velkor
from velkor.vol import SVI, SSVISlice, VolSurface, black_price

EXPIRIES = [0.25, 0.5, 1.0, 2.0]
MONEYNESS = np.linspace(-0.4, 0.3, 9)
FORWARD = 100.0


def quotes_from(surface, forward=FORWARD):
    """Quotes of `surface` at every expiry and moneyness, as a pyarrow table of vols."""
    t, k = (a.ravel() for a in np.meshgrid(surface.expiries, MONEYNESS, indexing="ij"))
    return pa.table({"expiry": t, "strike": forward * np.exp(k), "vol": surface.vol(t, k),
                     "forward": np.full(t.size, forward)})


@pytest.fixture(scope="module")
def svi_surface():
    """SVI smiles with a skew, rising in total variance at every moneyness."""
    slices = [SVI(a=0.004 + 0.03 * t, b=0.08 + 0.02 * t, rho=-0.5, m=0.05, sigma=0.1 + 0.1 * t)
              for t in EXPIRIES]
    return VolSurface(expiries=EXPIRIES, slices=slices, forwards=[FORWARD] * 4, asset="EQ")


@pytest.fixture(scope="module")
def heston_quotes():
    """Five expiries by ten strikes of a Heston smile, which no SVI family holds exactly."""
    heston = velkor.Heston(asset="EQ", v0=0.04, kappa=1.5, theta=0.05, sigma=0.6, rho=-0.7)
    t = np.repeat([0.25, 0.5, 1.0, 2.0, 5.0], 10)
    forward = FORWARD * np.exp(0.02 * t)
    strike = forward * np.exp(np.tile(np.linspace(-2.0, 2.0, 10), 5) * 0.22 * np.sqrt(t))
    kind = np.where(strike < forward, "put", "call")
    price = heston.european_price(forward=forward, strike=strike, expiry=t, kind=kind)
    vol = velkor.implied_vol(price, forward=forward, strike=strike, expiry=t, kind=kind)
    return pa.table({"expiry": t, "strike": strike, "vol": vol, "forward": forward})


def rms(surface):
    return math.sqrt(np.mean(surface.fit.column("error").to_numpy() ** 2))


def test_svi_fit_recovers_the_smiles_its_quotes_came_from(svi_surface):
    fitted = VolSurface.from_quotes(quotes_from(svi_surface))
    assert rms(fitted) < 1e-7
    k = np.linspace(-0.6, 0.5, 23)
    for t in [0.25, 0.7, 2.0, 3.0]:
        np.testing.assert_allclose(fitted.vol(t, k), svi_surface.vol(t, k), atol=1e-6)


def test_ssvi_fit_recovers_its_parameters():
    slices = [SSVISlice(theta=theta, rho=-0.6, eta=1.1, gamma=0.35)
              for theta in (0.01, 0.022, 0.045, 0.09)]
    surface = VolSurface(expiries=EXPIRIES, slices=slices, forwards=[FORWARD] * 4)
    fitted = VolSurface.from_quotes(quotes_from(surface), method="ssvi")
    parameters = fitted.parameters.to_pydict()
    np.testing.assert_allclose(parameters["theta"], [0.01, 0.022, 0.045, 0.09], rtol=1e-6)
    np.testing.assert_allclose([parameters[name][0] for name in ("rho", "eta", "gamma")],
                               [-0.6, 1.1, 0.35], rtol=1e-5)


@pytest.mark.parametrize("method, tolerance", [("svi", 1e-3), ("ssvi", 1e-2)])
def test_fits_to_a_heston_smile_are_close_and_free_of_arbitrage(heston_quotes, method,
                                                                tolerance):
    surface = VolSurface.from_quotes(heston_quotes, method=method)
    assert rms(surface) < tolerance
    assert surface.arbitrage().free


@pytest.mark.parametrize("form", ["pyarrow", "pandas", "polars", "csv", "dates-and-market",
                                  "prices"])
def test_every_kind_of_quote_table_gives_the_same_surface(svi_surface, form, tmp_path, market):
    """A market with a forward curve through the quotes' forwards, for the forms that take
    forwards, discount factors or the pricing time from it."""
    table = quotes_from(svi_surface, forward=market.forward("EQ", 1.0))
    flat = velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(0.03),
                                 "EQ": velkor.ForwardCurve.from_spot(
                                     market.forward("EQ", 1.0), rate=0.0)})
    reference = VolSurface.from_quotes(table, method="ssvi")
    arguments = {"method": "ssvi"}
    if form == "pandas":
        table = table.to_pandas()
    elif form == "polars":
        import polars as pl
        table = pl.from_arrow(table)
    elif form == "csv":
        from pyarrow import csv
        csv.write_csv(table, tmp_path / "quotes.csv")
        table = str(tmp_path / "quotes.csv")
    elif form == "dates-and-market":
        ms = flat.pricing_ms + np.round(table.column("expiry").to_numpy() * 31_536_000_000)
        table = table.drop_columns(["forward", "expiry"]).append_column(
            "expiry", pa.array(ms.astype("int64")).cast(pa.timestamp("ms")))
        arguments.update(market=flat, asset="EQ")
    elif form == "prices":
        t, k = table.column("expiry").to_numpy(), table.column("strike").to_numpy()
        kind = np.where(k < table.column("forward").to_numpy(), "put", "call")
        price = black_price(forward=table.column("forward").to_numpy(), strike=k, expiry=t,
                            vol=table.column("vol").to_numpy(), discount=np.exp(-0.03 * t),
                            kind=kind)
        table = pa.table({"expiry": t, "strike": k, "price": price, "kind": kind})
        arguments.update(market=flat, asset="EQ")
    surface = VolSurface.from_quotes(table, **arguments)
    k = np.linspace(-0.5, 0.5, 11)
    np.testing.assert_allclose(surface.vol(0.8, k), reference.vol(0.8, k), atol=1e-9)


def test_total_variance_is_linear_between_expiries_and_vol_flat_outside(svi_surface):
    k = np.array([-0.3, 0.0, 0.2])
    w = [svi_surface.slices[i].derivatives(k)[0] for i in (0, 1)]
    np.testing.assert_allclose(svi_surface.total_variance(0.25, k), w[0], rtol=1e-15)
    np.testing.assert_allclose(svi_surface.total_variance(0.4, k), 0.4 * w[0] + 0.6 * w[1],
                               rtol=1e-14)
    np.testing.assert_allclose(svi_surface.vol(0.01, k), svi_surface.vol(0.25, k), rtol=1e-14)
    np.testing.assert_allclose(svi_surface.vol(7.0, k), svi_surface.vol(2.0, k), rtol=1e-14)
    assert svi_surface.vol(1.0, strike=FORWARD) == pytest.approx(svi_surface.vol(1.0, 0.0))
    assert svi_surface.vol(np.array([[0.5], [1.0]]), k).shape == (2, 3)


@pytest.mark.parametrize("t", [0.1, 0.4, 1.5, 3.0])
def test_local_vol_matches_dupire_on_the_surfaces_own_prices(svi_surface, t):
    """Dupire's formula on call prices ``C(T, K)`` of the surface with forward 1 and no
    discounting, ``σ² = 2·∂C/∂T / (K²·∂²C/∂K²)``, by central differences: an independent
    check of the formula in total variance."""
    strikes = np.exp(np.array([-0.3, -0.1, 0.0, 0.1, 0.25]))

    def call(t, strike):
        return black_price(forward=1.0, strike=strike, expiry=t,
                           vol=svi_surface.vol(t, np.log(strike)))

    dt, dk = 1e-4, 1e-3
    time_slope = (call(t + dt, strikes) - call(t - dt, strikes)) / (2 * dt)
    convexity = (call(t, strikes * (1 + dk)) - 2 * call(t, strikes)
                 + call(t, strikes * (1 - dk))) / (strikes * dk) ** 2
    dupire = np.sqrt(2.0 * time_slope / (strikes**2 * convexity))
    np.testing.assert_allclose(svi_surface.local_vol(t, np.log(strikes)), dupire, rtol=1e-4)
    np.testing.assert_allclose(svi_surface.local_vol(t, spot=FORWARD * strikes), dupire,
                               rtol=1e-4)


_TIMES = np.array([0.1, 0.25, 0.3, 0.5, 0.8, 1.0, 1.5, 2.0, 3.0])  # around and at expiries
_K = np.linspace(-0.5, 0.4, 4)


@pytest.mark.parametrize("t, k", [
    (_TIMES[:, None], _K),  # a grid's rows: rising times, one run per pair of expiries
    (_TIMES[::-1, None], _K[None, :]),  # falling rows
    (np.repeat(_TIMES, 4), np.tile(_K, 9)),  # pairs, rising
    (np.random.default_rng(3).permutation(np.repeat(_TIMES, 4)), np.tile(_K, 9)),  # any order
    (np.array([[0.7]]), np.tile(_K, (3, 1))),  # one time along every row
    (np.array([[0.3, 1.5]]), np.tile(_K[:2], (3, 1))),  # times along the last axis
    (np.empty((0, 1)), _K),
], ids=["rows", "falling rows", "pairs", "pairs in any order", "one time", "columns", "none"])
def test_points_in_any_layout_get_the_values_of_the_points_one_by_one(svi_surface, t, k):
    one_by_one = np.vectorize(lambda t, k, method: float(getattr(svi_surface, method)(t, k)),
                              otypes=[float])
    for method in ("vol", "total_variance", "local_vol"):
        values = getattr(svi_surface, method)(t, k)
        np.testing.assert_array_equal(values, one_by_one(t, k, method), err_msg=method)
        assert values.shape == np.broadcast_shapes(t.shape, k.shape)


def test_local_vol_of_a_flat_surface_is_its_vol():
    flat = VolSurface(expiries=[1.0, 3.0], slices=[SVI(a=0.04 * t, b=0.0, rho=0.0, m=0.0,
                                                       sigma=0.1) for t in (1.0, 3.0)])
    np.testing.assert_allclose(flat.local_vol([0.5, 2.0, 6.0], [-1.0, 0.0, 2.0]), 0.2,
                               rtol=1e-14)


def test_arbitrage_report_finds_butterflies_and_calendar_spreads():
    # A smile too steep in its left wing for a density, and a later smile below it.
    steep = SVI(a=0.01, b=0.5, rho=-0.95, m=0.0, sigma=0.01)
    report = VolSurface(expiries=[0.5, 1.0], slices=[steep, SVI(a=0.005, b=0.1, rho=0.0,
                                                               m=0.0, sigma=0.1)]).arbitrage()
    assert not report.free
    rows = report.table.to_pylist()
    assert [row["kind"] for row in rows] == ["butterfly", "calendar"]
    assert rows[0]["expiry"] == 0.5 and rows[0]["value"] < 0
    assert rows[1]["earlier_expiry"] == 0.5 and rows[1]["expiry"] == 1.0
    assert str(report).startswith("butterfly arbitrage at expiry 0.5: density -")


def test_quotes_with_calendar_arbitrage_are_refused_unless_allowed():
    """The one-year vols are so far below the half-year ones that total variance falls."""
    k = np.linspace(-0.3, 0.3, 7)
    table = pa.table({"expiry": np.repeat([0.5, 1.0], 7), "strike": np.tile(np.exp(k), 2),
                      "vol": np.concatenate([0.3 + 0.2 * k**2, 0.15 + 0.2 * k**2]),
                      "forward": np.ones(14)})
    with pytest.raises(ValueError, match=r"^quotes: the fitted SSVI surface has calendar "
                                         r"arbitrage|^quotes: the fitted SVI surface has "):
        VolSurface.from_quotes(table)
    surface = VolSurface.from_quotes(table, allow_arbitrage=True)
    assert not surface.arbitrage().free


def test_bumps_move_every_expiry_or_one_bucket(svi_surface):
    k = np.array([-0.2, 0.0, 0.3])
    parallel = svi_surface.bumped(0.01)
    for t in [0.1, 0.25, 1.0, 5.0]:
        np.testing.assert_allclose(parallel.vol(t, k), svi_surface.vol(t, k) + 0.01,
                                   rtol=1e-13)
    bucket = svi_surface.bumped(0.01, expiry=1.0)
    np.testing.assert_allclose(bucket.vol(1.0, k), svi_surface.vol(1.0, k) + 0.01, rtol=1e-13)
    for t in [0.5, 2.0, 3.0]:
        np.testing.assert_allclose(bucket.vol(t, k), svi_surface.vol(t, k), rtol=1e-13)
    between = bucket.vol(0.75, k) - svi_surface.vol(0.75, k)
    assert np.all((between > 0) & (between < 0.01))
    assert np.isfinite(parallel.local_vol(0.75, k)).all()


@pytest.mark.parametrize("table, arguments, message", [
    ({"expiry": [1.0], "strike": [100.0]}, {},
     "quotes: missing the column(s) vol or price; expected columns"),
    ({"expiry": [1.0], "strike": [100.0], "vol": [0.2]}, {},
     "quotes: no forward column; give market= and asset="),
    ({"expiry": [1.0, 1.0], "strike": [100.0, -5.0], "vol": [0.2, 0.2],
      "forward": [100.0, 100.0]}, {},
     "quotes: column 'strike' holds -5.0 in row 1, expected a positive finite number"),
    ({"expiry": [1.0] * 3, "strike": [90.0, 100.0, 110.0], "vol": [0.2] * 3,
      "forward": [100.0] * 3}, {},
     "quotes: SVI fits 5 parameters per expiry, but expiry 1 has 3 quote(s)"),
    ({"expiry": [1.0], "strike": [100.0], "price": [8.0], "forward": [100.0]}, {},
     "quotes: prices need a discount column, or market="),
    ({"expiry": [1.0], "strike": [100.0], "price": [108.0], "forward": [100.0],
      "discount": [1.0]}, {}, "price: 108.0 at index 0 is outside the no-arbitrage bounds"),
    ({"expiry": [1.0] * 5, "strike": [100.0] * 5, "vol": [0.2] * 5, "forward": [100.0] * 5},
     {"method": "sabr"}, "method: expected 'svi' or 'ssvi', got 'sabr'"),
], ids=["no-vol", "no-forward", "strike", "thin", "no-discount", "price-bound", "method"])
def test_unusable_quotes_are_named(table, arguments, message):
    with pytest.raises(ValueError) as raised:
        VolSurface.from_quotes(pa.table(table), **arguments)
    assert str(raised.value).startswith(message)


def test_dates_need_a_market_and_strikes_need_forwards():
    table = pa.table({"expiry": pa.array([1_767_225_600_000], pa.timestamp("ms")),
                      "strike": [100.0], "vol": [0.2], "forward": [100.0]})
    with pytest.raises(ValueError, match="^quotes: the expiries are dates; give market="):
        VolSurface.from_quotes(table, method="ssvi")
    surface = VolSurface(expiries=[1.0], slices=[SVI(a=0.04, b=0.0, rho=0.0, m=0.0,
                                                     sigma=0.1)])
    with pytest.raises(ValueError, match="^strike: the surface has no forwards"):
        surface.vol(1.0, strike=100.0)
    with pytest.raises(ValueError, match=r"^t: expected times after the pricing time"):
        surface.local_vol(0.0, 0.0)
