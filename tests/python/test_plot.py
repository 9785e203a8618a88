"""velkor.plot draws the result's own numbers: bars of the cash flows stacked by track, the
grid's values, the path histogram with the price and its interval, the exercise boundary."""

import matplotlib
import numpy as np
import pandas as pd
import pytest

import velkor
import velkor.plot

matplotlib.use("Agg")

PUT = velkor.products.bermudan_option(asset="EQ", strike=100.0,
                                      exercise_dates=["2025-07-01", "2026-01-01"],
                                      kind="put", currency="USD")


@pytest.fixture(autouse=True)
def close_figures():
    yield
    import matplotlib.pyplot as plt

    plt.close("all")


def test_cashflows_are_bars_stacked_by_track():
    contract = (velkor.Contract(price="a")
                .pay("2025-02-01", "a", 1.0, "EQ")
                .pay("2025-02-01", "b", -30.0, "USD")
                .pay("2025-02-01", "c", 20.0, "USD")
                .pay("2025-03-01", "b", 5.0, "USD"))
    closes = pd.DataFrame({"EQ": [100.0]}, index=pd.to_datetime(["2025-01-01"]))
    ax = velkor.plot.cashflows(velkor.backtest(contract, closes, base="USD"))
    bars = {bars.get_label(): [(bar.get_y(), bar.get_height()) for bar in bars]
            for bars in ax.containers}
    # Positive amounts stack upwards from 0, negative ones downwards.
    assert bars == {"a": [(0.0, 100.0), (0.0, 0.0)], "b": [(0.0, -30.0), (0.0, 5.0)],
                    "c": [(100.0, 20.0), (5.0, 0.0)]}


def test_valuation_cashflows_plot_their_present_values(market):
    engine = velkor.Fixed(stats={"cashflows"})
    valuation = velkor.price(PUT, market, engine)
    ax = velkor.plot.cashflows(valuation)
    rows = valuation.cashflows.to_pylist()
    for bars in ax.containers:  # one colour per track, its flows of each time summed
        assert sum(bar.get_height() for bar in bars) == pytest.approx(
            sum(row["pv"] for row in rows if row["track"] == bars.get_label()), abs=1e-12)
    assert {bars.get_label() for bars in ax.containers} == {row["track"] for row in rows}


def test_grid_plot_shows_the_grid_and_shades_the_first_exercise_range(market):
    valuation = velkor.price(PUT, market, velkor.BlackScholesGrid(asset="EQ", vol=0.2,
                                                                  stats={"choices"}))
    ax = velkor.plot.grid(valuation)
    line = ax.get_lines()[0]
    np.testing.assert_array_equal(line.get_xdata(), valuation.grid.column("spot").to_numpy())
    np.testing.assert_array_equal(line.get_ydata(), valuation.pv)
    first = valuation.exercise_boundary().to_pylist()[0]
    (shaded,) = ax.patches
    assert shaded.get_x() == first["low"]
    assert shaded.get_x() + shaded.get_width() == pytest.approx(first["high"], rel=1e-15)


def test_paths_plot_is_the_histogram_with_the_price_and_its_interval(market):
    valuation = velkor.price(PUT, market, velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}),
                                                            paths=2_000, seed=3))
    ax = velkor.plot.paths(valuation, bins=20, confidence=0.9)
    counts, _ = np.histogram(valuation.pv, bins=20)
    assert [bar.get_height() for bar in ax.containers[0]] == counts.tolist()
    assert ax.get_lines()[0].get_xdata()[0] == valuation.price
    half = 1.6448536269514722 * valuation.stderr  # the normal's 95% quantile
    interval = ax.patches[-1]
    assert (interval.get_x(), interval.get_x() + interval.get_width()) == pytest.approx(
        (valuation.price - half, valuation.price + half), rel=1e-12)


def test_exercise_boundary_plot_draws_both_bounds_over_time(market):
    valuation = velkor.price(PUT, market, velkor.BlackScholesGrid(asset="EQ", vol=0.2,
                                                                  stats={"choices"}))
    ax = velkor.plot.exercise_boundary(valuation)
    boundary = valuation.exercise_boundary()
    low, high = ax.get_lines()
    np.testing.assert_array_equal(high.get_ydata(), boundary.column("high").to_numpy())
    np.testing.assert_array_equal(low.get_ydata(), boundary.column("low").to_numpy())
    assert list(high.get_xdata()) == list(
        boundary.column("time").cast("int64").to_numpy().astype("datetime64[ms]"))


@pytest.mark.parametrize(
    "plot, engine, message",
    [
        (velkor.plot.paths, velkor.Fixed(), "valuation: path values come from MonteCarlo, "
                                            "got Fixed"),
        (velkor.plot.grid, velkor.Fixed(), "grid: needs a grid valuation (BlackScholesGrid "
                                           "or HullWhiteGrid), got Fixed"),
        (velkor.plot.exercise_boundary, velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}),
                                                          paths=10),
         "exercise_boundary: needs a grid valuation"),
    ],
    ids=["paths-without-paths", "grid-without-grid", "boundary-without-grid"],
)
def test_plots_of_what_the_valuation_lacks_say_so(plot, engine, message, market):
    with pytest.raises(ValueError) as raised:
        plot(velkor.price(PUT, market, engine))
    assert str(raised.value).startswith(message)
