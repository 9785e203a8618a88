"""Times given to the package: every accepted form becomes whole milliseconds since 1970 UTC,
exactly, and nothing is ever truncated."""

import datetime as dt

import numpy as np
import pandas as pd
import pytest

from velkor.times import format_time, to_milliseconds

NEW_YEAR_2025 = 1_735_689_600_000


@pytest.mark.parametrize(
    "value, expected",
    [
        ("2025-01-01", NEW_YEAR_2025),
        ("2025-01-01T00:00:00Z", NEW_YEAR_2025),
        ("2025-01-01T02:00:00+02:00", NEW_YEAR_2025),
        ("2025-01-01T00:00:00.001", NEW_YEAR_2025 + 1),
        ("2025-01-01T00:00:00.123000", NEW_YEAR_2025 + 123),
        (dt.date(2025, 1, 1), NEW_YEAR_2025),
        (dt.datetime(2025, 1, 1, 0, 0, 0, 5000), NEW_YEAR_2025 + 5),
        (dt.datetime(2024, 12, 31, 19, tzinfo=dt.timezone(dt.timedelta(hours=-5))),
         NEW_YEAR_2025),
        (np.datetime64("2025-01-01"), NEW_YEAR_2025),
        (np.datetime64("2025-01-01T00:00:00.007000000"), NEW_YEAR_2025 + 7),
        (pd.Timestamp("2025-01-01 00:00:00.002"), NEW_YEAR_2025 + 2),
        (pd.Timestamp("2025-01-01", tz="Europe/Zurich"), NEW_YEAR_2025 - 3_600_000),
        (NEW_YEAR_2025, NEW_YEAR_2025),
        (np.int64(-1), -1),
    ],
    ids=["iso-date", "iso-z", "iso-offset", "iso-ms", "iso-us-zeros", "date",
         "naive-datetime", "aware-datetime", "datetime64-day", "datetime64-ns",
         "timestamp", "timestamp-tz", "int", "numpy-int"],
)
def test_accepted_times_convert_exactly(value, expected):
    assert to_milliseconds(value) == expected


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("2025-01-01T00:00:00.0015Z", ValueError, "time: '2025-01-01T00:00:00.0015Z' is not a "
                                                  "whole millisecond"),
        (dt.datetime(2025, 1, 1, 0, 0, 0, 1500), ValueError, "is not a whole millisecond"),
        (np.datetime64("2025-01-01T00:00:00.000001"), ValueError, "is not a whole millisecond"),
        (pd.Timestamp("2025-01-01") + pd.Timedelta(1, "ns"), ValueError,
         "is not a whole millisecond"),
        (pd.NaT, ValueError, "got a missing time (NaT)"),
        (np.datetime64("NaT"), ValueError, "got a missing time (NaT)"),
        ("1st of May", ValueError, "expected an ISO 8601 time such as '2025-01-01'"),
        (1.5e12, TypeError, "got float 1500000000000.0"),
        (True, TypeError, "got bool True"),
    ],
    ids=["iso-sub-ms", "datetime-sub-ms", "datetime64-sub-ms", "timestamp-ns", "pandas-nat",
         "numpy-nat", "not-iso", "float", "bool"],
)
def test_refused_times_say_why(value, error, message):
    with pytest.raises(error) as raised:
        to_milliseconds(value, argument="time")
    assert message in str(raised.value)
    assert str(raised.value).startswith("time: ")


def test_format_time_round_trips_through_iso():
    for stamp in [NEW_YEAR_2025, NEW_YEAR_2025 + 42, -86_400_000]:
        assert to_milliseconds(format_time(stamp)) == stamp
