"""Convergence of the grids with their refinements on (damping after the kink, Hull-White's shift
at each step's middle), kinks included: each halving of the space step, and of the time step,
cuts the error by four."""

import math

import numpy as np
import pytest

import _velkor
from test_fd import PRICING_TS, YEAR, call_events, dataset, equity_market
from test_fd_refinements import option_on_bond, refined
from velkor.closed_forms import black_scholes_call

RATE = 0.03
MEANREV, VOL = 0.1, 0.01


def at_the_money_call(n_x, steps):
    """An at-the-money call (its kink on the grid's centre) less its closed form."""
    data = dataset(equity_market(0.05, 100.0), n_x, 1.0 / steps, 1.0,
                   BS={"VOL": 0.2, "ASSET": "EQ"})
    price = _velkor.fd_blackscholes_price(call_events(PRICING_TS + YEAR, 100.0), None,
                                          refined(data, DAMPING_STEPS=1), {})
    return price - black_scholes_call(100.0, 100.0, 0.05, 0.2, 1.0)


def hull_white_bond_option(strike):
    """The call at one year on a bond paying 1 at three years, on a flat 3% curve, in closed
    form (Jamshidian)."""
    expiry, maturity = 1.0, 3.0
    b = -math.expm1(-MEANREV * (maturity - expiry)) / MEANREV
    spread = VOL * b * math.sqrt(-math.expm1(-2 * MEANREV * expiry) / (2 * MEANREV))
    bond, cash = math.exp(-RATE * maturity), strike * math.exp(-RATE * expiry)
    d = math.log(bond / cash) / spread + spread / 2
    normal = lambda x: 0.5 * math.erfc(-x / math.sqrt(2.0))  # noqa: E731
    return bond * normal(d) - cash * normal(d - spread)


def at_the_money_bond_option(n_x, steps):
    """The bond option struck at the bond's price where the rate's deviation is 0 (its kink on
    the grid's centre) less its closed form."""
    b = -math.expm1(-MEANREV * 2.0) / MEANREV
    variance = VOL**2 * -math.expm1(-2 * MEANREV) / (2 * MEANREV)
    strike = math.exp(-2.0 * RATE - 0.5 * b * b * variance)
    data = dataset({"USD": ("ZERO_RATES", np.array([[0.0, RATE], [10.0, RATE]]))}, n_x,
                   1.0 / steps, 0.08, HW={"MEANREV": MEANREV, "VOL": VOL})
    price = _velkor.fd_hullwhite_price(option_on_bond(strike), None,
                                       refined(data, DAMPING_STEPS=1, SHIFT="MIDPOINT"), {})
    return price - hull_white_bond_option(strike)


# Each case: the error of a grid of n_x points a side and of steps a year, and the grids to
# compare. A space table holds the time step fine enough that its error is negligible; a time
# table holds the space grid fine. The Hull-White space error falls a little faster than the
# square (its kink settles slightly off the centre, by an amount that falls with the grid).
TABLES = {
    "black-scholes-space": (at_the_money_call, [(25, 4000), (50, 4000), (100, 4000),
                                                (200, 4000)], (3.9, 4.1)),
    "black-scholes-time": (at_the_money_call, [(3200, 10), (3200, 20), (3200, 40), (3200, 80)],
                           (3.6, 4.1)),
    "hull-white-space": (at_the_money_bond_option, [(20, 4000), (40, 4000), (80, 4000)],
                         (4.0, 5.0)),
    "hull-white-time": (at_the_money_bond_option, [(800, 10), (800, 20), (800, 40)],
                        (3.6, 4.2)),
}


@pytest.mark.parametrize("table", TABLES, ids=list(TABLES))
def test_halving_the_step_cuts_the_error_by_four(table):
    error, grids, (low, high) = TABLES[table]
    errors = [error(n_x, steps) for n_x, steps in grids]
    ratios = [before / after for before, after in zip(errors, errors[1:])]
    assert all(low < ratio < high for ratio in ratios), (errors, ratios)
