"""Plots of valuations and backtests with matplotlib (the optional extra ``plot``): cash
flows over time by track, the grid's value against its state variable, Monte Carlo path
values, and the exercise boundary. Each function draws on the given Axes (a new figure's by
default) and returns it."""

from __future__ import annotations

from statistics import NormalDist
from typing import TYPE_CHECKING

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from velkor._checks import integer, number
from velkor.backtest import Backtest
from velkor.valuation import Valuation

if TYPE_CHECKING:
    from matplotlib.axes import Axes

_DAY_MS = 86_400_000


def cashflows(result: Backtest | Valuation, ax: Axes | None = None) -> Axes:
    """The cash flows of a backtest or valuation as bars over time, stacked by track
    (positive amounts upwards, negative ones downwards, each track one colour).

    Examples
    --------
    >>> import pandas as pd
    >>> import velkor, velkor.plot
    >>> closes = pd.DataFrame({"EQ": [100.0, 112.0]},
    ...                       index=pd.to_datetime(["2025-01-01", "2025-07-01"]))
    >>> forward = velkor.products.forward(asset="EQ", strike=105.0, delivery="2025-07-01",
    ...                                   currency="USD")
    >>> ax = velkor.plot.cashflows(velkor.backtest(forward, closes, base="USD"))
    >>> [float(bar.get_height()) for bar in ax.containers[0]]
    [7.0]
    """
    if not isinstance(result, (Backtest, Valuation)):
        raise TypeError(f"result: expected a velkor.Backtest or Valuation, got "
                        f"{type(result).__name__}")
    ax = _axes(ax)
    table = result.cashflows
    column = "amount" if isinstance(result, Backtest) else "pv"
    times = np.unique(table.column("time").cast(pa.int64()).to_numpy())
    positions = times.astype("datetime64[ms]")
    gaps = np.diff(times) / _DAY_MS
    width = 0.8 * float(gaps.min()) if gaps.size else 20.0
    up, down = np.zeros(times.size), np.zeros(times.size)
    for track in dict.fromkeys(str(name) for name in table.column("track").to_pylist()):
        rows = table.filter(pc.equal(table.column("track"), pa.scalar(track)))
        amounts = np.zeros(times.size)
        np.add.at(amounts, np.searchsorted(times, rows.column("time").cast(pa.int64())
                                           .to_numpy()), rows.column(column).to_numpy())
        bottom = np.where(amounts >= 0.0, up, down)
        ax.bar(positions, amounts, width=width, bottom=bottom, label=track)
        up += np.maximum(amounts, 0.0)
        down += np.minimum(amounts, 0.0)
    ax.axhline(0.0, color="black", linewidth=0.8)
    ax.set_xlabel("time")
    ax.set_ylabel("amount paid" if isinstance(result, Backtest) else "present value")
    ax.legend(title="track")
    return ax


def grid(valuation: Valuation, ax: Axes | None = None) -> Axes:
    """The contract's value on the grid against the spot (or short rate), with the range
    where the holder exercises at the first choice event shaded (when the engine was asked
    for ``"choices"``)."""
    table = _grid(valuation, "grid")
    ax = _axes(ax)
    state = table.column_names[1]
    ax.plot(table.column(state).to_numpy(), table.column("value").to_numpy(), label="value")
    if "CHOICES" in valuation.raw_statistics:
        for row in valuation.exercise_boundary().to_pylist():
            if row["low"] is not None:
                ax.axvspan(row["low"], row["high"], alpha=0.2, color="tab:orange",
                           label=f"exercised on {row['time']:%Y-%m-%d}")
                break
    ax.set_xlabel(state.replace("_", " "))
    ax.set_ylabel("value")
    ax.legend()
    return ax


def paths(valuation: Valuation, ax: Axes | None = None, *, bins: int = 50,
          confidence: float = 0.95) -> Axes:
    """The histogram of the Monte Carlo path values, with the price and its `confidence`
    interval (price ± z·stderr) marked."""
    stderr = _valuation(valuation).stderr
    if stderr is None:
        raise ValueError(f"valuation: path values come from MonteCarlo, got "
                         f"{type(valuation.engine).__name__}")
    integer(bins, "bins", 1)
    if not 0.0 < number(confidence, "confidence") < 1.0:
        raise ValueError(f"confidence: expected a probability between 0 and 1, got {confidence}")
    ax = _axes(ax)
    ax.hist(valuation.pv, bins=bins, color="tab:blue", alpha=0.7, label="path values")
    half = NormalDist().inv_cdf(0.5 + confidence / 2.0) * stderr
    ax.axvline(valuation.price, color="black", label=f"price {valuation.price:.4g}")
    ax.axvspan(valuation.price - half, valuation.price + half, color="tab:red", alpha=0.3,
               label=f"{confidence:.0%} interval ±{half:.2g}")
    ax.set_xlabel("present value")
    ax.set_ylabel("paths")
    ax.legend()
    return ax


def exercise_boundary(valuation: Valuation, ax: Axes | None = None) -> Axes:
    """The exercise boundary of a grid valuation: the lowest and highest spot (or short
    rate) at which each choice is taken, against the choice's time, the range between them
    shaded."""
    state = _grid(valuation, "exercise_boundary").column_names[1].replace("_", " ")
    table = valuation.exercise_boundary()
    ax = _axes(ax)
    times = table.column("time").cast(pa.int64()).to_numpy().astype("datetime64[ms]")
    bounds = [table.column(bound).to_numpy(zero_copy_only=False) for bound in ("low", "high")]
    for bound, values in zip(("low", "high"), bounds):
        ax.plot(times, values, marker=".", label=f"{bound}est {state} exercised")
    ax.fill_between(times, bounds[0], bounds[1], alpha=0.2, color="tab:orange", label="exercised")
    ax.set_xlabel("time")
    ax.set_ylabel(state)
    ax.legend()
    return ax


def _valuation(valuation: Valuation) -> Valuation:
    if not isinstance(valuation, Valuation):
        raise TypeError(f"valuation: expected a velkor.Valuation, got "
                        f"{type(valuation).__name__}")
    return valuation


def _grid(valuation: Valuation, argument: str) -> pa.Table:
    table = _valuation(valuation).grid
    if table is None:
        raise ValueError(f"{argument}: needs a grid valuation (BlackScholesGrid or "
                         f"HullWhiteGrid), got {type(valuation.engine).__name__}")
    return table


def _axes(ax: Axes | None) -> Axes:
    if ax is not None:
        return ax
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("velkor.plot needs matplotlib: pip install 'velkor[plot]'") from error
    figure, axes = plt.subplots()
    return axes
