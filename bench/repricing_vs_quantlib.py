"""velkor's Python layer against the raw engine call and against QuantLib, side by side in one
process, in alternating rounds (the best CPU time of this process for each over the rounds,
which the machine's other load inflates least):

- the overhead of velkor.price over the raw _velkor call, for a 30-year bond on Fixed and a
  European call by Monte Carlo on 1,000 paths (the raw call builds its path model too);
- a 30-year bond repriced after its curve moves (a velkor.Repricer asked after a parallel shift
  and after moves of every point, a shifted market, and a new 60-point zero curve in a new
  market) against QuantLib's NPV() after a quote move (a spread over a 60-point zero curve,
  and a flat forward curve on a quote);
- 10,000 bonds with price_many in-process against a loop of QuantLib NPV() calls after a quote
  move;
- one bond over 1,000 curve scenarios (parallel shifts, and moves of every point) priced in
  one engine call against a QuantLib loop of quote moves and NPV() calls;
- building a 30-year bond and pricing it, against QuantLib's schedule, bond and NPV().

Ratios are QuantLib's time over velkor's: above 1 velkor is faster."""

import os
import time

# NumPy's BLAS threads would spin beside the engine on a small machine.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import QuantLib as ql

import _velkor
import velkor
from velkor.monte_carlo import event_times

ROUNDS = 7
TODAY = ql.Date(1, 1, 2025)
NODES = [0.5 * k for k in range(1, 61)]  # a 60-point zero curve out to 30 years
RATES = [0.03 + 0.0002 * k for k in range(60)]
BOOK = 10_000
SCENARIOS = 1_000


def best_times(calls, rounds=ROUNDS, repeat=1):
    """The best CPU time per call of each of `calls` (name: (function, calls per round)), the
    rounds alternating between them so that each meets the same load."""
    best = dict.fromkeys(calls, float("inf"))
    for _ in range(rounds):
        for name, (call, count) in calls.items():
            for _ in range(repeat):
                start = time.process_time()
                for _ in range(count):
                    call()
                best[name] = min(best[name], (time.process_time() - start) / count)
    return best


# -- the instruments ---------------------------------------------------------------------------

def velkor_bond(maturity=2055, coupon=0.04):
    return velkor.products.fixed_rate_bond(start="2025-01-15", maturity=f"{maturity}-01-15",
                                           coupon=coupon, frequency=2, currency="USD")


def velkor_market(rates=RATES):
    return velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve(times=NODES, rates=rates)})


def ql_bond(handle, maturity=2055, coupon=0.04):
    schedule = ql.Schedule(ql.Date(15, 1, 2025), ql.Date(15, 1, maturity), ql.Period(6, ql.Months),
                           ql.NullCalendar(), ql.Unadjusted, ql.Unadjusted,
                           ql.DateGeneration.Backward, False)
    bond = ql.FixedRateBond(0, 100.0, schedule, [coupon], ql.Thirty360(ql.Thirty360.BondBasis))
    bond.setPricingEngine(ql.DiscountingBondEngine(handle))
    return bond


def ql_spread_curve():
    """A spread quote over a 60-point zero curve: QuantLib's cheapest parallel curve move."""
    ql.Settings.instance().evaluationDate = TODAY
    dates = [TODAY] + [TODAY + round(365 * t) for t in NODES]
    curve = ql.ZeroCurve(dates, [RATES[0]] + RATES, ql.Actual365Fixed())
    curve.enableExtrapolation()  # as velkor's curve holds its last forward rate
    spread = ql.SimpleQuote(0.0)
    moved = ql.ZeroSpreadedTermStructure(ql.YieldTermStructureHandle(curve),
                                         ql.QuoteHandle(spread))
    return spread, ql.YieldTermStructureHandle(moved)


class Alternating:
    """Moves between two values at each call, so that every call is a real move."""

    def __init__(self, first, second):
        self.values = (first, second)
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return self.values[self.calls % 2]


# -- the figures -------------------------------------------------------------------------------

def overheads():
    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(0.03),
                                   "EQ": velkor.ForwardCurve.from_spot(100.0)})
    bond, fixed = velkor_bond(), velkor.Fixed()
    dataset, events = market.dataset(fixed, bond), bond.events
    call = velkor.products.european_option(asset="EQ", strike=105.0, expiry="2026-01-01",
                                           kind="call", currency="USD")
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=1_000, seed=7)
    mc_dataset, mc_events = market.dataset(engine, call), call.events
    times = event_times(mc_events, market.pricing_ms)

    def raw_mc():
        model = engine.model(market, paths=1_000, seed=7, times=times)
        return _velkor.mc_price(mc_events, model, mc_dataset, {})

    assert raw_mc() == velkor.price(call, market, engine).price
    best = best_times({
        "fixed raw": (lambda: _velkor.fixed_price(events, None, dataset, {}), 2_000),
        "fixed": (lambda: velkor.price(bond, market, fixed), 2_000),
        "mc raw": (raw_mc, 500),
        "mc": (lambda: velkor.price(call, market, engine), 500),
    })
    print(f"price_fixed_raw_call_us {best['fixed raw'] * 1e6:.2f}")
    print(f"price_fixed_overhead_us {(best['fixed'] - best['fixed raw']) * 1e6:.2f}")
    print(f"price_mc_1000_paths_raw_call_us {best['mc raw'] * 1e6:.2f}")
    print(f"price_mc_1000_paths_overhead_us {(best['mc'] - best['mc raw']) * 1e6:.2f}")


def curve_moves():
    spread, handle = ql_spread_curve()
    bond = ql_bond(handle)
    quote = ql.SimpleQuote(0.03)
    flat_bond = ql_bond(ql.YieldTermStructureHandle(
        ql.FlatForward(TODAY, ql.QuoteHandle(quote), ql.Actual365Fixed(), ql.Continuous)))
    ours, market, fixed = velkor_bond(), velkor_market(), velkor.Fixed()
    flat = velkor.Market(base="USD", pricing_time="2025-01-01",
                         curves={"USD": velkor.ZeroCurve.flat(0.03)})
    bump, level, moved = Alternating(1e-4, -1e-4), Alternating(0.031, 0.029), Alternating(
        [rate + 1e-4 for rate in RATES], [rate - 1e-4 for rate in RATES])

    def ql_spread():
        spread.setValue(bump())
        return bond.NPV()

    def ql_flat():
        quote.setValue(level())
        return flat_bond.NPV()

    repricer, flat_repricer = velkor.Repricer(ours, market), velkor.Repricer(ours, flat)
    node_moves = Alternating(np.full(len(NODES), 1e-4), np.full(len(NODES), -1e-4))
    assert repricer.price(rate=1e-4) == velkor.price(ours, market.shifted(1e-4), fixed).price
    best = best_times({
        "ql spread": (ql_spread, 2_000),
        "repricer": (lambda: repricer.price(rate=bump()), 2_000),
        "repricer points": (lambda: repricer.price(zero_rates={"USD": node_moves()}), 2_000),
        "flat repricer": (lambda: flat_repricer.price(rate=bump()), 2_000),
        "shifted": (lambda: velkor.price(ours, market.shifted(bump()), fixed), 2_000),
        "new curve": (lambda: velkor.price(ours, velkor_market(moved()), fixed), 2_000),
        "ql flat": (ql_flat, 2_000),
        "flat shifted": (lambda: velkor.price(ours, flat.shifted(bump()), fixed), 2_000),
    })
    print(f"quantlib_npv_after_spread_move_us {best['ql spread'] * 1e6:.2f}")
    print(f"reprice_shifted_market_us {best['shifted'] * 1e6:.2f}")
    print(f"reprice_shifted_market_speed_vs_quantlib {best['ql spread'] / best['shifted']:.2f}")
    print(f"reprice_new_curve_us {best['new curve'] * 1e6:.2f}")
    print(f"reprice_new_curve_speed_vs_quantlib {best['ql spread'] / best['new curve']:.2f}")
    print(f"repricer_after_shift_us {best['repricer'] * 1e6:.2f}")
    print(f"repricer_after_shift_speed_vs_quantlib {best['ql spread'] / best['repricer']:.2f}")
    print(f"repricer_after_curve_point_moves_us {best['repricer points'] * 1e6:.2f}")
    print(f"repricer_after_curve_point_moves_speed_vs_quantlib "
          f"{best['ql spread'] / best['repricer points']:.2f}")
    print(f"quantlib_npv_after_flat_quote_move_us {best['ql flat'] * 1e6:.2f}")
    print(f"repricer_after_flat_shift_speed_vs_quantlib "
          f"{best['ql flat'] / best['flat repricer']:.2f}")
    print(f"reprice_shifted_flat_market_speed_vs_quantlib "
          f"{best['ql flat'] / best['flat shifted']:.2f}")


def book():
    spread, handle = ql_spread_curve()
    maturities = [2026 + k % 30 for k in range(BOOK)]
    coupons = [0.02 + 0.0001 * (k % 50) for k in range(BOOK)]
    ql_bonds = [ql_bond(handle, m, c) for m, c in zip(maturities, coupons)]
    bonds = [velkor_bond(m, c) for m, c in zip(maturities, coupons)]
    markets = [velkor_market(), velkor_market().shifted(1e-4)]
    bump = Alternating(1e-4, 0.0)
    move = Alternating(1, 0)

    def ql_loop():
        spread.setValue(bump())
        return [b.NPV() for b in ql_bonds]

    results = velkor.price_many(bonds, market=markets[0])
    assert all(isinstance(result, velkor.Valuation) for result in results)
    best = best_times({"quantlib": (ql_loop, 1),
                       "velkor": (lambda: velkor.price_many(bonds, market=markets[move()]), 1)})
    print(f"book_{BOOK}_bonds_quantlib_loop_ms {best['quantlib'] * 1e3:.1f}")
    print(f"book_{BOOK}_bonds_price_many_ms {best['velkor'] * 1e3:.1f}")
    print(f"book_{BOOK}_bonds_speed_vs_quantlib {best['quantlib'] / best['velkor']:.2f}")


def scenarios():
    spread, handle = ql_spread_curve()
    bond = ql_bond(handle)
    shifts = np.random.default_rng(7).normal(0.0, 0.01, SCENARIOS)
    node_moves = np.random.default_rng(8).normal(0.0, 0.001, (SCENARIOS, len(NODES)))
    nodes = [TODAY + round(365 * t) for t in NODES]
    quotes = [ql.SimpleQuote(0.0) for _ in nodes]
    by_node = ql_bond(ql.YieldTermStructureHandle(ql.PiecewiseZeroSpreadedTermStructure(
        handle, [ql.QuoteHandle(quote) for quote in quotes], nodes)))
    ours, market = velkor_bond(), velkor_market()
    parallel = velkor.Scenarios(market=market, rate=shifts)
    points = velkor.Scenarios(market=market, zero_rates={"USD": node_moves})

    def ql_parallel():
        prices = []
        for shift in shifts:
            spread.setValue(shift)
            prices.append(bond.NPV())
        spread.setValue(0.0)
        return prices

    def ql_points():
        prices = []
        for moves in node_moves:
            for quote, move in zip(quotes, moves):
                quote.setValue(move)
            prices.append(by_node.NPV())
        return prices

    best = best_times({"quantlib parallel": (ql_parallel, 1),
                       "parallel": (lambda: velkor.price_scenarios(ours, parallel), 1),
                       "quantlib points": (ql_points, 1),
                       "points": (lambda: velkor.price_scenarios(ours, points), 1)})
    print(f"scenarios_{SCENARIOS}_parallel_shifts_quantlib_loop_ms "
          f"{best['quantlib parallel'] * 1e3:.2f}")
    print(f"scenarios_{SCENARIOS}_parallel_shifts_ms {best['parallel'] * 1e3:.2f}")
    print(f"scenarios_{SCENARIOS}_parallel_shifts_speed_vs_quantlib "
          f"{best['quantlib parallel'] / best['parallel']:.1f}")
    print(f"scenarios_{SCENARIOS}_curve_point_moves_quantlib_loop_ms "
          f"{best['quantlib points'] * 1e3:.2f}")
    print(f"scenarios_{SCENARIOS}_curve_point_moves_ms {best['points'] * 1e3:.2f}")
    print(f"scenarios_{SCENARIOS}_curve_point_moves_speed_vs_quantlib "
          f"{best['quantlib points'] / best['points']:.1f}")


def building():
    _, handle = ql_spread_curve()
    market, fixed = velkor_market(), velkor.Fixed()
    best = best_times({"quantlib": (lambda: ql_bond(handle).NPV(), 300),
                       "velkor": (lambda: velkor.price(velkor_bond(), market, fixed).price,
                                  300)})
    print(f"build_and_price_bond_quantlib_us {best['quantlib'] * 1e6:.1f}")
    print(f"build_and_price_bond_us {best['velkor'] * 1e6:.1f}")
    print(f"build_and_price_bond_speed_vs_quantlib {best['quantlib'] / best['velkor']:.2f}")


if __name__ == "__main__":
    overheads()
    curve_moves()
    book()
    scenarios()
    building()
