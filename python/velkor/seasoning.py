"""Seasoning: a contract that has started, turned into what is still to come.

A contract's rows before the pricing time (and, by the default policy, at it) have happened.
Their values are known from the fixings (assets by time, rate indices by fixing date), their
choices from the holder's decisions, and their conditions are evaluated: what they paid is
settled and left out of the price, and what they decided about the future becomes plain
rows. The contract that is left has no row before the pricing time, so every engine values
it; it holds the past as data:

- a track the past passed on to (a swap's legs, an exercised option's payoff) is paid at the
  pricing time by the price track, which reads that track's rows still to come;
- payments fixed in the past but paid later (a floating coupon whose rate is fixed) become
  cash on a track of their own, paid at their dates;
- snaps recorded in the past are recorded again at the pricing time as constants.

Seasoning is idempotent: a contract with nothing in the past comes back as it is."""

from __future__ import annotations

import datetime as dt
import math
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, NamedTuple

import numpy as np
import pyarrow as pa

from velkor._derived import derived
from velkor.contract import SETTLEMENT_OPS, Contract, Expression, Row, _restored
from velkor.conventions.calendar import calendar
from velkor.conventions.dates import Period, date_ms
from velkor.conventions.index import INDICES, IndexPeriod, RateIndex
from velkor.events import TIME_TYPE, dictionary_values, row_values
from velkor.fixings import Fixings, FixingsLike
from velkor.market import Market
from velkor.times import format_time, to_milliseconds

Decisions = Mapping[Any, Any]
"""The outcome of past choices: a track's name mapped to the time its choice was taken (None
when it was never taken), or a ``(track, time)`` pair mapped to True (taken) or False."""

_MS_PER_DAY = 86_400_000
_ONE_DAY = Period(1, "D")


@dataclass(frozen=True)
class Seasoned:
    """A contract seasoned at a pricing time.

    Attributes
    ----------
    contract
        What is still to come: no row before the pricing time.
    settled
        What the past paid to the contract's holder: per payment, the contract's row
        (``event``), when it was paid (``time``), the ``track``, the ``unit`` and the
        ``amount`` (quantity times the unit's fixing, undiscounted; null where the fixings
        lack what it needs, which the price does not).
    """

    contract: Contract
    settled: pa.Table


_SETTLED_COLUMNS: list[tuple[str, pa.DataType]] = [
    ("event", pa.int64()), ("time", TIME_TYPE), ("track", pa.string()), ("unit", pa.string()),
    ("amount", pa.float64())]
SETTLED_SCHEMA = pa.schema(_SETTLED_COLUMNS)
"""The columns of a settled table."""

NOTHING_SETTLED = SETTLED_SCHEMA.empty_table()
"""The settled table of a contract that has not started (tables never change, so it is
shared)."""


def season(contract: Contract, market: Market, *, fixings: FixingsLike = None,
           decisions: Decisions | None = None) -> Seasoned:
    """`contract` as it stands at `market`'s pricing time: what is still to come, and what
    the past settled.

    Parameters
    ----------
    contract
        The contract; its rows may start before the pricing time.
    market
        The market: its pricing time and what happens at it (see
        :data:`velkor.market.PricingTimeEvents`), its base currency (cash of fixed coupons)
        and, for fixings at the pricing time that are not given, its values today.
    fixings
        The past values of the assets the contract names and of the rate indices of its
        floating coupons (see :class:`velkor.Fixings`).
    decisions
        The outcome of the past choices (see :data:`Decisions`). A choice whose two sides
        are known at its time (an option at its expiry) needs none: the better side is
        taken.

    Raises
    ------
    ValueError
        For a missing fixing (naming the asset or index and the time), a past choice without
        a decision, a decision no past choice matches, a past condition whose weight is
        neither 0 nor 1, or a floating coupon in the past without an index to fix it.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-07-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> bond = velkor.products.fixed_rate_bond(start="2024-01-01", maturity="2027-01-01",
    ...                                        coupon=0.04, frequency=2, currency="USD")
    >>> seasoned = velkor.season(bond, market)
    >>> seasoned.settled.column("amount").to_pylist(), len(seasoned.contract)
    ([2.0, 2.0, 2.0], 4)
    """
    if not isinstance(contract, Contract):
        raise TypeError(f"contract: expected a velkor.Contract, got {type(contract).__name__}; "
                        "Contract.from_events(table, price=...) makes one from a table")
    if not isinstance(market, Market):
        raise TypeError(f"market: expected a velkor.Market, got {type(market).__name__}")
    if not decisions and unstarted(contract, market):
        return Seasoned(contract, NOTHING_SETTLED)
    return _Seasoning(contract, market, Fixings(fixings), decisions,
                      market.pricing_time_events == "settled").run()


def unstarted(contract: Contract, market: Market) -> bool:
    """Whether nothing of `contract` has happened by `market`'s pricing time: no event, and
    no fixing of a floating coupon, whose period starts before its payment."""
    return contract.start > market.pricing_ms and not derived(contract, _floating)


def fixed_coupons(contract: Contract, fixings: Fixings, base: str,
                  source: str = "fixings") -> Contract:
    """`contract` with the rate of every floating coupon fixed from `fixings`, as a replay of
    the past pays it: a coupon on a period pays, at its row, a track of its own that pays
    ``q·(1 + τ'·L)`` of `base` on the period's payment date, L the index's fixing for the
    period (an overnight index's fixings compounded over it). A contract without floating
    coupons comes back as it is. Errors name the fixings `source`.

    Raises
    ------
    ValueError
        For a fixing that `fixings` lack (naming the index and the date), or a coupon whose
        index is no rate index (one projected on a discount curve).
    """
    if not derived(contract, _floating):
        return contract
    rows = _rows(contract)
    rates = _CouponRates(rows, fixings, dt.date.max, "is replayed", source)
    names = _Names(contract)
    tracks = set(contract.tracks)
    body: list[Row] = []
    payments: list[Row] = []
    for k, row in enumerate(rows):
        period = None if row.unit in tracks else IndexPeriod.parse(row.unit)
        if period is None:
            body.append(row)
            continue
        growth = rates.growth(rates.index_of(period, k), period, k)
        fixed = names.fresh(f"{row.track}.fixed")
        body.append(row._replace(quantity=1.0, unit=fixed))
        payments.append(Row(date_ms(period.payment), fixed, "+", row.quantity * growth, base))
    return _rebuilt(contract, body + payments, {})


def resolved(contract: Contract, taken: Mapping[int, bool]) -> Contract:
    """`contract` with the choices of the rows in `taken` (positions in its event batch)
    decided: a choice taken pays its track, and the chooser's own later rows end there; a
    choice not taken is dropped. Tracks no longer reached are dropped."""
    kept: list[Row] = []
    ended: set[str] = set()
    for position, row in enumerate(_rows(contract)):
        if row.track in ended:
            continue
        if position in taken:
            if taken[position]:
                kept.append(row._replace(op="+"))
                ended.add(row.track)
            continue
        kept.append(row)
    return _rebuilt(contract, kept, {})


# -- the seasoning itself ---------------------------------------------------------------------

class MissingFixing(ValueError):
    """A fixing the fixings lack."""


class _Value(NamedTuple):
    """A number the past gave, and whether it is known (from fixings) rather than the
    market's value today."""

    number: float
    known: bool


@dataclass
class _Leg:
    """What a track is worth, seen from the past: the tracks whose rows still to come it
    holds whole (`tails`), the payments made (`paid`, by row) and the amounts fixed but paid
    later (`deferred`)."""

    tails: list[str] = field(default_factory=list)
    paid: list[int] = field(default_factory=list)
    deferred: list[tuple[int, int, float, str]] = field(default_factory=list)

    def copy(self) -> _Leg:
        return _Leg(list(self.tails), list(self.paid), list(self.deferred))

    def add(self, other: _Leg) -> None:
        self.tails += other.tails
        self.paid += other.paid
        self.deferred += other.deferred


class _CouponRates:
    """The rates of floating coupons from fixings: a term index's fixing for the coupon's
    period, an overnight index's daily fixings compounded over it (up to `today`, after which
    the rest of the period is still to come). In errors, `why` says why a coupon needs its
    fixings, and `source` names where they come from."""

    def __init__(self, rows: list[Row], fixings: Fixings, today: dt.date, why: str,
                 source: str = "fixings") -> None:
        self.rows = rows
        self.fixings = fixings
        self.today = today
        self.why = why
        self.source = source

    def describe(self, k: int) -> str:
        row = self.rows[k]
        return (f"the event at {format_time(row.time)} on track {row.track!r} (row {k}, op "
                f"{row.op!r}, unit {row.unit!r})")

    def index_of(self, period: IndexPeriod, k: int) -> RateIndex:
        index = INDICES.get(period.index_name)
        if index is None:
            raise ValueError(
                f"{self.describe(k)}: the floating coupon {period.name!r} {self.why}, "
                f"and {period.index_name!r} is no rate index whose fixings "
                "would give its rate (a swap built without index= projects its coupons on "
                "the discount curve); build it on an index and give the index's fixings")
        return index

    def growth(self, index: RateIndex, period: IndexPeriod, k: int) -> float:
        """1 + τ'·L for a coupon whose rate is fixed."""
        if index.overnight:
            return self.compounded(index, period, k)[0]
        fixing_date = index.fixing_date(period.start)
        rate = self.index_fixing(index, fixing_date, period, k)
        return 1.0 + index.counter.fraction(period.start, period.end) * rate

    def compounded(self, index: RateIndex, period: IndexPeriod,
                    k: int) -> tuple[float, dt.date]:
        """The overnight fixings compounded from the period's start to `today` (today's
        fixing when given) and the date the rest of the period starts (its end when
        it is over)."""
        days, end = calendar(index.calendar), period.end
        factor = 1.0
        day = days.roll(period.start, "following")
        while day < end:
            following = min(days.shift(day, _ONE_DAY, "following", False), end)
            if day >= self.today:
                if day > self.today or self.fixings.value(index.name, date_ms(day)) is None:
                    return factor, day
            rate = self.index_fixing(index, day, period, k)
            factor *= 1.0 + index.counter.fraction(day, following) * rate
            day = following
        return factor, end

    def index_fixing(self, index: RateIndex, day: dt.date, period: IndexPeriod,
                      k: int) -> float:
        ms = date_ms(day)
        fixing = self.fixings.value(index.name, ms)
        if fixing is None:
            raise MissingFixing(f"{self.source}: the coupon {period.name!r} on track "
                                f"{self.rows[k].track!r} needs the fixing of {index.name!r} "
                                f"on {day}, which the {self.source} "
                                f"{'lack' if self.source == 'fixings' else 'lacks'}; "
                                f"{self.fixings.nearest(index.name, ms)}")
        return fixing


class _Seasoning(_CouponRates):
    def __init__(self, contract: Contract, market: Market, fixings: Fixings,
                 decisions: Decisions | None, settle_today: bool) -> None:
        super().__init__(_rows(contract), fixings, _date(market.pricing_ms),
                         "started before the pricing time")
        self.contract = contract
        self.market = market
        self.settle_today = settle_today
        self.t0 = market.pricing_ms
        self.tracks = {name for name in dictionary_values(contract.events, "track") if name}
        expressions = contract.named_expressions
        self.phrases = {name: e for name, e in expressions.items() if e.kind == "phrase"}
        self.snappers = {name: e for name, e in expressions.items() if e.kind == "snapper"}
        self.snap_names = {out for e in self.snappers.values() for out in e.outputs}
        self.decisions = decisions
        self.values: dict[int, _Value] = {}
        self.weights: dict[int, _Value] = {}
        self.snaps_at: dict[int, dict[str, _Value]] = {}
        self.recorded: dict[int, dict[str, _Value]] = {}

    # -- classification ---------------------------------------------------------------------

    def kind(self, unit: str) -> str:
        if unit in self.tracks:
            return "track"
        if unit in self.phrases:
            return "phrase"
        if unit in self.snappers:
            return "snapper"
        if unit in self.snap_names:
            return "snap"
        if IndexPeriod.parse(unit) is not None:
            return "index"
        return "asset"

    # -- the run ----------------------------------------------------------------------------

    def run(self) -> Seasoned:
        t0 = self.t0
        candidates = [k for k, row in enumerate(self.rows) if row.time < t0 or (
            self.settle_today and row.time == t0 and self.kind(row.unit) != "index")]
        kept = self._forward(candidates)
        past = [k for k in candidates if k not in kept]
        fixed_ahead = self._future_coupons_fixed(set(past))
        if not any(self.rows[k].time < t0 or self._settles_today(k) for k in past) \
                and not fixed_ahead:
            return Seasoned(self.contract, SETTLED_SCHEMA.empty_table())
        leg = self._backward(past, self._decisions(past))
        return Seasoned(self._future(leg, set(past), fixed_ahead), self._settled(leg))

    def _settles_today(self, k: int) -> bool:
        """Whether a row at the pricing time changes when settled: a payment, a choice, a
        condition or a snap of a fixing do; a track paid and a snapper of constants are the
        same whether settled or priced, so that a seasoned contract seasons to itself."""
        row = self.rows[k]
        if row.op != "+":
            return True
        kind = self.kind(row.unit)
        if kind == "snapper":
            return bool(self.snappers[row.unit].inputs)
        return kind != "track"

    def _forward(self, candidates: list[int]) -> set[int]:
        """Records the snaps of the past rows in order (and the state every row sees); the
        rows at the pricing time whose fixings are not given stay to come, valued by the
        market, and so do the later rows of their track at that time."""
        snaps: dict[str, _Value] = {}
        kept: set[int] = set()
        kept_tracks: set[str] = set()
        for k in candidates:
            row = self.rows[k]
            self.snaps_at[k] = snaps
            today = row.time == self.t0
            if today and row.track in kept_tracks:
                kept.add(k)
            elif row.unit in self.snappers and row.op == "+":
                outputs = self._snapper(row.unit, row.time, snaps, k)
                if today and not all(value.known for value in outputs.values()):
                    kept.add(k)
                else:
                    self.recorded[k] = outputs
                snaps = {**snaps, **outputs}
            elif today and row.op not in SETTLEMENT_OPS and not self.weight(k).known:
                kept.add(k)
                kept_tracks.add(row.track)
        return kept

    def _decisions(self, past: list[int]) -> dict[int, bool]:
        """The user's decisions of the past choices, by row."""
        choices = {k: self.rows[k] for k in past if self.rows[k].op in (">", "<")}
        taken: dict[int, bool] = {}
        for key, value in (self.decisions or {}).items():
            if isinstance(key, tuple):
                if len(key) != 2 or not isinstance(key[0], str):
                    raise TypeError(f"decisions: expected a track name or a (track, time) pair "
                                    f"as key, got {key!r}")
                track, when = key[0], to_milliseconds(key[1], argument="decisions")
                if not isinstance(value, (bool, np.bool_)):
                    raise TypeError(f"decisions: ({track!r}, {key[1]!r}) maps to "
                                    f"{value!r}, expected True (taken) or False")
                matches = [k for k, row in choices.items()
                           if row.track == track and row.time == when]
                if not matches:
                    raise ValueError(f"decisions: no choice on track {track!r} at "
                                     f"{format_time(when)} before the pricing time; "
                                     f"{self._choices_text(choices)}")
                for k in matches:
                    taken[k] = bool(value)
            elif isinstance(key, str):
                when_taken = None if value is None else to_milliseconds(
                    value, argument="decisions")
                mine = [k for k, row in choices.items() if row.track == key]
                if when_taken is not None and not any(
                        self.rows[k].time == when_taken for k in mine):
                    raise ValueError(f"decisions: no choice on track {key!r} at "
                                     f"{format_time(when_taken)} before the pricing time; "
                                     f"{self._choices_text(choices)}")
                if not mine:
                    raise ValueError(f"decisions: track {key!r} has no choice before the "
                                     f"pricing time; {self._choices_text(choices)}")
                for k in mine:
                    taken.setdefault(k, self.rows[k].time == when_taken)
            else:
                raise TypeError(f"decisions: expected a track name or a (track, time) pair as "
                                f"key, got {key!r}")
        return taken

    def _choices_text(self, choices: Mapping[int, Row]) -> str:
        if not choices:
            return "the contract has none"
        listed = sorted({(row.track, format_time(row.time)) for row in choices.values()})
        return "its choices are " + ", ".join(f"{track!r} at {time}" for track, time in listed)

    def _backward(self, past: list[int], taken: Mapping[int, bool]) -> _Leg:
        """Settles the past rows from the last to the first, as the engines do, with every
        track's rows still to come kept whole: the price track's worth at the start."""
        settled = set(past)
        future_tracks = {row.track for k, row in enumerate(self.rows) if k not in settled}
        legs: dict[str, _Leg] = {track: _Leg(tails=[track] if track in future_tracks else [])
                                 for track in self.tracks}
        for k in reversed(past):
            row = self.rows[k]
            leg = legs[row.track]
            kind = self.kind(row.unit)
            if row.op == "+":
                if kind == "track":
                    leg.add(legs[row.unit].copy())
                elif kind == "index":
                    self._coupon(k, leg)
                elif kind != "snapper":
                    leg.paid.append(k)
            elif row.op in (">", "<"):
                if kind != "track":
                    raise ValueError(f"{self.describe(k)}: a choice must refer to a track")
                decision = taken.get(k)
                if decision is None:
                    decision = self._obvious(k, legs[row.unit], leg)
                if decision:
                    legs[row.track] = legs[row.unit].copy()
            else:
                weight = self.weight(k).number
                if weight == 1.0:
                    if kind in ("track", "index", "snapper"):
                        raise ValueError(f"{self.describe(k)}: a condition pays a value, not "
                                         f"a {kind}")
                    legs[row.track] = _Leg(paid=[k])
                elif weight != 0.0:
                    raise ValueError(f"{self.describe(k)}: its condition {row.op!r} weighs "
                                     f"{weight:g} on the fixings; a past condition must be "
                                     "0 or 1 to leave a contract")
        return legs[self.contract.price]

    def _obvious(self, k: int, exercised: _Leg, continued: _Leg) -> bool:
        """A choice with both sides known at its own time is taken where it wins."""
        row = self.rows[k]
        sides = (exercised, continued)
        if any(side.tails or side.deferred or any(self.paid_time(p) != row.time
                                                 for p in side.paid) for side in sides):
            track = row.track
            raise ValueError(
                f"decisions: the choice on track {track!r} at {format_time(row.time)} (row "
                f"{k}) is before the pricing time {format_time(self.t0)}, and whether it was "
                f"taken is not known from the fixings; give decisions={{{track!r}: <the time "
                f"it was taken, or None>}} or {{({track!r}, '{format_time(row.time)}'): True "
                "or False}")
        value, rest = (sum(self.paid_amount(p) for p in side.paid) for side in sides)
        return value > rest if row.op == ">" else value < rest

    # -- values -----------------------------------------------------------------------------

    def paid_time(self, k: int) -> int:
        period = IndexPeriod.parse(self.rows[k].unit)
        return self.rows[k].time if period is None else date_ms(period.payment)

    def paid_amount(self, k: int) -> float:
        value = self.values.get(k)
        if value is None:
            row = self.rows[k]
            period = IndexPeriod.parse(row.unit)
            if period is not None:
                value = _Value(self.growth(self.index_of(period, k), period, k), True)
            else:
                value = self.resolve(row.unit, row.time, self.snaps_at[k], k)
            value = self.values[k] = _Value(row.quantity * value.number, value.known)
        return value.number

    def settled_amount(self, k: int) -> float | None:
        try:
            return self.paid_amount(k)
        except MissingFixing:
            return None

    def weight(self, k: int) -> _Value:
        cached = self.weights.get(k)
        if cached is not None:
            return cached
        row = self.rows[k]
        if row.op not in self.phrases and row.op not in self.snap_names:
            raise ValueError(f"{self.describe(k)}: its condition {row.op!r} is neither a "
                             "phrase nor a snap")
        weight = self.weights[k] = self.resolve(row.op, row.time, self.snaps_at[k], k)
        return weight

    def resolve(self, name: str, time: int, snaps: Mapping[str, _Value], k: int,
                depth: int = 0) -> _Value:
        """The value of `name` at `time`, as the engine resolves it: a phrase, else a snap,
        else an asset."""
        if depth > len(self.phrases) + 1:
            raise ValueError(f"{self.describe(k)}: the phrases depend on themselves")
        phrase = self.phrases.get(name)
        if phrase is not None:
            inputs = [self.resolve(n, time, snaps, k, depth + 1) for n in phrase.inputs]
            results = self._call(phrase, name, inputs, k)
            return _Value(results[-1], all(value.known for value in inputs))
        if name in snaps:
            return snaps[name]
        if name in self.snap_names:
            raise ValueError(f"{self.describe(k)}: the snap {name!r} is not recorded yet")
        if name in self.tracks:
            raise ValueError(f"{self.describe(k)}: {name!r} is a track, not a value")
        return self.asset(name, time, k)

    def asset(self, name: str, time: int, k: int) -> _Value:
        if name == self.market.base:
            return _Value(1.0, True)
        if IndexPeriod.parse(name) is not None:
            raise ValueError(f"{self.describe(k)}: the floating coupon {name!r} is used as "
                             "an input; only a payment can hold it")
        fixing = self.fixings.value(name, time)
        if fixing is not None:
            return _Value(fixing, True)
        if time == self.t0 and name in self.market.curves:
            return _Value(self.market.forward(name, 0.0), False)
        raise MissingFixing(f"fixings: {self.describe(k)} needs the fixing of {name!r} at "
                            f"{format_time(time)}, which the fixings lack; "
                            f"{self.fixings.nearest(name, time)}")

    def _snapper(self, name: str, time: int, snaps: Mapping[str, _Value],
                 k: int) -> dict[str, _Value]:
        snapper = self.snappers[name]
        inputs = [self.resolve(n, time, snaps, k) for n in snapper.inputs]
        results = self._call(snapper, name, inputs, k)
        known = all(value.known for value in inputs)
        return {out: _Value(value, known) for out, value in zip(snapper.outputs, results)}

    def _call(self, expression: Expression, name: str, inputs: list[_Value],
              k: int) -> list[float]:
        fn = expression.engine_entry()["fn"]
        try:
            results = fn([np.array([value.number]) for value in inputs])
            numbers = [_scalar(result) for result in results]
        except Exception as error:
            raise ValueError(f"{self.describe(k)}: the {expression.kind} {name!r} fails on "
                             f"the fixings: {type(error).__name__}: {error}") from error
        if not numbers:
            raise ValueError(f"{self.describe(k)}: the {expression.kind} {name!r} returns "
                             "nothing")
        return numbers

    # -- floating coupons -------------------------------------------------------------------

    def _coupon(self, k: int, leg: _Leg) -> None:
        """A floating coupon whose period started in the past: paid (settled), or fixed and
        paid later (deferred), or, for an overnight index, compounded so far and projected
        for the rest of its period."""
        row = self.rows[k]
        period = IndexPeriod.parse(row.unit)
        assert period is not None
        index = self.index_of(period, k)
        paid = date_ms(period.payment)
        if index.overnight and period.end > self.today:
            factor, rest = self.compounded(index, period, k)
            remaining = IndexPeriod(index.name, rest, period.end, period.payment).name
            leg.deferred.append((k, max(date_ms(rest), self.t0), row.quantity * factor,
                                 remaining))
            return
        if paid < self.t0 or (self.settle_today and paid == self.t0):
            leg.paid.append(k)
        else:
            growth = self.growth(index, period, k)
            leg.deferred.append((k, paid, row.quantity * growth, self.market.base))

    def _future_coupons_fixed(self, past: set[int]) -> dict[int, float]:
        """Coupons still to come whose rate was fixed before the pricing date (or on it, when
        its fixing is given): their 1 + τ'·L, by row."""
        fixed: dict[int, float] = {}
        units = {unit for unit in dictionary_values(self.contract.events, "unit")
                 if unit is not None and self.kind(unit) == "index"}
        if not units:
            return fixed
        for k, row in enumerate(self.rows):
            if row.unit not in units or k in past:
                continue
            period = IndexPeriod.parse(row.unit)
            assert period is not None
            index = INDICES.get(period.index_name)
            if index is None or index.overnight:
                continue
            fixing_date = index.fixing_date(period.start)
            if fixing_date < self.today or fixing_date == self.today and \
                    self.fixings.value(index.name, date_ms(fixing_date)) is not None:
                fixed[k] = self.growth(index, period, k)
        return fixed

    # -- what is left -----------------------------------------------------------------------

    def _future(self, leg: _Leg, past: set[int], fixed_ahead: Mapping[int, float]) -> Contract:
        price = self.contract.price
        names = _Names(self.contract)
        t0 = self.t0
        head: list[Row] = []
        tail: list[Row] = []
        expressions: dict[str, Expression] = {}
        for track in leg.tails:
            if track != price:
                head.append(Row(t0, price, "+", 1.0, track))
        if leg.deferred:
            fixed = names.fresh(f"{price}.known")
            head.append(Row(t0, price, "+", 1.0, fixed))
            tail += [Row(time, fixed, "+", amount, unit)
                     for _, time, amount, unit in leg.deferred]
        rows: list[Row] = []
        for k, row in enumerate(self.rows):
            if k in past or (row.track == price and price not in leg.tails):
                continue
            growth = fixed_ahead.get(k)
            if growth is None:
                rows.append(row)
                continue
            period = IndexPeriod.parse(row.unit)
            assert period is not None
            fixed = names.fresh(f"{row.track}.known")
            rows.append(row._replace(quantity=1.0, unit=fixed))
            tail.append(Row(date_ms(period.payment), fixed, "+", row.quantity * growth,
                            self.market.base))
        body = head + rows + tail
        recorded = self._recorded_snaps(past)
        if recorded and any(row.track == price for row in body):
            snapper = names.fresh(f"{price}.seasoned")
            expressions[snapper] = Expression("snapper", _Constants(tuple(recorded.values())),
                                              (), tuple(recorded))
            body.insert(0, Row(t0, price, "+", 1.0, snapper))
        return _rebuilt(self.contract, body, expressions,
                        empty=Row(t0, price, "+", 0.0, self.market.base))

    def _recorded_snaps(self, past: set[int]) -> dict[str, float]:
        """The snaps the settled past recorded, as they stand at the pricing time."""
        recorded: dict[str, float] = {}
        for k in sorted(past & set(self.recorded)):
            recorded.update({name: value.number for name, value in self.recorded[k].items()})
        return recorded

    def _settled(self, leg: _Leg) -> pa.Table:
        rows = sorted(leg.paid, key=lambda k: (self.paid_time(k), k))
        events = self.contract.events
        tracks, units = row_values(events, "track"), row_values(events, "unit")
        return pa.table({
            "event": pa.array(rows, pa.int64()),
            "time": pa.array([self.paid_time(k) for k in rows], pa.int64()).cast(
                SETTLED_SCHEMA.field("time").type),
            "track": pa.array([tracks[k] for k in rows], pa.string()),
            "unit": pa.array([units[k] for k in rows], pa.string()),
            "amount": pa.array([self.settled_amount(k) for k in rows], pa.float64()),
        }, schema=SETTLED_SCHEMA)


class _Constants:
    """A snapper's function that records numbers fixed in the past (a class, so that it
    pickles)."""

    __slots__ = ("values",)

    def __init__(self, values: tuple[float, ...]) -> None:
        self.values = values

    def __call__(self) -> Any:
        arrays = tuple(np.array([value]) for value in self.values)
        return arrays if len(arrays) > 1 else arrays[0]

    def __reduce__(self) -> tuple[Any, ...]:
        return (_Constants, (self.values,))


class _Names:
    """Names for new tracks and expressions, clear of the contract's own."""

    def __init__(self, contract: Contract) -> None:
        self.taken = {*contract.tracks, *contract.named_expressions,
                      *(unit for unit in dictionary_values(contract.events, "unit") if unit)}

    def fresh(self, stem: str) -> str:
        name, number = stem, 1
        while name in self.taken:
            number += 1
            name = f"{stem}.{number}"
        self.taken.add(name)
        return name


def _floating(contract: Contract) -> bool:
    """Whether the contract has floating coupons, whose rates may be fixed already."""
    return any(unit is not None and " pay " in unit and IndexPeriod.parse(unit) is not None
               for unit in dictionary_values(contract.events, "unit"))


def _rows(contract: Contract) -> list[Row]:
    """The rows in the event batch's order, the order the engines settle them in."""
    events = contract.events
    times = events.column("time").cast(pa.int64()).to_numpy().tolist()
    quantities = events.column("quantity").to_numpy().tolist()
    columns = [row_values(events, name) for name in ("track", "op", "unit")]
    return [Row(time, track or "", op or "", quantity, unit or "")
            for time, track, op, quantity, unit in zip(times, *columns[:2], quantities,
                                                        columns[2])]


def _rebuilt(contract: Contract, rows: list[Row], expressions: Mapping[str, Expression],
             empty: Row | None = None) -> Contract:
    """A contract of `rows` (in settlement order) on the same price track, keeping only the
    tracks the price track reaches and the expressions of `contract` and `expressions`."""
    price = contract.price
    tracks = {row.track for row in rows}
    reached = {price}
    frontier = [price]
    by_track: dict[str, list[Row]] = {}
    for row in rows:
        by_track.setdefault(row.track, []).append(row)
    while frontier:
        track = frontier.pop()
        for row in by_track.get(track, []):
            if row.unit in tracks and row.unit not in reached:
                reached.add(row.unit)
                frontier.append(row.unit)
    kept = [row for row in rows if row.track in reached]
    if not any(row.track == price for row in kept):
        if empty is None:
            raise ValueError(f"price: track {price!r} has no events left")
        kept = [empty]
    decisions = [(track, exercise) for track, chosen in contract.exercise_tracks.items()
                 if track in reached for exercise in chosen if exercise in reached]
    return _restored(price, tuple(kept), {**contract.named_expressions, **expressions},
                     decisions)


def _scalar(value: Any) -> float:
    array = np.asarray(value, dtype=np.float64)
    if array.size != 1:
        raise ValueError(f"expected one number, got {array.size}")
    number = float(array.reshape(-1)[0])
    if not math.isfinite(number):
        raise ValueError(f"expected a finite number, got {number}")
    return number


def _date(ms: int) -> dt.date:
    return dt.date(1970, 1, 1) + dt.timedelta(days=ms // _MS_PER_DAY)

