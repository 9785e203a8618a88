"""A grid valuation's table, sensitivities and exercise boundary, read from the grid the engine
reports (its points, and the Hull-White shift of every time it stood at)."""

import math

import numpy as np
import pytest

import velkor


@pytest.fixture(scope="module")
def rates():
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(0.03)})


BOND = velkor.products.zero_coupon_bond(maturity="2030-01-01", notional=100.0, currency="USD")


@pytest.mark.parametrize("meanrev", [1e-160, 1e-300])
def test_a_vanishing_mean_reversion_gives_the_ho_lee_sensitivities(meanrev, rates):
    ho_lee = velkor.price(BOND, rates, velkor.HullWhiteGrid(meanrev=0.0, vol=0.01))
    tiny = velkor.price(BOND, rates, velkor.HullWhiteGrid(meanrev=meanrev, vol=0.01))
    assert np.isfinite(tiny.grid.column("short_rate").to_numpy()).all()
    assert (tiny.price, tiny.delta, tiny.gamma) == pytest.approx(
        (ho_lee.price, ho_lee.delta, ho_lee.gamma), rel=1e-12)


def test_a_bond_options_exercise_boundary_is_the_critical_short_rate(rates):
    # A call at 2026 on a bond paying 1 in 2031, struck at the bond's forward: exercised where
    # the short rate is below the critical rate r*, at which the bond is worth the strike:
    # P(T, S | r*) = P(0,S)/P(0,T) exp(-B (r* - phi(T)) - B^2 V(T) / 2) with phi(T) the
    # forward rate plus the convexity, V(T) the deviation's variance.
    meanrev, vol = 0.2, 0.01
    expiry, maturity = 1.0, 2191 / 365
    strike = math.exp(-0.03 * (maturity - expiry))
    option = (velkor.Contract(price="option")
              .choose("2026-01-01", "option", "exercise")
              .pay("2026-01-01", "exercise", 1.0, "bond")
              .pay("2026-01-01", "exercise", -strike, "USD")
              .pay("2031-01-01", "bond", 1.0, "USD"))
    engine = velkor.HullWhiteGrid(meanrev=meanrev, vol=vol, stats={"choices"})
    valuation = velkor.price(option, rates, engine)
    [boundary] = valuation.exercise_boundary().to_pylist()
    b = -math.expm1(-meanrev * (maturity - expiry)) / meanrev
    decay = -math.expm1(-meanrev * expiry) / meanrev
    variance = vol**2 * -math.expm1(-2 * meanrev * expiry) / (2 * meanrev)
    critical = 0.03 + 0.5 * vol**2 * decay**2 - 0.5 * b * variance
    spacing = valuation.dataset["FD"]["MAX_X"] / valuation.dataset["FD"]["N_X"]
    assert boundary["high"] == pytest.approx(critical, abs=spacing)
    assert boundary["low"] == pytest.approx(valuation.grid.column("short_rate")[0].as_py(),
                                            abs=1e-3)


def test_a_contract_that_ends_today_has_a_short_rate_on_its_grid():
    # Today's payment is priced rather than settled, so the grid still has an event to value.
    rates = velkor.Market(base="USD", pricing_time="2025-01-01", pricing_time_events="priced",
                          curves={"USD": velkor.ZeroCurve.flat(0.03)})
    today = velkor.products.zero_coupon_bond(maturity="2025-01-01", currency="USD")
    valuation = velkor.price(today, rates, velkor.HullWhiteGrid(meanrev=0.1, vol=0.01))
    short_rate = valuation.grid.column("short_rate").to_numpy()
    assert valuation.price == 1.0
    assert short_rate[short_rate.size // 2] == pytest.approx(0.03, rel=1e-3)
