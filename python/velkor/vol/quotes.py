"""Option quotes for a volatility surface or a calibration: a table of expiries, strikes and
implied volatilities or prices, read from pandas, polars, pyarrow or a CSV file, with the
forwards and discount factors from its own columns or from a market."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from velkor._discount import discount_factors
from velkor.events import as_table
from velkor.times import MS_PER_YEAR
from velkor.vol.implied import implied_vol
from velkor.vol.slices import Array

if TYPE_CHECKING:
    from velkor.market import Market

@dataclass(frozen=True)
class Quotes:
    """Quotes as arrays in the order of the table's rows: `expiry` (years), `strike`,
    `forward` (to the expiry), implied Black `vol` and fitting `weight`."""

    expiry: Array
    strike: Array
    forward: Array
    vol: Array
    weight: Array

    @property
    def log_moneyness(self) -> Array:
        """``ln(K/F)`` of every quote."""
        result: Array = np.log(self.strike / self.forward)
        return result

    def expiries(self) -> list[tuple[float, np.ndarray[Any, np.dtype[np.intp]]]]:
        """Each expiry (rising) with the rows quoted at it, by rising strike."""
        groups = []
        for expiry in np.unique(self.expiry):
            rows = np.flatnonzero(self.expiry == expiry)
            groups.append((float(expiry), rows[np.argsort(self.strike[rows], kind="stable")]))
        return groups


def read_quotes(quotes: Any, *, market: Market | None = None,
                asset: str | None = None) -> Quotes:
    """The quotes of a table (see :meth:`velkor.VolSurface.from_quotes` for its columns).

    Raises
    ------
    ValueError
        For a missing column, a value that is not a positive finite number, dates or missing
        forwards without a market to turn them into years and forwards, or a price outside
        its no-arbitrage bounds.
    """
    if isinstance(quotes, (str, os.PathLike)):
        from pyarrow import csv

        table = csv.read_csv(quotes)
    else:
        table = as_table(quotes, "quotes")
    names = set(table.column_names)
    missing = [name for name in ("expiry", "strike") if name not in names]
    if missing or not names & {"vol", "price"}:
        need = missing + ([] if names & {"vol", "price"} else ["vol or price"])
        raise ValueError(f"quotes: missing the column(s) {', '.join(need)}; expected columns "
                         f"expiry, strike, vol or price, and optionally kind, forward, "
                         f"discount and weight; found {table.column_names}")
    if table.num_rows == 0:
        raise ValueError("quotes: the table has no rows")
    expiry = _years(table.column("expiry"), market)
    strike = _positive(table, "strike")
    if "forward" in names:
        forward = _positive(table, "forward")
    else:
        if market is None or asset is None:
            raise ValueError("quotes: no forward column; give market= and asset= to take the "
                             "forwards from the market's curve of the asset")
        forward = np.array([market.forward(asset, float(t)) for t in expiry])
    weight = _positive(table, "weight") if "weight" in names else np.ones_like(strike)
    if "vol" in names:
        vol = _positive(table, "vol")
    else:
        if "discount" in names:
            discount = _positive(table, "discount")
        elif market is not None:
            discount = discount_factors(market, expiry)
        else:
            raise ValueError("quotes: prices need a discount column, or market= for the base "
                             "curve's discount factors")
        kind = table.column("kind").to_pylist() if "kind" in names else "call"
        vol = np.asarray(implied_vol(_numbers(table, "price"), forward=forward, strike=strike,
                                     expiry=expiry, discount=discount, kind=kind),
                         dtype=np.float64)
    return Quotes(expiry=expiry, strike=strike, forward=forward, vol=vol, weight=weight)


def _numbers(table: pa.Table, name: str) -> Array:
    column = table.column(name)
    if not (pa.types.is_integer(column.type) or pa.types.is_floating(column.type)):
        raise TypeError(f"quotes: column {name!r} holds {column.type}, expected numbers")
    if column.null_count:
        row = int(pc.index(pc.is_null(column), True).as_py())
        raise ValueError(f"quotes: column {name!r} has no value in row {row}")
    values: Array = column.to_numpy().astype(np.float64)
    return values


def _positive(table: pa.Table, name: str) -> Array:
    values = _numbers(table, name)
    bad = ~(np.isfinite(values) & (values > 0))
    if bad.any():
        row = int(np.argmax(bad))
        raise ValueError(f"quotes: column {name!r} holds {float(values[row])!r} in row {row}, "
                         "expected a positive finite number")
    return values


def _years(column: pa.ChunkedArray[Any], market: Market | None) -> Array:
    if pa.types.is_timestamp(column.type) or pa.types.is_date(column.type):
        if market is None:
            raise ValueError("quotes: the expiries are dates; give market= to count them in "
                             "years from its pricing time")
        milliseconds = pc.cast(pc.cast(column, pa.timestamp("ms")), pa.int64()).to_numpy()
        years: Array = (milliseconds - market.pricing_ms) / MS_PER_YEAR
    else:
        years = _positive(pa.Table.from_arrays([column], names=["expiry"]), "expiry")
    bad = ~(years > 0)
    if bad.any():
        row = int(np.argmax(bad))
        raise ValueError(f"quotes: column 'expiry' is {years[row]:g} years in row {row}, "
                         "expected a time after the pricing time")
    return years
