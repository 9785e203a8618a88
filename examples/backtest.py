"""Backtesting with velkor.backtest: a six-month call on EQ and a monthly cliquet replayed over
a made-up history of EQ closes in a pandas DataFrame; every cash flow the holder received is
printed track by track."""

import pandas as pd

import velkor

CLOSES = pd.DataFrame(  # EQ month by month (made up)
    {"EQ": [100.0, 103.5, 98.2, 106.1, 111.4, 108.0, 112.7]},
    index=pd.date_range("2025-01-01", periods=7, freq="MS"),
)
MONTHS = [stamp.strftime("%Y-%m-%d") for stamp in CLOSES.index]


def main() -> None:
    call = velkor.products.european_option(asset="EQ", strike=105.0, expiry=MONTHS[-1],
                                           kind="call", currency="USD", name="call")
    cliquet = velkor.products.cliquet(asset="EQ", start=MONTHS[0], resets=MONTHS[1:],
                                      notional=1000.0, currency="USD")
    for contract in (call, cliquet):
        result = velkor.backtest(contract, CLOSES, base="USD")
        print(f"\nBacktest of {contract.price!r} over made-up EQ closes "
              f"{CLOSES['EQ'].tolist()}, cashflows as paid:")
        # An exercise track's payments reach the holder through the exercise decision.
        exercise = {name for names in contract.exercise_tracks.values() for name in names}
        for row in result.cashflows.to_pylist():
            if row["amount"] != 0.0 and row["track"] not in exercise:
                print(f"  {row['track']:<16}{row['time'].date()!s:<12}{row['amount']:10.2f}")
        for track, total in result.totals.items():
            if track not in exercise:
                print(f"  {track:<16}{'total':<12}{total:10.2f}")


if __name__ == "__main__":
    main()
