"""Risk by repricing: Greeks against Black-Scholes closed forms and the grid's own delta and
gamma, Monte Carlo Greeks on common random numbers, scenario tables, and the cross-engine
comparison."""

import math
import multiprocessing
from concurrent.futures import ProcessPoolExecutor

import pandas as pd
import pytest

import velkor
from velkor.closed_forms import black_scholes_call

RATE, DIVIDEND, VOL, SPOT, STRIKE = 0.03, 0.01, 0.2, 100.0, 100.0
EXPIRY = "2026-01-01"  # one year after the pricing time


def _pdf(x):
    return math.exp(-0.5 * x * x) / math.sqrt(2 * math.pi)


def _cdf(x):
    return 0.5 * math.erfc(-x / math.sqrt(2))


def closed_form_call_greeks(t=1.0):
    sd = VOL * math.sqrt(t)
    d1 = (math.log(SPOT / STRIKE) + (RATE - DIVIDEND + 0.5 * VOL**2) * t) / sd
    d2 = d1 - sd
    carry, discount = math.exp(-DIVIDEND * t), math.exp(-RATE * t)
    return dict(
        delta=carry * _cdf(d1),
        gamma=carry * _pdf(d1) / (SPOT * sd),
        vega=SPOT * carry * _pdf(d1) * math.sqrt(t),
        rho=STRIKE * t * discount * _cdf(d2),
        theta=(-SPOT * carry * _pdf(d1) * VOL / (2 * math.sqrt(t))
               - RATE * STRIKE * discount * _cdf(d2) + DIVIDEND * SPOT * carry * _cdf(d1)),
    )


CALL = velkor.products.european_option(asset="EQ", strike=STRIKE, expiry=EXPIRY, kind="call",
                                       currency="USD")
GRID = velkor.BlackScholesGrid(asset="EQ", vol=VOL)
MC = velkor.MonteCarlo(velkor.GBM(vols={"EQ": VOL}, antithetic=True), paths=20_000, seed=4)


# Grid: the bumps' own truncation error (about h²S²/6 times the third derivative) and the
# grid's 1e-4. Monte Carlo at 20,000 paths on common random numbers: delta's noise is about
# 0.003 and vega's 0.3; with a fresh seed per bump they would be about 0.07 and 7.
@pytest.mark.parametrize("engine, tolerance", [
    (GRID, dict(delta=2e-4, gamma=2e-4, vega=0.02, rho=0.02, theta=0.01)),
    (MC, dict(delta=0.01, gamma=0.002, vega=1.0, rho=1.0, theta=0.15)),
], ids=["grid", "mc"])
def test_greeks_match_black_scholes(engine, tolerance, market):
    greeks = velkor.risk.greeks(CALL, market, engine)
    expected = closed_form_call_greeks()
    assert greeks.asset == "EQ"
    for name, error in tolerance.items():
        assert getattr(greeks, name) == pytest.approx(expected[name], abs=error), name
    assert greeks.price == velkor.price(CALL, market, engine).price


AMERICAN_PUT = velkor.products.american_option(asset="EQ", strike=STRIKE, start="2025-01-01",
                                               expiry=EXPIRY, kind="put", dates_per_year=52,
                                               currency="USD")


# Bumped and grid delta, gamma differ by the bump's truncation error: within 3e-4 in delta
# and 1% in gamma for 1% spot bumps on the default grid.
@pytest.mark.parametrize("contract", [CALL, AMERICAN_PUT], ids=["european-call",
                                                                "american-put"])
def test_bumped_delta_and_gamma_agree_with_the_grid(contract, market):
    greeks = velkor.risk.greeks(contract, market, GRID)
    grid = velkor.price(contract, market, GRID)
    assert greeks.delta == pytest.approx(grid.delta, abs=3e-4)
    assert greeks.gamma == pytest.approx(grid.gamma, rel=0.01)


def test_a_zero_coupon_bond_on_hull_white_has_rate_risk_only():
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(RATE)})
    bond = velkor.products.zero_coupon_bond(maturity="2030-01-01", currency="USD")
    years, value = market.horizon(bond), math.exp(-RATE * market.horizon(bond))
    greeks = velkor.risk.greeks(bond, market, velkor.HullWhiteGrid(meanrev=0.05, vol=0.01))
    assert (greeks.asset, greeks.delta, greeks.gamma) == (None, None, None)
    assert greeks.rho == pytest.approx(-years * value, rel=1e-4)
    assert greeks.theta == pytest.approx(RATE * value, rel=1e-3)
    # A bond fitted to the curve does not depend on the vol: a vol point moves it by less
    # than the grid's accuracy of 1e-4.
    assert abs(greeks.vega) * 0.01 < 1e-4


def test_greeks_spread_over_an_executor_with_the_same_results(market):
    note = velkor.products.autocallable(asset="EQ", start="2025-01-01", coupon=0.06,
                                        observations=["2025-07-01", EXPIRY], currency="USD")
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": VOL}), paths=2_000, seed=8)
    local = velkor.risk.greeks(note, market, engine)
    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        assert velkor.risk.greeks(note, market, engine, executor=pool) == local
    # The note fixes its start at the pricing time: theta looks back one day only.
    later = market.with_pricing_time(market.pricing_ms - 86_400_000)
    assert local.theta == pytest.approx(
        (local.price - velkor.price(note, later, engine).price) * 365)


def _two_assets():
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(RATE),
                                 "EQ": velkor.ForwardCurve.from_spot(SPOT),
                                 "FX": velkor.ForwardCurve.from_spot(1.1)})


@pytest.mark.parametrize("kwargs, message", [
    (dict(engine=GRID, vol_bump=0.2), "vol_bump: 0.2 would take the vol 0.2 to zero or below"),
    (dict(engine=GRID, spot_bump=0.0), "spot_bump: expected a positive finite number, got 0.0"),
    (dict(engine=velkor.Fixed(), contract=CALL.pay(EXPIRY, "option", 0.0, "FX")),
     "asset: the contract reads several forward curves ['EQ', 'FX']; name the one to bump "
     "with asset="),
    (dict(engine=velkor.Fixed(), asset="USD"), "asset: 'USD' has no forward curve in the "
                                               "market; its forward curves are ['EQ', 'FX']"),
    (dict(engine=GRID, time_bump=1e-12), "time_bump: expected at least a millisecond"),
], ids=["vol-bump", "spot-bump", "several-assets", "no-forward-curve", "time-bump"])
def test_greeks_refuse_bad_bumps(kwargs, message):
    contract = kwargs.pop("contract", CALL)
    with pytest.raises(ValueError, match="^" + message.replace("[", r"\[").replace("(", r"\(")):
        velkor.risk.greeks(contract, _two_assets(), **kwargs)


FORWARD = velkor.products.forward(asset="EQ", strike=STRIKE, delivery=EXPIRY, currency="USD")


def test_scenarios_report_price_and_pnl_per_shock(market):
    grid = velkor.risk.shock_grid(spot=[-0.2, 0.0, 0.1], rate=[0.0, 0.01])
    table = velkor.risk.scenarios(FORWARD, market, None, grid)
    assert table.column_names == ["scenario", "spot", "vol", "rate", "price", "pnl"]
    base = velkor.price(FORWARD, market).price
    for row in table.to_pylist():
        rate = RATE + row["rate"]
        expected = SPOT * (1 + row["spot"]) * math.exp(-DIVIDEND) - STRIKE * math.exp(-rate)
        assert row["price"] == pytest.approx(expected, rel=1e-12)
        assert row["pnl"] == pytest.approx(expected - base, abs=1e-12)
    assert table.column("scenario").to_pylist() == list(range(6))


def test_scenarios_read_named_vol_shocks_from_a_data_frame(market):
    shocks = pd.DataFrame({"scenario": ["crash", "calm"], "spot": [-0.3, 0.0],
                           "vol": [0.2, -0.05]})
    table = velkor.risk.scenarios(CALL, market, GRID, shocks)
    assert table.column("scenario").to_pylist() == ["crash", "calm"]
    for row in table.to_pylist():
        expected = black_scholes_call(SPOT * (1 + row["spot"]), STRIKE, RATE, VOL + row["vol"],
                                      1.0, DIVIDEND)
        assert row["price"] == pytest.approx(expected, abs=2e-3)


@pytest.mark.parametrize("shocks, engine, message", [
    ({"spot": [0.1], "fx": [0.0]}, None,
     "shocks: unknown column 'fx', expected some of ['spot', 'vol', 'rate', 'scenario']"),
    ([{"spot": 0.1}, {"spot": float("nan")}], None,
     "shocks: column 'spot' row 1 is nan, expected a finite number"),
    ({"spot": [0.0, -1.0]}, None, "spot: a move of -1.0 takes the spot to zero or below (row 1)"),
    ({"vol": [0.01]}, None, "shocks: column 'vol' moves a volatility, and Fixed has none"),
    ({"vol": [-0.3]}, GRID, "vol: a move of -0.3 takes the vol 0.2 to zero or below (row 0)"),
], ids=["unknown-column", "nan", "spot-to-zero", "vol-on-fixed", "vol-to-zero"])
def test_scenarios_refuse_bad_shocks(shocks, engine, message, market):
    with pytest.raises(ValueError, match="^" + message.replace("[", r"\[").replace("(", r"\(")
                       .replace(")", r"\)")):
        velkor.risk.scenarios(CALL, market, engine, shocks)


def test_compare_measures_differences_in_the_engines_errors(market):
    table = velkor.compare(CALL, market, [GRID, MC, velkor.Fixed()])
    assert table.column_names == ["engine", "price", "stderr", "error", "difference", "errors"]
    grid, mc, fixed = table.to_pylist()
    assert [grid["engine"], mc["engine"], fixed["engine"]] == ["BlackScholesGrid", "MonteCarlo",
                                                              "Fixed"]
    exact = black_scholes_call(SPOT, STRIKE, RATE, VOL, 1.0, DIVIDEND)
    # The grid's estimate of its error is honest: it bounds the error against the closed form.
    assert 0 < abs(grid["price"] - exact) < 3 * grid["error"] < 1e-3
    assert grid["stderr"] is None and grid["difference"] == grid["errors"] == 0.0
    assert mc["stderr"] == mc["error"] > 0 and abs(mc["errors"]) < 3
    assert mc["errors"] == pytest.approx(mc["difference"] / math.hypot(mc["error"],
                                                                       grid["error"]))
    # Fixed prices the intrinsic value on forwards: far from the others, by design.
    assert fixed["error"] == 0.0 and fixed["errors"] < -1000


def test_compare_a_bond_on_hull_white_with_fixed():
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(RATE)})
    bond = velkor.products.zero_coupon_bond(maturity="2035-01-01", currency="USD")
    fixed, hull_white = velkor.compare(bond, market, [
        velkor.Fixed(), velkor.HullWhiteGrid(meanrev=0.05, vol=0.01)]).to_pylist()
    assert fixed["errors"] == 0.0
    assert 0 < hull_white["error"] < 1e-4 and abs(hull_white["errors"]) < 3
    identical = velkor.compare(bond, market, [velkor.Fixed(), velkor.Fixed()]).to_pylist()
    assert identical[1]["errors"] == 0.0
    with pytest.raises(ValueError, match="^engines: expected at least one engine, got none$"):
        velkor.compare(bond, market, [])

