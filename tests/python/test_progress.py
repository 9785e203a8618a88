"""Progress bars of long runs: shown by keyword or when someone watches the output, never
otherwise; counted job by job in-process and chunk by chunk on an executor; and a bad
keyword or a missing tqdm says what is wrong."""

import io
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import velkor
from velkor import progress

pytest.importorskip("tqdm")


class Terminal(io.StringIO):
    """An output stream that says it is a terminal."""

    def isatty(self):
        return True


@pytest.fixture
def bonds(market):
    return [velkor.products.zero_coupon_bond(maturity=f"{2026 + k}-01-01", currency="USD")
            for k in range(5)]


def _stderr(monkeypatch, stream):
    """`stream` as stderr, with bars that appear at once (set in the test itself: pytest
    sets its own stderr after the fixtures)."""
    monkeypatch.setattr(sys, "stderr", stream)
    monkeypatch.setattr(progress, "DELAY_SECONDS", 0.0)
    return stream


@pytest.mark.parametrize("keyword, watched, shown", [
    (None, False, False), (None, True, True), (True, False, True), (False, True, False),
], ids=["default-unwatched", "default-in-a-terminal", "on", "off"])
def test_a_bar_is_shown_as_asked(bonds, market, monkeypatch, keyword, watched, shown):
    stream = _stderr(monkeypatch, Terminal() if watched else io.StringIO())
    results = velkor.price_many(bonds, market=market, progress=keyword)
    assert len(results) == len(bonds)
    assert ("Pricing: 100%" in stream.getvalue() and "5/5" in stream.getvalue()) == shown


def test_a_short_run_stays_silent_by_default(bonds, market, monkeypatch):
    stream = Terminal()
    monkeypatch.setattr(sys, "stderr", stream)
    velkor.price_many(bonds, market=market)  # far quicker than the bar's delay
    assert stream.getvalue() == ""


def test_executor_runs_count_every_job_including_failures(bonds, market, monkeypatch):
    terminal = _stderr(monkeypatch, Terminal())
    jobs = [(bond, market, velkor.Fixed()) for bond in bonds]
    jobs[2] = (bonds[2], market, velkor.MonteCarlo(lambda market, paths, seed: 1 / 0,
                                                   paths=10, seed=1))
    with ThreadPoolExecutor(2) as pool:
        results = velkor.price_many(jobs, pool, chunksize=2, progress=True)
    assert isinstance(results[2], velkor.JobError)
    assert "5/5" in terminal.getvalue()


@pytest.mark.parametrize("run", [
    lambda call, market: velkor.risk.greeks(call, market, progress=True),
    lambda call, market: velkor.risk.scenarios(call, market, None, {"spot": [0.1]},
                                               progress=True),
    lambda call, market: velkor.compare(call, market, [velkor.Fixed()], progress=True),
], ids=["greeks", "scenarios", "compare"])
def test_risk_functions_show_their_repricings(market, monkeypatch, run):
    terminal = _stderr(monkeypatch, Terminal())
    call = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
                                           kind="call", currency="USD")
    run(call, market)
    assert "Pricing: 100%" in terminal.getvalue()


@pytest.mark.parametrize("value", ["yes", 1, 0.5])
def test_a_bad_keyword_is_refused_before_pricing(bonds, market, value):
    with pytest.raises(TypeError, match=rf"^progress: expected True, False or None, got "
                                        rf"{type(value).__name__} {value!r}$"):
        velkor.price_many(bonds, market=market, progress=value)


def test_without_tqdm_a_bar_asked_for_names_the_extra(bonds, market, monkeypatch):
    _stderr(monkeypatch, Terminal())
    monkeypatch.setitem(sys.modules, "tqdm", None)
    velkor.price_many(bonds, market=market)  # by default: no bar, no error
    with pytest.raises(ImportError, match=r"pip install 'velkor\[progress\]'"):
        velkor.price_many(bonds, market=market, progress=True)
