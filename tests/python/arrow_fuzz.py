"""A seeded mutation fuzzer of the record-batch import: event batches made of hand-built Arrow C
structs are mutated (lengths, offsets, null counts, buffers, dictionaries, formats, UTF-8,
values) and handed to every entry function. Each call must return or raise TypeError,
ValueError or RuntimeError, and release the producer's structs exactly once; anything else
(SystemError, a crash) is a fault. The test suite runs a few thousand cases in a subprocess;
for a long run by hand:

    python arrow_fuzz.py --cases 200000 --seed 1

Every buffer is allocated far larger than any mutation reaches: the C Data Interface carries
no buffer sizes, so a length beyond its buffer is a lie no consumer can detect, and the
mutations stay within what the producer really allocated.
"""

import argparse
import ctypes
import random
import sys

import numpy as np

import _velkor
import c_arrow

CAPACITY = 4096  # bytes of every buffer
MAX_ROWS = 8
MAX_OFFSET = 16  # lengths plus offsets stay far below CAPACITY / 8


FORMATS = [b"tsm:", b"tsm:UTC", b"tsu:", b"tsm", b"g", b"f", b"l", b"i", b"u", b"U", b"vu",
           b"z", b"+s", b"+l", b"n", b"", b"\xff"]


def buffer(content=b""):
    """CAPACITY zeroed bytes starting with `content`."""
    memory = ctypes.create_string_buffer(CAPACITY)
    ctypes.memmove(memory, content, min(len(content), CAPACITY))
    return memory


class Node(c_arrow.Node):
    """A node of the fuzzer: spare null slots, buffers swappable, capsules without
    destructors (the engine must release what it takes)."""

    def __init__(self, format, length, buffers, children=(), name=b"", dictionary=None):
        super().__init__(format, length, buffers, children, name, dictionary, spare_slots=True)
        self.format = format
        self.name = name

    def set_buffer(self, index, memory):
        self.buffers[index] = memory
        self.buffer_pointers[index] = None if memory is None else ctypes.addressof(memory)

    def nodes(self):
        yield self
        for child in self.children:
            yield from child.nodes()
        if self.dictionary is not None:
            yield from self.dictionary.nodes()

    def __arrow_c_array__(self):
        return (c_arrow.capsule(self.schema, b"arrow_schema"),
                c_arrow.capsule(self.array, b"arrow_array"))


def fixed_width(format, values, dtype, name=b""):
    return Node(format, len(values), [None, buffer(np.asarray(values, dtype).tobytes())],
                name=name)


def utf8(texts):
    offsets = np.cumsum([0] + [len(t) for t in texts]).astype(np.int32)
    return Node(b"u", len(texts), [None, buffer(offsets.tobytes()), buffer(b"".join(texts))])


def dictionary_column(name, keys, texts):
    column = fixed_width(b"l", keys, np.int64, name=name)
    column.dictionary = utf8(texts)
    column.schema.dictionary = ctypes.pointer(column.dictionary.schema)
    column.array.dictionary = ctypes.pointer(column.dictionary.array)
    return column


def valid_events(rng):
    rows = rng.randint(0, MAX_ROWS)
    start = 1_700_000_000_000
    times = sorted(start + rng.randint(0, 10**10) for _ in range(rows))
    tracks = [b"main", b"other"]
    units = [b"USD", b"EQ", b"main", b"other", b"P"]
    columns = [
        fixed_width(b"tsm:", times, np.int64, name=b"time"),
        dictionary_column(b"track", [rng.randrange(2) for _ in range(rows)], tracks),
        dictionary_column(b"op", [rng.randrange(3) for _ in range(rows)], [b"+", b">", b"<"]),
        fixed_width(b"g", [rng.uniform(-10, 10) for _ in range(rows)], np.float64,
                    name=b"quantity"),
        dictionary_column(b"unit", [rng.randrange(len(units)) for _ in range(rows)], units),
    ]
    rng.shuffle(columns)
    return Node(b"+s", rows, [None], children=columns)


def random_bits(rng):
    return buffer(bytes(rng.randrange(256) for _ in range(MAX_OFFSET + MAX_ROWS)))


def mutate(rng, root):
    """One random change somewhere in the tree."""
    node = rng.choice(list(root.nodes()))
    array, schema = node.array, node.schema
    kind = rng.randrange(14)
    if kind == 0:
        array.length = rng.choice([0, 1, array.length + 1, max(array.length - 1, 0), -1,
                                   rng.randint(0, MAX_ROWS)])
    elif kind == 1:
        array.offset = rng.choice([0, 1, rng.randint(0, MAX_OFFSET), -1])
    elif kind == 2:
        array.null_count = rng.choice([-1, 0, 1, array.length, array.length + 1, -2])
    elif kind == 3:
        node.set_buffer(0, random_bits(rng))  # a validity bitmap with random nulls
        array.null_count = rng.choice([-1, 1])
    elif kind == 4 and node.buffers:
        node.set_buffer(rng.randrange(len(node.buffers)), None)
    elif kind == 5:
        array.n_buffers = max(0, array.n_buffers + rng.choice([-1, 1]))
    elif kind == 6:
        delta = rng.choice([-1, 1])
        array.n_children = max(0, array.n_children + delta)
        if rng.random() < 0.5:
            schema.n_children = array.n_children
    elif kind == 7:
        node.format = rng.choice(FORMATS)
        schema.format = node.format
    elif kind == 8 and node.dictionary is not None:
        if rng.random() < 0.5:
            schema.dictionary = None
        else:
            array.dictionary = None
    elif kind == 9 and node.format == b"u" and len(node.buffers) > 2:
        data = bytes(rng.choice([0xff, 0xc3, 0x80, 0xe2, ord('"'), ord("\\"), 0, ord("E")])
                     for _ in range(8))
        node.set_buffer(2, buffer(data))
    elif kind == 10 and node.format == b"u" and len(node.buffers) > 1:
        offsets = sorted(rng.randint(0, 64) for _ in range(MAX_OFFSET + MAX_ROWS + 1))
        if rng.random() < 0.3:
            rng.shuffle(offsets)
        node.set_buffer(1, buffer(np.asarray(offsets, np.int32).tobytes()))
    elif kind == 11 and len(node.buffers) > 1 and node.format in (b"l", b"tsm:", b"g"):
        values = [rng.choice([0, 1, -1, 2**63 - 1, -(2**63), rng.randint(-5, 5)])
                  for _ in range(MAX_OFFSET + MAX_ROWS)]
        node.set_buffer(1, buffer(np.asarray(values, np.int64).tobytes()))
    elif kind == 12 and len(node.buffers) > 1 and node.format == b"g":
        values = [rng.choice([np.nan, np.inf, -np.inf, 0.0, -0.0, 1e308, 5e-324])
                  for _ in range(MAX_OFFSET + MAX_ROWS)]
        node.set_buffer(1, buffer(np.asarray(values, np.float64).tobytes()))
    elif kind == 13:
        schema.name = rng.choice([b"time", b"track", b"op", b"quantity", b"unit", b"",
                                  b"\xff", None])


class State:
    def advance(self, t):
        return None

    def get_value(self, name, ts=None):
        return None if ts is None else 100.0

    def set_stat(self, key, value):
        pass


def dataset():
    curve = np.array([[0.0, 0.03], [400.0, 0.03]])
    return {"BASE": "USD", "ASSETS": {"USD": ("ZERO_RATES", curve),
                                      "EQ": ("FORWARDS", np.array([[0.0, 100.0], [400.0, 100.0]]))},
            "PRICING_TS": 1_700_000_000_000, "MC": {"PATHS": 3, "SEED": 1},
            "FD": {"N_X": 4, "MAX_X": 1.0, "TIMESTEP": 0.5}, "HW": {"MEANREV": 0.1, "VOL": 0.01},
            "BS": {"VOL": 0.2, "ASSET": "EQ"}}


EXPRESSIONS = {"P": {"type": "phrase", "fn": lambda inputs: [1.0], "inp": []}}


def call(function, events):
    if function == "backtest_csv":
        return _velkor.backtest_csv(events, State(), "x.csv", "USD", EXPRESSIONS)
    if function == "backtest_py":
        return _velkor.backtest_py(events, State(), EXPRESSIONS, "USD")
    return getattr(_velkor, function)(events, State(), dataset(), EXPRESSIONS)


def run_case(seed, case):
    rng = random.Random(seed * 1_000_003 + case)
    root = valid_events(rng)
    for _ in range(rng.randint(0, 3)):
        mutate(rng, root)
    function = rng.choice(_velkor.__all__)
    try:
        call(function, root)
    except (TypeError, ValueError, RuntimeError):
        pass
    except BaseException as error:
        return f"{function} raised {type(error).__name__}: {error}"
    if root.releases != {"schema": 1, "array": 1}:
        return f"{function} released the batch {root.releases}"
    return None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args(argv)
    for case in range(arguments.cases):
        fault = run_case(arguments.seed, case)
        if fault is not None:
            print(f"seed {arguments.seed} case {case}: {fault}")
            return 1
    print(f"{arguments.cases} cases, seed {arguments.seed}: no fault")
    return 0


if __name__ == "__main__":
    sys.exit(main())
