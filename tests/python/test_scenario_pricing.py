"""One contract over many markets in one engine call: the prices of pricing each market with
Fixed, for moves of rates, spots and curve points and for lists of markets, the other engines
priced market by market, and the moves and markets refused."""

import re

import numpy as np
import pytest

import velkor

NODES = [0.5, 1.0, 2.0, 5.0, 10.0, 30.0]


def _market():
    """A multi-point discount curve, a spot, and a bootstrapped projection curve."""
    euribor = velkor.curves.bootstrap(
        [velkor.curves.Deposit(tenor="6M", rate=0.0271, convention="EUR-DEPOSIT")]
        + [velkor.curves.Swap(tenor=t, rate=r, convention="EUR-EURIBOR6M-SWAP")
           for t, r in [("2Y", 0.0243), ("10Y", 0.0262), ("30Y", 0.0255)]],
        reference="2025-01-01", interpolation="log_cubic")
    return velkor.Market(base="EUR", pricing_time="2025-01-01",
                         curves={"EUR": velkor.ZeroCurve(times=NODES, rates=[0.02, 0.022, 0.025,
                                                                             0.027, 0.03,
                                                                             0.031]),
                                 "EQ": velkor.ForwardCurve.from_spot(50.0, dividend_yield=0.02)},
                         projections={"EURIBOR6M": euribor})


MARKET = _market()
BOND = velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2045-01-15", coupon=0.04,
                                       frequency=2, currency="EUR")
SWAP = velkor.products.interest_rate_swap(start="2025-01-07", maturity="2035-01-07",
                                          fixed_rate=0.026, currency="EUR", index="EURIBOR6M",
                                          day_count="30/360")
FORWARD = velkor.products.forward(asset="EQ", strike=48.0, delivery="2027-01-01",
                                  currency="EUR")
NOTE = (velkor.Contract(price="note")
        .phrase("up", lambda eq: (eq > 50.0).astype(float), ["EQ"])
        .weigh("2026-01-01", "note", "up", 105.0, "EUR")
        .pay("2027-01-01", "note", 100.0, "EUR"))
CALL = velkor.products.bermudan_option(asset="EQ", strike=50.0, kind="call", currency="EUR",
                                       exercise_dates=["2026-01-01", "2027-01-01"])

RNG = np.random.default_rng(11)
SCENARIOS = {
    "rate": velkor.Scenarios(market=MARKET, rate=RNG.normal(0.0, 0.01, 40)),
    "spot": velkor.Scenarios(market=MARKET, spot={"EQ": RNG.normal(0.0, 0.2, 40)}),
    "points": velkor.Scenarios(market=MARKET,
                               zero_rates={"EUR": RNG.normal(0.0, 0.003, (40, len(NODES))),
                                           "EURIBOR6M": RNG.normal(0.0, 0.003, (40, 4))}),
    "all": velkor.Scenarios(market=MARKET, rate=RNG.normal(0.0, 0.01, 40),
                            spot={"EQ": RNG.normal(0.0, 0.2, 40)},
                            zero_rates={"EUR": RNG.normal(0.0, 0.003, (40, len(NODES)))}),
}
CONTRACTS = {"bond": BOND, "swap": SWAP, "forward": FORWARD, "note": NOTE, "choices": CALL}


def _one_by_one(contract, markets, engine=None):
    return np.array([velkor.price(contract, market, engine).price for market in markets])


@pytest.mark.parametrize("contract", CONTRACTS.values(), ids=CONTRACTS)
@pytest.mark.parametrize("scenarios", SCENARIOS.values(), ids=SCENARIOS)
def test_scenarios_price_as_each_market_on_fixed(contract, scenarios):
    markets = [scenarios.market_at(k) for k in range(len(scenarios))]
    expected = _one_by_one(contract, markets)
    # The discount factors compound from one event time to the next: a few rounding errors
    # of the prices' size.
    scale = np.abs(expected).max()
    for prices in (velkor.price_scenarios(contract, scenarios),
                   velkor.price_scenarios(contract, markets)):
        assert prices.shape == expected.shape and not prices.flags.writeable
        np.testing.assert_allclose(prices, expected, rtol=0, atol=1e-13 * scale)


def test_a_scenario_is_the_market_moved_in_order():
    scenarios = velkor.Scenarios(market=MARKET, rate=[0.01], spot={"EQ": [-0.1]},
                                 zero_rates={"EUR": [[0.001 * k for k in range(len(NODES))]]})
    curve = MARKET.curves["EUR"]
    expected = (MARKET.with_curve("EQ", MARKET.curves["EQ"].scaled(0.9))
                .with_curve("EUR", velkor.ZeroCurve(times=curve.times, rates=[
                    rate + 0.001 * k for k, rate in enumerate(curve.rates)]))
                .shifted(0.01))
    assert scenarios.market_at(0) == expected == scenarios.market_at(-1)
    assert velkor.Scenarios(market=MARKET, rate=[0.0]).market_at(0) is MARKET


def test_other_engines_price_each_market_on_their_own():
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.3}), paths=500, seed=3)
    scenarios = velkor.Scenarios(market=MARKET, spot={"EQ": [-0.1, 0.0, 0.1]})
    markets = [scenarios.market_at(k) for k in range(3)]
    assert velkor.price_scenarios(CALL, scenarios, engine).tolist() == \
        _one_by_one(CALL, markets, engine).tolist()


def test_risk_on_fixed_reprices_every_market_move_in_one_pass():
    greeks = velkor.risk.greeks(FORWARD, MARKET, asset="EQ")
    years = MARKET.horizon(FORWARD)
    discount, forward = MARKET.discount(years), MARKET.forward("EQ", years)
    assert greeks.delta == pytest.approx(forward / 50.0 * discount, rel=1e-9)
    assert greeks.gamma == pytest.approx(0.0, abs=1e-6)
    table = velkor.risk.scenarios(BOND, MARKET, None, {"rate": [-0.01, 0.0, 0.01]})
    expected = _one_by_one(BOND, [MARKET.shifted(-0.01), MARKET, MARKET.shifted(0.01)])
    np.testing.assert_allclose(table.column("price").to_numpy(), expected, rtol=1e-13)
    assert table.column("pnl").to_pylist()[1] == 0.0


@pytest.mark.parametrize("arguments, error, message", [
    (dict(), ValueError, "rate, spot, zero_rates: expected the moves of at least one"),
    (dict(rate=[0.01], spot={"EQ": [0.1, 0.2]}), ValueError,
     "expected the same number of scenarios in every move, got {'rate': 1, \"spot['EQ']\": 2}"),
    (dict(rate=[0.01, float("nan")]), ValueError, "rate: expected finite moves, got nan"),
    (dict(rate="0.01"), TypeError, "rate: expected a sequence of numbers, got the string"),
    (dict(spot={"EQ": [-1.0]}), ValueError,
     "spot['EQ']: a move of -1.0 takes the spot to zero or below"),
    (dict(spot={"FX": [0.1]}), ValueError,
     "spot: 'FX' has no forward curve in the market; its forward curves are ['EQ']"),
    (dict(zero_rates={"EUR": [[0.0, 0.1]]}), ValueError,
     "zero_rates['EUR']: expected one row per scenario and 6 columns, one per point of the "
     "curve, got shape (1, 2)"),
    (dict(zero_rates={"EQ": [[0.0]]}), ValueError,
     "zero_rates: 'EQ' is neither the base curve 'EUR' nor a projection curve ['EURIBOR6M']"),
    (dict(spot=[0.1]), TypeError, "spot: expected a mapping of curve names to moves, got list"),
], ids=["no-moves", "counts", "nan", "text", "spot-to-zero", "unknown-asset", "shape",
        "forward-curve", "spot-list"])
def test_bad_moves_are_refused(arguments, error, message):
    with pytest.raises(error, match="^" + re.escape(message)):
        velkor.Scenarios(market=MARKET, **arguments)


@pytest.mark.parametrize("markets, error, message", [
    ([], ValueError, "markets: expected at least one market, got none"),
    ([MARKET, "market"], TypeError, "markets: entry 1 is str, expected a velkor.Market"),
    ([MARKET, MARKET.with_pricing_time("2025-01-02")], ValueError,
     "markets: every market needs the base currency 'EUR' and the pricing time of the first"),
    (velkor.Scenarios(market=MARKET, rate=[0.0, 1e308]), ValueError,
     "markets: in market 1, the discount factor of 'EUR' at 0.534247 years is 0.0, expected "
     "a positive finite number"),
], ids=["none", "not-a-market", "pricing-time", "discount-overflows"])
def test_bad_markets_are_refused(markets, error, message):
    with pytest.raises(error, match="^" + re.escape(message)):
        velkor.price_scenarios(BOND, markets)
