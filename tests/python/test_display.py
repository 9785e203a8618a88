"""Notebook views: every result and input shows as a compact HTML table of its facts, long
tables are cut to their first and last rows, text is escaped, and in IPython the tables of
the risk functions show as HTML while other Arrow tables keep their own view."""

import html
import re

import pandas as pd
import pyarrow as pa
import pytest

import velkor
from velkor.display import MAX_ROWS, table_html


def _cells(markup):
    """The text of every table cell, in order."""
    cells = re.findall(r"<t[dh](?: [^>]*)?>(.*?)</t[dh]>", markup)
    return [html.unescape(cell) for cell in cells]


def _title(markup):
    return html.unescape(re.search(r'<div class="title">(.*?)</div>', markup).group(1))


@pytest.fixture(scope="module")
def call():
    return velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
                                           kind="call", currency="USD")


def test_a_contract_shows_its_tracks_and_events(call):
    markup = call._repr_html_()
    assert _title(markup) == "Contract on track 'option': 3 events on 2 tracks"
    cells = _cells(markup)
    assert cells[:5] == ["time", "track", "op", "quantity", "unit"]
    assert cells[5] == "timestamp[ms, UTC]"  # the types under the names
    assert cells[10:15] == ["2026-01-01", "option", ">", "1.0", "option.exercise.1"]
    assert "-100.0" in cells


def test_a_market_shows_a_row_per_curve(market):
    markup = market._repr_html_()
    assert _title(markup) == "Market in USD at 2025-01-01"
    cells = _cells(markup)
    rows = [cells[k:k + 6] for k in range(12, len(cells), 6)]  # after the names and types
    assert [row[:2] for row in rows] == [["USD", "ZeroCurve"], ["EQ", "ForwardCurve"]]
    assert rows[0][3] == "0.03" and rows[1][3] == "100.0"  # the rate and the spot today


@pytest.mark.parametrize("engine, facts", [
    (velkor.Fixed(), {"price", "engine", "pricing time"}),
    (velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=200, seed=1),
     {"price", "stderr", "engine"}),
    (velkor.BlackScholesGrid(asset="EQ", vol=0.2), {"price", "delta", "gamma", "engine"}),
], ids=["fixed", "monte-carlo", "grid"])
def test_a_valuation_shows_what_its_engine_gives(call, market, engine, facts):
    valuation = velkor.price(call, market, engine)
    cells = _cells(valuation._repr_html_())
    fields = dict(zip(cells[::2], cells[1::2]))
    assert facts <= set(fields)
    assert ("delta" in fields) == (valuation.delta is not None)
    assert ("stderr" in fields) == (valuation.stderr is not None)
    assert float(fields["price"]) == pytest.approx(valuation.price, abs=1e-6)
    assert fields["engine"] == type(engine).__name__


def test_a_backtest_shows_its_totals_then_its_cash_flows():
    closes = pd.DataFrame({"EQ": [100.0, 112.0]},
                          index=pd.to_datetime(["2025-01-01", "2025-07-01"]))
    forward = velkor.products.forward(asset="EQ", strike=105.0, delivery="2025-07-01",
                                      currency="USD")
    markup = velkor.backtest(forward, closes, base="USD")._repr_html_()
    assert _title(markup) == "Backtest of 'forward' in USD: 2 cash flows"
    cells = _cells(markup)
    assert cells[:6] == ["track", "total", "string", "double", "forward", "7.0"]
    assert "Cash flows" in markup


def test_greeks_and_risk_tables_show_their_numbers(call, market):
    engine = velkor.BlackScholesGrid(asset="EQ", vol=0.2)
    greeks = velkor.risk.greeks(call, market, engine)
    cells = _cells(greeks._repr_html_())
    assert cells[:6] == ["price", "delta", "gamma", "vega", "rho", "theta"]
    assert float(cells[13]) == pytest.approx(greeks.delta, abs=1e-6)
    scenarios = velkor.risk.scenarios(call, market, engine, {"spot": [-0.1, 0.1]})
    compared = velkor.compare(call, market, [velkor.Fixed(), engine])
    assert scenarios.schema.metadata == {b"velkor.table": b"scenarios"}
    assert compared.schema.metadata == {b"velkor.table": b"compare"}


def test_long_tables_show_their_first_and_last_rows():
    rows = 3 * MAX_ROWS
    cells = _cells(table_html(pa.table({"n": list(range(rows))})))
    half = MAX_ROWS // 2
    assert cells[2:] == [str(n) for n in range(half)] + ["…"] + [
        str(n) for n in range(rows - half, rows)]


@pytest.mark.parametrize("value, text", [
    (7.0, "7.0"), (108.2417231234, "108.241723"), (-0.5, "-0.5"), (0.0, "0.0"),
    (1.25e-7, "1.250000e-07"), (1234567.5, "1234567.5"), (float("nan"), "nan"),
    (float("-inf"), "-inf"), (None, "null"),
])
def test_numbers_show_six_decimals_or_scientific_notation(value, text):
    assert _cells(table_html(pa.table({"x": pa.array([value], pa.float64())})))[2] == text


def test_text_is_escaped():
    contract = velkor.Contract(price="<b>x</b>").pay("2026-01-01", "<b>x</b>", 1.0, "USD")
    markup = contract._repr_html_()
    assert "<b>x</b>" not in markup and "&lt;b&gt;x&lt;/b&gt;" in markup


def test_ipython_shows_velkor_tables_as_html_and_leaves_others_alone(call, market):
    interactiveshell = pytest.importorskip("IPython.core.interactiveshell")
    from velkor import display

    shell = interactiveshell.InteractiveShell.instance()
    try:
        display._register_with_ipython()  # as on an import of velkor in a notebook
        table = velkor.risk.scenarios(call, market, None, {"spot": [-0.1, 0.1]})
        shown, _ = shell.display_formatter.format(table)
        assert _title(shown["text/html"]) == "Scenarios: 2 rows"
        other, _ = shell.display_formatter.format(pa.table({"x": [1]}))
        assert "text/html" not in other
    finally:
        interactiveshell.InteractiveShell.clear_instance()
