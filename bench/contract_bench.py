"""The cost of the velkor package around the engine, each as a ratio to the bare _velkor
pricing call it prepares: building a product's exact batch from its dates, repricing a built
contract with velkor.price, and building and pricing together."""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import _velkor  # noqa: E402
import velkor  # noqa: E402
from timing import best_of  # noqa: E402

MARKET = velkor.Market(
    base="USD",
    pricing_time="2025-01-01",
    curves={"USD": velkor.ZeroCurve.flat(0.03),
            "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01)},
)
CASES = {
    "bond_10y_semiannual": (
        lambda: velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2035-01-15",
                                                coupon=0.04, frequency=2, currency="USD"),
        velkor.Fixed()),
    "swap_10y_quarterly": (
        lambda: velkor.products.interest_rate_swap(start="2025-01-15", maturity="2035-01-15",
                                                   fixed_rate=0.03, frequency=4,
                                                   currency="USD"),
        velkor.Fixed()),
    "bermudan_put_monthly": (
        lambda: velkor.products.bermudan_option(
            asset="EQ", strike=100.0, kind="put", currency="USD",
            exercise_dates=[f"2025-{m:02d}-01" for m in range(2, 13)] + ["2026-01-01"]),
        velkor.BlackScholesGrid(asset="EQ", vol=0.2, n_x=100, timestep=0.01)),
    "american_put_daily": (
        lambda: velkor.products.american_option(asset="EQ", strike=100.0, kind="put",
                                                start="2025-01-01", expiry="2026-01-01",
                                                currency="USD"),
        velkor.BlackScholesGrid(asset="EQ", vol=0.2)),
}
FUNCTIONS = {velkor.Fixed: _velkor.fixed_price,
             velkor.BlackScholesGrid: _velkor.fd_blackscholes_price}


def main():
    for name, (build, engine) in CASES.items():
        contract = build()
        events, expressions = contract.events, contract.expressions
        dataset = MARKET.dataset(engine, contract)
        function = FUNCTIONS[type(engine)]
        runs = 200 if isinstance(engine, velkor.Fixed) else 20
        engine_call = best_of(runs, lambda: function(events, None, dataset, expressions))
        building = best_of(runs, lambda: build().events)
        repricing = best_of(runs, lambda: velkor.price(contract, MARKET, engine))
        whole = best_of(runs, lambda: velkor.price(build(), MARKET, engine))
        print(f"{name}_engine_call_us {engine_call * 1e6:.1f}")
        print(f"{name}_batch_building_over_engine_call {building / engine_call:.2f}")
        print(f"{name}_velkor_price_over_engine_call {repricing / engine_call:.2f}")
        print(f"{name}_build_and_price_over_engine_call {whole / engine_call:.2f}")


if __name__ == "__main__":
    main()
