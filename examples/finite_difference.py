"""The grid engines: a European call and an American-style put on the Black-Scholes grid, and
a zero-coupon bond and swaptions on the Hull-White grid, each beside its reference. The grids
are sized by default from the volatility and the contract's times."""

import math

import velkor
from velkor.closed_forms import black_scholes_call, black_scholes_put, hull_white_swaption

SPOT, STRIKE, RATE, VOL = 100.0, 100.0, 0.05, 0.2
MARKET = velkor.Market(
    base="USD",
    pricing_time="2025-01-01",
    curves={"USD": velkor.ZeroCurve.flat(RATE), "EQ": velkor.ForwardCurve.from_spot(SPOT)},
)


def main() -> None:
    print(f"\nGrids: EQ at {SPOT:g}, strike {STRIKE:g}, vol {VOL:g}, rate {RATE:g}, one year")
    grid = velkor.BlackScholesGrid(asset="EQ", vol=VOL)
    call = velkor.products.european_option(asset="EQ", strike=STRIKE, expiry="2026-01-01",
                                           kind="call", currency="USD")
    print(f"  {'European call, Black-Scholes grid':<44}"
          f"{velkor.price(call, MARKET, grid).price:10.4f}"
          f"   closed form {black_scholes_call(SPOT, STRIKE, RATE, VOL, 1.0):10.4f}")
    put = velkor.products.american_option(asset="EQ", strike=STRIKE, start="2025-01-01",
                                          expiry="2026-01-01", kind="put", currency="USD")
    # Early exercise is worth something: the American put is above the European one.
    american = velkor.price(put, MARKET, grid)
    print(f"  {'American-style put, daily exercise':<44}"
          f"{american.price:10.4f}"
          f"   European put {black_scholes_put(SPOT, STRIKE, RATE, VOL, 1.0):10.4f}")
    assert american.delta is not None and american.gamma is not None
    print(f"  {'  its delta and gamma on the grid':<44}{american.delta:10.4f}"
          f"{american.gamma:10.4f}")
    bond = velkor.products.zero_coupon_bond(maturity="2030-01-01", currency="USD")
    hull_white = velkor.HullWhiteGrid(meanrev=0.1, vol=0.01)
    # Hull-White is fitted to the curve: a zero-coupon bond is worth the discount factor.
    print(f"  {'5y zero-coupon bond, Hull-White grid':<44}"
          f"{velkor.price(bond, MARKET, hull_white).price:10.4f}"
          f"   discount factor {math.exp(-RATE * 1826 / 365):10.4f}")
    # The right to pay 5% fixed from 2026 to 2031 on 100, in 2026 only or on any 1 January.
    years = [date / 365 for date in (365, 730, 1095, 1461, 1826, 2191)]
    european = velkor.products.european_swaption(expiry="2026-01-01", maturity="2031-01-01",
                                                 fixed_rate=RATE, notional=100.0,
                                                 currency="USD")
    closed_form = hull_white_swaption(RATE, 0.1, 0.01, years[0], years[1:], RATE,
                                      notional=100.0)
    print(f"  {'European payer swaption, Hull-White grid':<44}"
          f"{velkor.price(european, MARKET, hull_white).price:10.4f}"
          f"   closed form {closed_form:10.4f}")
    bermudan = velkor.products.bermudan_swaption(
        exercise_dates=["2026-01-01", "2027-01-01", "2028-01-01", "2029-01-01", "2030-01-01"],
        maturity="2031-01-01", fixed_rate=RATE, notional=100.0, currency="USD")
    print(f"  {'Bermudan payer swaption, yearly exercise':<44}"
          f"{velkor.price(bermudan, MARKET, hull_white).price:10.4f}"
          "   above the European one")


if __name__ == "__main__":
    main()
