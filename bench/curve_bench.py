"""Bootstrapping a 30-instrument curve (3 USD deposits and 27 SOFR OIS out to 50 years) with
velkor.curves.bootstrap and with QuantLib's piecewise curves, side by side in one process,
alternating rounds. Two figures per interpolation: the whole build from quotes (instruments,
schedules and the solve; our layout cache is emptied first) and a rebuild after every quote
moved (the instruments kept: QuantLib's quotes are SimpleQuotes, ours go to with_quotes).
QuantLib's OIS helpers use telescopic value dates, its faster setting (same curve). Times are
the best of the rounds in CPU time of this one-threaded process, which the machine's other
load does not inflate. Ratios below 1 mean velkor is faster."""

import datetime as dt
import os
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import QuantLib as ql

import velkor
from velkor.curves import Deposit, OisSwap
from velkor.curves.bootstrapping import _layout

TODAY = dt.date(2025, 1, 2)
DEPOSITS = [("1M", 0.0431), ("2M", 0.0432), ("3M", 0.0433)]
OIS = [("4M", 0.0431), ("5M", 0.0429), ("6M", 0.0427), ("9M", 0.0421), ("1Y", 0.0418),
       ("18M", 0.0405), ("2Y", 0.0395), ("3Y", 0.0383), ("4Y", 0.0378), ("5Y", 0.0375),
       ("6Y", 0.0375), ("7Y", 0.0376), ("8Y", 0.0377), ("9Y", 0.0379), ("10Y", 0.0381),
       ("12Y", 0.0384), ("15Y", 0.0388), ("20Y", 0.0389), ("25Y", 0.0385), ("30Y", 0.0379),
       ("35Y", 0.0373), ("40Y", 0.0368), ("45Y", 0.0363), ("50Y", 0.0358), ("11Y", 0.0382),
       ("13Y", 0.0386), ("14Y", 0.0387)]
ROUNDS = 25
QL_CURVES = {"log_linear": ql.PiecewiseLogLinearDiscount, "linear_zero": ql.PiecewiseLinearZero,
             "log_cubic": ql.PiecewiseNaturalLogCubicDiscount}
UNITS = {"M": ql.Months, "Y": ql.Years}


def ours_instruments(shift=0.0):
    return ([Deposit(tenor=t, rate=r + shift, convention="USD-DEPOSIT") for t, r in DEPOSITS]
            + [OisSwap(tenor=t, rate=r + shift, convention="USD-SOFR-OIS") for t, r in OIS])


def quantlib_build(curve_type, quotes):
    calendar = ql.UnitedStates(ql.UnitedStates.GovernmentBond)
    sofr = ql.Sofr()
    handles = [ql.QuoteHandle(quote) for quote in quotes]
    helpers = [ql.DepositRateHelper(h, ql.Period(int(t[:-1]), UNITS[t[-1]]), 2, calendar,
                                    ql.ModifiedFollowing, True, ql.Actual360())
               for (t, _), h in zip(DEPOSITS, handles)]
    helpers += [ql.OISRateHelper(2, ql.Period(int(t[:-1]), UNITS[t[-1]]), h, sofr,
                                 telescopicValueDates=True, paymentLag=2)
                for (t, _), h in zip(OIS, handles[len(DEPOSITS):])]
    curve = curve_type(ql.Date(TODAY.day, TODAY.month, TODAY.year), helpers, ql.Actual365Fixed())
    curve.enableExtrapolation()
    curve.discount(1.0)  # the bootstrap runs on first use
    return curve


def measure(interpolation):
    curve_type = QL_CURVES[interpolation]
    rates = [r for _, r in DEPOSITS + OIS]
    quotes = [ql.SimpleQuote(r) for r in rates]
    theirs = quantlib_build(curve_type, quotes)
    ours = velkor.curves.bootstrap(ours_instruments(), reference=TODAY,
                                   interpolation=interpolation)
    times = {"ours build": [], "theirs build": [], "ours rebuild": [], "theirs rebuild": []}
    for k in range(ROUNDS):
        shift = 1e-5 * (k % 3 + 1)
        start = time.process_time()
        for quote, rate in zip(quotes, rates):
            quote.setValue(rate + shift)
        theirs.discount(1.0)
        times["theirs rebuild"].append(time.process_time() - start)
        start = time.process_time()
        ours.with_quotes([rate + shift for rate in rates])
        times["ours rebuild"].append(time.process_time() - start)
        _layout.cache_clear()
        start = time.process_time()
        velkor.curves.bootstrap(ours_instruments(shift), reference=TODAY,
                                interpolation=interpolation)
        times["ours build"].append(time.process_time() - start)
        start = time.process_time()
        quantlib_build(curve_type, [ql.SimpleQuote(r + shift) for r in rates])
        times["theirs build"].append(time.process_time() - start)
    best = {key: min(values) for key, values in times.items()}
    print(f"{interpolation} build, 30 instruments: velkor {best['ours build'] * 1e3:.2f} ms, "
          f"QuantLib {best['theirs build'] * 1e3:.2f} ms, ratio "
          f"{best['ours build'] / best['theirs build']:.2f}")
    print(f"{interpolation} rebuild after new quotes: velkor {best['ours rebuild'] * 1e3:.2f} ms, "
          f"QuantLib {best['theirs rebuild'] * 1e3:.2f} ms, ratio "
          f"{best['ours rebuild'] / best['theirs rebuild']:.2f}")


if __name__ == "__main__":
    ql.Settings.instance().evaluationDate = ql.Date(TODAY.day, TODAY.month, TODAY.year)
    velkor.calendar("US-GOVT").is_business_day(TODAY)  # the holiday tables, loaded once
    for name in QL_CURVES:
        measure(name)
