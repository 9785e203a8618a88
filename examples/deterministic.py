"""The Fixed engine: a bond, a swap and a forward in one deterministic scenario, each beside
its closed form."""

import math

import velkor
from velkor.times import MS_PER_YEAR, to_milliseconds

RATE = 0.04
MARKET = velkor.Market(
    base="USD",
    pricing_time="2025-01-01",
    curves={"USD": velkor.ZeroCurve.flat(RATE),
            "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.03)},
)


def years(date: str) -> float:
    """Years of 365 days from the pricing time to `date`."""
    return (to_milliseconds(date) - MARKET.pricing_ms) / MS_PER_YEAR


def discount(date: str) -> float:
    return math.exp(-RATE * years(date))


def show(label: str, price: float, reference: float) -> None:
    print(f"  {label:<46}{price:14.6f}   closed form {reference:14.6f}")


def main() -> None:
    print("\nFixed engine: USD flat at 4%, EQ worth 100 with a 3% dividend yield")
    coupons = [f"{year}-01-15" for year in range(2026, 2031)]
    bond = velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2030-01-15",
                                           coupon=0.03, currency="USD")
    show("5y 3% annual bond on 100", velkor.price(bond, MARKET).price,
         sum(3.0 * discount(d) for d in coupons) + 100.0 * discount(coupons[-1]))

    swap = velkor.products.interest_rate_swap(start="2025-01-15", maturity="2030-01-15",
                                              fixed_rate=0.045, notional=1e6, currency="USD")
    # Paying fixed: the floating leg is worth the notional at the start less at the end.
    show("5y payer swap at 4.5% on 1,000,000", velkor.price(swap, MARKET).price,
         1e6 * (discount("2025-01-15") - discount("2030-01-15"))
         - sum(45_000.0 * discount(d) for d in coupons))

    forward = velkor.products.forward(asset="EQ", strike=102.0, delivery="2027-01-01",
                                      currency="USD")
    show("2y forward on EQ struck at 102", velkor.price(forward, MARKET).price,
         (100.0 * math.exp((RATE - 0.03) * years("2027-01-01")) - 102.0) * discount("2027-01-01"))


if __name__ == "__main__":
    main()
