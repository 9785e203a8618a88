"""The Hull-White path model (bonds on the curve, its short rate) and control variates (an
Asian option controlled by its geometric twin, statistics of the contract's own rows)."""

import math

import numpy as np
import pytest

import velkor
from velkor.closed_forms import geometric_asian
from velkor.times import MS_PER_YEAR

CURVE = velkor.ZeroCurve(times=[0.5, 2.0, 10.0, 30.0], rates=[0.02, 0.025, 0.035, 0.04])
RATES = velkor.Market(base="USD", pricing_time="2025-01-01", curves={"USD": CURVE})


@pytest.mark.parametrize("meanrev", [0.1, 1e-6, 0.0, -0.02],
                         ids=["mean-reverting", "series", "ho-lee", "mean-fleeing"])
@pytest.mark.parametrize("sampling", [velkor.PseudoRandom(antithetic=True),
                                      velkor.Sobol(replications=8)], ids=["pseudo", "sobol"])
def test_zero_coupon_bonds_price_on_the_curve(meanrev, sampling):
    bonds = velkor.Contract(price="bonds")
    for year in (1, 3, 7, 20):  # one contract: each step's factor enters every later bond
        bonds = bonds.pay(f"{2025 + year}-01-01", "bonds", 1.0, "USD")
    model = velkor.HullWhite(meanrev=meanrev, vol=0.015, sampling=sampling)
    mc = velkor.price(bonds, RATES, velkor.MonteCarlo(model, paths=2**13, seed=4))
    on_curve = velkor.price(bonds, RATES).price
    assert abs(mc.price - on_curve) < 3 * mc.stderr
    assert mc.stderr > 0


def test_short_rate_has_the_fitted_mean():
    model = velkor.HullWhite(meanrev=0.1, vol=0.01)(RATES, paths=2**14, seed=1)
    model.advance(5.0)
    rate = model.get_value("USD.short_rate")
    # E[r(5)] = f(0, 5) + vol²/(2a²)(1 − e^{−5a})²; the forward on the 2y-10y piece.
    forward = (10.0 * 0.035 - 2.0 * 0.025) / 8.0
    shift = forward + 0.5 * (0.01 / 0.1 * (1 - math.exp(-0.5))) ** 2
    deviation = 0.01 * math.sqrt((1 - math.exp(-1.0)) / 0.2)
    assert rate.mean() == pytest.approx(shift, abs=4 * deviation / math.sqrt(2**14))
    assert rate.std() == pytest.approx(deviation, rel=0.03)
    assert model.get_value("EQ") is None


def test_hull_white_refuses_times_beyond_a_curve_that_ends():
    ending = velkor.Market(base="USD", pricing_time="2025-01-01", curves={
        "USD": velkor.ZeroCurve(times=[1.0, 30.0], rates=[0.03, 0.04], extrapolation="none")})
    model = velkor.HullWhite(meanrev=0.1, vol=0.01)(ending, paths=4, seed=1)
    with pytest.raises(ValueError, match="time: 31 years is outside the curve, which runs "
                                         "from 1 to 30 years and does not extrapolate"):
        model.advance(31.0)


# -- control variates ------------------------------------------------------------------------

SPOT, RATE, VOL = 100.0, 0.03, 0.25
EQUITY = velkor.Market(base="USD", pricing_time="2025-01-01",
                       curves={"USD": velkor.ZeroCurve.flat(RATE),
                               "EQ": velkor.ForwardCurve.from_spot(SPOT)})
FIXINGS = [np.datetime64(EQUITY.pricing_ms + k * MS_PER_YEAR // 12, "ms") for k in range(1, 13)]
YEARS = [k / 12 for k in range(1, 13)]


def asian(average="arithmetic"):
    return velkor.products.asian_option(asset="EQ", strike=100.0, fixings=FIXINGS, kind="call",
                                        currency="USD", average=average)


GEOMETRIC = geometric_asian(SPOT, 100.0, RATE, VOL, YEARS)


def test_geometric_asian_matches_its_closed_form():
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": VOL}, sampling=velkor.Sobol()),
                               paths=2**14, seed=2)
    mc = velkor.price(asian("geometric"), EQUITY, engine)
    assert abs(mc.price - GEOMETRIC) < 3 * mc.stderr


def test_control_variate_cuts_the_error_and_keeps_the_estimate():
    control = velkor.ControlVariate(contract=asian("geometric"), price=GEOMETRIC)
    model = velkor.GBM(vols={"EQ": VOL})
    plain = velkor.price(asian(), EQUITY, velkor.MonteCarlo(model, paths=20_000, seed=3))
    controlled = velkor.price(asian(), EQUITY, velkor.MonteCarlo(model, paths=20_000, seed=3,
                                                                 control=control))
    reference = velkor.price(asian(), EQUITY, velkor.MonteCarlo(
        velkor.GBM(vols={"EQ": VOL}, sampling=velkor.Sobol()), paths=2**17, seed=9,
        control=control))
    assert controlled.stderr < plain.stderr / 10
    assert abs(controlled.price - reference.price) < 3 * math.hypot(controlled.stderr,
                                                                     reference.stderr)
    # Priced as its own control, a contract has no error left.
    itself = velkor.price(asian("geometric"), EQUITY, velkor.MonteCarlo(
        model, paths=2_000, seed=3, control=control))
    assert itself.price == pytest.approx(GEOMETRIC, rel=1e-12) and itself.stderr < 1e-12


def test_statistics_with_a_control_are_the_contracts_own():
    put = velkor.products.bermudan_option(asset="EQ", strike=100.0, kind="put", currency="USD",
                                          exercise_dates=["2025-07-01", "2026-01-01"])
    european = velkor.products.european_option(asset="EQ", strike=100.0, kind="put",
                                               expiry="2025-07-01", currency="USD")
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": VOL}), paths=2_000, seed=1,
                               stats={"choices", "cashflows"}, exercise="foresight")
    alone = velkor.price(put, EQUITY, engine)
    # The control fixes on a date of the contract: the paths are the same.
    joined = velkor.price(put, EQUITY, velkor.MonteCarlo(
        engine.model, paths=2_000, seed=1, stats={"choices", "cashflows"}, exercise="foresight",
        control=velkor.ControlVariate(contract=european, price=5.0)))
    assert joined.choices.equals(alone.choices)
    assert joined.cashflows.equals(alone.cashflows)


@pytest.mark.parametrize("build, error, message", [
    (lambda: velkor.ControlVariate(contract=asian(), price=math.nan), ValueError,
     "price: expected the control's known price, a finite number, got nan"),
    (lambda: velkor.ControlVariate(contract="asian", price=1.0), TypeError,
     "contract: expected a velkor.Contract, got str"),
    (lambda: velkor.price(
        velkor.Contract(price="control:asian").pay("2026-01-01", "control:asian", 1.0, "USD"),
        EQUITY, velkor.MonteCarlo(velkor.GBM(vols={"EQ": VOL}), paths=10, control=(
            velkor.ControlVariate(contract=asian(), price=1.0)))),
     ValueError, "control: the contract already uses the name 'control:asian'"),
], ids=["nan-price", "not-a-contract", "name-clash"])
def test_control_variate_errors(build, error, message):
    with pytest.raises(error) as raised:
        build()
    assert str(raised.value) == message
