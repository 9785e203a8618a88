"""The Monte Carlo engine on lognormal paths around the market's forwards: a European call and
a monthly cliquet, each beside its closed form, with the standard error of the estimate."""

import math

import velkor
from velkor.closed_forms import black_scholes_call
from velkor.times import MS_PER_YEAR, to_milliseconds

SPOT, RATE, YIELD, VOL, PATHS = 100.0, 0.03, 0.01, 0.2, 200_000
MARKET = velkor.Market(
    base="USD",
    pricing_time="2025-01-01",
    curves={"USD": velkor.ZeroCurve.flat(RATE),
            "EQ": velkor.ForwardCurve.from_spot(SPOT, dividend_yield=YIELD)},
)
ENGINE = velkor.MonteCarlo(velkor.GBM(vols={"EQ": VOL}, antithetic=True), paths=PATHS, seed=2025)


def show(label: str, valuation: velkor.Valuation, reference: float) -> None:
    # Antithetic pairs are not independent: the standard error comes from the pair averages.
    print(f"  {label:<40}{valuation.price:10.4f} ± {valuation.stderr:.4f}   "
          f"closed form {reference:10.4f}")


def main() -> None:
    print(f"\nMonte Carlo, {PATHS:,} antithetic paths: EQ at {SPOT:g}, vol {VOL:g}, "
          f"rate {RATE:g}, dividend yield {YIELD:g}")
    call = velkor.products.european_option(asset="EQ", strike=105.0, expiry="2026-01-01",
                                           kind="call", currency="USD")
    show("1y European call struck at 105", velkor.price(call, MARKET, ENGINE),
         black_scholes_call(SPOT, 105.0, RATE, VOL, 1.0, YIELD))

    months = [f"2025-{m:02d}-01" for m in range(2, 13)] + ["2026-01-01"]
    cliquet = velkor.products.cliquet(asset="EQ", start="2025-01-01", resets=months,
                                      notional=100.0, cap=0.03, currency="USD")
    # Each month pays min(max(return, 0), 3%): at the month's start a call spread on the
    # relative level, struck at 1 and 1.03, discounted from the month's start.
    reference = 0.0
    for start, end in zip(["2025-01-01"] + months, months):
        tenor = years(end) - years(start)
        spread = (black_scholes_call(1.0, 1.0, RATE, VOL, tenor, YIELD)
                  - black_scholes_call(1.0, 1.03, RATE, VOL, tenor, YIELD))
        reference += 100.0 * math.exp(-RATE * years(start)) * spread
    show("1y monthly cliquet capped at 3% on 100", velkor.price(cliquet, MARKET, ENGINE),
         reference)


def years(date: str) -> float:
    """Years of 365 days from the pricing time to `date`."""
    return (to_milliseconds(date) - MARKET.pricing_ms) / MS_PER_YEAR


if __name__ == "__main__":
    main()
