"""Checked by mypy --strict in the test command, never run: the package and the extension's
stub type a user's code, and a wrong call to _velkor is flagged (each ignore below must be
needed, or mypy reports it as unused)."""

import numpy as np
import pyarrow as pa

import _velkor
import velkor

market = velkor.Market(base="USD", pricing_time="2025-01-01",
                       curves={"USD": velkor.ZeroCurve.flat(0.03),
                               "EQ": velkor.ForwardCurve.from_spot(100.0)})
put = velkor.products.american_option(asset="EQ", strike=100.0, start="2025-01-01",
                                      expiry="2026-01-01", kind="put", currency="USD")
grid: velkor.Valuation = velkor.price(put, market, velkor.BlackScholesGrid(asset="EQ", vol=0.2))
price: float = grid.price
delta: float | None = grid.delta
table: pa.Table | None = grid.grid
pv: np.ndarray = grid.pv
boundary: pa.Table = grid.exercise_boundary()
result: velkor.Backtest = velkor.backtest(put, "closes.csv", base="USD")
totals: float = sum(result.totals.values())

implied: float | np.ndarray = velkor.implied_vol(8.0, spot=100.0, strike=100.0, expiry=1.0)
surface = velkor.VolSurface.from_quotes("quotes.csv", market=market, asset="EQ")
smile: float | np.ndarray = surface.vol(1.0, strike=[90.0, 110.0])
heston: velkor.Heston = velkor.calibration.calibrate_heston(surface).model
local = velkor.MonteCarlo(velkor.LocalVol(surface=surface.bumped(0.01)), paths=1000, seed=1)
swaption = velkor.calibration.Swaption(expiry=1.0, tenor=5.0, vol=0.01, vol_type="normal")
hull_white: velkor.HullWhiteGrid = velkor.calibration.calibrate_hull_white(
    [swaption], market, meanrev=0.05).engine(n_x=400)
velkor.VolSurface.from_quotes("quotes.csv", method="sabr")  # type: ignore[arg-type]
smiling: velkor.Market = market.with_surface("EQ", surface.bumped(0.01, expiry=1.0))
read: frozenset[str] = smiling.surface_assets(velkor.MonteCarlo(velkor.GBM(), paths=10))
on_smile: float = velkor.price(put, smiling, velkor.BlackScholesGrid(asset="EQ")).price
velkor.Market(base="USD", pricing_time="2025-01-01", curves={},
              surfaces={"EQ": 0.2})  # type: ignore[dict-item]

dataset = market.dataset(velkor.Fixed(), put)
value: float = _velkor.fixed_price(put.events, None, dataset, put.expressions)
_velkor.backtest_py(put.events, object(), put.expressions, "USD")
_velkor.fixed_price(put.events, None, dataset)  # type: ignore[call-arg]
_velkor.backtest_csv(put.events, None, 42, "USD", {})  # type: ignore[arg-type]
_velkor.mc_price(put.events, None, [], {})  # type: ignore[arg-type]

sofr = velkor.curves.bootstrap([velkor.curves.OisSwap(tenor="5Y", rate=0.037)],
                               reference="2025-01-01", interpolation="log_cubic")
rates = velkor.Market(base="USD", pricing_time="2025-01-01", curves={"USD": sofr},
                      projections={"SOFR": sofr.bumped("ois 5Y")})
ois = velkor.products.overnight_index_swap(start="2025-01-03", maturity="2030-01-03",
                                           fixed_rate=0.037, payment_lag=2)
fraction: float = velkor.daycount("ACT/360").year_fraction("2025-01-01", "2025-07-01")
periods: list[float] = velkor.schedule("2025-01-03", "2030-01-03", frequency=1,
                                       calendar="US-GOVT").year_fractions("30/360")
ois_price: float = velkor.price(ois, rates).price
velkor.curves.bootstrap([], reference="2025-01-01", interpolation="cubic")  # type: ignore[arg-type]

settled: velkor.Valuation = velkor.price(put, market, fixings={"EQ": {"2024-12-01": 99.0}},
                                         decisions={"option": None})
future: velkor.Contract = velkor.season(put, market).contract
book_greeks: velkor.BookRisk = velkor.risk.greeks({"put": put, "ois": (ois, velkor.Fixed())},
                                                  market)
one: velkor.risk.Greeks = velkor.risk.greeks(put, market)
book_pnl: velkor.BookRisk = velkor.risk.scenarios([put], market, shocks={"rate": [0.01]})
bund = velkor.analytics.FixedRateBond(start="2022-02-15", maturity="2032-02-15", coupon=0.04,
                                      currency="EUR")
ytm: velkor.analytics.Yield = bund.yield_to_maturity(98.0, settlement="2025-01-01")
key_rates: velkor.BookRisk = velkor.analytics.key_rate_dv01([bund.contract], rates)
bund.yield_to_maturity(98.0, settlement="2025-01-01",
                       compounding="annual")  # type: ignore[arg-type]
held: velkor.Backtest = velkor.backtest(put, "closes.csv", base="USD",
                                        exercise=lambda state: state.values["EQ"] < 90.0)
repricer = velkor.Repricer(put, market)
after: float = repricer.price(rate=0.0001, spot={"EQ": -0.1})
moved: velkor.Market = repricer.market_after(zero_rates={"USD": [0.001]})
repricer.price(rate="1bp")  # type: ignore[arg-type]
