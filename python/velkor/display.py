"""HTML views of Velkor's objects for notebooks: compact tables in the manner of pandas and
polars, with the column types under the names and long tables cut to their first and last
rows. The classes' ``_repr_html_`` methods call these functions, and in IPython the tables
that Velkor's risk functions return (plain ``pyarrow.Table``\\ s, marked in their schema
metadata) are shown the same way."""

from __future__ import annotations

import html
import math
import sys
from collections.abc import Iterable
from datetime import date, datetime, timezone
from typing import TYPE_CHECKING, Any

import pyarrow as pa

if TYPE_CHECKING:
    from velkor.backtest import Backtest
    from velkor.contract import Contract
    from velkor.market import Market
    from velkor.risk import Greeks
    from velkor.valuation import Valuation

MAX_ROWS = 10
"""Longer tables show their first and last ``MAX_ROWS // 2`` rows around a row of ``…``."""

TABLE_KEY = b"velkor.table"
"""The schema metadata key that marks a table made by Velkor, its value naming the table
(``scenarios``, ``compare``); IPython shows such tables as HTML."""

_STYLE = """<style>
.velkor-view table {border-collapse: collapse; font-size: 12px; margin: 0.2em 0 0.6em 0;}
.velkor-view th, .velkor-view td {padding: 0.15em 0.7em; text-align: right;
  border-bottom: 1px solid rgba(128, 128, 128, 0.25); white-space: nowrap;}
.velkor-view th.text, .velkor-view td.text {text-align: left;}
.velkor-view thead tr.dtype th {font-weight: normal; font-style: italic; opacity: 0.6;}
.velkor-view .title {font-size: 12px; margin: 0.2em 0;}
</style>"""


def marked(table: pa.Table, name: str) -> pa.Table:
    """`table` with the metadata that makes IPython show it as a Velkor table called
    `name`.

    Examples
    --------
    >>> import pyarrow as pa
    >>> from velkor.display import marked, table_html
    >>> table = marked(pa.table({"price": [1.5]}), "scenarios")
    >>> table.schema.metadata
    {b'velkor.table': b'scenarios'}
    """
    metadata = dict(table.schema.metadata or {})
    metadata[TABLE_KEY] = name.encode()
    return table.replace_schema_metadata(metadata)


def table_html(table: pa.Table | pa.RecordBatch, title: str | None = None) -> str:
    """A table as HTML: a title (by default its shape), the column names with their types
    beneath, and the rows; more than :data:`MAX_ROWS` rows are cut to the first and last.

    Examples
    --------
    >>> import pyarrow as pa
    >>> from velkor.display import table_html
    >>> "<td>1.5</td>" in table_html(pa.table({"price": [1.5]}))
    True
    """
    return _view(_table(table, title))


def contract_html(contract: Contract) -> str:
    """A contract: its price track, rows, tracks and expressions, then its events."""
    expressions = ", ".join(f"{name} ({expression.kind})"
                            for name, expression in contract.named_expressions.items())
    title = (f"Contract on track {contract.price!r}: {_count(len(contract), 'event')} on "
             f"{_count(len(contract.tracks), 'track')}"
             + (f"; expressions {expressions}" if expressions else ""))
    return _view(_table(contract.events, title))


def market_html(market: Market) -> str:
    """A market: the base currency and pricing time, then one row per curve with the
    engine's points (years and zero rates or forwards), and one per volatility surface with
    its expiries and at-the-money vols."""
    assets = market.dataset()["ASSETS"]
    names = list(assets)
    kinds = [type(market.curves[name]).__name__ for name in names]
    points = [assets[name][1] for name in names]
    table = pa.table({
        "curve": pa.array(names, pa.string()),
        "kind": pa.array(kinds, pa.string()),
        "points": pa.array([len(p) for p in points], pa.int64()),
        "first": pa.array([float(p[0, 1]) for p in points], pa.float64()),
        "last": pa.array([float(p[-1, 1]) for p in points], pa.float64()),
        "until (years)": pa.array([market.reach(name) for name in names], pa.float64()),
    })
    title = f"Market in {market.base} at {_time_text(market.pricing_ms)}"
    if not market.surfaces:
        return _view(_table(table, title))
    surfaces = list(market.surfaces.items())
    smiles = pa.table({
        "surface": pa.array([name for name, _ in surfaces], pa.string()),
        "expiries": pa.array([len(s.expiries) for _, s in surfaces], pa.int64()),
        "first (years)": pa.array([s.expiries[0] for _, s in surfaces], pa.float64()),
        "last (years)": pa.array([s.expiries[-1] for _, s in surfaces], pa.float64()),
        "first ATM vol": pa.array([s.vol(s.expiries[0], 0.0) for _, s in surfaces], pa.float64()),
        "last ATM vol": pa.array([s.vol(s.expiries[-1], 0.0) for _, s in surfaces],
                                 pa.float64()),
    })
    return _view(_table(table, title) + _table(smiles, "Volatility surfaces"))


def valuation_html(valuation: Valuation) -> str:
    """A valuation: the price and, as the engine gives them, the standard error, the grid's
    delta and gamma, and the statistics reported."""
    fields: list[tuple[str, Any]] = [("price", valuation.price)]
    for name in ("stderr", "delta", "gamma"):
        value = getattr(valuation, name)
        if value is not None:
            fields.append((name, value))
    fields += [("engine", type(valuation.engine).__name__),
               ("contract", f"{valuation.contract.price!r}, "
                            f"{_count(len(valuation.contract), 'event')}"),
               ("pricing time", _time_text(valuation.market.pricing_ms)),
               ("statistics", ", ".join(sorted(valuation.raw_statistics)) or "none")]
    return _view(_fields(fields, f"Valuation by {type(valuation.engine).__name__}"))


def backtest_html(backtest: Backtest) -> str:
    """A backtest: the totals per track, then every cash flow."""
    totals = pa.table({"track": pa.array(list(backtest.totals), pa.string()),
                       "total": pa.array(list(backtest.totals.values()), pa.float64())})
    title = (f"Backtest of {backtest.contract.price!r} in {backtest.base}: "
             f"{_count(backtest.cashflows.num_rows, 'cash flow')}")
    return _view(_table(totals, title) + _table(backtest.cashflows, "Cash flows"))


def greeks_html(greeks: Greeks) -> str:
    """Greeks as a one-row table."""
    names = ("price", "delta", "gamma", "vega", "rho", "theta")
    table = pa.table({name: pa.array([getattr(greeks, name)], pa.float64()) for name in names})
    title = "Greeks" + (f" by the spot of {greeks.asset!r}" if greeks.asset else "")
    return _view(_table(table, title))


def _view(body: str) -> str:
    return f'{_STYLE}<div class="velkor-view">{body}</div>'


def _table(table: pa.Table | pa.RecordBatch, title: str | None) -> str:
    rows, columns = table.num_rows, table.num_columns
    if title is None:
        title = f"{_count(rows, 'row')}, {_count(columns, 'column')}"
    half = MAX_ROWS // 2
    # Only the rows shown are read: a long table costs no more than a short one.
    parts = [table] if rows <= MAX_ROWS else [table.slice(0, half), table.slice(rows - half)]
    text = [pa.types.is_string(field.type) or pa.types.is_dictionary(field.type)
            or pa.types.is_large_string(field.type) for field in table.schema]
    head = "".join(_cell("th", name, t) for name, t in zip(table.column_names, text))
    types = "".join(_cell("th", _type_text(field.type), t) for field, t in zip(table.schema,
                                                                               text))
    cut = "<tr>" + "".join(_cell("td", "…", t) for t in text) + "</tr>"
    body = cut.join(
        "".join("<tr>" + "".join(_cell("td", _value_text(value), t)
                                 for value, t in zip(row, text)) + "</tr>"
                for row in zip(*(part.column(k).to_pylist() for k in range(columns))))
        for part in parts)
    return (f'<div class="title">{html.escape(title)}</div><table><thead><tr>{head}</tr>'
            f'<tr class="dtype">{types}</tr></thead><tbody>{body}</tbody></table>')


def _fields(fields: Iterable[tuple[str, Any]], title: str) -> str:
    rows = "".join(f'<tr><th class="text">{html.escape(name)}</th>'
                   f'{_cell("td", _value_text(value), isinstance(value, str))}</tr>'
                   for name, value in fields)
    return (f'<div class="title">{html.escape(title)}</div>'
            f"<table><tbody>{rows}</tbody></table>")


def _cell(tag: str, content: str, text: bool) -> str:
    css = ' class="text"' if text else ""
    return f"<{tag}{css}>{html.escape(content)}</{tag}>"


def _value_text(value: Any) -> str:
    if value is None:
        return "null"
    if isinstance(value, float):
        return _number_text(value)
    if isinstance(value, datetime):
        moment: datetime = value.astimezone(timezone.utc) if value.tzinfo else value
        return moment.strftime("%Y-%m-%d" if moment.time() == datetime.min.time()
                               else "%Y-%m-%d %H:%M:%S")
    if isinstance(value, date):
        return value.isoformat()
    return str(value)


def _number_text(value: float) -> str:
    """Six decimals with trailing zeros dropped; scientific notation for very small and very
    large numbers."""
    if not math.isfinite(value):
        return str(value)
    if value != 0.0 and (abs(value) < 1e-4 or abs(value) >= 1e15):
        return f"{value:.6e}"
    text = f"{value:.6f}".rstrip("0")
    return text + "0" if text.endswith(".") else text


def _type_text(kind: pa.DataType) -> str:
    if pa.types.is_dictionary(kind):
        return str(kind.value_type)
    if pa.types.is_timestamp(kind):
        return f"timestamp[{kind.unit}{', ' + kind.tz if kind.tz else ''}]"
    return str(kind)


def _time_text(ms: int) -> str:
    return _value_text(datetime.fromtimestamp(ms / 1000, tz=timezone.utc))


def _count(number: int, noun: str) -> str:
    return f"{number} {noun}{'' if number == 1 else 's'}"


def _marked_table_html(table: pa.Table) -> str | None:
    name = (table.schema.metadata or {}).get(TABLE_KEY)
    if name is None:
        return None  # not Velkor's: IPython shows it as it would
    return table_html(table, f"{name.decode().capitalize()}: "
                             f"{_count(table.num_rows, 'row')}")


def _register_with_ipython() -> None:
    """Shows Velkor's tables as HTML in a running IPython; other tables keep their view."""
    ipython_module = sys.modules.get("IPython")
    shell = ipython_module.get_ipython() if ipython_module is not None else None
    if shell is not None:
        shell.display_formatter.formatters["text/html"].for_type(pa.Table, _marked_table_html)


_register_with_ipython()
