"""Contracts built row by row: the batch they produce, immutability, expressions in the
positional convention, the checks that refuse contracts the engines would misread (the shared
exercise track among them), pickling and the ways back and forth to tables."""

import pickle

import cloudpickle
import numpy as np
import pyarrow as pa
import pytest

import _velkor
import velkor
from builders import PRICING_TS, at_years, contract as raw_contract
from velkor.events import SCHEMA

EXPIRY = [at_years(years) for years in (0.25, 0.5, 0.75, 1.0)]


@pytest.fixture
def eq_market():
    """The market of the raw builders: USD at 3%, EQ worth 100 growing at 3%."""
    return velkor.Market(base="USD", pricing_time=PRICING_TS,
                         curves={"USD": velkor.ZeroCurve.flat(0.03),
                                 "EQ": velkor.ForwardCurve.from_spot(100.0)})


def test_rows_sort_stably_by_time_and_the_price_track_comes_first():
    contract = (velkor.Contract(price="swap")
                .pay("2026-01-01", "fixed", -3.0, "USD")
                .pay("2025-06-01", "float", 100.0, "USD")
                .pay("2026-01-01", "fixed", -100.0, "USD")
                .pay("2025-06-01", "swap", 1.0, "fixed"))
    events = contract.events
    assert events.schema == SCHEMA
    table = events.to_pydict()
    assert [t.date().isoformat() for t in table["time"]] == ["2025-06-01"] * 2 + ["2026-01-01"] * 2
    assert table["track"] == ["float", "swap", "fixed", "fixed"]
    assert table["quantity"] == [100.0, 1.0, -3.0, -100.0]  # equal times keep their order
    assert events.column("track").dictionary.to_pylist() == ["swap", "float", "fixed"]
    assert contract.tracks == ["swap", "float", "fixed"]


def test_every_method_returns_a_new_contract_and_branches_stay_apart():
    base = velkor.Contract(price="c").pay("2025-06-01", "c", 1.0, "USD")
    base.events  # cached batches must not go stale either
    left = base.pay("2026-01-01", "c", 2.0, "USD")
    right = base.pay("2026-01-01", "c", 3.0, "USD").phrase("p", np.sqrt, ["EQ"])
    longer = left.pay("2027-01-01", "c", 4.0, "USD")
    assert [r.quantity for r in base.rows] == [1.0] and len(base.events) == 1
    assert [r.quantity for r in left.rows] == [1.0, 2.0]
    assert [r.quantity for r in right.rows] == [1.0, 3.0]
    assert [r.quantity for r in longer.rows] == [1.0, 2.0, 4.0]
    assert left.expressions == {} and list(right.expressions) == ["p"]


def test_expressions_take_one_array_per_input(market):
    contract = (velkor.Contract(price="c")
                .snapper("fix", lambda eq: (eq, 2.0 * eq), ["EQ"], ["level", "double"])
                .phrase("spread", lambda eq, level, double: double - level - 90.0,
                        ["EQ", "level", "double"])
                .snap("2025-01-01", "c", "fix")
                .pay("2026-01-01", "c", 1.0, "spread"))
    # Fixed: level = double/2 = 100 today, EQ at its one-year forward.
    expected = (100.0 - 90.0) * np.exp(-0.03)
    assert velkor.price(contract, market).price == pytest.approx(expected, rel=1e-14)


def test_a_snapper_returning_the_wrong_number_of_outputs_fails_loudly(market):
    contract = (velkor.Contract(price="c")
                .snapper("fix", lambda eq: (eq,), ["EQ"], ["a", "b"])
                .snap("2025-06-01", "c", "fix")
                .pay("2026-01-01", "c", 1.0, "a"))
    with pytest.raises(RuntimeError, match=r"ValueError: expected 2 results, one per output "
                                           r"\['a', 'b'\], got 1"):
        velkor.price(contract, market)


CHECKS = {
    "price-without-events": (
        velkor.Contract(price="bond").pay("2026-01-01", "coupon", 1.0, "USD"),
        "price: track 'bond' has no events"),
    "choice-of-an-asset": (
        velkor.Contract(price="o").choose("2026-01-01", "o", "EQ"),
        "the choice refers to 'EQ', which is not a track of this contract"),
    "track-paid-twice": (
        velkor.Contract(price="c").pay("2025-06-01", "c", 2.0, "leg")
        .pay("2026-01-01", "leg", 1.0, "USD"),
        "pays track 'leg' with quantity 2.0, expected 1"),
    "shared-exercise-track": (
        velkor.Contract(price="o")
        .choose("2025-06-01", "o", "exercise").pay("2025-06-01", "exercise", 1.0, "EQ")
        .choose("2026-01-01", "o", "exercise").pay("2026-01-01", "exercise", 1.0, "EQ"),
        "track 'exercise' is already chosen at 2025-06-01T00:00:00Z"),
    "expression-named-like-a-track": (
        velkor.Contract(price="c").pay("2026-01-01", "c", 1.0, "USD")
        .phrase("c", np.abs, ["EQ"]),
        "expression 'c' has the name of a track"),
}


@pytest.mark.parametrize("contract, message", CHECKS.values(), ids=CHECKS.keys())
def test_contracts_the_engines_would_misread_are_refused(contract, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace("[", r"\[")):
        contract.events


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda c: c.weigh("2026-01-01", "c", "+", 1.0, "USD"), ValueError,
         "condition: '+' is an op, expected the name of a phrase or snap"),
        (lambda c: c.pay("2026-01-01", "", 1.0, "USD"), ValueError,
         "track: expected a name, got the empty string"),
        (lambda c: c.pay("2026-01-01", 7, 1.0, "USD"), TypeError,
         "track: expected a name (str), got int 7"),
        (lambda c: c.pay("2026-01-01", "c", float("nan"), "USD"), ValueError,
         "quantity: expected a finite number, got nan"),
        (lambda c: c.pay(1.5, "c", 1.0, "USD"), TypeError, "time: expected an ISO 8601 string"),
        (lambda c: c.phrase("p", np.abs, "EQ"), TypeError,
         "inputs: expected a sequence of names, got the string 'EQ'"),
        (lambda c: c.phrase("p", np.abs, ["EQ"]).phrase("p", np.abs, ["FX"]), ValueError,
         "name: expression 'p' is already registered"),
        (lambda c: c.snapper("s", np.abs, ["EQ"], []), ValueError,
         "outputs: expected at least one name, got none"),
        (lambda c: c.phrase("p", "abs", ["EQ"]), TypeError, "fn: expected a function, got str"),
        (lambda c: c.exercise("2026-01-01", "c", [(1.0, "EQ")], by="issuer"), ValueError,
         "by: expected 'holder' or 'counterparty', got 'issuer'"),
    ],
    ids=["condition-is-an-op", "empty-name", "track-not-str", "nan-quantity", "float-time",
         "inputs-as-str", "duplicate-expression", "snapper-without-outputs", "fn-not-callable",
         "unknown-decider"],
)
def test_bad_arguments_name_the_argument(build, error, message):
    with pytest.raises(error) as raised:
        build(velkor.Contract(price="c"))
    assert message in str(raised.value)


def _put_rows(exercise_track):
    """A Bermudan put struck at 100 exercisable on EXPIRY, settling on `exercise_track(k)`."""
    rows = []
    for k, stamp in enumerate(EXPIRY):
        years = (stamp - PRICING_TS) / 31_536_000_000
        rows += [(years, "put", ">", 1.0, exercise_track(k)),
                 (years, exercise_track(k), "+", 100.0, "USD"),
                 (years, exercise_track(k), "+", -1.0, "EQ")]
    return rows


@pytest.mark.parametrize(
    "engine",
    [velkor.BlackScholesGrid(asset="EQ", vol=0.25, n_x=200, timestep=0.01),
     velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.25}), paths=2_000, seed=5,
                       exercise="foresight")],
    ids=["grid", "monte-carlo"],
)
def test_each_exercise_decision_sees_only_its_own_payoff(eq_market, engine):
    put = velkor.Contract(price="put")
    for stamp in EXPIRY:
        put = put.exercise(stamp, "put", [(100.0, "USD"), (-1.0, "EQ")])
    dataset = eq_market.dataset(engine, put)
    function = (_velkor.fd_blackscholes_price if isinstance(engine, velkor.BlackScholesGrid)
                else _velkor.mc_price)

    def raw_price(rows):
        state = engine.model(eq_market, paths=2_000, seed=5) if function is _velkor.mc_price \
            else None
        return function(raw_contract(rows), state, dataset, {})

    assert put.exercise_tracks == {"put": tuple(f"put.exercise.{k + 1}"
                                                for k in range(len(EXPIRY)))}
    fresh_tracks = raw_price(_put_rows(lambda k: f"exercise_{k}"))
    assert velkor.price(put, eq_market, engine).price == pytest.approx(fresh_tracks, rel=1e-12)
    # The trap fresh exercise tracks avoid: one shared track sums every later date's payoff.
    assert raw_price(_put_rows(lambda k: "exercise")) > 1.5 * fresh_tracks


def test_contracts_pickle_with_their_expressions(market):
    asian = velkor.products.asian_option(asset="EQ", strike=100.0, kind="call", currency="USD",
                                         fixings=["2025-06-01", "2026-01-01"])
    with_lambda = (velkor.Contract(price="c").phrase("half", lambda eq: eq / 2, ["EQ"])
                   .pay("2026-01-01", "c", 1.0, "half"))
    for contract, dumps, loads in [(asian, pickle.dumps, pickle.loads),
                                   (with_lambda, cloudpickle.dumps, cloudpickle.loads)]:
        copy = loads(dumps(contract))
        assert copy.rows == contract.rows and copy.price == contract.price
        assert velkor.price(copy, market).price == velkor.price(contract, market).price


def test_from_events_reads_a_table_and_raw_expressions(market):
    call = (velkor.Contract(price="call")
            .phrase("payoff", lambda eq: np.maximum(eq - 95.0, 0.0), ["EQ"])
            .pay("2026-01-01", "call", 2.0, "payoff"))
    raw = {"payoff": {"type": "phrase", "fn": lambda x: [np.maximum(x[0] - 95.0, 0.0)],
                      "inp": ["EQ"]}}
    again = velkor.Contract.from_events(call.to_pandas(), price="call", expressions=raw)
    assert again.rows == call.rows
    assert velkor.price(again, market).price == velkor.price(call, market).price


def test_from_events_refuses_rows_without_a_unit():
    batch = pa.RecordBatch.from_pydict({
        "time": pa.array([PRICING_TS], pa.timestamp("ms")), "track": ["c"], "op": ["+"],
        "quantity": [1.0], "unit": pa.array([None], pa.string())})
    with pytest.raises(ValueError, match="column 'unit': row 0 has no unit"):
        velkor.Contract.from_events(batch, price="c")
