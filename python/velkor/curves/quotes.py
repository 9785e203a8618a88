"""Quotes as a table: one row per instrument, with the columns ``instrument`` (a kind,
"deposit", "fra", "ois" or "swap", or the name of a market convention such as
"USD-SOFR-OIS"), ``tenor`` (a FRA's start) and ``rate`` (a decimal: 0.043 for 4.3%), and
optionally ``convention``. Any pandas, polars or pyarrow table, or a CSV file, will do."""

from __future__ import annotations

import math
import os
from collections.abc import Mapping, Sequence
from typing import Any

import pyarrow as pa

from velkor.curves.instruments import Deposit, Fra, Instrument, OisSwap, Swap
from velkor.curves.market_conventions import (MARKET_CONVENTIONS, DepositConvention,
                                              FraConvention, MarketConvention, OisConvention,
                                              SwapConvention, market_convention)
from velkor.events import as_table

_KINDS: dict[str, type] = {"deposit": Deposit, "fra": Fra, "ois": OisSwap, "swap": Swap}
_BY_CONVENTION: dict[type, type] = {DepositConvention: Deposit, FraConvention: Fra,
                                    OisConvention: OisSwap, SwapConvention: Swap}
_COLUMNS = ("instrument", "tenor", "rate")


def read_quotes(quotes: Any, conventions: Mapping[str, str | MarketConvention] | None = None
                ) -> list[Instrument]:
    """The instruments of a quote table (or a sequence of instruments, returned as they are).

    Parameters
    ----------
    quotes
        Instruments (:class:`Deposit`, :class:`Fra`, :class:`OisSwap`, :class:`Swap`), or a
        table of quotes (see the module's description): pandas, polars or pyarrow, or the
        path of a CSV file.
    conventions
        The market convention of each kind the table names ({"ois": "USD-SOFR-OIS"}).

    Raises
    ------
    ValueError
        For a missing column, a row whose instrument has no convention, or a bad tenor or
        rate; the message names the row.

    Examples
    --------
    >>> import velkor
    >>> rows = {"instrument": ["deposit", "USD-SOFR-OIS"], "tenor": ["3M", "2Y"],
    ...         "rate": [0.043, 0.039]}
    >>> [i.label for i in read_quotes(rows, {"deposit": "USD-DEPOSIT"})]
    ['deposit 3M', 'ois 2Y']
    """
    if isinstance(quotes, Sequence) and not isinstance(quotes, str) and all(
            isinstance(item, (Deposit, Fra, OisSwap, Swap)) for item in quotes):
        return list(quotes)
    table = _table(quotes)
    missing = [name for name in _COLUMNS if name not in table.column_names]
    if missing:
        raise ValueError(f"quotes: expected the columns {list(_COLUMNS)} (and optionally "
                         f"'convention'), missing {missing}; got {table.column_names}")
    rows = table.to_pylist()
    return [_instrument(row, number, conventions or {}) for number, row in enumerate(rows)]


def _table(quotes: Any) -> pa.Table:
    if isinstance(quotes, (str, os.PathLike)):
        import pyarrow.csv

        return pyarrow.csv.read_csv(os.fspath(quotes), convert_options=pyarrow.csv.ConvertOptions(
            column_types={"tenor": pa.string(), "rate": pa.float64()}))
    if isinstance(quotes, Mapping):
        return pa.table({name: list(values) for name, values in quotes.items()})
    return as_table(quotes, "quotes")


def _instrument(row: Mapping[str, Any], number: int,
                conventions: Mapping[str, str | MarketConvention]) -> Instrument:
    where = f"quotes: row {number}"
    name = row["instrument"]
    if not isinstance(name, str):
        raise ValueError(f"{where}: instrument {name!r} is not a text")
    chosen = row.get("convention") or conventions.get(name.strip().lower())
    if chosen is None and name.strip().upper() in MARKET_CONVENTIONS:
        chosen = name
    if chosen is None:
        raise ValueError(f"{where}: instrument {name!r} needs a market convention; give "
                         f"conventions={{{name.strip().lower()!r}: ...}}, a 'convention' column, "
                         f"or name a convention such as 'USD-SOFR-OIS' (known: "
                         f"{sorted(MARKET_CONVENTIONS)})")
    convention = market_convention(chosen)
    kind = _BY_CONVENTION[type(convention)]
    expected = _KINDS.get(name.strip().lower())
    if expected is not None and expected is not kind:
        raise ValueError(f"{where}: instrument {name!r} has the convention {chosen!r}, which "
                         f"is for a {kind.__name__}")
    rate = row["rate"]
    if isinstance(rate, bool) or not isinstance(rate, (int, float)) or not math.isfinite(rate):
        raise ValueError(f"{where}: rate {rate!r} is not a finite number")
    try:
        if kind is Fra:
            return Fra(start=row["tenor"], rate=rate, convention=convention)  # type: ignore
        return kind(tenor=row["tenor"], rate=rate, convention=convention)  # type: ignore
    except ValueError as error:
        raise ValueError(f"{where}: {error}") from None
