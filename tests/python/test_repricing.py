"""Repricing from what was prepared: a contract priced again in the same market with the same
engine, in a moved market, or in a book of contracts valued in one engine call gives the
prices of a first pricing, bit for bit; caches never serve another market or engine, nor
let a caller change what later pricings read."""

import math
import pickle

import numpy as np
import pytest

import velkor
from velkor.sampling import standard_error

CALL = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
                                       kind="call", currency="USD")
PUT = velkor.products.american_option(asset="EQ", strike=100.0, start="2025-01-01",
                                      expiry="2026-01-01", kind="put", currency="USD")
BOND = velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2035-01-15", coupon=0.04,
                                       frequency=2, currency="USD")
ENGINES = {
    "fixed": (CALL, velkor.Fixed()),
    "fixed-stats": (CALL, velkor.Fixed(stats={"cashflows"})),
    "mc": (CALL, velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=2_000, seed=7)),
    "mc-regression": (PUT, velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=2_000, seed=7)),
    "black-scholes": (PUT, velkor.BlackScholesGrid(asset="EQ", vol=0.2, n_x=200)),
    "hull-white": (BOND, velkor.HullWhiteGrid(meanrev=0.05, vol=0.01, n_x=200)),
}


def fresh(contract):
    """The same contract as a new object, which has prepared nothing."""
    return pickle.loads(pickle.dumps(contract))


@pytest.mark.parametrize("contract, engine", ENGINES.values(), ids=ENGINES)
def test_repricing_gives_the_first_pricing_bit_for_bit(contract, engine, market):
    first = velkor.price(contract, market, engine)
    again = velkor.price(contract, market, engine)
    alone = velkor.price(fresh(contract), market, engine)
    # After another contract's events, the engine imports this one's again.
    back = velkor.price(contract, market, engine)
    assert again is not first
    for valuation in (again, alone, back):
        assert (valuation.price, valuation.stderr) == (first.price, first.stderr)
        np.testing.assert_array_equal(valuation.pv, first.pv)
        assert set(valuation.raw_statistics) == set(first.raw_statistics)
        assert "KEEP_EVENTS" not in valuation.dataset  # how it was run, not what was valued


def test_each_market_and_engine_is_priced_as_itself(market):
    up, vol = market.shifted(0.01), velkor.BlackScholesGrid(asset="EQ", vol=0.3, n_x=200)
    grid = velkor.BlackScholesGrid(asset="EQ", vol=0.2, n_x=200)
    order = [(market, grid), (up, grid), (market, vol), (up, vol), (market, grid)]
    prices = [velkor.price(PUT, m, e).price for m, e in order]
    assert prices == [velkor.price(fresh(PUT), m, e).price for m, e in order]
    assert len(set(prices[:4])) == 4 and prices[4] == prices[0]


def test_a_market_with_another_surface_is_priced_with_it(market):
    from velkor.vol import SVI

    flat = velkor.VolSurface(expiries=[1.0], slices=[SVI(a=0.04, b=0.0, rho=0.0, m=0.0,
                                                         sigma=0.1)])
    smiled = market.with_surface("EQ", flat)
    engine = velkor.BlackScholesGrid(asset="EQ", n_x=200)  # its vol from the surface
    prices = [velkor.price(PUT, m, engine).price
              for m in (smiled, smiled.with_surface("EQ", flat.bumped(0.01)), smiled.shifted(0.0),
                        smiled)]
    assert prices == [velkor.price(fresh(PUT), m, engine).price for m in
                      (smiled, smiled.with_surface("EQ", flat.bumped(0.01)), smiled, smiled)]
    assert prices[1] > prices[0] == prices[2] == prices[3]


def test_a_market_that_moves_a_curve_end_is_checked_again():
    long = velkor.ZeroCurve(times=[1.0, 20.0], rates=[0.03, 0.03], extrapolation="none")
    market = velkor.Market(base="USD", pricing_time="2025-01-01", curves={"USD": long})
    velkor.price(BOND, market)
    velkor.price(BOND, market.shifted(0.001))  # the same curve ends: no check needed
    short = velkor.ZeroCurve(times=[1.0, 5.0], rates=[0.03, 0.03], extrapolation="none")
    with pytest.raises(ValueError, match="beyond the end of the curve 'USD' \\(5 years\\)"):
        velkor.price(BOND, market.with_curve("USD", short))


def test_a_callers_change_never_reaches_a_later_pricing(market):
    valuation = velkor.price(BOND, market)
    with pytest.raises(TypeError, match="shared by later pricings"):
        valuation.dataset["ASSETS"]["USD"] = ("ZERO_RATES", np.array([[0.0, 0.5], [1, 0.5]]))
    for change in ("pop", "update", "clear", "setdefault", "popitem"):
        with pytest.raises(TypeError):
            getattr(valuation.dataset, change)("BASE")
    mine = market.dataset(velkor.Fixed(), BOND)
    mine["ASSETS"]["USD"] = ("ZERO_RATES", np.array([[0.0, 0.5], [1.0, 0.5]]))
    mine["FIXED"]["FLAGS"] = 15
    assert velkor.price(BOND, market).price == valuation.price
    shipped = pickle.loads(pickle.dumps(valuation.dataset))
    assert repr(shipped) == repr(valuation.dataset)
    with pytest.raises(TypeError):
        shipped["BASE"] = "EUR"


def test_a_refused_result_is_not_kept_for_the_next_pricing(market):
    calls = []

    def doubled(eq):
        calls.append(1)
        return eq * (math.nan if len(calls) == 1 else 2.0)

    note = (velkor.Contract(price="note").phrase("twice", doubled, ["EQ"])
            .pay("2026-01-01", "note", 1.0, "twice"))
    with pytest.raises(ValueError, match="contract: phrase 'twice' returned nan"):
        velkor.price(note, market)
    assert velkor.price(note, market).price == pytest.approx(
        2 * market.forward("EQ", market.horizon(note)) * market.discount(market.horizon(note)))


def test_a_pricing_inside_a_pricing_of_the_same_contract_has_its_own(market):
    inner = []

    def nested(eq):
        if not inner:
            inner.append(None)
            inner.append(velkor.price(note, market).price)
        return eq

    note = (velkor.Contract(price="note").phrase("spot", nested, ["EQ"])
            .pay("2026-01-01", "note", 1.0, "spot"))
    assert velkor.price(note, market).price == inner[1]


@pytest.mark.parametrize("size", [2, 3, 1_000, 4_097])
def test_the_standard_error_is_numpys_bit_for_bit(size):
    samples = np.random.default_rng(size).standard_normal(size) * 10 + 3
    before = samples.copy()
    assert standard_error(samples) == float(np.std(samples, ddof=1) / math.sqrt(size))
    np.testing.assert_array_equal(samples, before)


def test_the_standard_error_computed_on_read_is_the_paths_own_and_travels(market):
    """The Monte Carlo standard error is computed when first read: a valuation pickled before
    that reads the same number, and the values it reads cannot be changed before then."""
    contract, engine = ENGINES["mc"]
    valuation = velkor.price(contract, market, engine)
    travelled = pickle.loads(pickle.dumps(valuation))
    pv = valuation.raw_statistics["PV_VEC"]
    with pytest.raises(ValueError, match="read-only"):
        pv *= 2.0
    expected = float(np.std(pv, ddof=1) / math.sqrt(pv.size))
    assert valuation.stderr == travelled.stderr == expected
    assert valuation.stderr == expected
    assert velkor.price(BOND, market).stderr is None


# -- a book valued in one engine call ------------------------------------------------------

def _rates_market():
    estr = velkor.curves.bootstrap(
        [velkor.curves.OisSwap(tenor=t, rate=r, convention="EUR-ESTR-OIS")
         for t, r in [("1Y", 0.0232), ("5Y", 0.0228), ("10Y", 0.0247), ("30Y", 0.0239)]],
        reference="2025-03-14")
    euribor = velkor.curves.bootstrap(
        [velkor.curves.Deposit(tenor="6M", rate=0.0271, convention="EUR-DEPOSIT")]
        + [velkor.curves.Swap(tenor=t, rate=r, convention="EUR-EURIBOR6M-SWAP")
           for t, r in [("2Y", 0.0243), ("10Y", 0.0262), ("30Y", 0.0255)]],
        reference="2025-03-14", discount=estr)
    return velkor.Market(base="EUR", pricing_time="2025-03-14",
                         curves={"EUR": estr, "EQ": velkor.ForwardCurve.from_spot(50.0)},
                         projections={"EURIBOR6M": euribor})


def _book():
    """Bonds with and without conventions, swaps paying index periods (two sharing some),
    options with exercise tracks, forwards, one contract twice."""
    book = [velkor.products.fixed_rate_bond(start="2025-03-18", maturity=f"{2026 + k}-03-18",
                                            coupon=0.02 + 0.002 * k, frequency=2,
                                            currency="EUR") for k in range(8)]
    book += [velkor.products.fixed_rate_bond(start="2025-03-18", maturity="2032-03-18",
                                             coupon=0.03, frequency=1, currency="EUR",
                                             day_count="ACT/ACT ICMA", calendar="TARGET")]
    book += [velkor.products.interest_rate_swap(start="2025-03-18", maturity=f"{year}-03-18",
                                                fixed_rate=0.026, currency="EUR",
                                                index="EURIBOR6M", day_count="30/360")
             for year in (2030, 2035)]
    book += [velkor.products.european_option(asset="EQ", strike=strike, expiry="2026-03-14",
                                             kind=kind, currency="EUR")
             for strike in (45.0, 55.0) for kind in ("call", "put")]
    book += [velkor.products.forward(asset="EQ", strike=51.0, delivery="2027-03-14",
                                     currency="EUR")]
    return book + [book[0], book[-2]]


def test_a_book_prices_in_one_engine_call_as_each_contract_alone():
    market, book = _rates_market(), _book()
    assert len(book) >= velkor.batch.MERGED_AT_LEAST
    results = velkor.price_many(book, market=market)
    for contract, result in zip(book, results):
        alone = velkor.price(fresh(contract), market)
        assert result.contract is contract and result.market is market
        assert result.price == alone.price
        assert result.pv.tolist() == [alone.price]
        assert repr(result.dataset) == repr(alone.dataset)
    moved = market.shifted(0.001)
    assert [result.price for result in velkor.price_many(book, market=moved)] == \
        [velkor.price(fresh(contract), moved).price for contract in book]


def test_a_failing_job_of_a_book_fails_alone(market):
    bonds = [velkor.products.zero_coupon_bond(maturity=f"{2026 + k}-01-01", currency="USD")
             for k in range(20)]
    undecided = velkor.Contract(price="c").choose("2024-06-01", "c", "leg") \
        .pay("2027-01-01", "leg", 1.0, "USD")
    unknown = velkor.Contract(price="odd").pay("2027-01-01", "odd", 1.0, "GBP")
    # A trade that has started is seasoned, outside the merged book.
    started = velkor.Contract(price="early").pay("2024-01-01", "early", 1.0, "USD") \
        .pay("2027-01-01", "early", 1.0, "USD")
    book = bonds[:5] + [undecided] + bonds[5:] + [started, unknown]
    results = velkor.price_many(book, market=market)
    assert isinstance(results[5], velkor.JobError) and results[5].kind == "ValueError"
    assert "whether it was taken is not known" in results[5].message
    assert isinstance(results[-1], velkor.JobError) and results[-1].kind == "RuntimeError"
    assert "Asset 'GBP' not found" in results[-1].message
    alone = velkor.price(started, market)
    assert results[-2].price == alone.price and results[-2].settled.equals(alone.settled)
    assert results[-2].settled.num_rows == 1
    priced = [result.price for result in results[:-2] if isinstance(result, velkor.Valuation)]
    assert priced == [velkor.price(bond, market).price for bond in bonds]
    with pytest.raises(velkor.JobError, match="^job 5: ValueError"):
        velkor.price_many(book, market=market, raise_on_error=True)
