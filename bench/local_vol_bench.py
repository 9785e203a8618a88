"""The Black-Scholes grid on a surface's local volatility against the same grid at a constant
vol, side by side in one process, alternating rounds: a one-year European call and a one-year
American-style put on the default grids, the engine call alone (the datasets written
beforehand), the whole velkor.price repeated in one market (its datasets kept) and the first
velkor.price in a new market (the grid sized and the local volatility's table written). Each figure is the median over the rounds; the ratio is the local volatility's
time over the constant vol's."""

import os
import statistics
import time

# NumPy's BLAS threads would spin beside the other side on a small machine.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import pyarrow as pa

import _velkor
import velkor

ROUNDS = 15


def market_with_surface():
    """An SVI surface fitted to a Heston smile with a steep put skew."""
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(0.03),
                                   "EQ": velkor.ForwardCurve.from_spot(100.0,
                                                                       dividend_yield=0.01)})
    heston = velkor.Heston(asset="EQ", v0=0.04, kappa=1.5, theta=0.05, sigma=0.6, rho=-0.7)
    t = np.repeat([0.25, 0.5, 1.0, 2.0], 9)
    forward = np.array([market.forward("EQ", each) for each in t])
    strike = forward * np.exp(np.tile(np.linspace(-2.0, 2.0, 9), 4) * 0.22 * np.sqrt(t))
    kind = np.where(strike < forward, "put", "call")
    price = heston.european_price(forward=forward, strike=strike, expiry=t, kind=kind)
    vol = velkor.implied_vol(price, forward=forward, strike=strike, expiry=t, kind=kind)
    surface = velkor.VolSurface.from_quotes(pa.table({"expiry": t, "strike": strike,
                                                      "vol": vol}), market=market, asset="EQ")
    return market.with_surface("EQ", surface)



def main():
    market = market_with_surface()
    contracts = {
        "European call": velkor.products.european_option(
            asset="EQ", strike=100.0, expiry="2026-01-01", kind="call", currency="USD"),
        "American put": velkor.products.american_option(
            asset="EQ", strike=100.0, start="2025-01-01", expiry="2026-01-01", kind="put",
            currency="USD"),
    }
    # The constant vol is the surface's at-the-money vol at a year.
    engines = {"constant": velkor.BlackScholesGrid(asset="EQ",
                                                   vol=market.surfaces["EQ"].vol(1.0, 0.0)),
               "local": velkor.BlackScholesGrid(asset="EQ")}
    for name, contract in contracts.items():
        datasets = {side: market.dataset(engine, contract) for side, engine in engines.items()}
        calls = {}
        for side, engine in engines.items():
            dataset = datasets[side]
            calls[("engine", side)] = lambda dataset=dataset: _velkor.fd_blackscholes_price(
                contract.events, None, dataset, contract.expressions)
            calls[("price", side)] = lambda engine=engine: velkor.price(contract, market, engine)
            # A new market each call: nothing prepared for an earlier pricing is reused.
            calls[("first price", side)] = lambda engine=engine: velkor.price(
                contract, market.with_surface("EQ", market.surfaces["EQ"]), engine)
        timings = {key: [] for key in calls}
        for _ in range(ROUNDS):
            for key, call in calls.items():  # alternating sides within each round
                start = time.perf_counter()
                call()
                timings[key].append(time.perf_counter() - start)
        for what in ("engine", "price", "first price"):
            constant = statistics.median(timings[(what, "constant")])
            local = statistics.median(timings[(what, "local")])
            print(f"{name}, {what}: constant vol {constant * 1e3:.2f} ms")
            print(f"{name}, {what}: local vol {local * 1e3:.2f} ms")
            print(f"{name}, {what}: local vol over constant vol: {local / constant:.2f}")


if __name__ == "__main__":
    main()
