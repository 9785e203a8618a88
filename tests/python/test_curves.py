"""Curves bootstrapped from quotes: discount factors against QuantLib's piecewise curves on
the same quotes and conventions (single curve, and a term index's curve on an OIS curve),
every quote repriced through the products and the engine, quote tables, bumps, and errors."""

import datetime as dt

import numpy as np
import pyarrow as pa
import pytest

ql = pytest.importorskip("QuantLib")

import velkor  # noqa: E402
from ql_reference import bespoke, listed, period, pyd, qd  # noqa: E402
from velkor.curves import Deposit, Fra, OisSwap, Swap  # noqa: E402

USD_DATE = dt.date(2025, 1, 2)
EUR_DATE = dt.date(2025, 3, 14)
DEPOSITS = [("1M", 0.0431), ("3M", 0.0433), ("6M", 0.0429)]
SOFR = [("1Y", 0.0418), ("2Y", 0.0395), ("3Y", 0.0383), ("5Y", 0.0375), ("7Y", 0.0376),
        ("10Y", 0.0381), ("15Y", 0.0388), ("20Y", 0.0389), ("30Y", 0.0379)]
ESTR = [("1M", 0.0265), ("6M", 0.0248), ("1Y", 0.0232), ("2Y", 0.0221), ("5Y", 0.0228),
        ("10Y", 0.0247), ("30Y", 0.0239)]
EURIBOR_DEPOSIT = ("6M", 0.0271)
FRAS = [("6M", 0.0262), ("12M", 0.0251)]
SWAPS = [("2Y", 0.0243), ("3Y", 0.0241), ("5Y", 0.0247), ("10Y", 0.0262), ("20Y", 0.0268),
         ("30Y", 0.0255)]
QL_CURVES = {"log_linear": ql.PiecewiseLogLinearDiscount, "linear_zero": ql.PiecewiseLinearZero,
             "log_cubic": ql.PiecewiseNaturalLogCubicDiscount}
INTERPOLATIONS = list(QL_CURVES)


def quote(rate):
    return ql.QuoteHandle(ql.SimpleQuote(rate))


def quantlib_curve(interpolation, reference, helpers):
    # QuantLib solves to 1e-15 here (its default is 1e-12), so that the comparison sees the
    # two bootstraps and not QuantLib's tolerance.
    curve = QL_CURVES[interpolation](qd(reference), helpers, ql.Actual365Fixed(),
                                     ql.IterativeBootstrap(1e-15))
    curve.enableExtrapolation()
    return curve


def usd_instruments():
    return ([Deposit(tenor=t, rate=r, convention="USD-DEPOSIT") for t, r in DEPOSITS]
            + [OisSwap(tenor=t, rate=r, convention="USD-SOFR-OIS") for t, r in SOFR])


def euribor6m(calendar, handle=None):
    args = ("EURIBOR6M", ql.Period(6, ql.Months), 2, ql.EURCurrency(), calendar,
            ql.ModifiedFollowing, True, ql.Actual360())
    return ql.IborIndex(*args, handle) if handle is not None else ql.IborIndex(*args)


def usd_curves(interpolation):
    """Ours and QuantLib's USD SOFR curve: deposits and OIS, one curve."""
    ql.Settings.instance().evaluationDate = qd(USD_DATE)
    calendar = bespoke("US-GOVT")
    sofr = ql.OvernightIndex("SOFR", 0, ql.USDCurrency(), calendar, ql.Actual360())
    helpers = [ql.DepositRateHelper(quote(r), period(t), 2, calendar, ql.ModifiedFollowing,
                                    True, ql.Actual360()) for t, r in DEPOSITS]
    helpers += [ql.OISRateHelper(2, period(t), quote(r), sofr, paymentLag=2) for t, r in SOFR]
    theirs = quantlib_curve(interpolation, USD_DATE, helpers)
    ours = velkor.curves.bootstrap(usd_instruments(), reference=USD_DATE,
                                   interpolation=interpolation)
    return ours, theirs


def eur_instruments():
    return ([Deposit(tenor=EURIBOR_DEPOSIT[0], rate=EURIBOR_DEPOSIT[1], convention="EUR-DEPOSIT")]
            + [Fra(start=s, rate=r, convention="EUR-EURIBOR6M-FRA") for s, r in FRAS]
            + [Swap(tenor=t, rate=r, convention="EUR-EURIBOR6M-SWAP") for t, r in SWAPS])


def eur_curves(interpolation, estr_quotes=tuple(ESTR)):
    """Ours and QuantLib's ESTR curve, and the EURIBOR 6M curve bootstrapped on it: deposit,
    FRAs and swaps whose cash flows the ESTR curve discounts."""
    ql.Settings.instance().evaluationDate = qd(EUR_DATE)
    calendar = bespoke("TARGET")
    estr = ql.OvernightIndex("ESTR", 0, ql.EURCurrency(), calendar, ql.Actual360())
    estr_theirs = quantlib_curve(interpolation, EUR_DATE, [
        ql.OISRateHelper(2, period(t), quote(r), estr, paymentLag=1) for t, r in estr_quotes])
    discounting = ql.YieldTermStructureHandle(estr_theirs)
    index = euribor6m(calendar)
    helpers = [ql.DepositRateHelper(quote(EURIBOR_DEPOSIT[1]), index)]
    helpers += [ql.FraRateHelper(quote(r), period(s), index) for s, r in FRAS]
    helpers += [ql.SwapRateHelper(quote(r), period(t), calendar, ql.Annual, ql.ModifiedFollowing,
                                  ql.Thirty360(ql.Thirty360.BondBasis), index, ql.QuoteHandle(),
                                  ql.Period(0, ql.Days), discounting, ql.nullInt(),
                                  ql.Pillar.LastRelevantDate, ql.Date(), False, False)
                for t, r in SWAPS]
    theirs = quantlib_curve(interpolation, EUR_DATE, helpers)
    estr_ours = velkor.curves.bootstrap(
        [OisSwap(tenor=t, rate=r, convention="EUR-ESTR-OIS") for t, r in estr_quotes],
        reference=EUR_DATE, interpolation=interpolation)
    ours = velkor.curves.bootstrap(eur_instruments(), reference=EUR_DATE,
                                   interpolation=interpolation, discount=estr_ours)
    return ours, theirs, estr_ours, estr_theirs


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
@pytest.mark.parametrize("market", ["usd-sofr", "eur-euribor6m-on-estr"])
def test_discount_factors_equal_quantlibs(market, interpolation):
    """1e-12 at the pillars, 1e-10 between them and past the last one (flat forward)."""
    ours, theirs = (usd_curves(interpolation) if market == "usd-sofr"
                    else eur_curves(interpolation)[:2])
    assert list(ours.dates) == [pyd(d) for d in listed(theirs.dates())[1:]]
    for date, factor in zip(ours.dates, ours.discount_factors):
        assert factor == pytest.approx(theirs.discount(qd(date)), abs=1e-12)
    days = [ours.reference + dt.timedelta(days=k) for k in range(1, 365 * 40, 5)]
    assert ours.discounts(days) == pytest.approx([theirs.discount(qd(d)) for d in days],
                                                 abs=1e-10)


def spot(calendar, days):
    return velkor.calendar(calendar).advance(USD_DATE if calendar == "US-GOVT" else EUR_DATE,
                                             days, "D")


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_every_quote_is_repriced_through_the_products_and_the_engine(interpolation):
    """Each instrument at its quoted rate, built as a contract and priced with the Fixed
    engine on a market of the curves, is worth 0 to 1e-12 of its notional."""
    usd, _ = usd_curves(interpolation)
    eur, _, estr, _ = eur_curves(interpolation)
    usd_market = velkor.Market(base="USD", pricing_time=USD_DATE, curves={"USD": usd},
                               projections={"SOFR": usd})
    eur_market = velkor.Market(base="EUR", pricing_time=EUR_DATE, curves={"EUR": estr},
                               projections={"EURIBOR6M": eur})
    cal_us, cal_eu = velkor.calendar("US-GOVT"), velkor.calendar("TARGET")
    start = spot("US-GOVT", 2)
    contracts = []
    for tenor, rate in DEPOSITS:
        end = cal_us.advance(start, int(tenor[:-1]), "M", roll="modified_following",
                             end_of_month=True)
        fraction = velkor.daycount("ACT/360").year_fraction(start, end)
        contracts.append((usd_market, velkor.Contract(price="d").pay(start, "d", -1.0, "USD")
                          .pay(end, "d", 1.0 + rate * fraction, "USD")))
    for tenor, rate in SOFR:
        end = velkor.conventions.Period.parse(tenor).add_to(start)
        contracts.append((usd_market, velkor.products.overnight_index_swap(
            start=start, maturity=end, fixed_rate=rate, payment_lag=2, notional=1.0)))
    start = spot("TARGET", 2)
    for months, rate in FRAS:
        index = velkor.conventions.rate_index("EURIBOR6M")
        begin = cal_eu.advance(start, int(months[:-1]), "M", roll="modified_following",
                               end_of_month=True)
        end = index.maturity_date(begin)
        fraction = index.counter.year_fraction(begin, end)
        unit = velkor.conventions.IndexPeriod("EURIBOR6M", begin, end, end).name
        contracts.append((eur_market, velkor.Contract(price="f").pay(begin, "f", 1.0, unit)
                          .pay(end, "f", -(1.0 + rate * fraction), "EUR")))
    for tenor, rate in SWAPS:
        end = velkor.conventions.Period.parse(tenor).add_to(start)
        contracts.append((eur_market, velkor.products.interest_rate_swap(
            start=start, maturity=end, fixed_rate=rate, currency="EUR", index="EURIBOR6M",
            day_count="30/360", notional=1.0)))
    for market, contract in contracts:
        assert abs(velkor.price(contract, market).price) < 1e-12


def test_quote_tables_of_every_kind_give_the_same_curve(tmp_path):
    pd = pytest.importorskip("pandas")
    pl = pytest.importorskip("polars")
    rows = {"instrument": ["deposit"] * len(DEPOSITS) + ["USD-SOFR-OIS"] * len(SOFR),
            "tenor": [t for t, _ in DEPOSITS + SOFR],
            "rate": [r for _, r in DEPOSITS + SOFR]}
    expected = velkor.curves.bootstrap(usd_instruments(), reference=USD_DATE)
    path = tmp_path / "quotes.csv"
    pd.DataFrame(rows).to_csv(path, index=False)
    for table in (pd.DataFrame(rows), pl.DataFrame(rows), pa.table(rows), str(path), rows):
        curve = velkor.curves.bootstrap(table, reference=USD_DATE,
                                        conventions={"deposit": "USD-DEPOSIT"})
        assert curve.discount_factors == expected.discount_factors
    with_column = pa.table({**rows, "instrument": ["deposit"] * 3 + ["ois"] * 9,
                            "convention": ["USD-DEPOSIT"] * 3 + ["USD-SOFR-OIS"] * 9})
    assert velkor.curves.bootstrap(with_column, reference=USD_DATE) == expected


@pytest.mark.parametrize("quotes, kwargs, message", [
    (lambda: [Deposit(tenor="3M", rate=0.04), Deposit(tenor="3M", rate=0.041)], {},
     "quotes: deposit 3M and deposit 3M both end on 2025-04-07; a curve needs one instrument "
     "per date"),
    (lambda: {"instrument": ["ois"], "tenor": ["1Y"], "rate": [0.04]}, {},
     "quotes: row 0: instrument 'ois' needs a market convention; give conventions={'ois': ...}"),
    (lambda: {"instrument": ["ois"], "tenor": ["1Y"]}, {},
     "quotes: expected the columns ['instrument', 'tenor', 'rate']"),
    (lambda: {"instrument": ["swap"], "tenor": ["1Y"], "rate": [0.04]},
     {"conventions": {"swap": "USD-SOFR-OIS"}},
     "quotes: row 0: instrument 'swap' has the convention 'USD-SOFR-OIS', which is for a "
     "OisSwap"),
    (lambda: {"instrument": ["USD-SOFR-OIS"], "tenor": ["1Q"], "rate": [0.04]}, {},
     "quotes: row 0: tenor: expected a period such as '3M'"),
    (lambda: {"instrument": ["USD-SOFR-OIS"], "tenor": ["1Y"], "rate": [float("nan")]}, {},
     "quotes: row 0: rate nan is not a finite number"),
    (lambda: [OisSwap(tenor="1Y", rate=0.04, convention="EUR-EURIBOR6M-SWAP")], {},
     "convention: expected a OisConvention (or the name of one), got a SwapConvention"),
    (lambda: [OisSwap(tenor="1Y", rate=0.04, convention="USD-LIBOR")], {},
     "convention: unknown market convention 'USD-LIBOR'"),
    (lambda: [OisSwap(tenor="1Y", rate=-5.0)], {},
     "quotes: no curve reprices them; ois 1Y is still off by"),
    (lambda: [Swap(tenor="5Y", rate=0.03)], {"interpolation": "cubic"},
     "interpolation: expected one of ['log_linear', 'linear_zero', 'log_cubic'], got 'cubic'"),
], ids=["same-pillar", "no-convention", "missing-column", "wrong-kind", "bad-tenor", "nan-rate",
        "convention-of-another-kind", "unknown-convention", "no-curve", "unknown-interpolation"])
def test_bad_quotes_are_clear_errors(quotes, kwargs, message):
    with pytest.raises(ValueError) as raised:
        velkor.curves.bootstrap(quotes(), reference=USD_DATE, **kwargs)
    assert message in str(raised.value)


def test_a_discount_curve_of_another_date_is_refused():
    estr = velkor.curves.bootstrap([OisSwap(tenor="1Y", rate=0.03, convention="EUR-ESTR-OIS")],
                                   reference=EUR_DATE)
    with pytest.raises(ValueError, match="discount: the discount curve's date 2025-03-14 is not "
                                         "the curve's 2025-03-17"):
        velkor.curves.bootstrap(eur_instruments(), reference="2025-03-17", discount=estr)


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_bumped_quotes_bootstrap_again(interpolation):
    curve = velkor.curves.bootstrap(usd_instruments(), reference=USD_DATE,
                                    interpolation=interpolation)
    bumped = curve.bumped("ois 5Y", 0.0001)
    rates = [item.rate for item in usd_instruments()]
    rates[6] += 0.0001
    fresh = velkor.curves.bootstrap([item.with_rate(rate) for item, rate
                                     in zip(usd_instruments(), rates)],
                                    reference=USD_DATE, interpolation=interpolation)
    # From the curve's own points or from scratch, Newton's method ends on the same curve.
    assert bumped.discount_factors == pytest.approx(fresh.discount_factors, rel=1e-15)
    assert curve.bumped(6, 0.0001) == bumped == curve.with_quotes(rates)
    moved = np.abs(np.array(bumped.discount_factors) - curve.discount_factors) > 1e-14
    if interpolation == "log_linear":  # a local scheme: the earlier points stay
        assert moved.tolist() == [False] * 6 + [True] * 6
    else:
        assert moved[6:].all()
    with pytest.raises(ValueError, match="instrument: no instrument 'ois 4Y'"):
        curve.bumped("ois 4Y")


def test_a_projection_curve_is_rebuilt_on_a_bumped_discount_curve():
    """The EURIBOR curve on a bumped ESTR curve equals QuantLib's, whose helpers discount
    with the bumped curve."""
    ours, _, estr, _ = eur_curves("log_linear")
    rebuilt = ours.rebuilt(discount=estr.bumped("ois 10Y", 0.0005))
    bumped = [(t, r + 0.0005 if t == "10Y" else r) for t, r in ESTR]
    _, theirs, _, _ = eur_curves("log_linear", bumped)
    assert rebuilt.discount_factors == pytest.approx(
        [theirs.discount(qd(d)) for d in rebuilt.dates], abs=1e-12)
    assert rebuilt.discount_factors != ours.discount_factors


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_a_parallel_shift_moves_every_zero_rate(interpolation):
    curve = velkor.curves.bootstrap(usd_instruments(), reference=USD_DATE,
                                    interpolation=interpolation)
    shifted = curve.shifted(0.0001)
    for years in (0.01, 0.3, 4.7, 12.2, 29.9, 45.0):
        assert shifted.zero_rate(years) == pytest.approx(curve.zero_rate(years) + 0.0001,
                                                         abs=1e-14)
    assert shifted.instruments == ()
    with pytest.raises(ValueError, match="bumped: the curve was not bootstrapped from quotes"):
        shifted.bumped(0)


def test_without_extrapolation_a_curve_ends_at_its_last_date():
    curve = velkor.curves.bootstrap(usd_instruments()[:5], reference=USD_DATE,
                                    extrapolation="none")
    curve.discount(curve.dates[-1])
    with pytest.raises(ValueError, match=r"time: 2\.0\d* years is outside the curve, which "
                                         r"runs from 0 to 2\.0\d* years and does not "
                                         r"extrapolate"):
        curve.discount(curve.dates[-1] + dt.timedelta(days=1))
