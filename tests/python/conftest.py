import pytest

from builders import events_table


@pytest.fixture
def events_rb():
    """One valid event: 100 units of USD paid on track A."""
    return events_table([1_700_000_000_000], ["A"], ["+"], [100.0], ["USD"])


@pytest.fixture
def market():
    """USD discounting at a flat 3%, EQ worth 100 today with a 1% dividend yield."""
    import velkor

    return velkor.Market(
        base="USD",
        pricing_time="2025-01-01",
        curves={"USD": velkor.ZeroCurve.flat(0.03),
                "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01)},
    )
