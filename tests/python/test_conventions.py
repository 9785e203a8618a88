"""Conventions against QuantLib: day counts and accrual fractions, calendars (where the two
holiday sources agree), rolls, advancing, and schedules on seeded random cases; names and
their errors."""

import datetime as dt
import random

import pytest

ql = pytest.importorskip("QuantLib")

import velkor  # noqa: E402
from ql_reference import UNITS as QL_UNITS, bespoke, listed, pyd, qd  # noqa: E402
from velkor.conventions import ROLLS, Period  # noqa: E402

QL_ROLLS = {"following": ql.Following, "modified_following": ql.ModifiedFollowing,
            "preceding": ql.Preceding, "modified_preceding": ql.ModifiedPreceding,
            "unadjusted": ql.Unadjusted}
CALENDARS = ["TARGET", "UK", "US-GOVT", "JAPAN", "TARGET+UK", "WEEKENDS"]
CASES = 200


def random_date(rng, first=1995, last=2060):
    return dt.date(first, 1, 1) + dt.timedelta(days=rng.randrange((last - first) * 365))


# -- day counts -----------------------------------------------------------------------------

DAY_COUNTS = {
    "ACT/360": ql.Actual360(),
    "ACT/365F": ql.Actual365Fixed(),
    "ACT/ACT (ISDA)": ql.ActualActual(ql.ActualActual.ISDA),
    "30/360": ql.Thirty360(ql.Thirty360.BondBasis),
    "30E/360": ql.Thirty360(ql.Thirty360.European),
}


@pytest.mark.parametrize("name", list(DAY_COUNTS))
def test_year_fractions_equal_quantlibs(name):
    rng = random.Random(name)
    ours, theirs = velkor.daycount(name), DAY_COUNTS[name]
    for _ in range(CASES):
        start = random_date(rng)
        # Month ends and short spans find the edge rules of 30/360 and the year breaks.
        if rng.random() < 0.3:
            start = velkor.conventions.add_months(start.replace(day=28), 0) + dt.timedelta(
                days=rng.choice([0, 1, 2, 3]))
        end = start + dt.timedelta(days=rng.choice([rng.randrange(1, 40),
                                                    rng.randrange(1, 4000)]))
        expected = theirs.yearFraction(qd(start), qd(end))
        assert ours.year_fraction(start, end) == pytest.approx(expected, rel=1e-15, abs=1e-16)
        assert ours.day_count(start, end) == theirs.dayCount(qd(start), qd(end))


def random_schedule(rng, roll=None):
    """Arguments of a random schedule, ours and QuantLib's."""
    start = random_date(rng, 2000, 2040)
    if rng.random() < 0.3:  # month ends exercise the end-of-month rule
        start = velkor.conventions.add_months(start.replace(day=1), 1) - dt.timedelta(days=1)
    tenor = rng.choice(["1M", "2M", "3M", "6M", "1Y", "4M", "2W", "28D"])
    months = Period.parse(tenor).months or 1
    end = start + dt.timedelta(days=rng.randrange(20, 365 * rng.choice([1, 3, 10, 30])))
    if rng.random() < 0.3:
        end = velkor.conventions.add_months(start, months * rng.randrange(1, 40))
    return dict(
        start=start, end=end, tenor=tenor, calendar=rng.choice(CALENDARS),
        convention=roll or rng.choice(ROLLS),
        termination_convention=rng.choice([None, *ROLLS]),
        rule=rng.choice(["backward", "forward"]),
        end_of_month=rng.random() < 0.4,
    )


def quantlib_schedule(args, first=None, next_to_last=None):
    roll = QL_ROLLS[args["convention"]]
    closing = QL_ROLLS[args["termination_convention"] or args["convention"]]
    tenor = Period.parse(args["tenor"])
    rule = ql.DateGeneration.Backward if args["rule"] == "backward" else ql.DateGeneration.Forward
    return ql.Schedule(qd(args["start"]), qd(args["end"]), ql.Period(tenor.length,
                                                                      QL_UNITS[tenor.unit]),
                       bespoke(args["calendar"]), roll, closing, rule, args["end_of_month"],
                       qd(first) if first else ql.Date(), qd(next_to_last) if next_to_last
                       else ql.Date())


@pytest.mark.parametrize("roll", ROLLS)
def test_schedules_equal_quantlibs(roll):
    rng = random.Random(roll)
    refused = 0
    for _ in range(CASES):
        args = random_schedule(rng, roll)
        first = next_to_last = None
        if rng.random() < 0.25:  # explicit stubs, inside the schedule
            span = (args["end"] - args["start"]).days
            pick = args["start"] + dt.timedelta(days=rng.randrange(1, span))
            first, next_to_last = (pick, None) if rng.random() < 0.5 else (None, pick)
        try:
            ours = velkor.schedule(first_date=first, next_to_last_date=next_to_last, **args)
        except ValueError:
            # A schedule that rolls to a single date; QuantLib refuses it too, but is not
            # asked here: its exceptions cannot pass the sanitizer run's preloaded runtime.
            refused += 1
            continue
        theirs = quantlib_schedule(args, first, next_to_last)
        assert [str(d) for d in ours.dates] == [str(pyd(d)) for d in listed(theirs)], args
        assert list(ours.regular) == [theirs.isRegular(i) for i in range(1, len(theirs))], args
    assert refused < CASES * 0.1


@pytest.mark.parametrize("stub, rule, merge", [
    ("long_front", ql.DateGeneration.Backward, "first"),
    ("long_back", ql.DateGeneration.Forward, "next_to_last"),
])
def test_long_stubs_are_quantlibs_with_the_stub_merged(stub, rule, merge):
    rng = random.Random(stub)
    for _ in range(50):
        args = random_schedule(rng)
        args.pop("rule")
        short = velkor.schedule(stub="short_" + stub.split("_")[1], **args)
        ours = velkor.schedule(stub=stub, **args)
        if len(short) < 2 or all(short.regular):
            assert ours.dates == short.dates
            continue
        # QuantLib's long stub: the regular date next to the stub is given as first (or
        # next-to-last) date.
        boundary = short.dates[2] if merge == "first" else short.dates[-3]
        theirs = quantlib_schedule({**args, "rule": "backward" if merge == "first"
                                    else "forward"},
                                   **{merge: boundary})
        assert [str(d) for d in ours.dates] == [str(pyd(d)) for d in listed(theirs)], args


@pytest.mark.parametrize("name", ["ACT/ACT (ICMA)", "30/360", "ACT/360"])
def test_coupon_accruals_equal_quantlibs_fixed_rate_leg(name):
    """A leg's accrual fractions, stubs included: ACT/ACT (ICMA) measures each period against
    its reference period, as QuantLib's fixed-rate leg does."""
    rng = random.Random(name)
    counter = {"ACT/ACT (ICMA)": ql.ActualActual(ql.ActualActual.ISMA),
               "30/360": ql.Thirty360(ql.Thirty360.BondBasis),
               "ACT/360": ql.Actual360()}[name]
    for _ in range(CASES):
        args = random_schedule(rng)
        if args["tenor"] in ("2W", "28D"):
            args["tenor"] = "6M"
        ours = velkor.schedule(**args)
        leg = ql.FixedRateLeg(quantlib_schedule(args), counter, [100.0], [0.05])
        expected = [ql.as_coupon(flow).accrualPeriod() for flow in listed(leg)]
        assert ours.year_fractions(name) == pytest.approx(expected, rel=1e-14), args


# -- calendars, rolls and advancing ---------------------------------------------------------

QL_CALENDARS = {
    # Years over which QuantLib's tables and the holidays package agree.
    "TARGET": (ql.TARGET(), 2000, 2059),
    "UK": (ql.UnitedKingdom(ql.UnitedKingdom.Settlement), 1990, 2059),
    "US-GOVT": (ql.UnitedStates(ql.UnitedStates.GovernmentBond), 2002, 2033),
    "JAPAN": (ql.Japan(), 2004, 2059),
    "NYSE": (ql.UnitedStates(ql.UnitedStates.NYSE), 1990, 2059),
}


@pytest.mark.parametrize("name", list(QL_CALENDARS))
def test_business_days_equal_quantlibs_where_the_holiday_data_agree(name):
    theirs, first, last = QL_CALENDARS[name]
    ours = velkor.calendar(name)
    day = dt.date(first, 1, 1)
    while day.year <= last:
        assert ours.is_business_day(day) == theirs.isBusinessDay(qd(day)), day
        day += dt.timedelta(days=1)


def test_a_joint_calendar_has_the_holidays_of_every_member():
    joint = velkor.calendar("TARGET+UK")
    assert joint == velkor.calendar("TARGET").joined("UK")
    assert joint.holidays("2025-01-01", "2025-12-31") == sorted(
        set(velkor.calendar("TARGET").holidays("2025-01-01", "2025-12-31"))
        | set(velkor.calendar("UK").holidays("2025-01-01", "2025-12-31")))
    assert velkor.calendar("NONE").is_business_day("2025-01-04")
    assert not velkor.calendar("WEEKENDS").is_business_day("2025-01-04")


@pytest.mark.parametrize("roll", ROLLS)
def test_rolls_and_advancing_equal_quantlibs(roll):
    rng = random.Random(roll)
    for _ in range(CASES):
        name = rng.choice(CALENDARS)
        ours, theirs = velkor.calendar(name), bespoke(name)
        day = random_date(rng)
        if rng.random() < 0.3:
            day = velkor.conventions.add_months(day.replace(day=1), 1) - dt.timedelta(
                days=rng.randrange(3))
        assert str(ours.adjust(day, roll)) == str(pyd(theirs.adjust(qd(day), QL_ROLLS[roll])))
        count, unit = rng.randrange(-30, 31), rng.choice("DWMY")
        eom = rng.random() < 0.5
        expected = theirs.advance(qd(day), count, QL_UNITS[unit], QL_ROLLS[roll], eom)
        assert str(ours.advance(day, count, unit, roll=roll, end_of_month=eom)) == str(
            pyd(expected)), (name, day, count, unit, eom)


# -- names and errors -----------------------------------------------------------------------

@pytest.mark.parametrize("spelling, name", [
    ("Actual/360", "ACT/360"), ("a365f", "ACT/365F"), ("ACT/ACT", "ACT/ACT (ISDA)"),
    ("Actual/Actual (ICMA)", "ACT/ACT (ICMA)"), ("ISMA", "ACT/ACT (ICMA)"),
    ("30/360 (Bond Basis)", "30/360"), ("30E/360", "30E/360"),
])
def test_day_counts_answer_to_their_usual_spellings(spelling, name):
    assert velkor.daycount(spelling).name == name


@pytest.mark.parametrize("build, message", [
    (lambda: velkor.daycount("ACT/366"), "day_count: unknown day count 'ACT/366', expected "
                                         "one of ['ACT/360', 'ACT/365F', 'ACT/ACT (ISDA)'"),
    (lambda: velkor.calendar("ATLANTIS"), "calendar: unknown calendar 'ATLANTIS'; expected "
                                          "TARGET"),
    (lambda: velkor.calendar("TARGET").adjust("2025-01-01", "sideways"),
     "convention: unknown roll 'sideways', expected one of ['following', "),
    (lambda: velkor.schedule("2025-01-01", "2026-01-01"), "tenor, frequency: give one of them"),
    (lambda: velkor.schedule("2026-01-01", "2025-01-01", tenor="6M"),
     "end: 2025-01-01 is not after start 2026-01-01"),
    (lambda: velkor.schedule("2025-01-01", "2026-01-01", frequency=5),
     "frequency: expected payments per year of 1, 2, 3, 4, 6 or 12, got 5"),
    (lambda: velkor.schedule("2025-01-01", "2026-01-01", tenor="6X"),
     "tenor: expected a period such as '3M', '10Y', '2W' or '1D', got '6X'"),
    (lambda: velkor.schedule("2025-01-01", "2026-01-01", tenor="6M", rule="forward",
                             stub="long_front"), "rule: give either a rule or a stub"),
    (lambda: velkor.schedule("2025-01-01", "2026-01-01", tenor="6M", first_date="2027-01-01"),
     "first_date: 2027-01-01 is not after the start 2025-01-01 and on or before the end"),
    (lambda: velkor.schedule("2025-01-01T12:00:00Z", "2026-01-01", tenor="6M"),
     "start: expected a date, got 2025-01-01T12:00:00Z, which has a time of day"),
    (lambda: velkor.daycount("ACT/ACT (ICMA)").year_fraction(
        "2025-01-01", "2025-06-01", ref_start="2025-07-01", ref_end="2025-03-01"),
     "ref_start, ref_end: the reference period 2025-07-01 to 2025-03-01 must be a period"),
])
def test_bad_conventions_are_clear_errors(build, message):
    with pytest.raises(ValueError) as raised:
        build()
    assert message in str(raised.value)


def test_a_schedule_tabulates_its_periods_and_payment_dates():
    s = velkor.schedule("2025-01-31", "2026-01-31", tenor="3M", calendar="TARGET",
                        end_of_month=True)
    table = s.to_table("ACT/360")
    assert table.column_names == ["start", "end", "ref_start", "ref_end", "regular", "fraction"]
    assert [str(d) for d in s.dates] == ["2025-01-31", "2025-04-30", "2025-07-31",
                                         "2025-10-31", "2026-01-30"]
    assert [str(d) for d in s.payment_dates(lag=2)] == ["2025-05-05", "2025-08-04",
                                                        "2025-11-04", "2026-02-03"]
