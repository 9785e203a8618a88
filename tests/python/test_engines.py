"""Engine settings: keyword-only frozen dataclasses that refuse unknown or invalid settings,
name their statistics, size their grid from the contract, and pickle."""

import dataclasses
import math
import pickle

import pytest

import velkor
from velkor.paths import GeometricBrownianMotion

ONE_YEAR = velkor.products.zero_coupon_bond(maturity="2026-01-01", currency="USD")
TEN_YEARS = velkor.products.zero_coupon_bond(maturity="2034-12-29", currency="USD")


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: velkor.BlackScholesGrid(asset="EQ", VOLATILITY=0.2), TypeError,
         "unexpected keyword argument 'VOLATILITY'"),
        (lambda: velkor.BlackScholesGrid("EQ", 0.2), TypeError, "positional argument"),
        (lambda: velkor.BlackScholesGrid(asset="EQ", vol=-0.2), ValueError,
         "vol: expected a positive finite number, got -0.2"),
        (lambda: velkor.BlackScholesGrid(asset="EQ", vol=0.2, n_x=0), ValueError,
         "n_x: expected an integer at least 1, got 0"),
        (lambda: velkor.BlackScholesGrid(asset="EQ", vol=0.2, n_x=100.0), TypeError,
         "n_x: expected an integer, got float 100.0"),
        (lambda: velkor.BlackScholesGrid(asset="EQ", vol=0.2, max_x=math.inf), ValueError,
         "max_x: expected a positive finite number, got inf"),
        (lambda: velkor.HullWhiteGrid(meanrev=math.nan, vol=0.01), ValueError,
         "meanrev: expected a finite number, got nan"),
        (lambda: velkor.HullWhiteGrid(meanrev=0.1, vol=0.01, steps=100, timestep=0.01),
         ValueError, "steps, timestep: set one of them, got steps=100 and timestep=0.01"),
        (lambda: velkor.BlackScholesGrid(asset="EQ", vol=0.2, damping_steps=-1), ValueError,
         "damping_steps: expected an integer at least 0, got -1"),
        (lambda: velkor.Fixed(stats={"pv", "greeks"}), ValueError,
         "stats: unknown statistic 'greeks', expected some of ['cashflows', 'choices', 'pv']"),
        (lambda: velkor.MonteCarlo(velkor.GBM(vols={}), paths=0), ValueError,
         "paths: expected an integer at least 1, got 0"),
        (lambda: velkor.MonteCarlo(velkor.GBM(vols={}), seed=-1), ValueError,
         "seed: expected an integer from 0 to 18446744073709551615, got -1"),
        (lambda: velkor.MonteCarlo(GeometricBrownianMotion({"EQ": 1.0}, {"EQ": 0.2}, 0.0, 10, 1)),
         TypeError, "model: got a path model object (GeometricBrownianMotion), which serves "
                    "one valuation only; pass a factory"),
        (lambda: velkor.MonteCarlo("GBM"), TypeError,
         "model: expected a path model factory such as velkor.GBM(...), got str"),
        (lambda: velkor.GBM(vols={"EQ": 0.2, "FX": 0.1}, correlation=[[1.0, 0.5]]), ValueError,
         "correlation: expected a 2x2 matrix in the order of vols ['EQ', 'FX']"),
        (lambda: velkor.GBM(vols={"EQ": 0.2, "FX": 0.1}, correlation=[[1, 2], [2, 1]]),
         ValueError, "correlation: expected a positive semi-definite matrix"),
    ],
    ids=["misspelt-setting", "positional", "negative-vol", "no-points", "float-points",
         "infinite-width", "nan-mean-reversion", "steps-and-timestep", "negative-damping",
         "unknown-statistic", "no-paths",
         "negative-seed", "model-object", "model-not-callable", "correlation-shape",
         "correlation-not-psd"],
)
def test_unknown_or_invalid_settings_are_refused(build, error, message):
    with pytest.raises(error) as raised:
        build()
    assert message in str(raised.value)


def test_statistics_are_asked_for_by_name():
    assert velkor.Fixed().flags == 0
    assert velkor.Fixed(stats="choices").flags == 2
    assert velkor.HullWhiteGrid(meanrev=0.1, vol=0.01, stats=["pv", "cashflows"]).flags == 9


def test_the_default_grid_spans_the_asset_to_its_horizon(market):
    grid = velkor.BlackScholesGrid(asset="EQ", vol=0.2)
    short, long = grid.grid(market, 1.0), grid.grid(market, 9.0)
    drift = 0.02 - 0.5 * 0.2**2  # growth of the forward less the convexity, per year
    assert short.max_x == pytest.approx(abs(drift) + 5 * 0.2, rel=1e-12)
    assert long.max_x == pytest.approx(abs(drift) * 9 + 5 * 0.2 * 3, rel=1e-12)
    # 400 steps from the horizon and from each kink, the first one after each damped.
    assert (short.n_x, short.timestep, long.timestep) == (800, 1 / 400, 9 / 400)
    assert (short.steps, short.damping_steps) == (400, 1)
    assert grid.grid(market, 0.0).timestep > 0  # a contract that ends today still steps
    fixed = dataclasses.replace(grid, max_x=2.0, timestep=0.01, n_x=100, damping_steps=0)
    assert fixed.grid(market, 30.0) == velkor.Grid(n_x=100, max_x=2.0, timestep=0.01)
    assert dataclasses.replace(grid, steps=50).grid(market, 2.0).timestep == 2.0 / 50


def test_the_hull_white_grid_spans_the_rate_to_its_horizon(market):
    grid = velkor.HullWhiteGrid(meanrev=0.1, vol=0.01)
    ten = grid.grid(market, 10.0)
    assert ten.max_x == pytest.approx(5 * 0.01 * math.sqrt((1 - math.exp(-2.0)) / 0.2))
    assert (ten.timestep, ten.steps) == (10 / 400, 400)


def test_each_engine_writes_its_dataset_sections(market):
    sections = {
        velkor.Fixed(): {"FIXED": {"FLAGS": 0}},
        velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=500, seed=9, stats={"pv"}):
            {"MC": {"PATHS": 500, "SEED": 9, "FLAGS": 1}},
        velkor.BlackScholesGrid(asset="EQ", vol=0.2, max_x=1.5, timestep=0.01, n_x=50):
            {"FD": {"N_X": 50, "MAX_X": 1.5, "TIMESTEP": 0.01, "FLAGS": 0, "KINK_STEPS": 0,
                    "DAMPING_STEPS": 1, "GEOMETRY": 1},
             "BS": {"VOL": 0.2, "ASSET": "EQ"}},
        velkor.HullWhiteGrid(meanrev=0.1, vol=0.01, max_x=0.1, timestep=0.02, n_x=50,
                             damping_steps=2):
            {"FD": {"N_X": 50, "MAX_X": 0.1, "TIMESTEP": 0.02, "FLAGS": 0, "KINK_STEPS": 0,
                    "DAMPING_STEPS": 2, "GEOMETRY": 1},
             "HW": {"MEANREV": 0.1, "VOL": 0.01, "SHIFT": "MIDPOINT"}},
    }
    for engine, expected in sections.items():
        dataset = market.dataset(engine)
        assert {key: dataset[key] for key in expected} == expected
    defaults = market.dataset(velkor.BlackScholesGrid(asset="EQ", vol=0.2), TEN_YEARS)
    assert defaults["FD"]["TIMESTEP"] == pytest.approx(market.horizon(TEN_YEARS) / 400)
    assert market.horizon(TEN_YEARS) == pytest.approx(3649 / 365)
    with pytest.raises(ValueError, match="max_x, timestep: the defaults come from the "
                                         "contract's horizon"):
        market.dataset(velkor.BlackScholesGrid(asset="EQ", vol=0.2))


def test_engine_settings_pickle_and_copy_with_changes():
    engines = [velkor.Fixed(stats={"cashflows"}),
               velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}, correlation=[[1.0]]), paths=10),
               velkor.BlackScholesGrid(asset="EQ", vol=0.2),
               velkor.HullWhiteGrid(meanrev=0.1, vol=0.01, n_x=100)]
    for engine in engines:
        assert pickle.loads(pickle.dumps(engine)) == engine
    bumped = dataclasses.replace(engines[2], vol=0.21)
    assert bumped.vol == 0.21 and engines[2].vol == 0.2
    with pytest.raises(ValueError, match="vol: expected a positive finite number"):
        dataclasses.replace(engines[2], vol=0.0)
    with pytest.raises(dataclasses.FrozenInstanceError):
        engines[3].vol = 0.02  # type: ignore[misc]


VANILLAS = [(years, strike, kind, rate, dividend_yield)
            for years in (0.25, 1.0, 5.0)
            for strike, kind in ((80.0, "put"), (100.0, "call"), (100.0, "put"), (120.0, "call"))
            for rate, dividend_yield in ((0.03, 0.01), (0.08, 0.0))]


def worst(errors):
    """The largest relative error of a table of cases, with its case."""
    return max((abs(value / reference - 1.0), case) for case, value, reference in errors)


def test_the_default_grids_price_vanillas_and_bonds_to_a_ten_thousandth():
    from velkor.closed_forms import black_scholes_call, black_scholes_put

    errors = []
    for years, strike, kind, rate, dividend_yield in VANILLAS:
        market = velkor.Market(base="USD", pricing_time="2025-01-01", curves={
            "USD": velkor.ZeroCurve.flat(rate),
            "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=dividend_yield)})
        expiry = market.pricing_ms + round(years * 31_536_000_000)
        option = velkor.products.european_option(asset="EQ", strike=strike, expiry=expiry,
                                                 kind=kind, currency="USD")
        closed_form = (black_scholes_call if kind == "call" else black_scholes_put)(
            100.0, strike, rate, 0.25, years, dividend_yield)
        grid = velkor.BlackScholesGrid(asset="EQ", vol=0.25)
        errors.append(((years, strike, kind, rate), velkor.price(option, market, grid).price,
                       closed_form))
    market = velkor.Market(base="USD", pricing_time="2025-01-01", curves={
        "USD": velkor.ZeroCurve(times=[1.0, 5.0, 40.0], rates=[0.02, 0.035, 0.04])})
    for maturity in ("2026-01-01", "2035-01-01", "2055-01-01"):
        for meanrev in (0.0, 0.03, 0.3):
            bond = velkor.products.zero_coupon_bond(maturity=maturity, currency="USD")
            grid = velkor.HullWhiteGrid(meanrev=meanrev, vol=0.01)
            errors.append(((maturity, meanrev), velkor.price(bond, market, grid).price,
                           velkor.price(bond, market).price))
    error, case = worst(errors)
    assert error < 1e-4, f"relative error {error:.1e} for {case}"
