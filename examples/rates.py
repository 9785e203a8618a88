"""Rates with the conventions of real trades: an ESTR curve and a EURIBOR 6M curve on it
bootstrapped from quotes, then a dual-curve swap, a floating-rate note and a bond priced on
Fixed and on the Hull-White grid, each beside a hand computation from the curves' discount
factors."""

import velkor
from velkor.curves import Deposit, OisSwap, Swap

TODAY = "2025-03-14"
ESTR_QUOTES = [("1Y", 0.0232), ("2Y", 0.0221), ("5Y", 0.0228), ("10Y", 0.0247), ("30Y", 0.0239)]
SWAP_QUOTES = [("2Y", 0.0243), ("5Y", 0.0247), ("10Y", 0.0262), ("30Y", 0.0255)]


def show(label: str, price: float, reference: float) -> None:
    print(f"  {label:<46}{price:14.6f}   by hand {reference:14.6f}")


def main() -> None:
    estr = velkor.curves.bootstrap(
        [OisSwap(tenor=t, rate=r, convention="EUR-ESTR-OIS") for t, r in ESTR_QUOTES],
        reference=TODAY)
    euribor = velkor.curves.bootstrap(
        [Deposit(tenor="6M", rate=0.0271, convention="EUR-DEPOSIT")]
        + [Swap(tenor=t, rate=r, convention="EUR-EURIBOR6M-SWAP") for t, r in SWAP_QUOTES],
        reference=TODAY, discount=estr, interpolation="log_cubic")
    market = velkor.Market(base="EUR", pricing_time=TODAY, curves={"EUR": estr},
                           projections={"EURIBOR6M": euribor})
    # Daily steps: the grid's error in a long bond falls with its time step.
    grid = velkor.HullWhiteGrid(meanrev=0.03, vol=0.008, timestep=1 / 365)
    print("\nRates: ESTR discounting, EURIBOR 6M projected from its own curve")

    # A 10-year swap at its quoted rate is worth nothing: the curve reprices its quotes.
    start = velkor.calendar("TARGET").advance(TODAY, 2, "D")
    swap = velkor.products.interest_rate_swap(
        start=start, maturity=start.replace(year=start.year + 10), fixed_rate=0.0262,
        currency="EUR", index="EURIBOR6M", day_count="30/360")
    for engine in (velkor.Fixed(), grid):
        show(f"10y par swap on 1,000,000 ({type(engine).__name__})",
             velkor.price(swap, market, engine).price, 0.0)

    # A floating-rate note: each coupon the projected rate plus the spread, discounted on ESTR.
    note = velkor.products.floating_rate_note(start="2025-03-18", maturity="2030-03-18",
                                              index="EURIBOR6M", spread=0.004)
    schedule = velkor.schedule("2025-03-18", "2030-03-18", tenor="6M", calendar="TARGET")
    act360 = velkor.daycount("ACT/360")
    by_hand = 100.0 * estr.discount(schedule.dates[-1])
    for begin, end in zip(schedule.dates, schedule.dates[1:]):
        rate = euribor.forward_rate(begin, end, act360) + 0.004
        by_hand += 100.0 * act360.year_fraction(begin, end) * rate * estr.discount(end)
    for engine in (velkor.Fixed(), grid):
        show(f"5y note at EURIBOR + 40bp ({type(engine).__name__})",
             velkor.price(note, market, engine).price, by_hand)

    # A bond with a short first coupon, ACT/ACT (ICMA), paid on TARGET business days.
    bond = velkor.products.fixed_rate_bond(start="2025-04-20", maturity="2035-02-15",
                                           coupon=0.025, currency="EUR",
                                           day_count="ACT/ACT (ICMA)", calendar="TARGET",
                                           convention="unadjusted")
    periods = velkor.schedule("2025-04-20", "2035-02-15", frequency=1, calendar="TARGET",
                              convention="unadjusted")
    target = velkor.calendar("TARGET")
    paid = [target.adjust(end) for end in periods.dates[1:]]
    by_hand = sum(2.5 * fraction * estr.discount(day) for fraction, day
                  in zip(periods.year_fractions("ACT/ACT (ICMA)"), paid))
    by_hand += 100.0 * estr.discount(paid[-1])
    show("10y 2.5% bond with a short first coupon", velkor.price(bond, market).price, by_hand)
    print(f"  (its first coupon accrues {periods.year_fractions('ACT/ACT (ICMA)')[0]:.6f} of a "
          f"year, {periods.dates[0]} to {periods.dates[1]})")


if __name__ == "__main__":
    main()
