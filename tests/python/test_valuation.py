"""velkor.price: inputs checked before the engine runs, one engine function per setting, a
fresh path model per Monte Carlo valuation, and the Valuation it returns."""

import dataclasses
import datetime
import math
from statistics import NormalDist

import numpy as np
import pytest

import velkor

CALL = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
                                       kind="call", currency="USD")


def test_the_default_engine_is_fixed_and_the_result_names_its_inputs(market):
    valuation = velkor.price(CALL, market)
    forward = 100.0 * math.exp(0.02)
    assert type(valuation.price) is float
    assert valuation.price == pytest.approx((forward - 100.0) * math.exp(-0.03), rel=1e-13)
    assert (valuation.contract, valuation.market, valuation.engine) == (CALL, market,
                                                                        velkor.Fixed())
    assert set(valuation.raw_statistics) == {"PV_VEC"}
    assert valuation.pv.tolist() == [valuation.price]
    assert (valuation.stderr, valuation.grid, valuation.delta, valuation.gamma) == (None,) * 4


def test_statistics_asked_for_are_kept_whatever_the_model_does(market):
    # Flat has no set_stat of its own.
    engine = velkor.MonteCarlo(lambda market, paths, seed: Flat(paths), paths=5,
                               stats={"pv", "choices"})
    valuation = velkor.price(CALL, market, engine)
    pv = valuation.pv
    assert pv.tolist() == pytest.approx(np.maximum(np.linspace(-20, 20, 5), 0) * math.exp(-0.03))
    assert valuation.price == pytest.approx(pv.mean(), rel=1e-14)
    assert valuation.stderr == pytest.approx(pv.std(ddof=1) / math.sqrt(5), rel=1e-14)
    assert valuation.delta is None and valuation.grid is None
    assert set(valuation.raw_statistics) == {"PV_VEC", "CHOICES"}
    with pytest.raises(ValueError, match="read-only"):
        pv[0] = 1.0
    one_path = velkor.price(CALL, market, dataclasses.replace(engine, paths=1))
    assert math.isnan(one_path.stderr)


def test_each_valuation_gets_a_fresh_model_so_repricing_repeats_exactly(market):
    calls = []

    def factory(mkt, *, paths, seed):
        calls.append((mkt, paths, seed))
        return velkor.GBM(vols={"EQ": 0.2})(mkt, paths=paths, seed=seed)

    engine = velkor.MonteCarlo(factory, paths=1_000, seed=42)
    first, second = (velkor.price(CALL, market, engine).price for _ in range(2))
    assert first == second
    assert calls == [(market, 1_000, 42)] * 2
    other_seed = velkor.price(CALL, market, velkor.MonteCarlo(factory, paths=1_000, seed=43))
    assert other_seed.price != first


def test_grid_defaults_are_resolved_in_the_dataset_of_the_valuation(market):
    valuation = velkor.price(CALL, market, velkor.BlackScholesGrid(asset="EQ", vol=0.2))
    assert valuation.dataset["FD"]["TIMESTEP"] == pytest.approx(1 / 400)
    # The forward grows 2% a year, as much as the convexity takes: five deviations wide.
    assert valuation.dataset["FD"]["MAX_X"] == pytest.approx(5 * 0.2)


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((CALL.events, "market"), TypeError,
         "contract: expected a velkor.Contract, got RecordBatch; Contract.from_events(table, "
         "price=...) makes one from a table"),
        ((CALL, {"BASE": "USD"}), TypeError, "market: expected a velkor.Market, got dict"),
        ((CALL, "market", "fd"), TypeError,
         "engine: expected velkor.Fixed, MonteCarlo, BlackScholesGrid or HullWhiteGrid "
         "settings, got str"),
        ((velkor.products.cliquet(asset="EQ", start="2024-06-01", resets=["2025-06-01"],
                                  currency="USD"), "market"),
         ValueError, "fixings: the event at 2024-06-01T00:00:00Z on track 'cliquet' (row 0, op "
                     "'+', unit 'cliquet.fix') needs the fixing of 'EQ' at "
                     "2024-06-01T00:00:00Z, which the fixings lack; there are none of 'EQ' (the "
                     "fixings name [])"),
        ((velkor.Contract(price="EQ").pay("2026-01-01", "EQ", 1.0, "USD"), "market"),
         ValueError, "contract: track 'EQ' has the name of a market curve, so a payment of "
                     "'EQ' would pay the track"),
        ((velkor.products.cliquet(asset="EQ", start="2025-01-01", resets=["2026-01-01"],
                                  currency="USD"), "market",
          velkor.BlackScholesGrid(asset="EQ", vol=0.2)), ValueError,
         "engine: BlackScholesGrid values payments, choices and track references only, and "
         "this contract uses the snapper 'cliquet.fix'; price it with MonteCarlo or Fixed"),
        ((velkor.products.barrier_option(asset="EQ", strike=100.0, barrier=90.0,
                                         direction="down", knock="out", kind="call",
                                         monitoring=["2025-06-01"], expiry="2026-01-01",
                                         currency="USD"),
          "market", velkor.HullWhiteGrid(meanrev=0.1, vol=0.01)), ValueError,
         "this contract uses the phrase 'barrier.breached'"),
        ((CALL, "market", velkor.MonteCarlo(lambda market, paths, seed: object())), TypeError,
         "model: the factory returned an instance of object, which has no advance method"),
    ],
    ids=["table-not-contract", "dict-not-market", "unknown-engine", "past-event-without-fixing",
         "track-named-like-a-curve", "grid-and-snapper", "grid-and-condition",
         "factory-returns-no-model"],
)
def test_inputs_are_checked_before_the_engine_runs(args, error, message, market):
    args = tuple(market if arg == "market" else arg for arg in args)
    with pytest.raises(error) as raised:
        velkor.price(*args)
    assert message in str(raised.value)


def test_engine_failures_come_back_as_the_engine_reports_them(market):
    fx = velkor.Contract(price="c").pay("2026-01-01", "c", 1.0, "FX")
    with pytest.raises(RuntimeError, match="Asset 'FX' not found in snaps, expressions, or in "
                                           r"dataset\[ASSETS\]"):
        velkor.price(fx, market)


def test_gbm_simulates_correlated_assets_around_their_forwards():
    market = velkor.Market(base="USD", pricing_time="2025-01-01", curves={
        "USD": velkor.ZeroCurve.flat(0.03),
        "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01),
        "FX": velkor.ForwardCurve.from_spot(95.0, dividend_yield=0.02)})
    exchange = velkor.Contract(price="x").exercise("2026-01-01", "x", [(1.0, "EQ"), (-1.0, "FX")])
    model = velkor.GBM(vols={"EQ": 0.2, "FX": 0.3}, correlation=[[1.0, 0.6], [0.6, 1.0]],
                       antithetic=True)
    mc = velkor.price(exchange, market, velkor.MonteCarlo(model, paths=200_000, seed=8,
                                                          stats={"pv"}))
    # Margrabe: an option to exchange FX for EQ is a call on their ratio.
    vol = math.sqrt(0.2**2 + 0.3**2 - 2 * 0.6 * 0.2 * 0.3)
    eq, fx = 100.0 * math.exp(-0.01), 95.0 * math.exp(-0.02)
    d1 = (math.log(eq / fx) + 0.5 * vol**2) / vol
    normal = NormalDist().cdf
    margrabe = eq * normal(d1) - fx * normal(d1 - vol)
    pv = mc.raw_statistics["PV_VEC"]
    pairs = 0.5 * (pv[:100_000] + pv[100_000:])
    assert abs(mc.price - margrabe) < 4 * pairs.std(ddof=1) / math.sqrt(len(pairs))


def _black_scholes_call(spot, strike, rate, dividend, vol, years):
    """Price, delta and gamma of a European call."""
    normal = NormalDist()
    d1 = (math.log(spot / strike) + (rate - dividend + vol**2 / 2) * years) / (vol * years**0.5)
    carry = math.exp(-dividend * years)
    delta = carry * normal.cdf(d1)
    return delta, carry * normal.pdf(d1) / (spot * vol * years**0.5)


def _hull_white_bond(price, meanrev, years):
    """Delta and gamma of a zero-coupon bond by the short rate: -B·P and B²·P."""
    b = -math.expm1(-meanrev * years) / meanrev
    return -b * price, b * b * price


@pytest.mark.parametrize(
    "contract, engine, state, today, expected",
    [
        (CALL, velkor.BlackScholesGrid(asset="EQ", vol=0.2), "spot", 100.0,
         lambda price: _black_scholes_call(100.0, 100.0, 0.03, 0.01, 0.2, 1.0)),
        (velkor.products.zero_coupon_bond(maturity="2030-01-01", notional=100.0,
                                          currency="USD"),
         velkor.HullWhiteGrid(meanrev=0.05, vol=0.01), "short_rate", 0.03,
         lambda price: _hull_white_bond(price, 0.05, 1826 / 365)),
    ],
    ids=["black-scholes-call", "hull-white-bond"],
)
def test_grid_engines_give_the_grid_and_its_sensitivities(contract, engine, state, today,
                                                          expected, market):
    valuation = velkor.price(contract, market, engine)
    grid = valuation.grid
    assert grid.column_names == ["x", state, "value"]
    x, values = grid.column("x").to_numpy(), grid.column(state).to_numpy()
    assert np.all(np.diff(x) > 0) and grid.num_rows == 2 * 800 + 1
    assert grid.column("value").to_numpy().tolist() == valuation.pv.tolist()
    centre = grid.num_rows // 2
    assert x[centre] == pytest.approx(0.0, abs=1e-15)
    assert grid.column("value")[centre].as_py() == valuation.price
    # The grid's state variable is today's at the centre: the spot (exactly), or today's
    # short rate up to the convexity of one step.
    assert values[centre] == pytest.approx(today, rel=1e-6)
    if state == "spot":
        np.testing.assert_allclose(values, 100.0 * np.exp(x), rtol=1e-14)
    # At 2·800 + 1 points the grid's derivatives agree with the closed forms to 1e-5 (delta)
    # and 3e-4 (gamma).
    delta, gamma = expected(valuation.price)
    assert valuation.delta == pytest.approx(delta, rel=1e-5)
    assert valuation.gamma == pytest.approx(gamma, rel=3e-4)
    assert valuation.stderr is None


class Flat:
    """A path model in which EQ stays at five fixed values, one per path, and nothing is
    discounted by the model."""

    def __init__(self, paths):
        self.values = np.linspace(80.0, 120.0, paths)

    def advance(self, t):
        return None

    def get_value(self, name):
        return self.values if name == "EQ" else None


BERMUDAN = velkor.products.bermudan_option(asset="EQ", strike=100.0,
                                           exercise_dates=["2025-07-01", "2026-01-01"],
                                           kind="put", currency="USD")


def test_monte_carlo_choices_and_cashflows_come_as_tables_by_track_and_event(market):
    engine = velkor.MonteCarlo(lambda market, paths, seed: Flat(paths), paths=5,
                               stats={"choices", "cashflows"})
    valuation = velkor.price(BERMUDAN, market, engine)
    # Paths at 80 and 90 would exercise at expiry, but exercise in July instead (100 − S
    # discounted half a year beats the same discounted a year); the others never do.
    choices = valuation.choices.to_pylist()
    assert [(c["event"], c["track"], c["fraction"]) for c in choices] == [
        (0, "option", 0.4), (3, "option", 0.4)]
    assert choices[0]["time"] == datetime.datetime(2025, 7, 1, tzinfo=datetime.timezone.utc)
    assert valuation.choice_paths("option", 0).tolist() == [True, True, False, False, False]

    cashflows = valuation.cashflows
    assert cashflows.column_names == ["event", "time", "track", "unit", "pv"]
    # Each decision is listed as its legs, paid only where it is taken.
    assert [(row["event"], row["track"], row["unit"]) for row in cashflows.to_pylist()] == [
        (1, "option.exercise.1", "EQ"), (2, "option.exercise.1", "USD"),
        (4, "option.exercise.2", "EQ"), (5, "option.exercise.2", "USD")]
    discount = math.exp(-0.03 * 181 / 365)
    np.testing.assert_allclose(valuation.cashflow_paths("option.exercise.1", 2),
                               discount * np.array([100.0, 100.0, 0.0, 0.0, 0.0]), rtol=1e-14)
    np.testing.assert_allclose(valuation.cashflow_paths("option.exercise.1", 1),
                               discount * np.array([-80.0, -90.0, 0.0, 0.0, 0.0]), rtol=1e-14)
    np.testing.assert_array_equal(valuation.cashflow_paths("option.exercise.2", 4), 0.0)
    assert sum(cashflows.column("pv").to_pylist()) == pytest.approx(valuation.price, rel=1e-14)


def test_grid_choices_give_the_exercise_boundary(market):
    engine = velkor.BlackScholesGrid(asset="EQ", vol=0.2, stats={"choices"})
    valuation = velkor.price(BERMUDAN, market, engine)
    spot = valuation.grid.column("spot").to_numpy()
    # At expiry the put is exercised exactly where it is in the money.
    np.testing.assert_array_equal(valuation.choice_paths("option", 3), spot < 100.0)
    boundary = valuation.exercise_boundary().to_pylist()
    assert [(row["event"], row["track"]) for row in boundary] == [(0, "option"), (3, "option")]
    assert [row["low"] for row in boundary] == [spot[0], spot[0]]
    assert boundary[1]["high"] == spot[spot < 100.0].max()
    # Earlier, the holder waits unless the put is deep enough in the money.
    july = valuation.choice_paths("option", 0)
    assert boundary[0]["high"] == spot[july].max() and 80.0 < boundary[0]["high"] < 95.0
    assert np.array_equal(july, spot <= boundary[0]["high"])
    assert valuation.choices.column("fraction").to_pylist() == pytest.approx(
        [july.mean(), (spot < 100.0).mean()])


@pytest.mark.parametrize(
    "engine, read, message",
    [
        (velkor.Fixed(), lambda v: v.choices,
         "choices: the engine was not asked for them; price with stats={'choices'}"),
        (velkor.Fixed(stats={"cashflows"}), lambda v: v.cashflow_paths("put", 3),
         "track: the contract has no track 'put'; its tracks are ['option', "),
        (velkor.Fixed(stats={"cashflows"}), lambda v: v.cashflow_paths("option", 1),
         "event: row 1 records no cash flow on 'option'; rows that do: []"),
        (velkor.Fixed(stats={"cashflows"}), lambda v: v.cashflow_paths("option", 0),
         "event: row 0 on 'option' pays track 'option.exercise.1', whose own rows hold its "
         "cash flows"),
        (velkor.BlackScholesGrid(asset="EQ", vol=0.2, stats={"cashflows"}),
         lambda v: v.cashflow_paths("option", 3),
         "cashflows: BlackScholesGrid's grid points are not paths, so it has no cash flows to "
         "report; price with MonteCarlo or Fixed for them"),
        (velkor.Fixed(stats={"choices"}), lambda v: v.exercise_boundary(),
         "exercise_boundary: Fixed has no grid; price with BlackScholesGrid or HullWhiteGrid"),
    ],
    ids=["not-asked-for", "unknown-track", "no-record-at-row", "row-paying-a-track",
         "grid-cashflows",
         "boundary-without-grid"],
)
def test_results_not_available_say_why(engine, read, message, market):
    valuation = velkor.price(BERMUDAN, market, engine)
    with pytest.raises(ValueError) as raised:
        read(valuation)
    assert str(raised.value).startswith(message)
