"""Regression (Longstaff-Schwartz) exercise in the Monte Carlo engine: early-exercise prices
against published values and the grids, the choice statistics under it, and the engine's
optional "REGRESSION" settings with their errors."""

from dataclasses import replace

import numpy as np
import pytest

import _velkor
import velkor
from velkor.paths import StatisticsReceiver

SOBOL = velkor.Sobol(replications=8)


def market(spot=None, rate=0.03):
    curves = {"USD": velkor.ZeroCurve.flat(rate)}
    if spot is not None:
        curves["EQ"] = velkor.ForwardCurve.from_spot(spot)
    return velkor.Market(base="USD", pricing_time="2025-01-01", curves=curves)


def american_put(years, strike=40.0):
    return velkor.products.american_option(
        asset="EQ", strike=strike, start="2025-01-01", expiry=f"{2025 + years}-01-01",
        kind="put", dates_per_year=50, currency="USD")


def bermudan_swaption(first, last, strike):
    """The right to enter, on 1 January of each year from `first` to `last` - 1 (years from
    2025), a payer swap to year `last`: receive 1 now and pay 1 at the end (the floating
    leg), pay `strike` each year."""
    contract = velkor.Contract(price="swaption")
    for k in range(first, last):
        swap = f"swap{k}"
        contract = contract.choose(f"{2025 + k}-01-01", "swaption", swap)
        contract = contract.pay(f"{2025 + k}-01-01", swap, 1.0, "USD")
        for j in range(k + 1, last + 1):
            contract = contract.pay(f"{2025 + j}-01-01", swap, -strike, "USD")
        contract = contract.pay(f"{2025 + last}-01-01", swap, -1.0, "USD")
    return contract


def callable_note(coupon=0.04, years=10, first_call=2):
    """An annual fixed-rate note the issuer may call at par on every coupon date from
    `first_call` on."""
    note = velkor.Contract(price="note")
    for k in range(1, years + 1):
        note = note.pay(f"{2025 + k}-01-01", "note", 100.0 * coupon, "USD")
        if first_call <= k < years:
            note = note.exercise(f"{2025 + k}-01-01", "note", [(100.0, "USD")],
                                 by="counterparty")
    return note.pay(f"{2025 + years}-01-01", "note", 100.0, "USD")


# Longstaff and Schwartz (2001), Table 1: American puts struck at 40, r = 6%, 50 exercise
# dates a year; their simulated prices and standard errors.
@pytest.mark.parametrize("spot, vol, years, published, published_error", [
    (36.0, 0.2, 1, 4.472, 0.010),
    (40.0, 0.4, 1, 5.308, 0.018),
    (44.0, 0.2, 2, 1.675, 0.009),
], ids=["36-20-1y", "40-40-1y", "44-20-2y"])
def test_longstaff_schwartz_puts(spot, vol, years, published, published_error):
    put, mkt = american_put(years), market(spot, rate=0.06)
    mc = velkor.price(put, mkt, velkor.MonteCarlo(velkor.GBM(vols={"EQ": vol}, sampling=SOBOL),
                                                  paths=2**15, seed=1))
    grid = velkor.price(put, mkt, velkor.BlackScholesGrid(asset="EQ", vol=vol)).price
    assert abs(mc.price - published) < 2 * np.hypot(mc.stderr, published_error)
    assert mc.price == pytest.approx(grid, rel=0.005)
    foresight = velkor.price(put, mkt, velkor.MonteCarlo(
        velkor.GBM(vols={"EQ": vol}, sampling=SOBOL), paths=2**15, seed=1, exercise="foresight"))
    assert foresight.price > grid * 1.05  # what regression exercise removes


def test_issuer_callable_note_on_hull_white_paths_agrees_with_the_grid():
    note, mkt = callable_note(), market()
    grid = velkor.price(note, mkt, velkor.HullWhiteGrid(meanrev=0.05, vol=0.01)).price
    mc = velkor.price(note, mkt, velkor.MonteCarlo(
        velkor.HullWhite(meanrev=0.05, vol=0.01, sampling=SOBOL), paths=2**14, seed=3))
    assert abs(mc.price - grid) < 3 * mc.stderr
    assert mc.price < 100.0 * 0.04 * 10 + 100.0  # the call is worth something to the issuer


@pytest.mark.parametrize("sampling", [velkor.PseudoRandom(antithetic=True), SOBOL],
                         ids=["antithetic", "sobol"])
def test_bermudan_swaption_on_hull_white_paths_agrees_with_the_grid(sampling):
    swaption, mkt = bermudan_swaption(1, 6, 0.03), market()
    grid = velkor.price(swaption, mkt, velkor.HullWhiteGrid(meanrev=0.05, vol=0.01)).price
    mc = velkor.price(swaption, mkt, velkor.MonteCarlo(
        velkor.HullWhite(meanrev=0.05, vol=0.01, sampling=sampling), paths=2**15, seed=2))
    assert mc.price == pytest.approx(grid, rel=0.01)


def test_choice_statistics_describe_the_regression_decisions():
    put, mkt = american_put(1), market(40.0, rate=0.06)
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.3}), paths=4_000, seed=5,
                               stats={"choices", "cashflows"})
    valuation = velkor.price(put, mkt, engine)
    events = valuation.choices.column("event").to_pylist()
    flows = valuation.cashflows.to_pylist()
    units = put.events.column("unit").to_pylist()
    # Each choice pays its exercise track's legs, on the paths where it was taken.
    paid = {event: sum(valuation.cashflow_paths(flow["track"], flow["event"])
                       for flow in flows if flow["track"] == units[event])
            for event in events}
    # An earlier exercise cancels the later ones: a path is paid at one date at most, and
    # only where that date's choice was taken.
    assert max(sum((p != 0).astype(int) for p in paid.values())) == 1
    for event in events:
        assert not np.any((paid[event] != 0) & ~valuation.choice_paths("option", event))
    assert sum(flow["pv"] for flow in flows) == pytest.approx(valuation.price, rel=1e-12)


# -- the engine's "REGRESSION" settings ------------------------------------------------------

class Steps(StatisticsReceiver):
    """EQ on four paths: up or down 10% in the first half year, then up 10% from 110 and 5%
    from 90: exercising the put at 90 (10 now) beats waiting (5.5 later)."""

    def __init__(self):
        super().__init__()
        self.eq = np.array([100.0, 100.0, 100.0, 100.0])
        self.moves = iter([np.array([1.1, 0.9, 1.1, 0.9]), np.array([1.1, 1.05, 1.1, 1.05])])

    def advance(self, t):
        self.eq = self.eq * next(self.moves)
        return 1.0

    def get_value(self, name):
        return self.eq if name == "EQ" else None


def mc_settings(put, regression, **extra):
    dataset = market(100.0).dataset(velkor.Fixed(), put)
    dataset["MC"] = {"PATHS": 4, "SEED": 0, "FLAGS": 1, "REGRESSION": regression, **extra}
    state = Steps()
    return _velkor.mc_price(put.events, state, dataset, put.expressions), state.stats


PUT = velkor.products.bermudan_option(asset="EQ", strike=100.0, kind="put", currency="USD",
                                      exercise_dates=["2025-07-02", "2026-01-01"])


def test_fitted_rules_are_reported_and_applied_as_given():
    fitted, stats = mc_settings(PUT, {"DEGREE": 1})
    rules = stats["REGRESSION"]
    assert sorted(rules) == [0, 3] and all(r.dtype == np.float64 for r in rules.values())
    np.testing.assert_allclose(stats["PV_VEC"], [0.0, 10.0, 0.0, 10.0])
    applied, again = mc_settings(PUT, {"DEGREE": 1, "COEFFICIENTS": rules})
    assert applied == fitted and "REGRESSION" not in again


@pytest.mark.parametrize("regression, extra, message", [
    ({"DEGREE": 9}, {}, "Invalid value '9' for key 'DEGREE'"),
    ({"DEGREE": 2.5}, {}, "Error in value of DEGREE, likely incorrect type. caused by \n"
     "TypeError: 'float' object cannot be interpreted as an integer"),
    ({"REGRESSORS": "EQ"}, {}, "Error in value of REGRESSORS, likely incorrect type. caused by "
     "\nTypeError: expected a sequence of str, got a single str"),
    ({"IN_THE_MONEY": 2}, {}, "Invalid value '2' for key 'IN_THE_MONEY'"),
    ({"COEFFICIENTS": {0: [1.0]}}, {}, "the rule of event 0 is not a one-dimensional float64"),
    ({"COEFFICIENTS": {}}, {}, "REGRESSION: COEFFICIENTS has no rule for the choice at event#3"),
    ({"COEFFICIENTS": {0: np.zeros(3), 3: np.zeros(3)}}, {},
     "REGRESSION: the rule of event#3 in COEFFICIENTS has 3 entries where 16 were expected "
     "(3 regressors, degree 2)"),
    ({"REGRESSORS": ["nowhere"]}, {}, "regressor 'nowhere': Asset 'nowhere' not found"),
    ({}, {"PV_TRACKS": [9]}, "Error during model evaluation, caused by\nTrack 9 not found"),
    ([], {}, "Error in value of REGRESSION, likely incorrect type. caused by \n"
     "TypeError: 'list' object cannot be converted to 'PyDict'"),
], ids=["degree-too-high", "degree-float", "regressors-str", "in-the-money", "rule-list",
        "rule-missing", "rule-length", "unknown-regressor", "pv-track-unknown", "not-a-dict"])
def test_bad_regression_settings_are_refused(regression, extra, message):
    with pytest.raises((RuntimeError, TypeError, ValueError)) as raised:
        mc_settings(PUT, regression, **extra)
    assert message in str(raised.value)


# -- compact statistics ----------------------------------------------------------------------

def knock_out_put():
    """A Bermudan put whose later dates are cut by a knock-out condition after the first
    choice (conditions scale the records of choices), with a rebate at the end that is the
    same in every path until a choice cancels it in some."""
    put = velkor.products.bermudan_option(asset="EQ", strike=100.0, kind="put", currency="USD",
                                          exercise_dates=["2025-04-01", "2025-10-01",
                                                          "2026-01-01"])
    return (put.phrase("out", lambda eq: (eq > 115.0).astype(float), ["EQ"])
            .weigh("2025-07-01", "option", "out", 1.0, "USD")
            .pay("2026-01-01", "option", 0.5, "USD"))


@pytest.mark.parametrize("contract, model, exercise", [
    (american_put(1), velkor.GBM(vols={"EQ": 0.3}), "regression"),
    (american_put(1), velkor.GBM(vols={"EQ": 0.3}), "foresight"),
    (knock_out_put(), velkor.GBM(vols={"EQ": 0.3}), "foresight"),
    (callable_note(years=5), velkor.HullWhite(meanrev=0.05, vol=0.01), "regression"),
], ids=["put-regression", "put-foresight", "knock-out", "callable-note"])
def test_compact_records_read_as_the_full_ones(contract, model, exercise):
    mkt = market(40.0 if "EQ" in contract.events.column("unit").dictionary.to_pylist()
                 else None)
    engine = velkor.MonteCarlo(model, paths=3_000, seed=8, exercise=exercise,
                               stats={"choices", "cashflows"})
    valuation = velkor.price(contract, mkt, engine)
    # The same valuation with the engine's full records.
    full = dict(valuation.dataset, MC={key: value for key, value in valuation.dataset["MC"].items()
                                       if key != "COMPACT_STATS"})
    state = StatisticsReceiver()
    times = velkor.monte_carlo.event_times(contract.events, mkt.pricing_ms)
    path_model = model(mkt, paths=3_000, seed=8, times=times)
    state.advance, state.get_value = path_model.advance, path_model.get_value
    assert _velkor.mc_price(contract.events, state, full, contract.expressions) == \
        valuation.price
    from_full = replace(valuation, dataset=full, raw_statistics=state.stats)
    assert valuation.cashflows.equals(from_full.cashflows)
    for flow in from_full.cashflows.to_pylist():
        np.testing.assert_array_equal(valuation.cashflow_paths(flow["track"], flow["event"]),
                                      from_full.cashflow_paths(flow["track"], flow["event"]))
    tracks = contract.tracks
    for event, by_track in state.stats["CHOICES"].items():
        for track, chosen in by_track.items():
            np.testing.assert_array_equal(valuation.choice_paths(tracks[track], event),
                                          chosen.astype(bool))
