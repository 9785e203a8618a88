"""Backtests with an exercise policy: a plain replay exercises with hindsight; the exercise
region of a grid valuation, or a function of the state at the choice, exercises where a
holder would have."""

import pandas as pd
import pytest

import velkor

MARKET = velkor.Market(base="USD", pricing_time="2025-01-01",
                       curves={"USD": velkor.ZeroCurve.flat(0.03),
                               "EQ": velkor.ForwardCurve.from_spot(100.0)})
PUT = velkor.products.american_option(asset="EQ", strike=100.0, start="2025-01-01",
                                      expiry="2026-01-01", kind="put", currency="USD",
                                      dates_per_year=12)
DATES = [row.time for row in PUT.rows if row.track == "option"]
# Down to 72 in August, back to 96 at expiry.
CLOSES = [100.0, 95.0, 90.0, 84.0, 80.0, 76.0, 72.0, 78.0, 85.0, 90.0, 94.0, 96.0]
HISTORY = pd.DataFrame({"EQ": CLOSES}, index=pd.to_datetime(DATES, unit="ms"))


def exercised(result):
    """The close and payoff of the exercise the replay paid."""
    paid = [row for row in result.cashflows.to_pylist() if row["unit"] == "EQ"
            and row["amount"] != 0.0]
    assert len(paid) == 1
    return -paid[0]["amount"], sum(row["amount"] for row in result.cashflows.to_pylist()
                                   if row["track"] == "option")


def test_a_plain_backtest_exercises_at_the_lowest_close():
    result = velkor.backtest(PUT, HISTORY, base="USD")
    assert result.totals["option"] == 100.0 - min(CLOSES)
    assert result.exercises is None


def test_the_exercise_region_of_a_grid_exercises_where_a_holder_would_have():
    valuation = velkor.price(PUT, MARKET, velkor.BlackScholesGrid(asset="EQ", vol=0.2,
                                                                   stats={"choices"}))
    highs = valuation.exercise_boundary().column("high").to_pylist()
    first = next(k for k, (close, high) in enumerate(zip(CLOSES, highs)) if close <= high)
    result = velkor.backtest(PUT, HISTORY, base="USD", exercise=valuation)
    assert exercised(result) == (CLOSES[first], 100.0 - CLOSES[first])
    assert CLOSES[first] > min(CLOSES)  # before the year's low, which it did not know
    assert result.exercises.column("exercised").to_pylist() == [False] * first + [True]
    assert result.exercises.column("time").cast("int64").to_pylist() == DATES[:first + 1]


def test_a_function_of_the_state_decides_each_choice_in_time_order():
    seen = []

    def policy(state):
        seen.append((state.time, state.track, dict(state.values)))
        return state.values["EQ"] < 85.0

    result = velkor.backtest(PUT, HISTORY, base="USD", exercise=policy)
    assert exercised(result) == (84.0, 16.0)
    assert len(seen) == 4  # asked until it exercised
    assert seen[0][1:] == ("option", {"EQ": 100.0}) and seen[0][0].tzinfo is not None


@pytest.mark.parametrize("policy, error, message", [
    (lambda: velkor.price(PUT, MARKET, velkor.HullWhiteGrid(meanrev=0.1, vol=0.01,
                                                            stats={"choices"})), TypeError,
     "exercise: expected the valuation of a BlackScholesGrid"),
    (lambda: velkor.price(velkor.products.european_option(
        asset="EQ", strike=100.0, expiry="2025-03-01", kind="put", currency="USD"), MARKET,
        velkor.BlackScholesGrid(asset="EQ", vol=0.2, stats={"choices"})), ValueError,
     "exercise: the valuation has no exercise region for the choice on track 'option' at "
     "2025-01-31T10:00:00Z"),
    (lambda: lambda state: 1, TypeError,
     "exercise: the policy returned 1 for the choice on track 'option' at "
     "2025-01-31T10:00:00Z, expected True or False"),
    (lambda: "always", TypeError, "exercise: expected a velkor.Valuation of a grid or a "
                                  "function of the state at a choice, got str"),
], ids=["hull-white", "another-contract", "not-a-decision", "not-a-policy"])
def test_bad_exercise_policies_are_refused(policy, error, message):
    with pytest.raises(error) as raised:
        velkor.backtest(PUT, HISTORY, base="USD", exercise=policy())
    assert message in str(raised.value)
