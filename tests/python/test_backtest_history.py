"""velkor.backtest: a contract replayed over a history given as any common table, each asset
at its last value at or before every event, and the cash flows as a table by track."""

import datetime

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
import QuantLib as ql

import velkor

DATES = ["2025-01-01", "2025-03-01", "2025-06-01"]
EQ = [100.0, 110.0, 95.0]
FX_DATES = ["2025-02-01", "2025-05-01"]
FX = [1.25, 1.5]

# Payments on the dates (at the value) and between them (at the value before).
CONTRACT = (velkor.Contract(price="eq")
            .pay("2025-03-01", "eq", 1.0, "EQ")
            .pay("2025-04-15", "eq", 1.0, "EQ")
            .pay("2025-06-01", "cash", -100.0, "USD")
            .pay("2025-07-01", "eq", 2.0, "EQ")
            .pay("2025-07-01", "fx", 10.0, "FX"))
EXPECTED = [(0, "eq", "EQ", 110.0), (1, "eq", "EQ", 110.0), (2, "cash", "USD", -100.0),
            (3, "eq", "EQ", 190.0), (4, "fx", "FX", 15.0)]


def _frame():
    """Both assets in one frame: each is missing (NaN) on the other's dates."""
    index = pd.to_datetime(sorted(DATES + FX_DATES))
    frame = pd.DataFrame({"EQ": np.nan, "FX": np.nan}, index=index)
    frame.loc[pd.to_datetime(DATES), "EQ"] = EQ
    frame.loc[pd.to_datetime(FX_DATES), "FX"] = FX
    return frame


def _csv(tmp_path):
    path = tmp_path / "closes.csv"
    _frame().rename_axis("date").reset_index().to_csv(path, index=False, date_format="%Y-%m-%d")
    return str(path)


HISTORIES = {
    "pandas": lambda tmp_path: _frame(),
    "pandas-tz": lambda tmp_path: _frame().tz_localize("UTC").tz_convert("Europe/Berlin"),
    "series": lambda tmp_path: {"EQ": pd.Series(EQ, pd.to_datetime(DATES)),
                                "FX": pd.Series(FX, pd.to_datetime(FX_DATES))},
    "polars": lambda tmp_path: pl.from_pandas(_frame().rename_axis("date").reset_index()),
    "pyarrow": lambda tmp_path: pa.Table.from_pandas(_frame().rename_axis("when")),
    "csv": _csv,
}


@pytest.mark.parametrize("kind", HISTORIES)
def test_every_kind_of_history_replays_to_the_same_cashflows(kind, tmp_path):
    result = velkor.backtest(CONTRACT, HISTORIES[kind](tmp_path), base="USD")
    cashflows = result.cashflows
    assert cashflows.column_names == ["event", "time", "track", "unit", "amount"]
    assert [(r["event"], r["track"], r["unit"], r["amount"])
            for r in cashflows.to_pylist()] == EXPECTED
    assert cashflows.column("time")[1].as_py() == datetime.datetime(
        2025, 4, 15, tzinfo=datetime.timezone.utc)
    assert result.totals == {"eq": 410.0, "cash": -100.0, "fx": 15.0}


def test_choices_are_taken_on_the_history():
    call = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2025-06-01",
                                           kind="call", currency="USD")
    put = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2025-06-01",
                                          kind="put", currency="USD", name="put")
    history = {"EQ": pd.Series(EQ, pd.to_datetime(DATES))}
    assert velkor.backtest(call, history, base="USD").totals["option"] == 0.0
    assert velkor.backtest(put, history, base="USD").totals["put"] == 5.0


@pytest.mark.parametrize(
    "history, time_column, error, message",
    [
        ({"EQ": pd.Series([100.0], pd.to_datetime(["2025-03-02"]))}, None, ValueError,
         "history: an event at 2025-03-01T00:00:00Z needs 'EQ', whose first value is at "
         "2025-03-02T00:00:00Z"),
        ({"FX": pd.Series([1.0], pd.to_datetime(["2025-01-01"]))}, None, ValueError,
         "history: an event at 2025-03-01T00:00:00Z needs 'EQ', which the history lacks; its "
         "assets are ['FX']"),
        (pa.table({"a": pa.array([1, 2], pa.timestamp("s")), "b": pa.array([1, 2], pa.date32()),
                   "EQ": [1.0, 2.0]}), None, ValueError,
         "history: expected one time column (timestamps or dates), found ['a', 'b'] among "
         "['a', 'b', 'EQ']; name it with time_column="),
        (pa.table({"t": pa.array([1, 2], pa.timestamp("s"))}), "time", ValueError,
         "time_column: the history has no column 'time'; its columns are ['t']"),
        (pd.DataFrame({"EQ": [1.0, 2.0]}, index=pd.to_datetime(["2025-01-01"] * 2)), None,
         ValueError, "history: column 'EQ' has two values at 2025-01-01T00:00:00Z"),
        (pa.table({"t": pa.array([1, 2], pa.timestamp("s")), "EQ": ["a", "b"]}), None, TypeError,
         "history: column 'EQ' holds string, expected numbers"),
        (pd.DataFrame({"EQ": [1.0]}), None, TypeError,
         "history: expected a DatetimeIndex of the times, got RangeIndex"),
        ({"EQ": [1.0, 2.0]}, None, TypeError,
         "history['EQ']: expected a pandas Series, got list"),
        (42, None, TypeError, "history: expected a pyarrow RecordBatch, Table or "
                              "RecordBatchReader, a pandas DataFrame"),
    ],
    ids=["event-before-first-value", "asset-missing", "two-time-columns",
         "no-such-time-column", "two-values-at-a-time", "text-values", "no-datetime-index",
         "mapping-of-lists", "number"],
)
def test_histories_that_cannot_be_replayed_say_why(history, time_column, error, message):
    with pytest.raises(error) as raised:
        velkor.backtest(CONTRACT, history, base="USD", time_column=time_column)
    assert str(raised.value).startswith(message)


class TestFloatingCoupons:
    """A floating coupon replayed pays what its index fixed: the history's column of the index
    gives the rate, against QuantLib's index and day counts."""

    DAYS = pd.bdate_range("2024-12-01", "2027-03-01")
    RATES = pd.Series(np.linspace(0.025, 0.035, len(DAYS)), index=DAYS)

    @staticmethod
    def floating_cash(backtest, track):
        """The cash the floating leg received, by payment date: its fixed coupons less the
        notional returned."""
        table = backtest.cashflows.to_pandas()
        cash = table[table.unit == "EUR"]
        return cash[cash.track.str.startswith(track)].groupby("time").amount.sum()

    def test_a_term_coupon_pays_its_fixing_two_days_before_its_period(self):
        swap = velkor.products.interest_rate_swap(
            start="2025-01-07", maturity="2027-01-07", fixed_rate=0.03, currency="EUR",
            index="EURIBOR6M", notional=1.0)
        replayed = velkor.backtest(swap, pd.DataFrame({"EURIBOR6M": self.RATES}), base="EUR")
        paid = self.floating_cash(replayed, "swap.floating")
        index = ql.Euribor6M()
        schedule = ql.Schedule(ql.Date(7, 1, 2025), ql.Date(7, 1, 2027), ql.Period(6, ql.Months),
                               ql.TARGET(), ql.ModifiedFollowing, ql.ModifiedFollowing,
                               ql.DateGeneration.Backward, False)
        dates = [schedule[k] for k in range(len(schedule))]
        expected = []
        for start, end in zip(dates[:-1], dates[1:]):
            fixing = index.fixingDate(start)
            rate = self.RATES[pd.Timestamp(fixing.year(), fixing.month(), fixing.dayOfMonth())]
            expected.append(ql.Actual360().yearFraction(start, end) * rate)
        np.testing.assert_allclose(paid.to_numpy(), expected, rtol=0, atol=1e-15)

    def test_an_overnight_coupon_compounds_every_fixing_of_its_period(self):
        ois = velkor.products.overnight_index_swap(
            start="2025-01-07", maturity="2026-01-07", fixed_rate=0.03, currency="EUR",
            index="ESTR", notional=1.0, calendar="TARGET")
        replayed = velkor.backtest(ois, pd.DataFrame({"ESTR": self.RATES}), base="EUR")
        paid = self.floating_cash(replayed, "ois.floating")
        target = ql.TARGET()
        day, end, growth = ql.Date(7, 1, 2025), ql.Date(7, 1, 2026), 1.0
        while day < end:
            following = min(target.advance(day, 1, ql.Days), end)
            rate = self.RATES[pd.Timestamp(day.year(), day.month(), day.dayOfMonth())]
            growth *= 1.0 + ql.Actual360().yearFraction(day, following) * rate
            day = following
        assert paid.to_numpy() == pytest.approx([growth - 1.0], abs=1e-15)

    @pytest.mark.parametrize("index, history, message", [
        (None, {"EURIBOR6M": RATES}, r"'EUR' is no rate index"),
        ("EURIBOR6M", {"EURIBOR6M": RATES[:30]},
         r"^history: .* needs the fixing of 'EURIBOR6M' on 2025-07-03, which the history "
         r"lacks"),
    ])
    def test_a_coupon_without_its_fixing_is_refused(self, index, history, message):
        swap = velkor.products.interest_rate_swap(start="2025-01-07", maturity="2027-01-07",
                                                  fixed_rate=0.03, currency="EUR", index=index)
        with pytest.raises(ValueError, match=message):
            velkor.backtest(swap, pd.DataFrame(history), base="EUR")
