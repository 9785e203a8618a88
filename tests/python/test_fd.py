"""The finite-difference pricers: convergence to closed forms at the pricing time, choices on
the grid, what the grid does not value, and the settings and contracts it refuses."""

import math

import numpy as np
import pytest

import _velkor
from builders import events_table, valid_dataset
from velkor.closed_forms import black_scholes_call, black_scholes_put

PRICING_TS = 1_700_000_000_000  # 2023-11-14T22:13:20Z
YEAR = 31_536_000_000  # milliseconds in 365 days
MODEL_ERROR = "Error during model evaluation, caused by\n"
DATASET_ERROR = "Error while parsing Dataset, caused by\n"


def equity_market(rate, spot):
    """USD at a flat zero rate and EQ with spot `spot` growing at that rate, for five years."""
    return {
        "USD": ("ZERO_RATES", np.array([[0.5, rate], [5.0, rate]])),
        "EQ": ("FORWARDS", np.array([[0.0, spot], [5.0, spot * math.exp(5.0 * rate)]])),
    }


def dataset(assets, n_x, timestep, max_x, flags=0, **sections):
    data = valid_dataset()
    data["ASSETS"] = assets
    data["PRICING_TS"] = PRICING_TS
    data["FD"] = {"N_X": n_x, "MAX_X": max_x, "TIMESTEP": timestep, "FLAGS": flags}
    data.update(sections)
    return data


def black_scholes(n_x, timestep, rate=0.03, spot=100.0, vol=0.2, flags=0):
    # MAX_X = 1.5 in log-spot is 7.5 standard deviations over a year.
    return dataset(equity_market(rate, spot), n_x, timestep, 1.5, flags,
                   BS={"VOL": vol, "ASSET": "EQ"})


def put_events(dates, strike):
    """A put that may be exercised at every date: at each, track "put" offers the value of
    its own track holding strike USD less one EQ (">" keeps the larger)."""
    rows = []
    for j, ts in enumerate(dates):
        exercise = f"exercise{j}"
        rows += [(ts, "put", ">", 1.0, exercise), (ts, exercise, "+", strike, "USD"),
                 (ts, exercise, "+", -1.0, "EQ")]
    return events_table(*map(list, zip(*rows)))


def call_events(expiry, strike):
    """A European call: track 0 chooses at expiry the larger of zero and its "exercise"
    track, which receives one EQ and pays strike USD."""
    return events_table([expiry] * 3, ["call", "exercise", "exercise"], [">", "+", "+"],
                        [1.0, 1.0, -strike], ["exercise", "EQ", "USD"])


class Stats:
    def __init__(self):
        self.calls = []

    def set_stat(self, key, value):
        self.calls.append((key, value))


def dividend_market(rate, dividend_yield, spot=100.0):
    """USD at a flat zero rate and EQ paying a continuous dividend yield, for five years."""
    growth = rate - dividend_yield
    return {
        "USD": ("ZERO_RATES", np.array([[0.5, rate], [5.0, rate]])),
        "EQ": ("FORWARDS", np.array([[0.0, spot], [5.0, spot * math.exp(5.0 * growth)]])),
    }


# A strike between grid points and Crank-Nicolson's undamped response to the kink make the
# error irregular, but below 0.75 * timestep at every grid (a walk that stopped a step short
# of the pricing time was off by about theta * timestep, 5.5 * timestep here).
@pytest.mark.parametrize(
    "n_x, timestep",
    [(25, 0.04), (50, 0.02), (100, 0.01), (200, 0.005), (400, 0.0025)],
    ids=lambda v: str(v),
)
def test_black_scholes_call_converges_to_the_closed_form(n_x, timestep):
    price = _velkor.fd_blackscholes_price(
        call_events(PRICING_TS + YEAR, 105.0), None, black_scholes(n_x, timestep), {})
    assert type(price) is float
    assert abs(price - black_scholes_call(100.0, 105.0, 0.03, 0.2, 1.0)) < 0.75 * timestep


def convergence_ratios(errors):
    return [before / after for before, after in zip(errors, errors[1:])]


def test_error_falls_with_the_square_of_the_space_step():
    # An at-the-money call (its kink on the grid centre) with a time step fine enough to leave
    # only the space error: each halving of dx cuts it by 4.
    errors = [
        _velkor.fd_blackscholes_price(call_events(PRICING_TS + YEAR, 100.0), None,
                                      black_scholes(n_x, 0.0005, rate=0.05), {})
        - black_scholes_call(100.0, 100.0, 0.05, 0.2, 1.0)
        for n_x in (25, 50, 100, 200)
    ]
    assert convergence_ratios(errors) == pytest.approx([4.0] * 3, abs=0.1)


def test_error_falls_with_the_square_of_the_time_step():
    # A payoff without a kink (one EQ, worth S0 exp(-q T) with a dividend yield q = 50%) on a
    # fine space grid leaves only the time error: each halving of the step cuts it by 4. A walk
    # of first order in time, like one that misses the last step, would only halve it.
    share = events_table([PRICING_TS + YEAR], ["share"], ["+"], [1.0], ["EQ"])
    errors = [
        _velkor.fd_blackscholes_price(share, None, dataset(dividend_market(0.05, 0.5), 2000,
                                                           timestep, 1.5,
                                                           BS={"VOL": 0.2, "ASSET": "EQ"}), {})
        - 100.0 * math.exp(-0.5)
        for timestep in (0.2, 0.1, 0.05, 0.025)
    ]
    assert convergence_ratios(errors) == pytest.approx([4.0] * 3, abs=0.1)


@pytest.mark.parametrize("expiry", [YEAR, YEAR + 1, YEAR + 123_456_789],
                         ids=["on_lattice", "one_ms_later", "off_lattice"])
def test_price_is_the_value_at_the_pricing_time(expiry):
    # Moving the expiry by 1 ms moves the price by 1 ms of time decay, not by a step's worth;
    # off the lattice the last step is shorter. The grid's own error here is 3e-4.
    years = expiry / YEAR
    price = _velkor.fd_blackscholes_price(
        call_events(PRICING_TS + expiry, 105.0), None, black_scholes(200, 0.01), {})
    assert abs(price - black_scholes_call(100.0, 105.0, 0.03, 0.2, years)) < 1e-3


@pytest.mark.parametrize("function", ["fd_blackscholes_price", "fd_hullwhite_price"])
def test_time_step_longer_than_the_walk_takes_one_step(function):
    # A step of two years to an event one year away: the walk takes one step straight to the
    # pricing time, and the bond is discounted (to 2e-5 with one step of Hull-White's shift).
    assets = {"USD": ("ZERO_RATES", ZERO_RATES),
              "EQ": ("FORWARDS", np.array([[0.0, 100.0], [5.0, 110.0]]))}
    data = dataset(assets, 40, 2.0, 0.1, HW={"MEANREV": 0.1, "VOL": 0.01},
                   BS={"VOL": 0.2, "ASSET": "EQ"})
    bond = events_table([PRICING_TS + YEAR], ["bond"], ["+"], [1.0], ["USD"])
    price = getattr(_velkor, function)(bond, None, data, {})
    assert price == pytest.approx(discount_factor(1.0), rel=3e-5)


def bermudan_put_tree(spot, strike, rate, vol, expiry, dates, steps_per_date):
    """A Cox-Ross-Rubinstein tree for a put exercisable at `dates` equally spaced dates up to
    expiry: the independent reference for the grid's choices."""
    n = dates * steps_per_date
    dt = expiry / n
    up = math.exp(vol * math.sqrt(dt))
    p = (math.exp(rate * dt) - 1.0 / up) / (up - 1.0 / up)
    discount = math.exp(-rate * dt)
    values = np.maximum(strike - spot * up ** (n - 2.0 * np.arange(n + 1)), 0.0)
    for step in range(n - 1, -1, -1):
        values = discount * (p * values[:-1] + (1.0 - p) * values[1:])
        if step > 0 and step % steps_per_date == 0:
            exercise = strike - spot * up ** (step - 2.0 * np.arange(step + 1))
            values = np.maximum(values, exercise)
    return values[0]


def test_bermudan_put_is_worth_its_early_exercise():
    # Fifty exercise dates over a year, at the money, 5% rates: the tree gives 6.078 against
    # 5.574 for the European put. The grid's own error here is under 0.005, so 0.03 separates
    # a working choice from a broken one.
    dates = [PRICING_TS + YEAR * (j + 1) // 50 for j in range(50)]
    data = black_scholes(200, 0.005, rate=0.05)
    bermudan = _velkor.fd_blackscholes_price(put_events(dates, 100.0), None, data, {})
    european = _velkor.fd_blackscholes_price(put_events(dates[-1:], 100.0), None, data, {})
    assert abs(european - black_scholes_put(100.0, 100.0, 0.05, 0.2, 1.0)) < 0.03
    assert bermudan >= european + 0.4
    assert abs(bermudan - bermudan_put_tree(100.0, 100.0, 0.05, 0.2, 1.0, 50, 40)) < 0.03


ZERO_RATES = np.array([[0.5, 0.02], [2.0, 0.03], [5.0, 0.035]])


def discount_factor(years):
    return math.exp(-np.interp(years, ZERO_RATES[:, 0], ZERO_RATES[:, 0] * ZERO_RATES[:, 1]))


def hull_white(n_x, timestep, meanrev=0.1):
    # sigma = 1%; MAX_X = 0.1 is over six standard deviations of the rate's deviation.
    return dataset({"USD": ("ZERO_RATES", ZERO_RATES)}, n_x, timestep, 0.1,
                   HW={"MEANREV": meanrev, "VOL": 0.01})


def three_year_bond():
    return events_table([PRICING_TS + 3 * YEAR], ["bond"], ["+"], [1.0], ["USD"])


# A bond paying 1 USD in three years, on the short rate around the curve. The scheme takes
# the convexity shift at the earlier end of each step, so the error halves with the step:
# 1.7e-6 at 0.01. (A walk that missed the last step's discount, 2% * timestep, would be off
# by 5e-5 even at 0.0025.)
@pytest.mark.parametrize(
    "n_x, timestep",
    [(20, 0.02), (40, 0.01), (80, 0.005), (160, 0.0025)],
    ids=lambda v: str(v),
)
def test_hull_white_zero_coupon_bond_prices_to_the_discount_factor(n_x, timestep):
    price = _velkor.fd_hullwhite_price(three_year_bond(), None, hull_white(n_x, timestep), {})
    assert price == pytest.approx(discount_factor(3.0), rel=1e-5)


# Without mean reversion the model is Ho-Lee; the price follows the mean reversion
# continuously down to 0, without losing precision to the cancellation in 1 - e^(-a t).
# Near 0 it changes by 2.5e-5 per unit of mean reversion.
@pytest.mark.parametrize("meanrev", [1e-300, 1e-12, 1e-9, 1e-6, -1e-6, 1e-3])
def test_mean_reversion_to_zero_is_continuous(meanrev):
    bond = three_year_bond()
    ho_lee = _velkor.fd_hullwhite_price(bond, None, hull_white(40, 0.01, meanrev=0.0), {})
    price = _velkor.fd_hullwhite_price(bond, None, hull_white(40, 0.01, meanrev=meanrev), {})
    assert ho_lee == pytest.approx(discount_factor(3.0), rel=1e-5)
    assert abs(price - ho_lee) <= 1e-4 * abs(meanrev) + 1e-14


def test_pv_vec_is_the_whole_grid_at_the_pricing_time():
    # 33 steps of 0.03 years and a last one of 0.01: every grid point holds the call's value
    # today at its spot, to 5e-4 (a grid one step later would be off by 0.15).
    stats = Stats()
    price = _velkor.fd_blackscholes_price(call_events(PRICING_TS + YEAR, 105.0), stats,
                                          black_scholes(200, 0.03, flags=1), {})
    [(key, grid)] = stats.calls
    assert key == "PV_VEC"
    assert grid.dtype == np.float64 and grid.shape == (401,)
    assert grid[200] == price
    spots = 100.0 * np.exp(np.linspace(1.5, -1.5, 401))
    for i in range(100, 301, 20):
        assert abs(grid[i] - black_scholes_call(spots[i], 105.0, 0.03, 0.2, 1.0)) < 5e-4, i


def expressions():
    def nothing(*_):
        return []

    return {
        "snapper": {"type": "snapper", "fn": nothing, "inp": [], "out": ["snapped"]},
        "phrase": {"type": "phrase", "fn": nothing, "inp": []},
    }


def event_error(unit, cause):
    return (MODEL_ERROR + "Error at event:\n  #0: track: \"Track(0)\", "
            f"time: Single(2023-11-14T22:13:20Z), op: +, qty: 1, unit: \"{unit}\", caused by \n"
            + cause)


@pytest.mark.parametrize("function", ["fd_blackscholes_price", "fd_hullwhite_price"])
@pytest.mark.parametrize(
    "unit, message",
    [
        ("snapper", event_error("Snapper(snapper)",
                                "Feature Not Implemented: `Snapper in FD: snapper`")),
        ("snapped", event_error("Snap(snapped)", "Feature Not Implemented: `Snap in FD: snapped`")),
        ("phrase", event_error("Phrase(phrase)", "Feature Not Implemented: `Phrase in FD: phrase`")),
    ],
    ids=["snapper", "snap", "phrase"],
)
def test_grid_does_not_value_expressions(function, unit, message):
    events = events_table([PRICING_TS], ["A"], ["+"], [1.0], [unit])
    data = black_scholes(10, 0.01)
    with pytest.raises(RuntimeError) as raised:
        getattr(_velkor, function)(events, None, data, expressions())
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "settings, value, key",
    [
        ({"FD": {"N_X": 0}}, "0", "N_X"),
        ({"FD": {"MAX_X": 0.0}}, "0", "MAX_X"),
        ({"FD": {"MAX_X": -1.5}}, "-1.5", "MAX_X"),
        ({"FD": {"MAX_X": float("nan")}}, "NaN", "MAX_X"),
        ({"FD": {"MAX_X": float("inf")}}, "inf", "MAX_X"),
        ({"FD": {"TIMESTEP": 0.0}}, "0", "TIMESTEP"),
        ({"FD": {"TIMESTEP": -0.01}}, "-0.01", "TIMESTEP"),
        ({"FD": {"TIMESTEP": float("nan")}}, "NaN", "TIMESTEP"),
        # 0.03 ms: the walk moves by whole milliseconds.
        ({"FD": {"TIMESTEP": 1e-12}}, "0.000000000001", "TIMESTEP"),
        ({"BS": {"VOL": float("nan")}, "HW": {"VOL": float("nan")}}, "NaN", "VOL"),
        ({"BS": {"VOL": float("inf")}, "HW": {"VOL": float("inf")}}, "inf", "VOL"),
        ({"BS": {"VOL": -0.2}, "HW": {"VOL": -0.2}}, "-0.2", "VOL"),
        # Read in order: a bad N_X before a bad MAX_X or TIMESTEP, the grid before the model.
        ({"FD": {"N_X": 0, "MAX_X": 0.0, "TIMESTEP": 0.0}}, "0", "N_X"),
        ({"FD": {"MAX_X": 0.0, "TIMESTEP": 0.0}}, "0", "MAX_X"),
        ({"FD": {"MAX_X": 0.0}, "BS": {"VOL": -0.2}, "HW": {"VOL": -0.2}}, "0", "MAX_X"),
    ],
    ids=["n_x_zero", "max_x_zero", "max_x_negative", "max_x_nan", "max_x_inf",
         "timestep_zero", "timestep_negative", "timestep_nan", "timestep_sub_ms", "vol_nan",
         "vol_inf", "vol_negative", "n_x_first", "max_x_before_timestep", "grid_first"],
)
@pytest.mark.parametrize("function", ["fd_blackscholes_price", "fd_hullwhite_price"])
def test_grid_settings_that_would_not_run_are_refused(function, settings, value, key):
    data = black_scholes(10, 0.01)
    data["HW"] = {"MEANREV": 0.1, "VOL": 0.01}
    for section, values in settings.items():
        data[section].update(values)
    events = events_table([PRICING_TS + YEAR], ["A"], ["+"], [1.0], ["USD"])
    with pytest.raises(RuntimeError) as raised:
        getattr(_velkor, function)(events, None, data, {})
    assert str(raised.value) == DATASET_ERROR + f"Invalid value '{value}' for key '{key}'"


@pytest.mark.parametrize("meanrev, value", [(float("nan"), "NaN"), (float("-inf"), "-inf")])
def test_mean_reversion_must_be_a_number(meanrev, value):
    data = hull_white(10, 0.01, meanrev=meanrev)
    with pytest.raises(RuntimeError) as raised:
        _velkor.fd_hullwhite_price(three_year_bond(), None, data, {})
    assert str(raised.value) == DATASET_ERROR + f"Invalid value '{value}' for key 'MEANREV'"


@pytest.mark.parametrize("function", ["fd_blackscholes_price", "fd_hullwhite_price"])
def test_rows_out_of_time_order_are_refused_as_by_the_forward_engines(function):
    # Row 2 is the first earlier than the row before it: the grid names it, and the time it
    # fell behind, exactly as fixed_price does.
    times = [PRICING_TS + YEAR, PRICING_TS + 3 * YEAR, PRICING_TS + 2 * YEAR, PRICING_TS]
    events = events_table(times, ["A"] * 4, ["+"] * 4, [1.0] * 4, ["USD"] * 4)
    data = black_scholes(10, 0.01)
    data["HW"] = {"MEANREV": 0.1, "VOL": 0.01}
    with pytest.raises(RuntimeError) as raised:
        getattr(_velkor, function)(events, None, data, {})
    with pytest.raises(RuntimeError) as forward:
        _velkor.fixed_price(events, None, data, {})
    assert str(raised.value) == str(forward.value)
    assert str(raised.value).endswith(
        f"caused by \nevent time is earlier than the current time {PRICING_TS + 3 * YEAR}")
    assert "#2: " in str(raised.value)


def test_smallest_timestep_is_one_millisecond():
    events = events_table([PRICING_TS + 5], ["A"], ["+"], [1.0], ["USD"])
    price = _velkor.fd_hullwhite_price(events, None, black_scholes(2, 1.0 / YEAR), {})
    assert price == pytest.approx(1.0)


@pytest.mark.parametrize("function", ["fd_blackscholes_price", "fd_hullwhite_price"])
def test_empty_timetable_is_refused(function):
    events = events_table([], [], [], [], [])
    with pytest.raises(RuntimeError) as raised:
        getattr(_velkor, function)(events, None, black_scholes(10, 0.01), {})
    assert str(raised.value) == MODEL_ERROR + "No events to value: the timetable is empty"


def test_black_scholes_asset_must_have_a_curve():
    data = black_scholes(10, 0.01)
    data["BS"]["ASSET"] = "XYZ"
    events = events_table([PRICING_TS + YEAR], ["A"], ["+"], [1.0], ["USD"])
    with pytest.raises(RuntimeError) as raised:
        _velkor.fd_blackscholes_price(events, None, data, {})
    assert str(raised.value) == (
        MODEL_ERROR + "Asset 'XYZ' not found in snaps, expressions, or in dataset[ASSETS]")


def test_zero_volatility_prices_the_discounted_forward_payoff():
    # No diffusion: the call is worth its discounted intrinsic value on the forward, up to
    # the scheme's smoothing of the kink (a few cents on this grid).
    price = _velkor.fd_blackscholes_price(
        call_events(PRICING_TS + YEAR, 95.0), None, black_scholes(200, 0.005, vol=0.0), {})
    assert abs(price - black_scholes_call(100.0, 95.0, 0.03, 0.0, 1.0)) < 0.05
