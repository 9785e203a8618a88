"""Key-rate DV01 of a 30-year bond over a 20-pillar SOFR curve (3 deposits and 17 OIS),
with velkor.analytics.key_rate_dv01 and with QuantLib doing the same bumps (each quote of its
piecewise curve moved a basis point in turn, the bond repriced on the re-bootstrapped curve),
side by side in one process, alternating rounds. Both start from a curve already built.
Times are the best of the rounds in CPU time of this one-threaded process. A ratio below 1
means velkor is faster. The DV01s agree: the largest difference, relative to the largest
DV01, is printed."""

import datetime as dt
import os
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import QuantLib as ql

import velkor
from velkor.curves import Deposit, OisSwap

TODAY = dt.date(2025, 1, 2)
DEPOSITS = [("1M", 0.0431), ("2M", 0.0432), ("3M", 0.0433)]
OIS = [("6M", 0.0427), ("9M", 0.0421), ("1Y", 0.0418), ("18M", 0.0405), ("2Y", 0.0395),
       ("3Y", 0.0383), ("4Y", 0.0378), ("5Y", 0.0375), ("7Y", 0.0376), ("10Y", 0.0381),
       ("12Y", 0.0384), ("15Y", 0.0388), ("20Y", 0.0389), ("25Y", 0.0385), ("30Y", 0.0379),
       ("35Y", 0.0373), ("40Y", 0.0368)]
ROUNDS = 15
UNITS = {"M": ql.Months, "Y": ql.Years}
BUMP = 1e-4


def period(tenor):
    return ql.Period(int(tenor[:-1]), UNITS[tenor[-1]])


def quantlib_setup(quotes):
    ql.Settings.instance().evaluationDate = ql.Date(TODAY.day, TODAY.month, TODAY.year)
    calendar = ql.UnitedStates(ql.UnitedStates.GovernmentBond)
    sofr = ql.Sofr()
    handles = [ql.QuoteHandle(quote) for quote in quotes]
    helpers = [ql.DepositRateHelper(h, period(t), 2, calendar, ql.ModifiedFollowing, True,
                                    ql.Actual360())
               for (t, _), h in zip(DEPOSITS, handles)]
    helpers += [ql.OISRateHelper(2, period(t), h, sofr, telescopicValueDates=True, paymentLag=2)
                for (t, _), h in zip(OIS, handles[len(DEPOSITS):])]
    curve = ql.PiecewiseLogLinearDiscount(ql.Date(TODAY.day, TODAY.month, TODAY.year), helpers,
                                          ql.Actual365Fixed())
    curve.enableExtrapolation()
    schedule = ql.Schedule(ql.Date(7, 1, 2025), ql.Date(7, 1, 2055), ql.Period(ql.Semiannual),
                           ql.NullCalendar(), ql.Unadjusted, ql.Unadjusted,
                           ql.DateGeneration.Backward, False)
    bond = ql.FixedRateBond(0, 100.0, schedule, [0.0425], ql.ActualActual(ql.ActualActual.ISMA))
    bond.setPricingEngine(ql.DiscountingBondEngine(ql.YieldTermStructureHandle(curve)))
    bond.NPV()
    return bond


def quantlib_key_rates(bond, quotes):
    base = bond.NPV()
    result = []
    for quote in quotes:
        rate = quote.value()
        quote.setValue(rate + BUMP)
        result.append(bond.NPV() - base)
        quote.setValue(rate)
    return result


def main():
    rates = [r for _, r in DEPOSITS + OIS]
    quotes = [ql.SimpleQuote(r) for r in rates]
    theirs = quantlib_setup(quotes)
    curve = velkor.curves.bootstrap(
        [Deposit(tenor=t, rate=r, convention="USD-DEPOSIT") for t, r in DEPOSITS]
        + [OisSwap(tenor=t, rate=r, convention="USD-SOFR-OIS") for t, r in OIS], reference=TODAY)
    market = velkor.Market(base="USD", pricing_time=TODAY, curves={"USD": curve})
    bond = velkor.products.fixed_rate_bond(start="2025-01-07", maturity="2055-01-07",
                                           coupon=0.0425, frequency=2, currency="USD",
                                           day_count="ACT/ACT (ICMA)")
    ours_times, theirs_times = [], []
    for _ in range(ROUNDS):
        start = time.process_time()
        ours = velkor.analytics.key_rate_dv01(bond, market, progress=False)
        ours_times.append(time.process_time() - start)
        start = time.process_time()
        reference = quantlib_key_rates(theirs, quotes)
        theirs_times.append(time.process_time() - start)
    dv01 = ours.column("dv01").to_pylist()
    worst = max(abs(a - b) for a, b in zip(dv01, reference)) / max(map(abs, reference))
    print(f"key-rate DV01, {len(rates)} pillars, 30y bond: velkor {min(ours_times) * 1e3:.1f} ms, "
          f"QuantLib {min(theirs_times) * 1e3:.1f} ms")
    print(f"keyrate_dv01_ratio_vs_quantlib {min(ours_times) / min(theirs_times):.2f}")
    print(f"keyrate_dv01_largest_difference_relative_to_largest {worst:.1e}")


if __name__ == "__main__":
    main()
