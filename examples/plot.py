"""Pictures of a valuation with velkor.plot: a one-year American-style put on EQ on the
Black-Scholes grid, its value against today's spot with the region where the holder
exercises at the first date shaded, and its exercise boundary over the year. Writes
examples/american_put.png (the README's picture); needs matplotlib."""

import pathlib

import matplotlib

import velkor
import velkor.plot

OUTPUT = pathlib.Path(__file__).with_name("american_put.png")


def main() -> None:
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    market = velkor.Market(base="USD", pricing_time="2025-01-01",
                           curves={"USD": velkor.ZeroCurve.flat(0.03),
                                   "EQ": velkor.ForwardCurve.from_spot(100.0)})
    put = velkor.products.american_option(asset="EQ", strike=100.0, start="2025-01-01",
                                          expiry="2026-01-01", kind="put", dates_per_year=52,
                                          currency="USD")
    engine = velkor.BlackScholesGrid(asset="EQ", vol=0.2, stats={"choices"})
    valuation = velkor.price(put, market, engine)
    print(f"American-style put, weekly exercise: price {valuation.price:.4f}, "
          f"delta {valuation.delta:.4f}, gamma {valuation.gamma:.5f}")

    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4))
    velkor.plot.grid(valuation, left)
    left.set_xlim(50.0, 160.0)
    left.set_ylim(0.0, 50.0)
    left.set_title("Value on the grid")
    velkor.plot.exercise_boundary(valuation, right)
    right.set_ylim(30.0, 105.0)
    right.set_title("Exercise boundary")
    figure.autofmt_xdate()
    figure.tight_layout()
    figure.savefig(OUTPUT, dpi=80)
    print(f"wrote {OUTPUT}")


if __name__ == "__main__":
    main()
