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


class TestInterrupts:
    """A SIGINT sent into a long valuation ends it promptly with KeyboardInterrupt."""

    # Sends SIGINT from another process, which needs no share of this one's interpreter lock,
    # and prints the processor time this process had used when it did so (user and system,
    # as the kernel counts it). Processor time, not wall time: on a loaded machine this
    # process may wait for a core, but its work between the signal and the interrupt is
    # what shows how often the engine looks for signals.
    SENDER = ("import os, signal, sys, time; time.sleep(float(sys.argv[2])); "
              "fields = open(f'/proc/{sys.argv[1]}/stat').read().rsplit(')', 1)[1].split(); "
              "print((int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK'), "
              "flush=True); os.kill(int(sys.argv[1]), signal.SIGINT)")

    @classmethod
    def interrupted_after(cls, delay, call):
        """Runs call() with a SIGINT sent `delay` seconds in; returns the processor seconds
        this process used from the signal to the KeyboardInterrupt."""
        import os
        import subprocess
        import sys
        import signal
        import time

        # A shell starts background jobs with SIGINT ignored, which Python keeps: the test
        # sets Python's own handler so that it checks the engine, not how it was started.
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        sender = subprocess.Popen([sys.executable, "-c", cls.SENDER, str(os.getpid()), str(delay)],
                                  stdout=subprocess.PIPE, text=True)
        try:
            with pytest.raises(KeyboardInterrupt):
                call()
                time.sleep(10)  # the call ended on its own: the signal lands here instead
            ended = time.process_time()
        finally:
            sent = float(sender.communicate()[0])
            signal.signal(signal.SIGINT, previous)
        return ended - sent

    @pytest.mark.parametrize("function, n_x, timestep", [
        ("fd_hullwhite_price", 20, 1e-9),       # millions of small steps
        ("fd_blackscholes_price", 20, 1e-9),
        ("fd_blackscholes_price", 400_000, 1e-6),  # few large steps
    ])
    def test_a_long_grid_run_stops_within_half_a_second(self, function, n_x, timestep):
        state = State()
        events = contract([(0.05, "main", "+", 1.0, "EQ")])
        dataset = full_dataset(n_x=n_x, timestep=timestep, flags=1)
        elapsed = self.interrupted_after(0.3, lambda: run(function, events, state, dataset))
        assert elapsed < 0.5
        assert state.stats == {}

    def test_a_long_monte_carlo_run_stops_within_half_a_second(self):
        # A million paths settled at each of 6000 times: seconds of work in the engine alone.
        state = State()
        events = contract([(k / 2000, "main", "+", 1.0, "USD") for k in range(1, 6001)])
        dataset = full_dataset(flags=1)
        dataset["MC"]["PATHS"] = 1_000_000
        elapsed = self.interrupted_after(0.3, lambda: run("mc_price", events, state, dataset))
        assert elapsed < 0.5
        assert state.stats == {}


class TestTextThatIsNotUtf8:
    @staticmethod
    def with_value(batch, column, value):
        """The batch with the first dictionary value of `column` replaced by raw bytes."""
        array = batch.column(column)
        values = array.dictionary.to_pylist()
        raw = [value] + [v.encode() for v in values[1:]]
        offsets = np.cumsum([0] + [len(v) for v in raw]).astype(np.int32)
        dictionary = pa.Array.from_buffers(pa.string(), len(raw),
                                           [None, pa.py_buffer(offsets.tobytes()),
                                            pa.py_buffer(b"".join(raw))])
        columns = list(batch.columns)
        columns[batch.schema.get_field_index(column)] = pa.DictionaryArray.from_arrays(
            array.indices, dictionary)
        return pa.RecordBatch.from_arrays(columns, names=batch.schema.names)

    @pytest.mark.parametrize("function", ALL_FUNCTIONS)
    @pytest.mark.parametrize("column, label", [("unit", "units"), ("track", "tracks"),
                                               ("op", "ops")])
    def test_is_refused_naming_the_column_and_showing_the_bytes(self, function, column, label):
        events = self.with_value(two_payments(), column, b"\xffEQ\xe2\x82")
        with pytest.raises(RuntimeError) as raised:
            run(function, events)
        assert str(raised.value) == ("Error while parsing Timetable, caused by \n"
                                     f'Error in {label} column, value 0 is not UTF-8: '
                                     r'"\x{ff}EQ\x{e2}\x{82}"')


class TestSizes:
    @pytest.mark.parametrize("function, section, key, value, message", [
        ("fd_hullwhite_price", "FD", "N_X", 2**40,
         r"N_X = 1099511627776 needs 2199023255553 grid points of about 89 bytes each, "
         r"195713069744217 bytes, more than the \d+ bytes of memory of this machine"),
        ("fd_blackscholes_price", "FD", "N_X", 2**62,
         r"N_X = 4611686018427387904 needs 9223372036854775809 grid points of about 89 bytes "
         r"each, more than 2\^64 bytes"),
        ("mc_price", "MC", "PATHS", 2**40,
         r"PATHS = 1099511627776 needs 1099511627776 paths of about 8 bytes each, "
         r"8796093022208 bytes, more than the \d+ bytes of memory of this machine"),
        ("mc_price", "MC", "PATHS", 2**62,
         r"PATHS = 4611686018427387904 needs 4611686018427387904 paths of about 8 bytes each, "
         r"more than 2\^64 bytes"),
    ])
    def test_a_size_beyond_memory_is_refused_naming_the_setting_and_the_bytes(
            self, function, section, key, value, message):
        dataset = full_dataset()
        dataset[section][key] = value
        with pytest.raises(RuntimeError,
                           match="^Error while parsing Dataset, caused by\n" + message + "$"):
            run(function, two_payments(), dataset=dataset)


class TestCurves:
    @pytest.mark.parametrize("function", ["fixed_price", "mc_price", "fd_hullwhite_price"])
    @pytest.mark.parametrize("asset, kind, bad", [
        ("USD", "ZERO_RATES", float("nan")), ("EQ", "FORWARDS", float("inf")),
        ("EQ", "FORWARDS", -float("inf"))])
    def test_a_value_that_is_not_finite_is_refused_naming_asset_and_row(
            self, function, asset, kind, bad):
        dataset = full_dataset()
        data = dataset["ASSETS"][asset][1].copy()
        data[1, 1] = bad
        dataset["ASSETS"][asset] = (kind, data)
        with pytest.raises(RuntimeError) as raised:
            run(function, two_payments(), dataset=dataset)
        assert str(raised.value) == (
            "Error while parsing Dataset, caused by\n"
            f"Asset '{asset}': the {kind} value in row 1 is {bad}, not a finite number"
            .replace("nan", "NaN"))


def test_deep_reentry_raises_recursion_error_instead_of_crashing():
    # Runs in its own interpreter: a crash there is a failure here, not the end of the run.
    import subprocess
    import sys

    script = """
import sys
import _velkor
from test_robustness import phrase_contract, run
sys.setrecursionlimit(20000)
depth = [0]
def nested(inputs):
    depth[0] += 1
    return [run("fixed_price", phrase_contract(), expressions=contract)]
contract = {"P": {"type": "phrase", "fn": nested, "inp": []}}
try:
    run("fixed_price", phrase_contract(), expressions=contract)
except RuntimeError as error:
    print("RecursionError" in str(error), depth[0] > 100)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["True", "True"]


def test_ten_thousand_mixed_calls_keep_reference_counts_and_memory_flat():
    import gc
    import os
    import sys

    class Quiet(State):
        def set_stat(self, key, value):
            pass

    state = Quiet()
    events = contract([(0.5, "main", ">", 1.0, "P"), (1.0, "main", "+", 100.0, "EQ")])
    bad_events = contract([(1.0, "main", "+", 1.0, "nowhere")])
    dataset = full_dataset(n_x=4, timestep=0.25, flags=11)
    missing_base = {k: v for k, v in dataset.items() if k != "BASE"}
    expressions = {"P": {"type": "phrase", "fn": lambda inputs: [np.array([2.0])], "inp": []}}
    def refuse(inputs):
        raise ValueError("no")  # a new exception each time: a reused one keeps every traceback

    failing = {"P": {"type": "phrase", "fn": refuse, "inp": []}}
    arguments = [events, bad_events, state, dataset, missing_base, expressions, failing]

    def call(k):
        function = ALL_FUNCTIONS[k % len(ALL_FUNCTIONS)]
        case = (k // len(ALL_FUNCTIONS)) % 5
        try:
            if case == 0:
                run(function, events, state, dataset, expressions)
            elif case == 1:
                run(function, events, state, dataset, failing)
            elif case == 2:
                run(function, bad_events, state, dataset, expressions)
            elif case == 3:
                run(function, events, state, missing_base, expressions)
            else:
                run(function, events, state, [], expressions)
        except (RuntimeError, TypeError):
            pass

    def resident_bytes():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * 4096

    for k in range(600):  # warm up caches and allocator pools
        call(k)
    gc.collect()
    counts = [sys.getrefcount(a) for a in arguments]
    before = resident_bytes()
    for k in range(10_000):
        call(k)
    gc.collect()
    assert [sys.getrefcount(a) for a in arguments] == counts
    # Under the address sanitizer freed memory waits in its quarantine: only references count.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert resident_bytes() - before < 8 * 2**20

