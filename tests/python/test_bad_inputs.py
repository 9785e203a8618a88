"""Inputs that would price silently wrong, give NaN, or fail deep inside with an error that does
not say what was wrong: each is refused where it is given, by an error that names the
argument and the bad value, per area of the package."""

import math
from dataclasses import replace

import numpy as np
import pytest

import velkor
from velkor import products

NAN, INF = math.nan, math.inf
OPTION = dict(asset="EQ", strike=100.0, expiry="2026-01-01", kind="call", currency="USD")
ASIAN = dict(asset="EQ", strike=100.0, fixings=["2025-07-01", "2026-01-01"], kind="call",
             currency="USD")
AUTOCALL = dict(asset="EQ", start="2025-01-01", observations=["2026-01-01", "2027-01-01"],
                coupon=0.05, currency="USD")
BARRIER = dict(asset="EQ", strike=100.0, barrier=120.0, monitoring=["2025-06-01"],
               expiry="2026-01-01", direction="up", knock="out", kind="call", currency="USD")
CLIQUET = dict(asset="EQ", start="2025-01-01", resets=["2025-07-01", "2026-01-01"],
               currency="USD")
BOND = dict(start="2025-01-01", maturity="2030-01-01", coupon=0.04, currency="USD")
SWAP = dict(start="2025-01-01", maturity="2030-01-01", fixed_rate=0.03, currency="USD")
FORWARD = dict(asset="EQ", strike=100.0, delivery="2026-01-01", currency="USD")
ZERO = dict(maturity="2030-01-01", currency="USD")
AMERICAN = dict(OPTION, start="2025-01-01")
BUILDS = {products.european_option: OPTION, products.forward: FORWARD,
          products.american_option: AMERICAN, products.asian_option: ASIAN,
          products.autocallable: AUTOCALL, products.barrier_option: BARRIER,
          products.cliquet: CLIQUET, products.fixed_rate_bond: BOND,
          products.zero_coupon_bond: ZERO, products.interest_rate_swap: SWAP}


class TestProducts:
    @pytest.mark.parametrize("build, changes, error, message", [
        (products.european_option, dict(strike=NAN), ValueError,
         "strike: expected a finite number, got nan"),
        (products.european_option, dict(strike=None), TypeError,
         "strike: expected a number, got NoneType None"),
        (products.european_option, dict(strike="100"), TypeError,
         "strike: expected a number, got str '100'"),
        (products.european_option, dict(quantity=INF), ValueError,
         "quantity: expected a finite number, got inf"),
        (products.european_option, dict(asset=None), TypeError,
         "asset: expected a name (a non-empty str), got NoneType None"),
        (products.forward, dict(strike=NAN), ValueError,
         "strike: expected a finite number, got nan"),
        (products.asian_option, dict(strike=NAN), ValueError,
         "strike: expected a finite number, got nan"),
        (products.asian_option, dict(fixings="2026-01-01"), TypeError,
         "fixings: expected a sequence of times, got the string '2026-01-01'; write "
         "['2026-01-01'] for one"),
        (products.asian_option, dict(fixings=np.datetime64("2026-01-01")), TypeError,
         "fixings: expected a sequence of times, got datetime64"),
        (products.autocallable, dict(call_level=NAN), ValueError,
         "call_level: expected a finite number, got nan"),
        (products.autocallable, dict(protection=None), TypeError,
         "protection: expected a number, got NoneType None"),
        (products.autocallable, dict(coupon=INF), ValueError,
         "coupon: expected a finite number, got inf"),
        (products.autocallable, dict(observations="2026-01-01"), TypeError,
         "observations: expected a sequence of times, got the string '2026-01-01'"),
        (products.barrier_option, dict(barrier=NAN), ValueError,
         "barrier: expected a positive finite number, got nan"),
        (products.barrier_option, dict(barrier=NAN, knock="in"), ValueError,
         "barrier: expected a positive finite number, got nan"),
        (products.barrier_option, dict(barrier=0.0, direction="down"), ValueError,
         "barrier: expected a positive finite number, got 0.0"),
        (products.barrier_option, dict(rebate=NAN), ValueError,
         "rebate: expected a finite number, got nan"),
        (products.barrier_option, dict(monitoring="2025-06-01"), TypeError,
         "monitoring: expected a sequence of times, got the string"),
        (products.cliquet, dict(floor=NAN), ValueError, "floor: expected a finite number, got nan"),
        (products.cliquet, dict(cap=NAN), ValueError, "cap: expected a finite number, got nan"),
        (products.cliquet, dict(floor=0.02, cap=0.01), ValueError,
         "cap: expected at least the floor 0.02, got 0.01"),
        (products.cliquet, dict(resets="2026-01-01"), TypeError,
         "resets: expected a sequence of times, got the string"),
        (products.fixed_rate_bond, dict(frequency=2.0), TypeError,
         "frequency: expected an integer, got float 2.0"),
        (products.fixed_rate_bond, dict(coupon=NAN), ValueError,
         "coupon: expected a finite number, got nan"),
        (products.fixed_rate_bond, dict(start="2030-01-01", maturity="2025-01-01"), ValueError,
         "maturity: 2025-01-01T00:00:00Z is not after start 2030-01-01T00:00:00Z"),
        (products.zero_coupon_bond, dict(notional=NAN), ValueError,
         "notional: expected a finite number, got nan"),
        (products.interest_rate_swap, dict(fixed_rate=None), TypeError,
         "fixed_rate: expected a number, got NoneType None"),
        (products.interest_rate_swap, dict(start="2030-01-01", maturity="2025-01-01"),
         ValueError, "maturity: 2025-01-01T00:00:00Z is not after start 2030-01-01T00:00:00Z"),
        (products.interest_rate_swap, dict(frequency=True), TypeError,
         "frequency: expected an integer, got bool True"),
        (products.american_option, dict(expiry="2024-01-01"), ValueError,
         "expiry: 2024-01-01T00:00:00Z is not after start 2025-01-01T00:00:00Z"),
        (products.american_option, dict(dates_per_year=10**12), ValueError,
         "dates_per_year: 1000000000000 dates from 2025-01-01T00:00:00Z to "
         "2026-01-01T00:00:00Z would be less than a millisecond apart"),
    ], ids=["option-nan-strike", "option-none-strike", "option-text-strike",
            "option-inf-quantity", "option-no-asset", "forward-nan-strike", "asian-nan-strike",
            "asian-one-date-string", "asian-one-datetime64", "autocall-nan-level",
            "autocall-none-protection", "autocall-inf-coupon", "autocall-one-date-string",
            "barrier-nan-level", "knock-in-nan-level", "barrier-at-zero", "barrier-nan-rebate",
            "barrier-one-date-string", "cliquet-nan-floor", "cliquet-nan-cap",
            "cliquet-cap-below-floor", "cliquet-one-date-string", "bond-float-frequency",
            "bond-nan-coupon", "bond-maturity-before-start", "zero-nan-notional",
            "swap-none-rate", "swap-maturity-before-start", "swap-bool-frequency",
            "american-expiry-before-start", "american-dates-closer-than-a-millisecond"])
    def test_bad_parameters_are_refused_by_name(self, build, changes, error, message):
        with pytest.raises(error) as raised:
            build(**{**BUILDS[build], **changes})
        assert str(raised.value).startswith(message)

    def test_numpy_numbers_and_an_infinite_cap_are_accepted(self):
        call = products.european_option(**{**OPTION, "strike": np.float32(100.0),
                                           "quantity": np.int64(2)})
        assert [row.quantity for row in call.rows] == [1.0, 2.0, -200.0]
        bond = products.fixed_rate_bond(**{**BOND, "frequency": np.int64(2)})
        assert len(bond) == 11
        assert len(products.cliquet(**CLIQUET, cap=INF)) == len(products.cliquet(**CLIQUET))


def _market(**curves):
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(0.03), **curves})


class TestMarket:
    @pytest.mark.parametrize("build, error, message", [
        (lambda: velkor.ZeroCurve(times=[1.0, INF], rates=[0.03, 0.03]), ValueError,
         "times: expected a finite number, got inf"),
        (lambda: velkor.ZeroCurve(times=[NAN], rates=[0.03]), ValueError,
         "times: expected a finite number, got nan"),
        (lambda: velkor.ZeroCurve(times=[0.0], rates="0.03"), TypeError,
         "rates: expected a sequence of numbers, got the string '0.03'"),
        (lambda: velkor.ZeroCurve(times=[0.0], rates=["0.03"]), TypeError,
         "rates: expected a number, got str '0.03'"),
        (lambda: velkor.ForwardCurve(times=[0.0, 1.0], forwards=[100.0, None]), TypeError,
         "forwards: expected a number, got NoneType None"),
        (lambda: velkor.ForwardCurve(times=[0.0, 1.0], forwards=[100.0, 0.0]), ValueError,
         "forwards: expected a positive finite number, got 0.0"),
        (lambda: _market(EQ=velkor.ForwardCurve.from_spot(100.0, dividend_yield=800.0)),
         ValueError, "curve 'EQ': forwards grown from the spot underflow to 0 at 1 years"),
        (lambda: velkor.ZeroCurve.flat(0.03).shifted(NAN), ValueError,
         "shift: expected a finite number, got nan"),
        (lambda: velkor.ForwardCurve.from_spot(100.0).scaled(0.0), ValueError,
         "factor: expected a positive finite number, got 0.0"),
        (lambda: velkor.Market(base="USD", pricing_time="2025-01-01", curves=None), TypeError,
         "curves: expected a mapping of names to curves, got NoneType"),
        (lambda: velkor.Market(base="USD", pricing_time=10**20, curves={}), ValueError,
         "pricing_time: expected milliseconds from year 1 to 9999"),
        (lambda: _market(EQ=velkor.ForwardCurve.from_spot(100.0)).forward("EQ", -1.0),
         ValueError, "time: -1.0 years is before the pricing time 2025-01-01T00:00:00Z"),
    ], ids=["infinite-time", "nan-time", "rates-as-text", "rate-as-text", "none-forward",
            "zero-forward", "forwards-underflowing-to-zero", "nan-shift", "zero-scale",
            "curves-none", "time-beyond-year-9999", "forward-before-pricing-time"])
    def test_bad_curves_are_refused_by_name(self, build, error, message):
        with pytest.raises(error) as raised:
            build()
        assert str(raised.value).startswith(message)


@pytest.fixture
def eq_market():
    return _market(EQ=velkor.ForwardCurve.from_spot(100.0))


CALL = products.european_option(**OPTION)


class TestContract:
    @pytest.mark.parametrize("build, message", [
        (lambda c: c.pay("2026-01-01", "leg", 1.0, "USD").pay("2027-01-01", "c", 1.0, "leg"),
         "event at 2027-01-01T00:00:00Z on track 'c' (op '+', quantity 1, unit 'leg'): pays "
         "track 'leg', which settles nothing after it (its last row is at "
         "2026-01-01T00:00:00Z)"),
        (lambda c: c.pay("2026-01-01", "leg", 1.0, "USD").pay("2026-01-01", "c", 1.0, "leg"),
         "event at 2026-01-01T00:00:00Z on track 'c' (op '+', quantity 1, unit 'leg'): pays "
         "track 'leg', which settles nothing after it"),
    ], ids=["paid-after-its-last-row", "paid-after-its-row-of-the-same-time"])
    def test_a_track_paid_after_its_rows_is_refused(self, build, message, eq_market):
        with pytest.raises(ValueError) as raised:
            velkor.price(build(velkor.Contract(price="c")), eq_market)
        assert str(raised.value).startswith(message)

    def test_a_track_paid_before_its_row_of_the_same_time_prices(self, eq_market):
        contract = (velkor.Contract(price="c").pay("2026-01-01", "c", 1.0, "leg")
                    .pay("2026-01-01", "leg", 2.0, "USD"))
        assert velkor.price(contract, eq_market).price == pytest.approx(2 * math.exp(-0.03))

    @pytest.mark.parametrize("build, message", [
        (lambda c: c.phrase("EQ", lambda eq: 2.0 * eq, ["EQ"]).pay("2026-01-01", "c", 1.0, "EQ"),
         "contract: the phrase 'EQ' has the name of a market curve, and would be valued "
         "instead of it; rename the phrase"),
        (lambda c: c.snapper("fix", lambda eq: 2.0 * eq, ["EQ"], ["EQ"])
         .snap("2025-06-01", "c", "fix").pay("2026-01-01", "c", 1.0, "EQ"),
         "contract: the snap 'EQ' has the name of a market curve"),
    ], ids=["phrase", "snap"])
    def test_an_expression_named_like_a_curve_is_refused(self, build, message, eq_market):
        with pytest.raises(ValueError) as raised:
            velkor.price(build(velkor.Contract(price="c")), eq_market)
        assert str(raised.value).startswith(message)

    def test_a_payoff_given_as_text_is_refused(self):
        with pytest.raises(TypeError, match="^payoff: expected a sequence of"):
            velkor.Contract(price="c").exercise("2026-01-01", "c", "USD")


class _Model:
    """A path model whose results are given: EQ worth `value` on every path, the step
    discount factor `discount`."""

    def __init__(self, paths, value=150.0, discount=None):
        self.paths, self.value, self.discount = paths, value, discount

    def advance(self, t):
        return self.discount

    def get_value(self, name):
        return self.value(self.paths) if name == "EQ" else None


def _engine(**model):
    return velkor.MonteCarlo(lambda market, paths, seed: _Model(paths, **model), paths=4)


class TestModelsAndPhrases:
    """What path models and phrases hand the engine is converted to float64 or refused:
    the engine alone would take a float32 array as no value (the market's forward) and lose
    a NaN in every choice."""

    @pytest.mark.parametrize("value", [
        lambda n: np.full(n, 150.0, np.float32), lambda n: np.full(n, 150, np.int64),
        lambda n: [150.0] * n, lambda n: 150.0,
    ], ids=["float32", "int64", "list", "one-number"])
    def test_values_of_other_types_are_converted(self, value, eq_market):
        # The call pays 150 - 100 on every path, not the forward's 103.05 - 100.
        price = velkor.price(CALL, eq_market, _engine(value=value)).price
        assert price == pytest.approx(50.0 * math.exp(-0.03), rel=1e-12)

    @pytest.mark.parametrize("discount", [np.float32(0.5), np.full(4, 0.5, np.float32),
                                          [0.5] * 4], ids=["float32", "float32-array", "list"])
    def test_discount_factors_of_other_types_are_converted(self, discount, eq_market):
        engine = _engine(value=lambda n: np.full(n, 150.0), discount=discount)
        assert velkor.price(CALL, eq_market, engine).price == pytest.approx(25.0, rel=1e-12)

    @pytest.mark.parametrize("model, error, message", [
        (dict(value=lambda n: np.array([150.0, np.nan, 150.0, 150.0])), ValueError,
         "model: get_value('EQ') returned nan in 1 of 4 entries (the first at index 1), "
         "expected finite numbers"),
        (dict(value=lambda n: np.full(n, np.inf)), ValueError,
         "model: get_value('EQ') returned inf in 4 of 4 entries"),
        (dict(value=lambda n: np.full((n, 1), 150.0)), ValueError,
         "model: get_value('EQ') returned an array of shape (4, 1), expected one dimension"),
        (dict(value=lambda n: "150"), TypeError,
         "model: get_value('EQ') returned str '150', expected an array of values"),
        (dict(value=lambda n: np.full(n, 150.0), discount=math.nan), ValueError,
         "model: advance(1) returned nan, expected positive finite numbers"),
        (dict(value=lambda n: np.full(n, 150.0), discount=-0.5), ValueError,
         "model: advance(1) returned -0.5, expected positive finite numbers"),
        (dict(value=lambda n: np.full(n, 150.0), discount="0.5"), TypeError,
         "model: advance(1) returned str '0.5', expected discount factors"),
    ], ids=["nan-value", "infinite-value", "two-dimensions", "text-value", "nan-discount",
            "negative-discount", "text-discount"])
    def test_bad_model_results_are_refused_as_themselves(self, model, error, message,
                                                         eq_market):
        with pytest.raises(error) as raised:
            velkor.price(CALL, eq_market, _engine(**model))
        assert str(raised.value).startswith(message)
        # The engine's error, which says at which event, is the cause.
        assert "Error during model evaluation" in str(raised.value.__cause__)

    @pytest.mark.parametrize("fn, message", [
        (lambda eq: np.where(eq > 0, np.nan, 1.0), "contract: phrase 'p' returned nan"),
        (lambda eq: eq.reshape(-1, 1), "contract: phrase 'p' returned an array of shape"),
    ], ids=["nan", "two-dimensions"])
    @pytest.mark.parametrize("engine", [velkor.Fixed(), _engine(value=lambda n: np.ones(n))],
                             ids=["fixed", "monte-carlo"])
    def test_bad_phrase_results_are_refused_as_themselves(self, fn, message, engine,
                                                          eq_market):
        contract = (velkor.Contract(price="c").phrase("p", fn, ["EQ"])
                    .pay("2026-01-01", "c", 1.0, "p"))
        with pytest.raises(ValueError, match="^" + message.replace("(", r"\(")):
            velkor.price(contract, eq_market, engine)

    def test_float32_phrases_price_on_every_engine(self, eq_market):
        contract = (velkor.Contract(price="c").phrase("p", lambda eq: eq.astype(np.float32),
                                                      ["EQ"])
                    .pay("2026-01-01", "c", 1.0, "p"))
        engine = _engine(value=lambda n: np.full(n, 150.0))
        assert velkor.price(contract, eq_market, engine).price == pytest.approx(
            150.0 * math.exp(-0.03), rel=1e-12)

    def test_a_snapper_output_that_is_nan_is_refused_by_name(self):
        import pandas as pd

        contract = (velkor.Contract(price="c").snapper("fix", lambda eq: eq * np.nan, ["EQ"],
                                                       ["start"])
                    .snap("2025-01-01", "c", "fix").pay("2025-02-01", "c", 1.0, "start"))
        closes = pd.DataFrame({"EQ": [100.0]}, index=pd.to_datetime(["2025-01-01"]))
        with pytest.raises(ValueError, match=r"^contract: snapper 'fix' \(output 'start'\) "
                                             r"returned nan"):
            velkor.backtest(contract, closes, base="USD")


class TestEngines:
    @pytest.mark.parametrize("engine, error, message", [
        (lambda: velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=2**40), ValueError,
         "paths: 1099511627776 paths need at least 8796093022208 bytes (8 for each value), "
         "more than the "),
        (lambda: velkor.BlackScholesGrid(asset="FX", vol=0.2), ValueError,
         "asset: BlackScholesGrid's asset 'FX' has no curve in the market; its curves are "
         "['EQ', 'USD']"),
        (lambda: velkor.BlackScholesGrid(asset="EQ", vol=True), TypeError,
         "vol: expected a number, got bool True"),
        (lambda: velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), stats=None), TypeError,
         "stats: expected a sequence of names, got NoneType None"),
        (lambda: velkor.BlackScholesGrid(asset="EQ", vol=0.2, timestep=1e-12), ValueError,
         "timestep: expected at least a millisecond (3.17e-11 years), got 1e-12"),
        (lambda: velkor.MonteCarlo(velkor.GBM(vols={"EQ": 50.0}), paths=1000), ValueError,
         "vols['EQ']: the lognormal paths underflow to 0 by 1 years; the volatility is too "
         "large to simulate"),
        (lambda: velkor.GBM(vols=[0.2]), TypeError,
         "vols: expected a mapping of asset names to volatilities, got list"),
        (lambda: velkor.GBM(vols={"EQ": 0.2}, antithetic="yes"), TypeError,
         "antithetic: expected True or False, got str 'yes'"),
        (lambda: velkor.GBM(vols={"EQ": 0.2, "FX": 0.1}, correlation=[[1, NAN], [NAN, 1]]),
         ValueError, "correlation: expected finite numbers"),
        (lambda: velkor.GBM(vols={"EQ": 0.2}, correlation="1"), TypeError,
         "correlation: expected a square matrix of numbers, got str '1'"),
    ], ids=["paths-beyond-memory", "grid-asset-without-curve", "bool-vol", "stats-none",
            "timestep-under-a-millisecond", "vol-too-large-to-simulate", "vols-as-a-list",
            "antithetic-as-text", "nan-correlation", "correlation-as-text"])
    def test_bad_settings_are_refused_by_name(self, engine, error, message, eq_market):
        with pytest.raises(error) as raised:
            velkor.price(CALL, eq_market, engine())
        assert str(raised.value).startswith(message)

    def test_curves_that_end_before_the_contract_are_refused(self):
        ending = velkor.ZeroCurve(times=[0.0, 10.0], rates=[0.03, 0.03], extrapolation="none")
        market = velkor.Market(base="USD", pricing_time="2025-01-01", curves={"USD": ending})
        bond = products.zero_coupon_bond(maturity="2040-01-01", currency="USD")
        with pytest.raises(ValueError, match=r"^contract: its last event \(2040-01-01T00:00:00Z\) "
                                             r"is 15.0082 years after the pricing time, beyond "
                                             r"the end of the curve 'USD' \(10 years\)$"):
            velkor.price(bond, market)

    def test_numpy_integers_are_taken_as_integers(self, eq_market):
        engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=np.int64(1000),
                                   seed=np.uint64(3))
        assert type(engine.paths) is int and type(engine.seed) is int
        assert velkor.price(CALL, eq_market, engine).price == velkor.price(
            CALL, eq_market, velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=1000,
                                               seed=3)).price


class TestBacktest:
    @pytest.mark.parametrize("history, kwargs, error, message", [
        ({"EQ": [NAN, NAN]}, {}, ValueError,
         "history: an event at 2025-07-01T00:00:00Z needs 'EQ', whose column has no values"),
        ({"EQ": [INF, 110.0]}, {}, ValueError,
         "history: column 'EQ' is inf at 2025-01-01T00:00:00Z, expected a finite number"),
        ({"EQ": [100.0, 110.0]}, {"time_column": "when"}, TypeError,
         "time_column: applies to tables and CSV files; the times of a DataFrame are its "
         "index, got 'when'"),
        ({"EQ": [100.0, 110.0]}, {"index": ["2025-01-01", None]}, ValueError,
         "column 'index': row 1 has no time"),
    ], ids=["all-missing", "infinite", "time-column-of-a-frame", "missing-time-in-the-index"])
    def test_bad_histories_are_refused_by_name(self, history, kwargs, error, message):
        import pandas as pd

        forward = products.forward(asset="EQ", strike=100.0, delivery="2025-07-01",
                                   currency="USD")
        kwargs = dict(kwargs)
        index = pd.to_datetime(kwargs.pop("index", ["2025-01-01", "2025-07-01"]))
        closes = pd.DataFrame(history, index=index)
        with pytest.raises(error) as raised:
            velkor.backtest(forward, closes, base="USD", **kwargs)
        assert str(raised.value).startswith(message)


class TestGreeks:
    GRID = velkor.BlackScholesGrid(asset="EQ", vol=0.2)

    @pytest.mark.parametrize("curve", [
        velkor.ForwardCurve.from_spot(100.0, rate=0.03),
        velkor.ForwardCurve(times=[1.0, 2.0], forwards=[100.0 * math.exp(0.03),
                                                        100.0 * math.exp(0.06)], spot=100.0),
        velkor.ForwardCurve(times=["2025-01-01", "2027-01-01"],
                            forwards=[100.0, 100.0 * math.exp(0.03 * 730 / 365)]),
    ], ids=["own-rate", "forwards-in-years", "forwards-by-dates"])
    def test_equal_markets_typed_differently_have_equal_greeks(self, curve):
        reference = velkor.risk.greeks(CALL, _market(EQ=velkor.ForwardCurve.from_spot(100.0)),
                                       self.GRID)
        greeks = velkor.risk.greeks(CALL, _market(EQ=curve), self.GRID)
        assert greeks.price == pytest.approx(reference.price, rel=1e-9)
        # Rho moves the forwards with the rates (spot held), however they were given.
        assert greeks.rho == pytest.approx(reference.rho, rel=1e-6)
        assert reference.rho > 40.0
        assert greeks.theta == pytest.approx(reference.theta, rel=1e-6)

    def test_greeks_on_curves_given_by_dates_from_the_pricing_date(self):
        dates = ["2025-01-01", "2030-01-01"]  # 1826 days apart
        dated = velkor.Market(
            base="USD", pricing_time="2025-01-01",
            curves={"USD": velkor.ZeroCurve(times=dates, rates=[0.03, 0.03]),
                    "EQ": velkor.ForwardCurve(times=dates, forwards=[
                        100.0, 100.0 * math.exp(0.03 * 1826 / 365)])})
        reference = velkor.risk.greeks(CALL, _market(EQ=velkor.ForwardCurve.from_spot(100.0)),
                                       self.GRID)
        greeks = velkor.risk.greeks(CALL, dated, self.GRID)
        assert greeks.theta == pytest.approx(reference.theta, rel=1e-6)
        assert greeks.rho == pytest.approx(reference.rho, rel=1e-6)

    def test_theta_of_a_contract_starting_now_is_one_sided(self):
        market = _market(EQ=velkor.ForwardCurve.from_spot(100.0))
        note = products.zero_coupon_bond(maturity="2025-01-01", currency="USD").pay(
            "2026-01-01", "bond", 100.0, "USD")
        greeks = velkor.risk.greeks(note, replace(market, pricing_time_events="priced"))
        # (1 + 100·exp(−0.03)) grows at 3% a year as its payments come closer.
        assert greeks.theta == pytest.approx(0.03 * (1.0 + 100.0 * math.exp(-0.03)), rel=1e-4)
        # Settled, the payment at the pricing time is gone, and theta is central again.
        settled = velkor.risk.greeks(note, market)
        assert settled.theta == pytest.approx(0.03 * 100.0 * math.exp(-0.03), rel=1e-7)


class TestCashflows:
    BERMUDAN = products.bermudan_option(asset="EQ", strike=100.0,
                                        exercise_dates=["2025-07-01", "2026-01-01"],
                                        kind="put", currency="USD")
    AUTOCALLABLE = products.autocallable(**AUTOCALL)
    SWAP = products.interest_rate_swap(**SWAP)

    @pytest.mark.parametrize("contract", [BERMUDAN, AUTOCALLABLE, SWAP],
                             ids=["bermudan", "autocallable", "swap"])
    @pytest.mark.parametrize("engine", [
        velkor.Fixed(stats={"cashflows"}),
        velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.3}), paths=4000, seed=5, stats={"cashflows"}),
    ], ids=["fixed", "monte-carlo"])
    def test_the_cash_flows_add_up_to_the_price(self, contract, engine):
        market = _market(EQ=velkor.ForwardCurve.from_spot(95.0))
        valuation = velkor.price(contract, market, engine)
        total = sum(valuation.cashflows.column("pv").to_pylist())
        assert total == pytest.approx(valuation.price, rel=1e-12, abs=1e-12)

    def test_an_exercise_leg_pays_only_where_it_is_exercised(self):
        market = _market(EQ=velkor.ForwardCurve.from_spot(95.0))
        engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.3}), paths=4000, seed=5,
                                   stats={"cashflows", "choices"})
        valuation = velkor.price(self.BERMUDAN, market, engine)
        for decision, legs in ((0, (1, 2)), (3, (4, 5))):
            taken = valuation.choice_paths("option", decision)
            # Taken at the first date, a path is not exercised at the second.
            if decision == 3:
                taken &= ~valuation.choice_paths("option", 0)
            track = f"option.exercise.{1 if decision == 0 else 2}"
            for leg in legs:
                paid = valuation.cashflow_paths(track, leg)
                assert np.all(paid[~taken] == 0.0) and np.all(paid[taken] != 0.0)


class TestFunctionArguments:
    """The package's functions refuse arguments of the wrong kind by name, before any work."""

    @pytest.mark.parametrize("call, error, message", [
        (lambda m: velkor.risk.greeks(None, m), TypeError,
         "contract: expected a velkor.Contract, or a book of trades, got NoneType"),
        (lambda m: velkor.risk.greeks(CALL, m, spot_bump=1.0), ValueError,
         "spot_bump: expected a relative bump below 1 (1 takes the spot to 0), got 1.0"),
        (lambda m: velkor.risk.scenarios(CALL, None, None, {"spot": [0.1]}), TypeError,
         "market: expected a velkor.Market, got NoneType"),
        (lambda m: velkor.risk.scenarios(CALL, m, None, {"spot": "0.1"}), TypeError,
         "shocks['spot']: expected a sequence of numbers, got the string '0.1'"),
        (lambda m: velkor.risk.shock_grid(spot=[NAN]), ValueError,
         "spot: expected finite numbers, got nan"),
        (lambda m: velkor.risk.shock_grid(vol=None), TypeError,
         "vol: expected a sequence of numbers, got NoneType None"),
        (lambda m: velkor.price_many(None), TypeError,
         "jobs: expected a sequence of (contract, market, engine) tuples, got NoneType None"),
        (lambda m: velkor.price_many([CALL], market=m, raise_on_error="yes"), TypeError,
         "raise_on_error: expected True or False, got str 'yes'"),
        (lambda m: velkor.price(CALL, m, velkor.Fixed(stats={"cashflows"})).cashflow_paths(
            "option", "1"), TypeError, "event: expected an integer, got str '1'"),
        (lambda m: velkor.price(CALL, m, velkor.Fixed(stats={"choices"})).choice_paths(
            "option", 0.0), TypeError, "event: expected an integer, got float 0.0"),
        (lambda m: velkor.Contract(price="c").phrase("p", abs, None), TypeError,
         "inputs: expected a sequence of names, got NoneType None"),
        (lambda m: velkor.Contract(price="c").exercise("2026-01-01", "c", [(1.0, "EQ", 2)]),
         TypeError, "payoff: expected (quantity, unit) pairs, got (1.0, 'EQ', 2)"),
        (lambda m: velkor.Contract.from_events(CALL.events, price="option",
                                               expressions={"p": {"type": "phrase"}}),
         ValueError, "expressions: 'p' has no 'fn'"),
        (lambda m: velkor.Contract.from_events(CALL.events, price="option", expressions=[1]),
         TypeError, "expressions: expected a dictionary of names to entries, got list"),
        (lambda m: velkor.Contract(price="c").pay(np.datetime64("10000-01-01"), "c", 1.0, "USD"),
         ValueError, "time: expected milliseconds from year 1 to 9999"),
        (lambda m: velkor.plot.paths(None), TypeError,
         "valuation: expected a velkor.Valuation, got NoneType"),
        (lambda m: velkor.plot.cashflows(None), TypeError,
         "result: expected a velkor.Backtest or Valuation, got NoneType"),
        (lambda m: velkor.plot.paths(velkor.price(CALL, m, _engine(value=np.ones)), bins=0),
         ValueError, "bins: expected an integer at least 1, got 0"),
        (lambda m: m.dataset("MonteCarlo"), TypeError,
         "engine: expected velkor.Fixed, MonteCarlo, BlackScholesGrid or HullWhiteGrid "
         "settings, got str"),
        (lambda m: m.horizon(None), TypeError, "contract: expected a velkor.Contract, got "
                                               "NoneType"),
        (lambda m: velkor.ZeroCurve.from_series([0.03]), TypeError,
         "series: expected a pandas Series, got list"),
    ], ids=["greeks-no-contract", "greeks-spot-bump-of-one", "scenarios-no-market",
            "shock-column-as-text",
            "shock-grid-nan", "shock-grid-none", "price-many-none", "raise-on-error-as-text",
            "cashflow-event-as-text", "choice-event-as-float", "phrase-inputs-none",
            "payoff-not-pairs", "raw-expression-without-function", "expressions-as-a-list",
            "time-after-year-9999", "plot-paths-of-nothing", "plot-cashflows-of-nothing",
            "plot-no-bins", "dataset-of-no-engine", "horizon-of-no-contract",
            "curve-from-a-list"])
    def test_bad_arguments_are_refused_by_name(self, call, error, message, eq_market):
        with pytest.raises(error) as raised:
            call(eq_market)
        assert str(raised.value).startswith(message)
