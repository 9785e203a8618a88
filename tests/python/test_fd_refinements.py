"""The grids' optional refinements, each an "FD" or "HW" key of the dataset: without them the
grids value exactly as before; damping and steps sized to each kink cure Crank-Nicolson's
ringing after a payoff's kink; the Hull-White shift at each step's middle makes the walk of
second order in time; and the grid reports where it stood."""

import hashlib
import math

import numpy as np
import pytest

import _velkor
from builders import events_table
from test_fd import (DATASET_ERROR, PRICING_TS, YEAR, ZERO_RATES, Stats, black_scholes,
                     call_events, discount_factor, hull_white, put_events, three_year_bond)
from velkor.closed_forms import black_scholes_call


def option_on_bond(strike=0.95, expiry=YEAR, maturity=3 * YEAR):
    """On track "option": the right at `expiry` to buy for `strike` a bond paying 1 USD at
    `maturity`."""
    times = [PRICING_TS + expiry] * 3 + [PRICING_TS + maturity]
    return events_table(times, ["option", "exercise", "exercise", "bond"], [">", "+", "+", "+"],
                        [1.0, 1.0, -strike, 1.0], ["exercise", "bond", "USD", "USD"])


def refined(data, **keys):
    """The dataset with the keys set in its "FD" section ("SHIFT" in "HW")."""
    data = dict(data, FD=dict(data["FD"]))
    if "SHIFT" in keys:
        data["HW"] = dict(data["HW"], SHIFT=keys.pop("SHIFT"))
    data["FD"].update(keys)
    return data


# Prices (as hex) and a digest of "PV_VEC" computed before the refinements existed: without
# their keys, or with each at the value that turns it off, the grids must give the same bits.
UNCHANGED = {
    "call": (_velkor.fd_blackscholes_price, lambda: call_events(PRICING_TS + YEAR + 12345, 105.0),
             lambda: black_scholes(200, 0.01), "0x1.c8343cc15944fp+2", "b454d2a17d80e9b6"),
    "bermudan-put": (_velkor.fd_blackscholes_price,
                     lambda: put_events([PRICING_TS + YEAR * k // 4 + 777 for k in (1, 2, 3, 4)],
                                        100.0),
                     lambda: black_scholes(100, 0.013), "0x1.a9cbbb2c82248p+2", "4b0e0be34e595ba0"),
    "bond": (_velkor.fd_hullwhite_price, three_year_bond, lambda: hull_white(40, 0.01),
             "0x1.d00ce1023e974p-1", "e58115c5b405da1f"),
    "bond-option": (_velkor.fd_hullwhite_price, option_on_bond,
                    lambda: hull_white(60, 0.007, meanrev=0.2), "0x1.20f9c38100fa2p-11",
                    "1b01c6810610d152"),
}


@pytest.mark.parametrize("keys", [{}, {"DAMPING_STEPS": 0, "KINK_STEPS": 0, "GEOMETRY": 0,
                                       "SHIFT": "START"}], ids=["absent", "off"])
@pytest.mark.parametrize("case", UNCHANGED, ids=list(UNCHANGED))
def test_without_the_refinements_the_grids_value_exactly_as_before(case, keys):
    function, events, data, price, digest = UNCHANGED[case]
    data = refined(data(), FLAGS=1, **keys)
    stats = Stats()
    assert function(events(), stats, data, {}).hex() == price
    [(key, pv)] = stats.calls
    assert key == "PV_VEC" and hashlib.sha256(pv.tobytes()).hexdigest()[:16] == digest


@pytest.mark.parametrize(
    "keys, message",
    [
        ({"DAMPING_STEPS": -1}, "Error in value of DAMPING_STEPS, likely incorrect type."),
        ({"KINK_STEPS": 2.5}, "Error in value of KINK_STEPS, likely incorrect type."),
        ({"GEOMETRY": 2}, "Invalid value '2' for key 'GEOMETRY'"),
        ({"SHIFT": "END"}, "Invalid value 'END' for key 'SHIFT'"),
        ({"SHIFT": 1}, "Error in value of SHIFT, likely incorrect type."),
    ],
    ids=["negative-damping", "fractional-kink-steps", "geometry-not-a-flag", "unknown-shift",
         "shift-not-text"],
)
def test_refinement_settings_that_are_not_understood_are_refused(keys, message):
    with pytest.raises(RuntimeError) as raised:
        _velkor.fd_hullwhite_price(three_year_bond(), None, refined(hull_white(10, 0.01), **keys),
                                   {})
    assert str(raised.value).startswith(DATASET_ERROR + message)


def undamped_and_damped_errors(events, n_x, expected, **keys):
    data = black_scholes(n_x, 1 / 400, rate=0.05)
    return [abs(_velkor.fd_blackscholes_price(events, None, refined(data, **settings), {})
                - expected)
            for settings in ({}, dict(DAMPING_STEPS=1, **keys))]


def test_damping_stops_finer_grids_ringing_after_the_kink():
    # An at-the-money call at 400 steps a year: undamped, refining the space grid beyond
    # 1,600 points a side makes the price worse (the kink's oscillations outlive the walk);
    # damped, the error keeps falling towards the time step's.
    exact = black_scholes_call(100.0, 100.0, 0.05, 0.2, 1.0)
    undamped, damped = zip(*[undamped_and_damped_errors(call_events(PRICING_TS + YEAR, 100.0),
                                                        n_x, exact)
                             for n_x in (800, 1600, 3200, 6400)])
    assert undamped[3] > undamped[2] > 10 * undamped[1]
    assert damped[0] > damped[1] > damped[2] > damped[3]
    assert damped[3] < 5e-6


def test_steps_sized_to_a_kink_price_a_short_option_in_a_long_contract():
    # A one-year call on a contract that ends four years later: the walk reaches its expiry
    # in steps of the whole horizon's size. Steps sized to the expiry (and damped after it)
    # price it as if it stood alone.
    events = events_table([PRICING_TS + YEAR] * 3 + [PRICING_TS + 5 * YEAR],
                          ["call", "exercise", "exercise", "call"], [">", "+", "+", "+"],
                          [1.0, 1.0, -100.0, 0.0], ["exercise", "EQ", "USD", "USD"])
    data = black_scholes(1600, 5 / 400, rate=0.05)
    exact = black_scholes_call(100.0, 100.0, 0.05, 0.2, 1.0)
    plain = _velkor.fd_blackscholes_price(events, None, data, {})
    sized = _velkor.fd_blackscholes_price(
        events, None, refined(data, DAMPING_STEPS=1, KINK_STEPS=400), {})
    assert abs(plain - exact) > 1e-3
    assert abs(sized - exact) < 1e-4


def test_hull_white_shift_at_the_middle_of_each_step_is_second_order():
    # A three-year bond on a fine rate grid: with the convexity at each step's start the error
    # halves with the step, at its middle it falls by four and is far smaller.
    def errors(shift):
        return [_velkor.fd_hullwhite_price(three_year_bond(), None,
                                           refined(hull_white(400, timestep), SHIFT=shift), {})
                - discount_factor(3.0) for timestep in (0.2, 0.1, 0.05)]

    start, middle = errors("START"), errors("MIDPOINT")
    assert [a / b for a, b in zip(start, start[1:])] == pytest.approx([2.0, 2.0], abs=0.1)
    assert [a / b for a, b in zip(middle, middle[1:])] == pytest.approx([4.0, 4.0], abs=0.3)
    assert abs(middle[0]) < abs(start[-1]) / 10


def geometry(function, events, data):
    stats = Stats()
    price = function(events, stats, refined(data, GEOMETRY=1), {})
    [(key, report)] = [call for call in stats.calls if call[0] == "GRID"]
    return price, report


def test_the_grid_reports_its_points_and_every_time_it_stood_at():
    expiry = PRICING_TS + YEAR + 5
    price, report = geometry(_velkor.fd_blackscholes_price, call_events(expiry, 105.0),
                             refined(black_scholes(20, 0.3), DAMPING_STEPS=1))
    assert price == _velkor.fd_blackscholes_price(call_events(expiry, 105.0), None,
                                                  refined(black_scholes(20, 0.3),
                                                          DAMPING_STEPS=1), {})
    assert report["X"].dtype == np.float64 and report["TIMES"].dtype == np.int64
    # Log-spot from the top: ln 100 + 1.5 down to ln 100 - 1.5.
    np.testing.assert_allclose(report["X"], math.log(100.0) + np.linspace(1.5, -1.5, 41),
                               rtol=0, atol=1e-14)
    # From expiry: the first lattice step of 0.3 years as two implicit halves, then the
    # lattice, then the shorter last step to the pricing time; a Black-Scholes grid adds no
    # shift.
    step = round(0.3 * YEAR)
    assert report["TIMES"].tolist() == [expiry, expiry - step // 2, expiry - step,
                                        expiry - 2 * step, expiry - 3 * step, PRICING_TS]
    assert report["SHIFTS"].tolist() == [0.0] * 6


def test_a_hull_white_grid_reports_the_shift_of_each_step():
    # The shift of the step that arrived at each time: the base curve's average rate over the
    # step plus the convexity at its middle; the first time takes its own first step's.
    meanrev, vol = 0.1, 0.01
    _, report = geometry(_velkor.fd_hullwhite_price, three_year_bond(),
                         refined(hull_white(10, 0.5, meanrev=meanrev), SHIFT="MIDPOINT"))
    years = (report["TIMES"] - PRICING_TS) / YEAR
    assert years.tolist() == [3.0, 2.5, 2.0, 1.5, 1.0, 0.5, 0.0]
    # The curve's rate times time, in a straight line from 0 to its first point.
    log_discount = np.interp(years, [0.0, *ZERO_RATES[:, 0]], [0.0, *ZERO_RATES.prod(axis=1)])
    rates = [(later - earlier) / 0.5 for later, earlier in zip(log_discount, log_discount[1:])]
    middles = (years[:-1] + years[1:]) / 2
    convexity = 0.5 * vol**2 * (-np.expm1(-meanrev * middles) / meanrev) ** 2
    np.testing.assert_allclose(report["SHIFTS"][1:], np.array(rates) + convexity, rtol=1e-12)
    assert report["SHIFTS"][0] == report["SHIFTS"][1]


def test_a_grid_that_takes_no_step_reports_a_regular_steps_shift():
    _, report = geometry(_velkor.fd_hullwhite_price,
                         events_table([PRICING_TS], ["A"], ["+"], [1.0], ["USD"]),
                         refined(hull_white(10, 0.5), SHIFT="MIDPOINT"))
    assert report["TIMES"].tolist() == [PRICING_TS]
    assert math.isfinite(report["SHIFTS"][0])
