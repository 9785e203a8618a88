"""Inputs that would price silently wrong, give NaN, or fail deep inside with an error that does
not say what was wrong: each is refused where it is given, by an error that names the
argument and the bad value, per area of the package."""

import math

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
        (products.forward, dict(strike=NAN), ValueError, "strike: expected a finite number, got nan"),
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
         "barrier: expected a finite number, got nan"),
        (products.barrier_option, dict(barrier=NAN, knock="in"), ValueError,
         "barrier: expected a finite number, got nan"),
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
            "barrier-nan-level", "knock-in-nan-level", "barrier-nan-rebate",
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
         "times: expected years as finite numbers, or dates, got inf"),
        (lambda: velkor.ZeroCurve(times=[NAN], rates=[0.03]), ValueError,
         "times: expected years as finite numbers, or dates, got nan"),
        (lambda: velkor.ZeroCurve(times=[0.0], rates="0.03"), TypeError,
         "rates: expected a sequence of numbers, got the string '0.03'"),
        (lambda: velkor.ZeroCurve(times=[0.0], rates=["0.03"]), TypeError,
         "rates: expected a number, got str '0.03'"),
        (lambda: velkor.ForwardCurve(times=[0.0, 1.0], forwards=[100.0, None]), TypeError,
         "forwards: expected a number, got NoneType None"),
        (lambda: velkor.ForwardCurve(times=[0.0, 1.0], forwards=[100.0, 0.0]), ValueError,
         "forwards: expected a positive finite number, got 0.0"),
        (lambda: _market(EQ=velkor.ForwardCurve.from_spot(100.0, dividend_yield=4.0)),
         ValueError, "curve 'EQ': forwards grown from the spot underflow to 0 within 200 years"),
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
