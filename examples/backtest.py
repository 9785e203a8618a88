"""Backtesting with backtest_py: a six-month call on EQ and a monthly cliquet replayed over a
made-up price history that a Python object serves; every event's cashflow is printed track by
track."""

import bisect

import _velkor
import velkor
from velkor.times import to_milliseconds

CLOSES = [100.0, 103.5, 98.2, 106.1, 111.4, 108.0, 112.7]  # EQ month by month (made up)
MONTHS = ["2025-01-01", "2025-02-01", "2025-03-01", "2025-04-01", "2025-05-01", "2025-06-01",
          "2025-07-01"]


class PriceHistory:
    """py_state of backtest_py: get_value answers with the last close at or before the time
    asked for, and set_stat keeps what the engine reports."""

    def __init__(self, dates, closes):
        self.times = [to_milliseconds(date) for date in dates]
        self.closes = closes
        self.stats = {}

    def get_value(self, name, ts):
        if name != "EQ":
            raise KeyError(f"no history for {name}")
        i = bisect.bisect_right(self.times, ts) - 1
        if i < 0:
            raise LookupError(f"no close of {name} before {ts} ms")
        return self.closes[i]

    def set_stat(self, key, value):
        self.stats[key] = value


def main():
    call = velkor.products.european_option(asset="EQ", strike=105.0, expiry=MONTHS[-1],
                                           kind="call", currency="USD", name="call")
    cliquet = velkor.products.cliquet(asset="EQ", start=MONTHS[0], resets=MONTHS[1:],
                                      notional=1000.0, currency="USD")
    history = PriceHistory(MONTHS, CLOSES)
    for contract in (call, cliquet):
        _velkor.backtest_py(contract.events, history, contract.expressions, "USD")
        events = contract.to_pandas()
        print(f"\nBacktest of {contract.price!r} over made-up EQ closes {CLOSES}, cashflows "
              "as paid:")
        tracks = contract.events.column("track").dictionary.to_pylist()
        # An exercise track's payments reach the holder through the exercise decision.
        exercise_tracks = {name for names in contract.exercise_tracks.values() for name in names}
        for track, batch in sorted(history.stats["CASHFLOW"].items()):
            paid = batch.to_pandas().sort_values("index")
            paid = paid[paid["value"] != 0.0]
            if paid.empty or tracks[track] in exercise_tracks:
                continue
            for index, value in zip(paid["index"], paid["value"]):
                print(f"  {tracks[track]:<16}{events['time'][index].date()!s:<12}{value:10.2f}")
            print(f"  {tracks[track]:<16}{'total':<12}{paid['value'].sum():10.2f}")


if __name__ == "__main__":
    main()
