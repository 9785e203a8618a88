"""A pricing held and asked again after moves of its market: the price of velkor.price in the
moved market bit for bit, whatever moved before, on the fast path (Fixed over a zero curve)
and in full (other engines and curves); the caller's arrays untouched, bad moves refused; and
the engine's batch kept between calls giving the engine's own prices."""

import gc
import re

import numpy as np
import pytest

import _velkor
import velkor

from test_scenario_pricing import BOND, MARKET as SCENARIO_MARKET, NODES, SWAP

# Forwards of every kind: grown from a spot along the base curve (EQ), at a rate of their own
# (FX), given explicitly (OIL); and a bootstrapped projection curve.
MARKET = (SCENARIO_MARKET.with_curve("FX", velkor.ForwardCurve.from_spot(1.1, rate=0.01))
          .with_curve("OIL", velkor.ForwardCurve(times=[1.0, 3.0], forwards=[71.0, 69.0],
                                                 spot=70.0)))
FORWARDS = (velkor.Contract(price="book")
            .pay("2027-01-01", "book", 1.0, "EQ").pay("2027-01-01", "book", -48.0, "EUR")
            .pay("2026-06-01", "book", 100.0, "FX").pay("2028-01-01", "book", 1.0, "OIL"))
NOTE = (velkor.Contract(price="note")
        .phrase("up", lambda eq: (eq > 50.0).astype(float), ["EQ"])
        .weigh("2026-01-01", "note", "up", 105.0, "EUR")
        .pay("2027-01-01", "note", 100.0, "EUR"))
CONTRACTS = {"bond": BOND, "swap": SWAP, "forwards": FORWARDS, "note": NOTE}

RNG = np.random.default_rng(5)
MOVES = {
    "none": {},
    "shift": dict(rate=1e-4),
    "shift-down": dict(rate=-0.01),
    "points": dict(zero_rates={"EUR": RNG.normal(0.0, 0.002, len(NODES))}),
    "projection": dict(zero_rates={"EURIBOR6M": RNG.normal(0.0, 0.002, 4)}),
    "spots": dict(spot={"EQ": -0.1, "OIL": 0.05}),
    "all": dict(rate=0.003, spot={"EQ": 0.2, "FX": -0.02, "OIL": -0.1},
                zero_rates={"EUR": RNG.normal(0.0, 0.002, len(NODES)),
                            "EURIBOR6M": RNG.normal(0.0, 0.002, 4)}),
}


def _scenario_market(market, rate=0.0, spot=None, zero_rates=None):
    """The market of velkor.Scenarios for the same moves, made without the repricer."""
    scenarios = velkor.Scenarios(market=market, rate=[rate],
                                 spot={k: [v] for k, v in (spot or {}).items()},
                                 zero_rates={k: [v] for k, v in (zero_rates or {}).items()})
    return scenarios.market_at(0)


@pytest.mark.parametrize("contract", CONTRACTS.values(), ids=CONTRACTS)
def test_every_move_prices_as_the_moved_market_bit_for_bit(contract):
    repricer = velkor.Repricer(contract, MARKET)
    # In an order that moves every curve and then each alone: nothing stays moved.
    for name in [*MOVES, *reversed(MOVES)]:
        moves = MOVES[name]
        expected = velkor.price(contract, _scenario_market(MARKET, **moves)).price
        assert repricer.price(**moves) == expected, name
        assert velkor.price(contract, repricer.market_after(**moves)).price == expected, name


@pytest.mark.parametrize("shift", [1e-4, -1e-4, 0.0, 0.05])
def test_a_shift_prices_as_the_shifted_market(shift):
    flat = velkor.Market(base="EUR", pricing_time="2025-01-01",
                         curves={"EUR": velkor.ZeroCurve.flat(0.03)})
    for market in (MARKET, flat):
        repricer = velkor.Repricer(BOND, market)
        assert repricer.price(rate=shift) == velkor.price(BOND, market.shifted(shift)).price
    one_point = velkor.Repricer(BOND, flat)
    assert one_point.price(zero_rates={"EUR": [shift]}) == \
        velkor.price(BOND, flat.shifted(shift)).price


ENGINES = {
    "mc": (FORWARDS, MARKET, velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2, "FX": 0.1,
                                                                "OIL": 0.3}),
                                               paths=500, seed=3)),
    "fixed-stats": (BOND, MARKET, velkor.Fixed(stats={"cashflows"})),
    "yield-curve-base": (BOND, MARKET.with_curve("EUR", MARKET.projections["EURIBOR6M"]),
                         velkor.Fixed()),
}


@pytest.mark.parametrize("contract, market, engine", ENGINES.values(), ids=ENGINES)
def test_what_cannot_move_in_place_is_priced_in_full(contract, market, engine):
    repricer = velkor.Repricer(contract, market, engine)
    moves = dict(rate=0.002, spot={"EQ": 0.1})
    assert repricer.price(**moves) == \
        velkor.price(contract, _scenario_market(market, **moves), engine).price


def test_a_started_contract_prices_as_seasoned_in_the_moved_market():
    market = MARKET.with_pricing_time("2026-07-01")
    fixings = velkor.Fixings({"EQ": {"2026-01-01": 52.0}})
    started = (velkor.Contract(price="t").pay("2026-01-01", "t", 1.0, "EQ")
               .pay("2026-07-01", "t", 1.0, "EQ").pay("2030-01-01", "t", 1.0, "EQ"))
    repricer = velkor.Repricer(started, market, fixings=fixings)
    for moves in (dict(rate=0.01), dict(spot={"EQ": -0.2}), {}):
        moved = _scenario_market(market, **moves)
        assert repricer.price(**moves) == velkor.price(started, moved, fixings=fixings).price


def test_the_callers_arrays_and_markets_never_change():
    before = {name: curve.points.copy() for name, curve in MARKET._engine.items()}
    dataset = velkor.price(SWAP, MARKET).dataset
    moves = np.full(len(NODES), 0.01)
    repricer = velkor.Repricer(SWAP, MARKET)
    repricer.price(rate=0.01, zero_rates={"EUR": moves})
    assert moves.tolist() == [0.01] * len(NODES)
    for name, curve in MARKET._engine.items():
        np.testing.assert_array_equal(curve.points, before[name])
        assert not curve.points.flags.writeable
    assert velkor.price(SWAP, MARKET).dataset is dataset
    assert velkor.price(SWAP, MARKET).price == repricer.price()


def test_a_failing_phrase_is_reported_and_the_next_call_prices():
    calls = []

    def fails_once(eq):
        calls.append(1)
        if len(calls) == 2:
            raise ZeroDivisionError("boom")
        return eq

    note = (velkor.Contract(price="n").phrase("f", fails_once, ["EQ"])
            .weigh("2026-01-01", "n", "f", 1.0, "EUR"))
    repricer = velkor.Repricer(note, MARKET)
    first = repricer.price()
    with pytest.raises(RuntimeError, match="ZeroDivisionError: boom"):
        repricer.price(rate=0.01)
    assert repricer.price() == first


@pytest.mark.parametrize("moves, error, message", [
    (dict(rate=float("nan")), ValueError, "rate: expected a finite number, got nan"),
    (dict(rate="0.01"), TypeError, "rate: expected a number, got str '0.01'"),
    (dict(spot={"EQ": -1.0}), ValueError,
     "spot['EQ']: a move of -1.0 takes the spot to zero or below"),
    (dict(spot={"GOLD": 0.1}), ValueError,
     "spot: 'GOLD' has no forward curve in the market; its forward curves are "
     "['EQ', 'FX', 'OIL']"),
    (dict(spot=[0.1]), TypeError, "spot: expected a mapping of curve names to moves, got list"),
    (dict(zero_rates={"EUR": [0.0, 0.1]}), ValueError,
     "zero_rates['EUR']: expected 6 moves, one per point of the curve, got shape (2,)"),
    (dict(zero_rates={"EUR": [np.inf] * 6}), ValueError,
     "zero_rates['EUR']: expected finite moves"),
    (dict(zero_rates={"EQ": [0.0]}), ValueError,
     "zero_rates: 'EQ' is neither the base curve 'EUR' nor a projection curve"),
], ids=["nan", "text", "spot-to-zero", "unknown-asset", "spot-list", "length", "infinite",
        "forward-curve"])
def test_bad_moves_are_refused(moves, error, message):
    repricer = velkor.Repricer(BOND, MARKET)
    for call in (repricer.price, repricer.market_after):
        with pytest.raises(error, match="^" + re.escape(message)):
            call(**moves)
    assert repricer.price() == velkor.price(BOND, MARKET).price


def test_bad_inputs_are_refused_as_price_refuses_them():
    with pytest.raises(TypeError, match="^contract: expected a velkor.Contract"):
        velkor.Repricer("bond", MARKET)
    with pytest.raises(ValueError, match="no projection curve for it"):
        velkor.Repricer(SWAP, velkor.Market(base="EUR", pricing_time="2025-01-01",
                                            curves={"EUR": MARKET.curves["EUR"]}))


def test_a_kept_event_batch_prices_as_a_fresh_import():
    dataset = MARKET.dataset(velkor.Fixed(), BOND)
    kept = {**dataset, "KEEP_EVENTS": True}
    events = [BOND.events, FORWARDS.events, BOND.events]
    expected = [_velkor.fixed_price(e, None, dataset, {}) for e in events]
    assert [_velkor.fixed_price(e, None, kept, {}) for e in events] == expected
    assert _velkor.fixed_price(BOND.events, None, kept, {}) == expected[0]
    # A batch that dies leaves nothing behind for a new one, wherever it lives.
    for coupon in (0.01, 0.02, 0.03):
        bond = velkor.products.fixed_rate_bond(start="2025-01-15", maturity="2035-01-15",
                                               coupon=coupon, frequency=2, currency="EUR")
        batch = bond.events
        want = _velkor.fixed_price(batch, None, dataset, {})
        assert _velkor.fixed_price(batch, None, kept, {}) == want
        del bond, batch
        gc.collect()
