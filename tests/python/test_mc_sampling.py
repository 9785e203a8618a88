"""How path models sample: Sobol points with a Brownian bridge give standard normal
increments and converge fast, every sampling's standard error is honest (it matches the spread
of prices across seeds), and the pseudo-random paths are today's, seed for seed."""

import math

import numpy as np
import pytest

import velkor
from velkor.closed_forms import black_scholes_call

MARKET = velkor.Market(base="USD", pricing_time="2025-01-01",
                       curves={"USD": velkor.ZeroCurve.flat(0.03),
                               "EQ": velkor.ForwardCurve.from_spot(100.0)})
CALL = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
                                       kind="call", currency="USD")
FORWARD = velkor.products.forward(asset="EQ", strike=100.0, delivery="2026-01-01",
                                  currency="USD")
TIMES = [0.1, 0.25, 0.3, 0.7, 1.0]


@pytest.mark.parametrize("sampling", [velkor.Sobol(replications=4),
                                      velkor.Sobol(replications=4, bridge=False),
                                      velkor.PseudoRandom(antithetic=True)],
                         ids=["sobol-bridge", "sobol-steps", "antithetic"])
def test_shocks_are_independent_standard_normals(sampling):
    source = sampling.normals(TIMES, factors=2, paths=2**13, seed=5)
    shocks = np.stack([source.step() for _ in TIMES])  # steps, factors, paths
    flat = shocks.reshape(-1, shocks.shape[-1])
    # 2^13 paths: sampling error of a mean about 0.011, of a correlation about 0.011.
    np.testing.assert_allclose(flat.mean(axis=1), 0.0, atol=0.05)
    np.testing.assert_allclose(flat.var(axis=1), 1.0, atol=0.08)
    np.testing.assert_allclose(np.corrcoef(flat) - np.eye(len(flat)), 0.0, atol=0.06)


def test_bridge_puts_the_end_of_the_path_in_the_first_dimension():
    """The same points step by step and through the bridge: the first dimension is the
    first step's shock without the bridge and the whole path's end with it."""
    times = [0.2, 0.5, 1.0]
    stepped, bridged = (velkor.Sobol(replications=2, bridge=bridge).normals(
        times, factors=1, paths=64, seed=9) for bridge in (False, True))
    first = stepped.step()[0]
    end = sum(bridged.step()[0] * math.sqrt(dt) for dt in np.diff([0.0, *times]))
    np.testing.assert_allclose(end, first, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("sampling", [velkor.PseudoRandom(), velkor.PseudoRandom(antithetic=True),
                                      velkor.Sobol(replications=8)],
                         ids=["pseudo-random", "antithetic", "sobol"])
def test_standard_error_matches_the_spread_across_seeds(sampling):
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}, sampling=sampling), paths=2**11)
    runs = [velkor.price(CALL, MARKET, velkor.MonteCarlo(engine.model, paths=2**11, seed=seed))
            for seed in range(40)]
    spread = np.std([run.price for run in runs], ddof=1)
    reported = np.sqrt(np.mean([run.stderr**2 for run in runs]))
    # 40 seeds estimate a spread to about 11%.
    assert reported == pytest.approx(spread, rel=0.35)


def test_antithetic_pairs_are_the_samples_of_the_error():
    """A forward is nearly linear in the shock: its antithetic pairs barely vary, and taking
    the paths as independent would overstate its error several times."""
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}, antithetic=True), paths=10_000,
                               seed=3)
    valuation = velkor.price(FORWARD, MARKET, engine)
    as_if_independent = np.std(valuation.pv, ddof=1) / math.sqrt(valuation.pv.size)
    assert valuation.stderr < as_if_independent / 4


def test_sobol_with_a_bridge_converges_faster_than_pseudo_random_paths():
    exact = black_scholes_call(100.0, 100.0, 0.03, 0.2, 1.0)
    errors = {}
    for name, sampling in [("sobol", velkor.Sobol(replications=8)),
                           ("pseudo", velkor.PseudoRandom(antithetic=True))]:
        engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}, sampling=sampling),
                                   paths=2**14, seed=1)
        valuation = velkor.price(CALL, MARKET, engine)
        assert abs(valuation.price - exact) < 4 * valuation.stderr
        errors[name] = valuation.stderr
    assert errors["sobol"] < errors["pseudo"] / 5


def test_pseudo_random_paths_and_foresight_repeat_todays_prices():
    """Pinned to the prices before regression exercise and quasi-random sampling existed:
    the default sampling and the antithetic one draw exactly the same numbers, seed for seed,
    and foresight exercise is the engine's comparison path by path, as before. (The market
    writes a flat curve as one year held flat forward since then, not 200 years: that moved
    these prices in their last bits, once.)"""
    asian = velkor.products.asian_option(asset="EQ", strike=100.0, kind="call", currency="USD",
                                         fixings=["2025-04-01", "2025-07-01", "2026-01-01"])
    put = velkor.products.bermudan_option(asset="EQ", strike=100.0, kind="put", currency="USD",
                                          exercise_dates=["2025-07-01", "2026-01-01"])
    prices = [velkor.price(contract, MARKET, velkor.MonteCarlo(
                  model, paths=1_000, seed=7, exercise="foresight")).price
              for contract in (CALL, asian, put)
              for model in (velkor.GBM(vols={"EQ": 0.2}),
                            velkor.GBM(vols={"EQ": 0.2}, antithetic=True))]
    assert prices == [7.892252682469081, 8.807240442840751, 5.3782111723476,
                      5.648053032875787, 8.384952832154436, 7.507974639562411]


@pytest.mark.parametrize("build, error, message", [
    (lambda: velkor.Sobol(replications=1), ValueError,
     "replications: expected at least 2 (their spread is the error estimate), got 1"),
    (lambda: velkor.GBM(vols={"EQ": 0.2}, antithetic=True, sampling=velkor.Sobol()), ValueError,
     "antithetic: antithetic=True is short for sampling=PseudoRandom(antithetic=True) and "
     "cannot be combined with sampling=Sobol(replications=16, bridge=True)"),
    (lambda: velkor.GBM(vols={"EQ": 0.2}, sampling="sobol"), TypeError,
     "sampling: expected velkor.PseudoRandom or velkor.Sobol, got str"),
    (lambda: velkor.GBM(vols={"EQ": 0.2}, sampling=velkor.Sobol())(MARKET, paths=64, seed=1),
     ValueError, "times: Sobol paths are laid over the event times, which this model was not "
     "given; price with velkor.price"),
    (lambda: velkor.price(CALL, MARKET, velkor.MonteCarlo(
        velkor.GBM(vols={"EQ": 0.2}, sampling=velkor.Sobol(replications=3)), paths=100)),
     ValueError, "paths: 100 paths do not divide into 3 Sobol replications"),
    (lambda: velkor.GBM(vols={"EQ": 0.2}, sampling=velkor.Sobol())(
        MARKET, paths=64, seed=1, times=[0.5, 1.0]).advance(1.0),
     ValueError, "advance: the model was built for the event times [0.5, 1.0] and is moved "
     "to 1 years where 0.5 was next"),
], ids=["one-replication", "antithetic-and-sobol", "not-a-sampling", "sobol-without-times",
        "indivisible-paths", "unexpected-time"])
def test_sampling_errors(build, error, message):
    with pytest.raises(error) as raised:
        build()
    assert str(raised.value) == message
