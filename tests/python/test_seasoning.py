"""Contracts that started before the pricing time: past payments settled, snaps, conditions
and floating coupons from fixings, choices from decisions, events at the pricing time by the
market's policy; against QuantLib, an independent NumPy Monte Carlo and hand computations."""

import datetime as dt
import math
from concurrent.futures import ProcessPoolExecutor
from dataclasses import replace

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

ql = pytest.importorskip("QuantLib")

import velkor  # noqa: E402
from ql_reference import CURVES_DAY, bespoke, discount_curves, qd  # noqa: E402
from velkor import products  # noqa: E402

TODAY = CURVES_DAY


@pytest.fixture
def quantlib_today():
    ql.Settings.instance().evaluationDate = qd(TODAY)
    yield
    ql.Settings.instance().includeReferenceDateEvents = False
    ql.IndexManager.instance().clearHistories()


def curves():
    ours, theirs = discount_curves()
    return ours, [ql.YieldTermStructureHandle(curve) for curve in theirs]


def rates_market(ours, **settings):
    return velkor.Market(base="EUR", pricing_time=TODAY, curves={"EUR": ours[0]},
                         projections={"EURIBOR6M": ours[1]}, **settings)


def equity_market(**settings):
    return velkor.Market(base="USD", pricing_time=TODAY,
                         curves={"USD": velkor.ZeroCurve.flat(0.03),
                                 "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01)},
                         **settings)


def years(date):
    return (velkor.conventions.date_ms(velkor.conventions.to_date(date))
            - velkor.conventions.date_ms(TODAY)) / 31_536_000_000


# -- rates against QuantLib -------------------------------------------------------------------

@pytest.mark.parametrize("events, included", [("settled", False), ("priced", True)])
@pytest.mark.parametrize("calendar, roll", [("NONE", "unadjusted"), ("TARGET", "following")])
def test_a_seasoned_bond_equals_quantlibs(quantlib_today, events, included, calendar, roll):
    """Coupons paid before the pricing date are settled; the one on it follows the policy, as
    QuantLib's includeReferenceDateEvents does."""
    ours, theirs = curves()
    ql.Settings.instance().includeReferenceDateEvents = included
    bond = products.fixed_rate_bond(start="2022-03-14", maturity="2032-03-14", coupon=0.0425,
                                    frequency=2, currency="EUR", day_count="ACT/ACT (ICMA)",
                                    calendar=calendar, convention=roll)
    dates = velkor.schedule("2022-03-14", "2032-03-14", frequency=2, calendar=calendar,
                            convention=roll).dates
    schedule = ql.Schedule([qd(d) for d in dates], bespoke(calendar), ql.Unadjusted)
    theirs_bond = ql.FixedRateBond(0, 100.0, schedule, [0.0425],
                                   ql.ActualActual(ql.ActualActual.ISMA))
    theirs_bond.setPricingEngine(ql.DiscountingBondEngine(theirs[0]))
    valuation = velkor.price(bond, rates_market(ours, pricing_time_events=events))
    assert valuation.price == pytest.approx(theirs_bond.NPV(), rel=1e-10)
    paid = [row["time"].date() for row in valuation.settled.to_pylist()]
    assert paid[-1] == (TODAY if events == "settled" else dt.date(2024, 9, 16 if
                                                                   calendar == "TARGET" else 14))
    assert valuation.settled.column("amount").to_pylist()[0] == pytest.approx(2.125)


START, END = dt.date(2024, 9, 18), dt.date(2034, 9, 18)
EURIBOR_FIXINGS = {dt.date(2024, 9, 16): 0.0335, TODAY: 0.0262}


def seasoned_swap():
    return products.interest_rate_swap(start=START, maturity=END, fixed_rate=0.027,
                                       currency="EUR", index="EURIBOR6M", day_count="30/360",
                                       spread=0.001, notional=1e6)


@pytest.mark.parametrize("todays_fixing", [True, False], ids=["fixed-today", "forecast-today"])
def test_a_swap_with_past_fixings_equals_quantlibs(quantlib_today, todays_fixing):
    """The running coupon pays its fixing; today's coupon pays today's fixing when given,
    else its forecast, as QuantLib's IborIndex does."""
    ours, theirs = curves()
    calendar = bespoke("TARGET")
    index = ql.IborIndex("EURIBOR6M", ql.Period(6, ql.Months), 2, ql.EURCurrency(), calendar,
                         ql.ModifiedFollowing, True, ql.Actual360(), theirs[1])
    fixings = {day: rate for day, rate in EURIBOR_FIXINGS.items()
               if todays_fixing or day != TODAY}
    for day, rate in fixings.items():
        index.addFixing(qd(day), rate)

    def schedule(months):
        return ql.Schedule(qd(START), qd(END), ql.Period(months, ql.Months), calendar,
                           ql.ModifiedFollowing, ql.ModifiedFollowing,
                           ql.DateGeneration.Backward, False)

    swap = ql.VanillaSwap(ql.Swap.Payer, 1e6, schedule(12), 0.027,
                          ql.Thirty360(ql.Thirty360.BondBasis), schedule(6), index, 0.001,
                          ql.Actual360())
    swap.setPricingEngine(ql.DiscountingSwapEngine(theirs[0]))
    table = pa.table({"time": pa.array(list(fixings), pa.date32()),
                      "name": ["EURIBOR6M"] * len(fixings), "value": list(fixings.values())})
    valuation = velkor.price(seasoned_swap(), rates_market(ours), fixings=table)
    assert valuation.price == pytest.approx(swap.NPV(), rel=1e-10)
    # The coupon fixed in September is cash known, on a track of its own, paid in March: its
    # unit pays 1 + τ'·L at its date. Today's fixing makes the next one known too.
    known = {row.track: row for row in valuation.contract.rows if ".known" in row.track}
    assert sorted(known) == ["swap.floating.known", "swap.known"][not todays_fixing:]
    assert (known["swap.known"].time, known["swap.known"].unit) == (
        velkor.times.to_milliseconds("2025-03-18"), "EUR")
    assert known["swap.known"].quantity == pytest.approx(
        1e6 * (1 + 0.0335 * velkor.daycount("ACT/360").year_fraction(START, "2025-03-18")),
        rel=1e-15)


@pytest.mark.parametrize("todays_fixing", [True, False], ids=["fixed-today", "forecast-today"])
def test_an_overnight_swap_compounds_its_past_fixings_as_quantlib(quantlib_today,
                                                                   todays_fixing):
    """The running coupon compounds the daily fixings so far (today's when given) and
    projects the rest of its period."""
    ours, theirs = curves()
    calendar = bespoke("TARGET")
    estr = ql.OvernightIndex("ESTR", 0, ql.EURCurrency(), calendar, ql.Actual360(), theirs[0])
    start, end = dt.date(2024, 11, 18), dt.date(2027, 11, 18)
    rng = np.random.default_rng(2)
    days = [start + dt.timedelta(days=k) for k in range((TODAY - start).days + 1)]
    fixings = {day: 0.03 + 0.001 * rng.random() for day in days
               if calendar.isBusinessDay(qd(day)) and (todays_fixing or day < TODAY)}
    for day, rate in fixings.items():
        estr.addFixing(qd(day), rate)
    schedule = ql.Schedule(qd(start), qd(end), ql.Period(ql.Annual), calendar,
                           ql.ModifiedFollowing, ql.ModifiedFollowing,
                           ql.DateGeneration.Backward, False)
    swap = ql.OvernightIndexedSwap(ql.Swap.Payer, 1e6, schedule, 0.028, ql.Actual360(), estr,
                                   0.0, 1)
    swap.setPricingEngine(ql.DiscountingSwapEngine(theirs[0]))
    ois = products.overnight_index_swap(start=start, maturity=end, fixed_rate=0.028,
                                        index="ESTR", notional=1e6, payment_lag=1)
    market = velkor.Market(base="EUR", pricing_time=TODAY, curves={"EUR": ours[0]},
                           projections={"ESTR": ours[0]})
    valuation = velkor.price(ois, market, fixings={"ESTR": fixings})
    assert valuation.price == pytest.approx(swap.NPV(), rel=1e-10)


def test_a_missing_fixing_names_the_index_and_the_day():
    ours, _ = curves()
    with pytest.raises(ValueError, match=r"fixings: the coupon 'EURIBOR6M 2024-09-18/2025-03-18 "
                                         r"pay 2025-03-18' on track 'swap.floating' needs the "
                                         r"fixing of 'EURIBOR6M' on 2024-09-16, which the "
                                         r"fixings lack"):
        velkor.price(seasoned_swap(), rates_market(ours))


def test_a_swap_without_an_index_cannot_be_seasoned():
    swap = products.interest_rate_swap(start="2024-06-14", maturity="2029-06-14",
                                       fixed_rate=0.03, currency="USD")
    with pytest.raises(ValueError, match="'USD' is no rate index whose fixings would give its "
                                         "rate"):
        velkor.price(swap, equity_market())


# -- equity products from fixings -------------------------------------------------------------

ASIAN_DATES = [f"{year}-{month:02d}-14" for year, month in
               [(2024, 10), (2024, 11), (2024, 12), (2025, 1), (2025, 2), (2025, 3), (2025, 4),
                (2025, 5), (2025, 6), (2025, 7), (2025, 8), (2025, 9)]]
PAST_CLOSES = [97.0, 103.5, 101.0, 95.5, 99.0]  # up to February: March's is today's spot


def test_a_seasoned_asian_equals_an_independent_monte_carlo():
    market = equity_market()
    asian = products.asian_option(asset="EQ", strike=100.0, fixings=ASIAN_DATES, kind="call",
                                  currency="USD")
    fixings = pd.DataFrame({"time": pd.to_datetime(ASIAN_DATES[:5]), "name": "EQ",
                            "value": PAST_CLOSES})
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.25}), paths=100_000, seed=11)
    valuation = velkor.price(asian, market, engine, fixings=fixings)

    rng = np.random.default_rng(5)
    times = np.array([years(d) for d in ASIAN_DATES[6:]])
    steps = np.diff(np.concatenate([[0.0], times]))
    brownian = np.cumsum(rng.standard_normal((200_000, times.size)) * np.sqrt(steps), axis=1)
    paths = 100.0 * np.exp(0.02 * times - 0.5 * 0.25**2 * times + 0.25 * brownian)
    average = (sum(PAST_CLOSES) + 100.0 + paths.sum(axis=1)) / 12
    payoff = np.maximum(average - 100.0, 0.0) * math.exp(-0.03 * times[-1])
    reference, reference_error = payoff.mean(), payoff.std() / math.sqrt(payoff.size)
    assert abs(valuation.price - reference) < 3 * math.hypot(valuation.stderr, reference_error)
    assert valuation.settled.num_rows == 0


def test_a_seasoned_autocallable_has_its_strike_and_its_delta():
    """Struck last year at 104 and not called in December: priced as the note with that
    initial level, whose delta is the asset's, where a note struck today has none."""
    market = equity_market()
    terms = dict(asset="EQ", start="2024-06-03", coupon=0.06, currency="USD",
                 observations=["2024-12-03", "2025-06-03", "2025-12-03", "2026-06-03"])
    engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.25}), paths=40_000, seed=3)
    fixings = {"EQ": {"2024-06-03": 104.0, "2024-12-03": 97.0}}
    seasoned = velkor.risk.greeks(products.autocallable(**terms), market, engine,
                                  fixings=fixings)
    struck = velkor.risk.greeks(products.autocallable(**terms, initial_level=104.0), market,
                                engine, fixings=fixings)
    assert seasoned.price == pytest.approx(struck.price, rel=1e-12)
    assert seasoned.delta == pytest.approx(struck.delta, rel=1e-9)
    assert seasoned.delta > 0.3
    called = velkor.price(products.autocallable(**terms), market, engine,
                          fixings={"EQ": {"2024-06-03": 104.0, "2024-12-03": 105.0}})
    assert called.price == 0.0
    assert called.settled.column("amount").to_pylist() == [pytest.approx(106.0)]


def test_a_seasoned_cliquet_settles_its_past_periods_and_starts_from_the_last_level():
    market = equity_market()
    cliquet = products.cliquet(asset="EQ", start="2024-09-14", currency="USD", cap=0.05,
                               notional=100.0,
                               resets=["2024-12-14", "2025-03-14", "2025-06-14", "2025-09-14"])
    valuation = velkor.price(cliquet, market, fixings={"EQ": {"2024-09-14": 100.0,
                                                              "2024-12-14": 104.0,
                                                              "2025-03-14": 101.0}})
    assert valuation.settled.column("amount").to_pylist() == [pytest.approx(4.0), 0.0]
    forward = [market.forward("EQ", years(d)) for d in ("2025-06-14", "2025-09-14")]
    expected = sum(100.0 * min(max(now / before - 1.0, 0.0), 0.05) * market.discount(years(d))
                   for now, before, d in [(forward[0], 101.0, "2025-06-14"),
                                          (forward[1], forward[0], "2025-09-14")])
    assert valuation.price == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("knock, closes, expected", [
    ("out", [95.0, 88.0], "dead"), ("out", [95.0, 91.0], "alive"),
    ("in", [95.0, 88.0], "european"), ("in", [95.0, 91.0], "rebate")])
def test_a_seasoned_barrier_knows_whether_it_was_hit(knock, closes, expected):
    market = equity_market()
    barrier = products.barrier_option(asset="EQ", strike=95.0, barrier=90.0, direction="down",
                                      knock=knock, kind="call", rebate=2.0, currency="USD",
                                      monitoring=["2025-01-14", "2025-02-14", "2025-06-14"],
                                      expiry="2025-09-14")
    fixings = {"EQ": dict(zip(["2025-01-14", "2025-02-14"], closes))}
    valuation = velkor.price(barrier, market, fixings=fixings)
    european = velkor.price(products.european_option(asset="EQ", strike=95.0, kind="call",
                                                     expiry="2025-09-14", currency="USD"),
                            market).price
    df = market.discount(years("2025-09-14"))
    if expected == "dead":
        assert valuation.price == 0.0
        assert valuation.settled.column("amount").to_pylist() == [2.0]
    elif expected == "alive":  # the forward stays above the barrier on the Fixed engine
        assert valuation.price == pytest.approx(european, rel=1e-12)
    elif expected == "european":
        assert valuation.price == pytest.approx(european, rel=1e-12)
    else:
        assert valuation.price == pytest.approx(2.0 * df, rel=1e-12)


# -- choices: decisions -----------------------------------------------------------------------

BERMUDAN_DATES = ["2024-12-14", "2025-03-14", "2025-06-14", "2025-09-14", "2025-12-14"]


def bermudan(dates=BERMUDAN_DATES):
    return products.bermudan_option(asset="EQ", strike=100.0, exercise_dates=dates, kind="put",
                                    currency="USD")


GRID = velkor.BlackScholesGrid(asset="EQ", vol=0.2)


def test_an_option_never_exercised_is_priced_on_its_remaining_dates():
    market = equity_market()
    seasoned = velkor.price(bermudan(), market, GRID, decisions={"option": None})
    remaining = velkor.price(bermudan(BERMUDAN_DATES[2:]), market, GRID)
    assert seasoned.price == pytest.approx(remaining.price, rel=1e-12)


def test_an_option_exercised_settles_its_payoff():
    valuation = velkor.price(bermudan(), equity_market(), GRID,
                             decisions={"option": "2024-12-14"},
                             fixings={"EQ": {"2024-12-14": 93.0}})
    assert valuation.price == 0.0
    assert valuation.settled.select(["track", "unit", "amount"]).to_pylist() == [
        {"track": "option.exercise.1", "unit": "EQ", "amount": -93.0},
        {"track": "option.exercise.1", "unit": "USD", "amount": 100.0}]


@pytest.mark.parametrize("decisions, message", [
    (None, "decisions: the choice on track 'option' at 2025-03-14T00:00:00Z (row 3) is before "
           "the pricing time 2025-03-14T00:00:00Z, and whether it was taken is not known from "
           "the fixings; give decisions={'option': <the time it was taken, or None>} or "
           "{('option', '2025-03-14T00:00:00Z'): True or False}"),
    ({("option", "2025-03-14"): False},
     "decisions: the choice on track 'option' at 2024-12-14T00:00:00Z (row 0)"),
    ({"option": "2024-12-15"}, "decisions: no choice on track 'option' at "
                               "2024-12-15T00:00:00Z before the pricing time; its choices are "
                               "'option' at 2024-12-14T00:00:00Z, 'option' at "
                               "2025-03-14T00:00:00Z"),
    ({("option", "2025-06-14"): True}, "decisions: no choice on track 'option' at "
                                       "2025-06-14T00:00:00Z before the pricing time"),
    ({"option": 1.5}, "decisions: expected an ISO 8601 string"),
], ids=["none", "today-missing", "no-such-date", "future-choice", "not-a-time"])
def test_past_choices_need_their_decisions(decisions, message):
    with pytest.raises((ValueError, TypeError), match=message.replace("(", r"\(").replace(
            ")", r"\)").replace("{", r"\{").replace("}", r"\}").replace("[", r"\[")):
        velkor.price(bermudan(), equity_market(), GRID, decisions=decisions)


@pytest.mark.parametrize("close, amounts", [(93.0, [-93.0, 100.0]), (107.0, [])])
def test_an_expired_option_is_exercised_where_it_pays(close, amounts):
    option = products.european_option(asset="EQ", strike=100.0, expiry="2025-01-14",
                                      kind="put", currency="USD")
    valuation = velkor.price(option, equity_market(), fixings={"EQ": {"2025-01-14": close}})
    assert valuation.price == 0.0
    assert valuation.settled.column("amount").to_pylist() == amounts


# -- the pricing time -------------------------------------------------------------------------

@pytest.mark.parametrize("events, price, settled", [("settled", 0.0, [1.0]),
                                                     ("priced", 1.0, [])])
def test_a_payment_at_the_pricing_time_follows_the_markets_policy(events, price, settled):
    bond = products.zero_coupon_bond(maturity=TODAY, currency="USD")
    valuation = velkor.price(bond, equity_market(pricing_time_events=events))
    assert valuation.price == price
    assert valuation.settled.column("amount").to_pylist() == settled


def test_seasoning_leaves_a_contract_still_to_come_as_it_is_and_is_idempotent():
    ours, _ = curves()
    market = rates_market(ours)
    future = products.fixed_rate_bond(start="2025-06-01", maturity="2030-06-01", coupon=0.03,
                                      currency="EUR")
    assert velkor.season(future, market).contract is future
    once = velkor.season(seasoned_swap(), market, fixings={"EURIBOR6M": EURIBOR_FIXINGS})
    assert velkor.season(once.contract, market).contract is once.contract
    assert min(row.time for row in once.contract.rows) == market.pricing_ms


def test_a_seasoned_valuation_comes_back_whole_from_a_process_pool():
    bond = products.fixed_rate_bond(start="2023-01-01", maturity="2028-01-01", coupon=0.04,
                                    currency="USD")
    market = equity_market()
    with ProcessPoolExecutor(1) as pool:
        remote, = velkor.price_many([bond], pool, market=market)
    local = velkor.price(bond, market)
    assert remote.price == local.price
    assert remote.contract.rows == local.contract.rows
    assert remote.settled.equals(local.settled)


# -- fixings tables ---------------------------------------------------------------------------

LONG = {"time": ["2025-01-14", "2025-01-15", "2025-01-14"], "name": ["EQ", "EQ", "FX"],
        "value": [101.0, 102.0, 1.1]}


@pytest.mark.parametrize("make", [
    lambda: pd.DataFrame(LONG).assign(time=lambda f: pd.to_datetime(f.time)),
    lambda: pd.DataFrame(LONG).assign(time=lambda f: pd.to_datetime(f.time)).set_index("time"),
    lambda: pl.DataFrame(LONG).with_columns(pl.col("time").str.to_date()),
    lambda: pa.table({**LONG, "time": pa.array(LONG["time"]).cast(pa.timestamp("s"))}),
    lambda: {"EQ": {"2025-01-14": 101.0, "2025-01-15": 102}, "FX": [("2025-01-14", 1.1)]},
    lambda: {"EQ": pd.Series([101.0, 102.0], index=pd.to_datetime(["2025-01-14", "2025-01-15"])),
             "FX": {dt.date(2025, 1, 14): 1.1}},
], ids=["pandas", "pandas-time-index", "polars", "pyarrow", "mapping", "series"])
def test_fixings_come_from_any_table_of_time_name_and_value(make):
    fixings = velkor.Fixings(make())
    at = velkor.times.to_milliseconds
    assert fixings.value("EQ", at("2025-01-15T17:30:00Z")) == 102.0
    assert fixings.value("FX", at("2025-01-14")) == 1.1
    assert fixings.value("EQ", at("2025-01-16")) is None


def test_fixings_come_from_a_csv_file(tmp_path):
    path = tmp_path / "fixings.csv"
    pd.DataFrame(LONG).to_csv(path, index=False)
    assert velkor.Fixings(str(path)).value("EQ", velkor.times.to_milliseconds("2025-01-14")) \
        == 101.0


@pytest.mark.parametrize("table, error, message", [
    ({"time": ["2025-01-14"], "value": [1.0]}, ValueError,
     "fixings: expected the columns ['time', 'name', 'value'], missing ['name']"),
    ({"EQ": {"2025-01-14": 1.0, "2025-01-14T00:00:00Z": 2.0}}, ValueError,
     "fixings: 'EQ' has two fixings at 2025-01-14T00:00:00Z"),
    ({"EQ": {"2025-01-14": math.nan}}, ValueError,
     "fixings: 'EQ' at 2025-01-14T00:00:00Z is nan, expected a finite number"),
    ({"EQ": [101.0]}, TypeError, "fixings['EQ']: expected (time, value) pairs, got 101.0"),
    (pa.table({"time": pa.array([0], pa.timestamp("ms")), "name": [1], "value": [1.0]}),
     TypeError, "fixings: column 'name' holds int64, expected names (strings)"),
    ([1, 2], TypeError, "fixings: expected a pyarrow RecordBatch"),
], ids=["missing-column", "twice", "nan", "not-pairs", "names-not-text", "not-a-table"])
def test_bad_fixings_are_refused_by_name(table, error, message):
    if isinstance(table, dict) and "time" in table:
        table = pa.table({**table, "time": pa.array(table["time"]).cast(pa.date32())})
    with pytest.raises(error) as raised:
        velkor.Fixings(table)
    assert message in str(raised.value)


def test_two_fixings_on_a_day_need_the_events_exact_time():
    fixings = velkor.Fixings({"EQ": {"2025-01-14T10:00:00Z": 1.0, "2025-01-14T16:00:00Z": 2.0}})
    assert fixings.value("EQ", velkor.times.to_milliseconds("2025-01-14T16:00:00Z")) == 2.0
    with pytest.raises(ValueError, match="fixings: 'EQ' has 2 fixings on 2025-01-14 and none "
                                         "at 2025-01-14T00:00:00Z"):
        fixings.value("EQ", velkor.times.to_milliseconds("2025-01-14"))


def test_a_past_condition_must_weigh_zero_or_one():
    note = (velkor.Contract(price="n").phrase("half", lambda eq: eq * 0 + 0.5, ["EQ"])
            .weigh("2025-01-14", "n", "half", 1.0, "USD").pay("2026-01-14", "n", 1.0, "USD"))
    with pytest.raises(ValueError, match="its condition 'half' weighs 0.5 on the fixings; a "
                                         "past condition must be 0 or 1"):
        velkor.price(note, equity_market(), fixings={"EQ": {"2025-01-14": 100.0}})


def test_a_market_pickles_with_its_policy():
    import pickle

    market = replace(equity_market(), pricing_time_events="priced")
    assert pickle.loads(pickle.dumps(market)).pricing_time_events == "priced"
