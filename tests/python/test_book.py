"""Books: many trades, each with its engine, through risk.greeks and risk.scenarios in one
price_many; shocks named by what they move, moving only what a trade depends on."""

from concurrent.futures import ProcessPoolExecutor

import pytest

import velkor
from velkor import products

MARKET = velkor.Market(base="USD", pricing_time="2025-01-01",
                       curves={"USD": velkor.ZeroCurve.flat(0.03),
                               "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01),
                               "FX": velkor.ForwardCurve.from_spot(1.1, rate=0.02)})
BOND = products.fixed_rate_bond(start="2025-01-01", maturity="2030-01-01", coupon=0.04,
                                currency="USD")
CALL = products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01", kind="call",
                                currency="USD")
FX_PUT = products.european_option(asset="FX", strike=1.1, expiry="2025-07-01", kind="put",
                                  currency="USD", name="fx")
ZERO = products.zero_coupon_bond(maturity="2035-01-01", notional=100.0, currency="USD")
GRID = velkor.BlackScholesGrid(asset="EQ", vol=0.2, n_x=200)
FX_GRID = velkor.BlackScholesGrid(asset="FX", vol=0.1, n_x=200)
HULL_WHITE = velkor.HullWhiteGrid(meanrev=0.05, vol=0.01, n_x=200)
BOOK = {"bond": BOND, "call": (CALL, GRID), "fx": (FX_PUT, FX_GRID),
        "zero": velkor.Trade(contract=ZERO, engine=HULL_WHITE)}


def test_a_books_greeks_are_each_trades_greeks_and_their_totals_by_asset():
    risk = velkor.risk.greeks(BOOK, MARKET)
    rows = {row["trade"]: row for row in risk.trades.to_pylist()}
    assert list(rows) == list(BOOK)
    for name, (contract, engine) in [("call", (CALL, GRID)), ("fx", (FX_PUT, FX_GRID)),
                                     ("zero", (ZERO, HULL_WHITE)), ("bond", (BOND, None))]:
        alone = velkor.risk.greeks(contract, MARKET, engine)
        for greek in ("price", "delta", "gamma", "rho", "theta"):
            assert rows[name][greek] == getattr(alone, greek)
        vega = "rate_vega" if name == "zero" else "vega"
        assert rows[name][vega] == alone.vega
    assert (rows["bond"]["asset"], rows["bond"]["delta"], rows["bond"]["vega"]) == (None, None,
                                                                                   None)
    totals = {row["asset"]: row for row in risk.totals.to_pylist()}
    assert totals["EQ"]["delta"] == rows["call"]["delta"]
    assert totals[None]["rho"] == pytest.approx(rows["bond"]["rho"] + rows["zero"]["rho"],
                                                rel=1e-15)


def test_a_trade_reading_several_assets_names_its_own():
    spread = (velkor.Contract(price="spread").pay("2026-01-01", "spread", 1.0, "EQ")
              .pay("2026-01-01", "spread", -90.0, "FX"))
    with pytest.raises(ValueError, match=r"asset: trade 'spread' reads several forward curves "
                                         r"\['EQ', 'FX'\]; name the one to bump with "
                                         r"velkor.Trade\(asset=...\)"):
        velkor.risk.greeks([spread], MARKET)
    risk = velkor.risk.greeks([velkor.Trade(contract=spread, asset="FX")], MARKET)
    assert risk.trades.column("delta").to_pylist() == [pytest.approx(-90.0 * 0.9900498, rel=1e-6)]


SHOCKS = {"scenario": ["crash", "vol up", "rates up", "fx only", "short rate vol"],
          "spot": [-0.2, 0.0, 0.0, 0.0, 0.0], "spot:FX": [0.0, 0.0, 0.0, 0.05, 0.0],
          "asset_vol": [0.05, 0.05, 0.0, 0.0, 0.0], "rate": [0.0, 0.0, 0.01, 0.0, 0.0],
          "rate_vol": [0.0, 0.0, 0.0, 0.0, 0.005]}


def test_a_shock_moves_only_what_a_trade_depends_on():
    risk = velkor.risk.scenarios(BOOK, MARKET, shocks=SHOCKS)
    pnl = {(row["trade"], row["scenario"]): row["pnl"] for row in risk.trades.to_pylist()}
    # Not repriced where nothing it reads moves: exactly no P&L.
    for trade, scenario in [("bond", "crash"), ("bond", "vol up"), ("zero", "vol up"),
                            ("call", "fx only"), ("bond", "short rate vol"),
                            ("call", "short rate vol")]:
        assert pnl[trade, scenario] == 0.0
    for trade, scenario in [("call", "crash"), ("fx", "crash"), ("call", "vol up"),
                            ("bond", "rates up"), ("zero", "rates up"), ("fx", "fx only"),
                            ("zero", "short rate vol")]:
        assert pnl[trade, scenario] != 0.0
    # Each trade's P&L is what its own scenarios give.
    alone = velkor.risk.scenarios(CALL, MARKET, GRID, {"spot": [-0.2], "vol": [0.05]})
    assert pnl["call", "crash"] == alone.column("pnl")[0].as_py()
    totals = {row["scenario"]: row for row in risk.totals.to_pylist()}
    for scenario in SHOCKS["scenario"]:
        assert totals[scenario]["pnl"] == pytest.approx(
            sum(value for (_, name), value in pnl.items() if name == scenario), rel=1e-14)
    assert risk.totals.column_names == ["scenario", "spot", "spot:FX", "asset_vol", "rate",
                                        "rate_vol", "price", "pnl"]


def test_a_books_risk_runs_on_an_executor_as_in_process():
    book = {"bond": BOND, "call": (CALL, GRID)}
    shocks = {"spot": [-0.1, 0.1], "rate": [0.001, -0.001]}
    with ProcessPoolExecutor(2) as pool:
        remote = velkor.risk.scenarios(book, MARKET, shocks=shocks, executor=pool)
    assert remote.trades.equals(velkor.risk.scenarios(book, MARKET, shocks=shocks).trades)


def test_a_seasoned_trade_takes_the_books_fixings_and_its_own_decisions():
    note = products.autocallable(asset="EQ", start="2024-06-03", coupon=0.06, currency="USD",
                                 observations=["2024-12-03", "2025-06-03", "2025-12-03"])
    option = products.bermudan_option(asset="EQ", strike=100.0, kind="put", currency="USD",
                                      exercise_dates=["2024-12-01", "2025-06-01"])
    fixings = {"EQ": {"2024-06-03": 104.0, "2024-12-03": 97.0}}
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.25}), paths=20_000, seed=3)
    risk = velkor.risk.greeks([(note, engine), velkor.Trade(contract=option, engine=GRID,
                                                            decisions={"option": None})],
                              MARKET, fixings=fixings)
    alone = velkor.risk.greeks(note, MARKET, engine, fixings=fixings)
    assert risk.trades.column("delta").to_pylist()[0] == alone.delta


@pytest.mark.parametrize("call, error, message", [
    (lambda: velkor.risk.scenarios(BOOK, MARKET, shocks={"vol": [0.1]}), ValueError,
     "shocks: column 'vol' is ambiguous in a book; name what it moves: asset_vol"),
    (lambda: velkor.risk.scenarios(BOOK, MARKET, shocks={"spot:XX": [0.1]}), ValueError,
     "shocks: column 'spot:XX' moves 'XX', which has no forward curve in the market"),
    (lambda: velkor.risk.scenarios(BOOK, MARKET, shocks={"rate_vol:EQ": [0.1]}), ValueError,
     "shocks: unknown column 'rate_vol:EQ'"),
    (lambda: velkor.risk.scenarios(BOOK, MARKET, shocks={"asset_vol": [-0.15]}), ValueError,
     "shocks: column 'asset_vol' moves the vol 0.1 by -0.15, to zero or below (row 0) in "
     "trade 'fx'"),
    (lambda: velkor.risk.scenarios(BOOK, MARKET, GRID, shocks={"spot": [0.1]}), TypeError,
     "engine, decisions, asset: apply to one contract; a book's trades carry their own"),
    (lambda: velkor.risk.greeks({"a": BOND, "b": 3}, MARKET), TypeError,
     "book['b']: expected a velkor.Trade, a Contract or a (contract, engine) pair, got int"),
    (lambda: velkor.risk.greeks([velkor.Trade(contract=BOND, name="x"),
                                 velkor.Trade(contract=ZERO, name="x")], MARKET), ValueError,
     "book: the name 'x' is given to several trades"),
    (lambda: velkor.risk.greeks([], MARKET), ValueError,
     "book: expected at least one trade, got none"),
    (lambda: velkor.risk.scenarios(BOOK, MARKET), TypeError,
     "shocks: expected a table of shocks, got None"),
], ids=["ambiguous-vol", "unknown-asset", "rate-vol-of-an-asset", "vol-below-zero",
        "engine-with-a-book", "not-a-trade", "names-repeat", "empty", "no-shocks"])
def test_bad_books_and_shocks_are_refused_by_name(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_trades_without_names_are_named_after_their_price_track():
    risk = velkor.risk.scenarios([BOND, BOND, ZERO], MARKET, shocks={"rate": [0.001]})
    assert risk.trades.column("trade").to_pylist() == ["bond", "bond.2", "bond.3"]
