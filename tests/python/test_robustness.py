"""Hostile input and interruptions, in every engine: null times and quantities are refused, an
exception that is no Exception (Ctrl-C, sys.exit) reaches the caller unchanged with nothing
returned, and a pending signal ends a long valuation."""

import numpy as np
import pyarrow as pa
import pytest

import _velkor
from builders import PRICING_TS, at_years, contract, flat_dataset

MODEL_ERROR = "Error during model evaluation, caused by\n"


class State:
    """Path model, time series and statistics receiver at once: no values of its own, the
    dataset's discount curve, and every statistic recorded."""

    def __init__(self):
        self.stats = {}

    def advance(self, t):
        return None

    def get_value(self, name, ts=None):
        return None if ts is None else 100.0

    def set_stat(self, key, value):
        self.stats[key] = value


def full_dataset(n_x=20, timestep=0.05, flags=0):
    """Flat 3% USD and a flat EQ at 100, with a section for every engine."""
    data = flat_dataset(rate=0.03, assets={"EQ": [(0.0, 100.0), (30.0, 100.0)]}, flags=flags)
    data["MC"] = {"PATHS": 4, "SEED": 1, "FLAGS": flags}
    data["FD"] = {"N_X": n_x, "MAX_X": 2.0, "TIMESTEP": timestep, "FLAGS": flags}
    data["HW"] = {"MEANREV": 0.1, "VOL": 0.01}
    data["BS"] = {"VOL": 0.2, "ASSET": "EQ"}
    return data


def run(function, events, state=None, dataset=None, expressions=None):
    """Calls one of the six functions with the arguments it takes."""
    state = State() if state is None else state
    expressions = expressions or {}
    if function == "backtest_csv":
        return _velkor.backtest_csv(events, state, "unused.csv", "USD", expressions)
    if function == "backtest_py":
        return _velkor.backtest_py(events, state, expressions, "USD")
    return getattr(_velkor, function)(events, state, dataset or full_dataset(), expressions)


ALL_FUNCTIONS = ["fixed_price", "mc_price", "fd_blackscholes_price", "fd_hullwhite_price",
                 "backtest_csv", "backtest_py"]


def null_under(batch, column, row):
    """The batch with `column` null in `row` while the slot keeps its value: an engine that
    ignored the null would read that value as if it were valid."""
    array = batch.column(column)
    valid = np.ones(len(array), dtype=bool)
    valid[row] = False
    bitmap = pa.py_buffer(np.packbits(valid, bitorder="little").tobytes())
    masked = pa.Array.from_buffers(array.type, len(array), [bitmap, array.buffers()[1]],
                                   null_count=1)
    columns = list(batch.columns)
    columns[batch.schema.get_field_index(column)] = masked
    return pa.RecordBatch.from_arrays(columns, names=batch.schema.names)


def two_payments():
    return contract([(0.5, "main", "+", 5.0, "USD"), (1.0, "main", "+", 100.0, "EQ")])


class TestNulls:
    @pytest.mark.parametrize("function", ALL_FUNCTIONS)
    @pytest.mark.parametrize("column, cause", [("time", "No event time"),
                                               ("quantity", "No event quantity")])
    def test_a_null_time_or_quantity_is_refused_naming_the_event(self, function, column, cause):
        if function == "mc_price" and column == "time":
            cause = "missing time"  # the Monte Carlo engine's own words
        with pytest.raises(RuntimeError) as raised:
            run(function, null_under(two_payments(), column, 1))
        message = str(raised.value)
        assert message.startswith(MODEL_ERROR + "Error at event:\n  #1: "), message
        assert message.endswith(", caused by \n" + cause)
        assert f"{'time' if column == 'time' else 'qty'}: None" in message

    @pytest.mark.parametrize("function", ALL_FUNCTIONS)
    def test_the_same_rows_without_nulls_are_valued(self, function):
        run(function, two_payments())


class Raiser:
    """Raises `error` from the call-back named `where`; behaves like State otherwise."""

    def __init__(self, where, error):
        self.where = where
        self.error = error
        self.stats = {}

    def _maybe_raise(self, where):
        if where == self.where:
            raise self.error

    def advance(self, t):
        self._maybe_raise("advance")
        return None

    def get_value(self, name, ts=None):
        self._maybe_raise("get_value")
        return None if ts is None else 100.0

    def set_stat(self, key, value):
        self._maybe_raise("set_stat")
        self.stats[key] = value


class FloatRaises:
    """A number whose conversion raises."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


class CustomBase(BaseException):
    pass


def phrase_contract():
    return contract([(0.5, "main", "+", 1.0, "P")])


def snapper_contract():
    return contract([(0.5, "main", "+", 1.0, "S"), (1.0, "main", "+", 1.0, "x")])


def raising(error):
    def fn(inputs):
        raise error
    return fn


# (function, events, expressions or None, where the state raises or None)
CALL_BACKS = {
    "phrase": ("fixed_price", phrase_contract,
               lambda e: {"P": {"type": "phrase", "fn": raising(e), "inp": []}}, None),
    "phrase result float()": ("fixed_price", phrase_contract,
                              lambda e: {"P": {"type": "phrase", "fn": lambda _: [FloatRaises(e)],
                                               "inp": []}}, None),
    "snapper": ("mc_price", snapper_contract,
                lambda e: {"S": {"type": "snapper", "fn": raising(e), "inp": [], "out": ["x"]}},
                None),
    "advance": ("mc_price", two_payments, None, "advance"),
    "advance result float()": ("mc_price", two_payments, None, "advance float"),
    "path get_value": ("mc_price", two_payments, None, "get_value"),
    "history get_value": ("backtest_py", two_payments, None, "get_value"),
    "set_stat after a price": ("fixed_price", two_payments, None, "set_stat"),
    "set_stat of a backtest": ("backtest_csv", two_payments, None, "set_stat"),
}


class TestBaseExceptionsPassThrough:
    @pytest.mark.parametrize("where", CALL_BACKS)
    @pytest.mark.parametrize("error_type", [KeyboardInterrupt, SystemExit, CustomBase])
    def test_reaches_the_caller_unchanged(self, where, error_type):
        function, events, expressions, raises_in = CALL_BACKS[where]
        error = error_type("stop")
        state = Raiser(raises_in, error)
        if raises_in == "advance float":
            state.advance = lambda t: FloatRaises(error)
        with pytest.raises(error_type) as raised:
            run(function, events(), state, full_dataset(flags=1),
                expressions(error) if expressions else None)
        assert raised.value is error

    def test_an_ordinary_exception_in_set_stat_is_still_ignored(self):
        state = Raiser("set_stat", ValueError("ignored"))
        assert run("fixed_price", two_payments(), state, full_dataset(flags=1)) > 0

    def test_a_nested_call_passes_it_through_both_levels(self):
        error = KeyboardInterrupt()
        inner = {"P": {"type": "phrase", "fn": raising(error), "inp": []}}

        def outer_phrase(inputs):
            return [run("fixed_price", phrase_contract(), expressions=inner)]

        outer = {"P": {"type": "phrase", "fn": outer_phrase, "inp": []}}
        with pytest.raises(KeyboardInterrupt) as raised:
            run("fixed_price", phrase_contract(), expressions=outer)
        assert raised.value is error
