"""Market data for a valuation: the base currency's discount curve (zero rates, or a curve
bootstrapped from quotes), forward curves of the assets, projection curves of rate indices,
volatility surfaces of the assets, and the pricing time. A market is immutable and validated
when it is built; it writes the engine's dataset dictionary, turning the index periods a
contract names into numbers."""

from __future__ import annotations

import math
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field, replace
from functools import cached_property, partial
from typing import TYPE_CHECKING, Any, Literal, NamedTuple

import numpy as np

from velkor._checks import finite_numbers as _finite
from velkor._checks import finite, finite_floats, sequence
from velkor._checks import positive as _positive
from velkor._frozen import FrozenDict, FrozenMapping, frozen, thawed
from velkor._derived import derived, names
from velkor.contract import Contract
from velkor.conventions.dates import date_ms
from velkor.conventions.index import IndexPeriod
from velkor.curves.interpolation import (ENGINE_INTERPOLATION, Extrapolation, Shape,
                                         extrapolation_name, shared_shape)
from velkor.curves.yield_curve import YieldCurve
from velkor.display import market_html
from velkor.times import MS_PER_YEAR, TimeLike, format_time, to_milliseconds, years_between
from velkor.vol.surface import VolSurface

if TYPE_CHECKING:
    import pandas as pd

    from velkor.engines import Engine

CurveTime = float | TimeLike
"""A point of a curve: a number of years from the pricing time, or a date."""

Array = np.ndarray[Any, np.dtype[np.float64]]

PricingTimeEvents = Literal["settled", "priced"]
"""What happens to a contract's events at exactly the pricing time: ``"settled"``
(QuantLib's default, ``includeReferenceDateEvents`` false) treats them as past: payments are
settled and left out of the price, choices need their decisions, and a fixing is taken from
the fixings when given, else the event is valued by the market as one to come (as QuantLib
forecasts a fixing of the evaluation date missing from its history). ``"priced"`` values
them all as to come (QuantLib's ``includeReferenceDateEvents`` true). See
:func:`velkor.season`."""


def _curve_times(values: Sequence[CurveTime], argument: str) -> tuple[float | np.datetime64, ...]:
    """Numbers stay years; anything else is a date, kept as a millisecond datetime64."""
    entries = sequence(values, argument, "times")
    if finite_floats(entries):
        return tuple(entries)
    times: list[float | np.datetime64] = []
    for value in entries:
        if isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(
            value, (bool, np.bool_)
        ):
            times.append(finite(value, argument))
        else:
            times.append(np.datetime64(to_milliseconds(value, argument=argument), "ms"))
    return tuple(times)


def _years(times: Sequence[float | np.datetime64], pricing_ms: int, name: str) -> Array:
    years = np.fromiter(times, np.float64, len(times)) if set(map(type, times)) <= {float} \
        else np.array([t if isinstance(t, float) else
                       float(int(t.astype(np.int64)) - pricing_ms) / MS_PER_YEAR for t in times],
                      dtype=np.float64)
    if years.size and years[0] < 0:
        raise ValueError(f"curve {name!r}: its first point ({_point(times[0])}) is before the "
                         f"pricing time {format_time(pricing_ms)}")
    rising = years[1:] > years[:-1]
    if not rising.all():
        k = int(np.argmin(rising)) + 1
        raise ValueError(f"curve {name!r}: times must rise strictly, but point {k} "
                         f"({_point(times[k])}) is not after point {k - 1} "
                         f"({_point(times[k - 1])})")
    return years


def _point(time: float | np.datetime64) -> str:
    return f"{time} years" if isinstance(time, float) else str(time)


def _series_points(series: pd.Series[float]) -> tuple[list[Any], list[float]]:
    if not hasattr(series, "index") or not hasattr(series, "to_numpy"):
        raise TypeError(f"series: expected a pandas Series, got {type(series).__name__}")
    return list(series.index), [float(value) for value in series.to_numpy()]


@dataclass(frozen=True, kw_only=True)
class ZeroCurve:
    """Continuously compounded zero rates of the base currency: the discount factor to a
    time t (in years) is ``exp(-r(t)·t)``, with ``r(t)·t`` linear between the points.

    A curve of one point is flat at that rate for every time. Before its first point a
    curve keeps its first rate; past its last point it holds the last segment's forward rate
    (or has no value, with ``extrapolation="none"``).

    Parameters
    ----------
    times
        Years from the pricing time (numbers), or dates.
    rates
        The zero rates at those times.
    extrapolation
        ``"flat_forward"`` (the default) or ``"none"``.

    Examples
    --------
    >>> import velkor
    >>> velkor.ZeroCurve(times=["2026-01-01", "2030-01-01"], rates=[0.03, 0.035]).rates
    (0.03, 0.035)
    >>> velkor.ZeroCurve.flat(0.03).shifted(0.0001).rates
    (0.0301,)
    """

    times: Sequence[CurveTime]
    rates: Sequence[float]
    extrapolation: Extrapolation = "flat_forward"

    def __post_init__(self) -> None:
        object.__setattr__(self, "times", _curve_times(self.times, "times"))
        object.__setattr__(self, "rates", _finite(self.rates, "rates"))
        object.__setattr__(self, "extrapolation", extrapolation_name(self.extrapolation))
        if not self.rates:
            raise ValueError("rates: expected at least one rate, got none")
        if len(self.times) != len(self.rates):
            raise ValueError(f"times and rates: expected one rate per time, got "
                             f"{len(self.times)} times and {len(self.rates)} rates")

    @classmethod
    def flat(cls, rate: float) -> ZeroCurve:
        """The same zero rate for every time."""
        return cls(times=[0.0], rates=[rate])

    @classmethod
    def from_series(cls, series: pd.Series[float]) -> ZeroCurve:
        """Zero rates indexed by dates (a DatetimeIndex) or by years."""
        times, rates = _series_points(series)
        return cls(times=times, rates=rates)

    def shifted(self, shift: float) -> ZeroCurve:
        """The curve with every rate moved by `shift` (0.0001 is one basis point)."""
        shift = finite(shift, "shift")
        engine_curves = {pricing_ms: (_moved_rates(points, shift), shape)
                         for pricing_ms, (points, shape) in self._engine_curves.items()}
        if engine_curves and len(self.rates) > 1:
            # The engine's rows hold the same sums, one per rate: read back, not added again.
            rates = tuple(next(iter(engine_curves.values()))[0][:, 1].tolist())
        else:
            rates = tuple(rate + shift for rate in self.rates)
        if not math.isfinite(sum(rates)):
            return replace(self, rates=rates)  # which says what overflowed
        # Made as the checked curve it comes from, without checking its points again.
        curve = object.__new__(ZeroCurve)
        curve.__dict__.update({name: self.__dict__[name] for name in _ZERO_CURVE_FIELDS},
                              rates=rates, _engine_curves=engine_curves)
        return curve

    @cached_property
    def _engine_curves(self) -> dict[int, tuple[Array, Shape]]:
        """The engine's rows and shape by pricing time, as :meth:`engine_curve` made them."""
        return {}

    def __getstate__(self) -> dict[str, Any]:
        return {key: value for key, value in self.__dict__.items() if key != "_engine_curves"}

    def points(self, pricing_ms: int, name: str) -> Array:
        """The engine's (years, zero rate) rows for a market priced at `pricing_ms`."""
        if len(self.rates) == 1:  # one year of the rate, held for ever after
            return np.array([[0.0, self.rates[0]], [1.0, self.rates[0]]])
        points = np.empty((len(self.rates), 2))
        points[:, 0] = _years(self.times, pricing_ms, name)  # type: ignore[arg-type]  # converted
        points[:, 1] = self.rates
        return points

    def engine_curve(self, pricing_ms: int, name: str) -> tuple[Array, Shape]:
        """The engine's rows (read-only) and the shape they run in, made once for each pricing
        time."""
        known = self._engine_curves.get(pricing_ms)
        if known is None:
            points = self.points(pricing_ms, name)
            points.flags.writeable = False
            extrapolation = "flat_forward" if len(self.rates) == 1 else self.extrapolation
            known = points, shared_shape(points[:, 0], "log_linear", extrapolation)
            self._engine_curves[pricing_ms] = known
        return known


_ZERO_CURVE_FIELDS = tuple(ZeroCurve.__dataclass_fields__)


def _moved_rates(points: Array, shift: float) -> Array:
    """Engine rows (years, zero rate) with every rate moved by `shift`, read-only."""
    moved = points.copy()
    moved[:, 1] += shift
    moved.flags.writeable = False
    return moved


@dataclass(frozen=True, kw_only=True)
class ForwardCurve:
    """Forward values of an asset quoted in the base currency, log-linear between points.

    Give either a spot (with a growth `rate`, by default the base currency's zero rates, less
    a `dividend_yield`), or explicit forwards at times, starting at time 0 or completed by
    the spot as the value at time 0. A curve always has a value today: one without would
    silently start from 1.

    Parameters
    ----------
    spot
        Today's value.
    times, forwards
        Explicit forward values at years from the pricing time (numbers) or dates.
    rate
        The growth rate of a spot's forwards; None (the default) grows them with the base
        currency's zero rates.
    dividend_yield
        A continuous yield subtracted from the growth of a spot's forwards (a foreign rate,
        for a currency).
    extrapolation
        Past the last explicit forward: ``"flat_forward"`` (the default; the last segment's
        growth held) or ``"none"``. Forwards grown from a spot hold at every time.

    Examples
    --------
    >>> import velkor
    >>> velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.02).spot
    100.0
    >>> velkor.ForwardCurve(times=[1.0, 2.0], forwards=[101.0, 102.0], spot=100.0).forwards
    (101.0, 102.0)
    """

    spot: float | None = None
    times: Sequence[CurveTime] = ()
    forwards: Sequence[float] = ()
    rate: float | None = None
    dividend_yield: float | None = None
    extrapolation: Extrapolation = "flat_forward"

    def __post_init__(self) -> None:
        object.__setattr__(self, "extrapolation", extrapolation_name(self.extrapolation))
        if self.spot is not None:
            object.__setattr__(self, "spot", _positive(self.spot, "spot"))
        object.__setattr__(self, "times", _curve_times(self.times, "times"))
        object.__setattr__(self, "forwards", tuple(_positive(value, "forwards")
                                                   for value in self.forwards))
        if len(self.times) != len(self.forwards):
            raise ValueError(f"times and forwards: expected one forward per time, got "
                             f"{len(self.times)} times and {len(self.forwards)} forwards")
        for name in ("rate", "dividend_yield"):
            value = getattr(self, name)
            if value is not None:
                if self.forwards:
                    raise ValueError(f"{name}: applies to forwards grown from a spot, not to "
                                     "explicit forwards")
                object.__setattr__(self, name, _finite([value], name)[0])
        if self.spot is None and not self.forwards:
            raise ValueError("spot, forwards: expected a spot or forwards, got neither")

    @classmethod
    def from_spot(cls, spot: float, *, rate: float | None = None,
                  dividend_yield: float = 0.0) -> ForwardCurve:
        """Forwards ``spot·exp(∫(rate − dividend_yield))``, with the base currency's zero
        rates when `rate` is None."""
        return cls(spot=spot, rate=rate, dividend_yield=dividend_yield)

    @classmethod
    def from_series(cls, series: pd.Series[float], *, spot: float | None = None) -> ForwardCurve:
        """Forwards indexed by dates (a DatetimeIndex) or by years, with today's spot."""
        times, forwards = _series_points(series)
        return cls(spot=spot, times=times, forwards=forwards)

    def scaled(self, factor: float) -> ForwardCurve:
        """The curve with the spot and every forward multiplied by `factor`."""
        factor = _positive(factor, "factor")
        spot = None if self.spot is None else self.spot * factor
        return replace(self, spot=spot, forwards=[value * factor for value in self.forwards])

    def engine_curve(self, pricing_ms: int, base: tuple[Array, Shape],
                     name: str) -> tuple[Array, Shape]:
        """The engine's (years, forward) rows and the shape they run in, given the base
        curve's (years, zero rate) rows and shape."""
        if not self.forwards:
            assert self.spot is not None
            points, shape = base
            if self.rate is None:  # along the base curve, in its shape
                years, growth = points[:, 0], points[:, 0] * points[:, 1]
                if years[0] > 0:  # the base curve holds its first rate back to time 0
                    years, growth = np.concatenate([[0.0], years]), np.concatenate([[0.0], growth])
                interpolation, extrapolation = shape.interpolation, shape.extrapolation
            else:
                years = np.array([0.0, 1.0])
                growth = self.rate * years
                interpolation, extrapolation = "log_linear", "flat_forward"
            with np.errstate(over="ignore", under="ignore"):  # reported below
                values = self.spot * np.exp(growth - (self.dividend_yield or 0.0) * years)
            _grown_forwards_representable(years, values, name)
            return np.column_stack([years, values]), shared_shape(years, interpolation,
                                                                  extrapolation)
        times = _curve_times(self.times, "times")
        years = _years(times, pricing_ms, name)
        values = np.array(self.forwards)
        if self.spot is not None:
            if years[0] == 0:
                raise ValueError(f"curve {name!r}: has both a spot and a forward at time 0")
            years, values = np.concatenate([[0.0], years]), np.concatenate([[self.spot], values])
        elif years[0] != 0:
            raise ValueError(
                f"curve {name!r}: the first forward is at {_point(times[0])}, after the "
                "pricing time; give spot= (today's value), or the curve would start from 1"
            )
        if len(years) < 2:
            raise ValueError(f"curve {name!r}: expected at least two points, got one")
        return np.column_stack([years, values]), shared_shape(years, "log_linear",
                                                              self.extrapolation)


def _grown_forwards_representable(years: Array, values: Array, name: str) -> None:
    """Forwards grown from a spot must stay finite and above 0 at the curve's points: a
    forward of 0 makes the log-linear curve 0 (and its logarithm infinite) before it too."""
    for bad, what in ((~np.isfinite(values), "overflow"), (values <= 0.0, "underflow to 0")):
        if bad.any():
            raise ValueError(f"curve {name!r}: forwards grown from the spot {what} at "
                             f"{years[bad][0]:g} years; check its rate and dividend_yield")


Curve = ZeroCurve | ForwardCurve | YieldCurve
"""A curve of a market: a :class:`ZeroCurve` or a :class:`velkor.YieldCurve` for the
base currency, a :class:`ForwardCurve` for every other asset."""


def shifted_forwards(curve: ForwardCurve, points: Array, shift: float) -> ForwardCurve:
    """A forward curve that does not follow the base curve (a rate of its own, or explicit
    forwards, whose engine rows are `points`) grown by `shift` more per year, spot held."""
    if not curve.forwards:
        assert curve.rate is not None
        return replace(curve, rate=curve.rate + shift)
    years, forwards = points.T
    return replace(curve, spot=None, times=years.tolist(),
                   forwards=(forwards * np.exp(shift * years)).tolist())


class _EngineCurve(NamedTuple):
    """A curve as the engine reads it: its dataset entry, and its growth Y at any time."""

    kind: str
    points: Array
    shape: Shape

    @property
    def growth(self) -> Array:
        """Y at the points: rate times years, or the logarithm of the forward."""
        if self.kind == "ZERO_RATES":
            result: Array = self.points[:, 0] * self.points[:, 1]
        else:
            result = np.log(self.points[:, 1])
        return result


@dataclass(frozen=True, kw_only=True)
class Market:
    """The market a contract is valued in.

    Parameters
    ----------
    base
        The currency everything is valued in; its curve must be a :class:`ZeroCurve` or a
        :class:`velkor.YieldCurve`.
    pricing_time
        The time of the valuation (see :data:`velkor.TimeLike`; naive means UTC).
    curves
        A curve per name: the base currency's discount curve and a :class:`ForwardCurve`
        for every other asset the contracts use.
    projections
        A :class:`velkor.YieldCurve` per rate index (``{"EURIBOR6M": curve}``), from
        which the floating coupons on that index are projected (see
        :meth:`dataset`); their cash flows are discounted on the base curve.
    surfaces
        A :class:`velkor.VolSurface` per asset (``{"EQ": surface}``), for every asset with a
        forward curve: engines given no volatility of their own take it from here (see
        :meth:`surface_assets`). A surface is read by log forward moneyness ``ln(K/F)``
        against the market's forwards, which win over the surface's own: a market whose
        forwards move (a spot bump) keeps the smile by moneyness.
    pricing_time_events
        ``"settled"`` (the default, as in QuantLib) or ``"priced"``: whether a contract's
        events at exactly the pricing time have happened (see :data:`PricingTimeEvents`).

    Raises
    ------
    ValueError
        When the base curve is missing, a curve's times do not rise strictly or start before
        the pricing time, a value is not finite, or a surface belongs to no forward curve.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(
    ...     base="USD", pricing_time="2025-01-01",
    ...     curves={"USD": velkor.ZeroCurve.flat(0.03),
    ...             "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01)})
    >>> sorted(market.dataset())
    ['ASSETS', 'BASE', 'EXTRAPOLATION', 'FIXED', 'PRICING_TS']
    >>> bumped = market.with_curve("EQ", market.curves["EQ"].scaled(1.01))
    """

    base: str
    pricing_time: TimeLike
    curves: Mapping[str, Curve]
    projections: Mapping[str, YieldCurve] = field(default_factory=dict)
    surfaces: Mapping[str, VolSurface] = field(default_factory=dict)
    pricing_time_events: PricingTimeEvents = "settled"
    pricing_ms: int = field(init=False)
    """The pricing time in milliseconds since 1970-01-01T00:00:00 UTC."""
    _engine: FrozenMapping[str, _EngineCurve] = field(init=False, repr=False, compare=False)
    _outline: object = field(init=False, repr=False, compare=False)
    """A token shared by markets that every contract passes or fails the same checks in: the
    same pricing time, base currency, curve names and curve ends, and the same other inputs.
    A market made afresh has its own; :meth:`shifted` keeps it, as does :meth:`with_curve`
    for a curve that ends where the one it replaces did."""

    def __post_init__(self) -> None:
        if not isinstance(self.base, str) or not self.base:
            raise TypeError(f"base: expected the name of a currency (str), got {self.base!r}")
        if self.pricing_time_events not in ("settled", "priced"):
            raise ValueError(f"pricing_time_events: expected 'settled' or 'priced', got "
                             f"{self.pricing_time_events!r}")
        object.__setattr__(self, "pricing_ms",
                           to_milliseconds(self.pricing_time, argument="pricing_time"))
        if not isinstance(self.curves, Mapping):
            raise TypeError(f"curves: expected a mapping of names to curves, got "
                            f"{type(self.curves).__name__}")
        curves: FrozenMapping[str, Curve] = FrozenMapping(self.curves)
        object.__setattr__(self, "curves", curves)
        for name, curve in curves.items():
            if not isinstance(name, str) or not name:
                raise TypeError(f"curves: expected names (str) as keys, got {name!r}")
            if not isinstance(curve, (ZeroCurve, ForwardCurve, YieldCurve)):
                raise TypeError(f"curves: {name!r} is a {type(curve).__name__}, expected a "
                                "ZeroCurve or a ForwardCurve (or a YieldCurve for the base "
                                "currency)")
        base = curves.get(self.base)
        if not isinstance(base, (ZeroCurve, YieldCurve)):
            found = "missing" if base is None else "a ForwardCurve"
            raise ValueError(f"curves: the base currency {self.base!r} needs a ZeroCurve, found "
                             f"{found}; the curves are {sorted(curves)} (a YieldCurve from "
                             "velkor.curves also serves)")
        for name, curve in curves.items():
            if isinstance(curve, (ZeroCurve, YieldCurve)) and name != self.base:
                raise ValueError(f"curves: {name!r} has a {type(curve).__name__}, but only the "
                                 f"base currency {self.base!r} discounts; give {name!r} a "
                                 "ForwardCurve, or project an index from it with projections=")
        projections: FrozenMapping[str, YieldCurve] = FrozenMapping(self.projections)
        object.__setattr__(self, "projections", projections)
        for name, projection in projections.items():
            if not isinstance(projection, YieldCurve):
                raise TypeError(f"projections: {name!r} is a {type(projection).__name__}, "
                                "expected a velkor.curves.YieldCurve")
        self._set_engine_curves()
        object.__setattr__(self, "surfaces", _surfaces(self.surfaces, curves))
        object.__setattr__(self, "_outline", object())

    def _set_engine_curves(self) -> None:
        """The curves as the engine reads them."""
        engine: dict[str, _EngineCurve] = {}
        base = self.curves[self.base]
        assert isinstance(base, (ZeroCurve, YieldCurve))
        base_curve = _engine_curve(base, self.pricing_ms, self.base)
        for name, curve in self.curves.items():
            if isinstance(curve, ForwardCurve):
                points, shape = curve.engine_curve(
                    self.pricing_ms, (base_curve.points, base_curve.shape), name)
                engine[name] = _EngineCurve("FORWARDS", points, shape)
            else:
                engine[name] = base_curve
            engine[name].points.flags.writeable = False
        object.__setattr__(self, "_engine", FrozenMapping(engine))

    def _moved(self, curves: Mapping[str, Curve], projections: Mapping[str, YieldCurve]
               ) -> Market:
        """This market with its curves and projection curves moved: the same names, each
        of the same kind and reaching as far, so the market is checked as this one was, and
        shares its outline."""
        market = object.__new__(Market)
        market.__dict__.update({name: self.__dict__[name] for name in _MARKET_FIELDS},
                               curves=FrozenMapping(curves),
                               projections=FrozenMapping(projections))
        market._set_engine_curves()
        known = self.__dict__.get("_curves_dataset")
        if known is not None:  # the same entries but the curves' own
            market.__dict__["_curves_dataset"] = FrozenDict({**known, "ASSETS": FrozenDict(
                {name: (curve.kind, curve.points) for name, curve in market._engine.items()})})
        return market

    def _repr_html_(self) -> str:
        return market_html(self)

    def __reduce__(self) -> tuple[Any, ...]:
        # Rebuilt from its inputs: the engine's points are derived, and stay read-only.
        return (partial(Market, base=self.base, pricing_time=self.pricing_time,
                        curves=dict(self.curves), projections=dict(self.projections),
                        surfaces=dict(self.surfaces),
                        pricing_time_events=self.pricing_time_events), ())

    def with_curve(self, name: str, curve: Curve) -> Market:
        """A market with `curve` as the curve of `name` (added or replaced)."""
        market = replace(self, curves={**self.curves, name: curve})
        if name in self.curves and market.reach(name) == self.reach(name):
            object.__setattr__(market, "_outline", self._outline)
        return market

    def with_projection(self, index: str, curve: YieldCurve) -> Market:
        """A market with `curve` as the projection curve of `index` (added or replaced)."""
        return replace(self, projections={**self.projections, index: curve})

    def with_surface(self, asset: str, surface: VolSurface) -> Market:
        """A market with `surface` as the volatility surface of `asset` (added or replaced):
        ``market.with_surface("EQ", market.surfaces["EQ"].bumped(0.01))`` moves every vol of
        EQ by a point, ``bumped(0.01, expiry=1.0)`` one expiry's bucket.

        Examples
        --------
        >>> import velkor
        >>> from velkor.vol import SVI
        >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
        ...                        curves={"USD": velkor.ZeroCurve.flat(0.03),
        ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)})
        >>> surface = velkor.VolSurface(expiries=[1.0], slices=[SVI(a=0.04, b=0.0, rho=0.0,
        ...                                                         m=0.0, sigma=0.1)])
        >>> bumped = market.with_surface("EQ", surface).surfaces["EQ"].bumped(0.01)
        >>> round(bumped.vol(1.0, 0.0), 12)
        0.21
        """
        return replace(self, surfaces={**self.surfaces, asset: surface})

    def surface_assets(self, engine: Engine) -> frozenset[str]:
        """The assets whose volatility `engine` takes from this market's surfaces: those a
        bump of a surface (:meth:`with_surface`) moves.

        Examples
        --------
        >>> import velkor
        >>> from velkor.vol import SVI
        >>> surface = velkor.VolSurface(expiries=[1.0], slices=[SVI(a=0.04, b=0.0, rho=0.0,
        ...                                                         m=0.0, sigma=0.1)])
        >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
        ...                        curves={"USD": velkor.ZeroCurve.flat(0.03),
        ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)},
        ...                        surfaces={"EQ": surface})
        >>> sorted(market.surface_assets(velkor.BlackScholesGrid(asset="EQ")))
        ['EQ']
        >>> sorted(market.surface_assets(velkor.BlackScholesGrid(asset="EQ", vol=0.2)))
        []
        """
        from velkor.engines import check_engine

        check_engine(engine)
        return engine.surface_assets(self)

    def surface(self, asset: str) -> VolSurface:
        """The volatility surface of `asset`.

        Raises
        ------
        ValueError
            When the market has none for `asset`.
        """
        surface = self.surfaces.get(asset)
        if surface is None:
            raise ValueError(f"vol: no volatility given for {asset!r}, and the market has no "
                             f"surface for it (its surfaces are {sorted(self.surfaces)}); give "
                             f"the engine a vol, or the market surfaces={{{asset!r}: surface}}")
        return surface

    def with_pricing_time(self, pricing_time: TimeLike) -> Market:
        """The same curves, valued at another time (curves given in years move with it;
        bootstrapped curves keep their discount factors by date)."""
        return replace(self, pricing_time=pricing_time)

    def shifted(self, shift: float) -> Market:
        """The market with the zero rates of the base curve and of every projection curve
        moved by `shift` (0.0001 is one basis point), spots held: every forward curve grows
        by the shift too, whether it follows the base curve, grows at a rate of its own or
        was given as explicit forwards (which would otherwise stay put, so that equal markets
        typed differently would move differently)."""
        base = self.curves[self.base]
        assert isinstance(base, (ZeroCurve, YieldCurve))
        curves: dict[str, Curve] = {self.base: base.shifted(shift)}
        for name, curve in self.curves.items():
            if isinstance(curve, ForwardCurve) and (curve.forwards or curve.rate is not None):
                curves[name] = shifted_forwards(curve, self._engine[name].points, shift)
        return self._moved({**self.curves, **curves},
                           {name: curve.shifted(shift) for name, curve in self.projections.items()})

    def dataset(self, engine: Engine | None = None,
                contract: Contract | None = None) -> dict[str, Any]:
        """The dataset dictionary of the engine functions in ``_velkor``.

        Every curve extrapolates flat forward past its last point unless it says otherwise
        ("EXTRAPOLATION"); a bootstrapped base curve that is not log-linear names its
        interpolation ("INTERPOLATION").

        The floating coupons of `contract` pay units named by
        :class:`velkor.conventions.IndexPeriod` (``"EURIBOR6M 2025-07-15/2026-01-15 pay
        2026-01-15"``); for each, the dataset gets a forward curve holding, at the period's
        start s, ``P_d(s, p)/P_p(s, e)``: the base curve's discount factor to the payment
        date p over the projection curve's to the period's end e. That is the value at s of
        what pays ``1 + τ'·L`` at p, when the basis between the two curves is deterministic,
        as on every engine here. An index named like the base currency (the floating leg of
        a swap without an index) is projected on the base curve itself.

        Parameters
        ----------
        engine
            The engine settings whose section to add (default :class:`velkor.Fixed`).
        contract
            The contract to be priced: grid engines take their default grid from its
            horizon, and its index periods are valued.

        Returns
        -------
        dict
            A new dictionary, yours to change (the curves' arrays are read-only).

        Raises
        ------
        ValueError
            When the contract names an index period of an index without a projection curve.

        Examples
        --------
        >>> import velkor
        >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
        ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
        >>> market.dataset(velkor.MonteCarlo(velkor.GBM(vols={}), paths=1000, seed=7))["MC"]
        {'PATHS': 1000, 'SEED': 7, 'FLAGS': 0}
        """
        from velkor.engines import Fixed, check_engine

        engine = Fixed() if engine is None else engine
        check_engine(engine)
        shared: dict[str, Any] = thawed(self.engine_dataset(engine, contract))
        return shared

    def engine_dataset(self, engine: Engine, contract: Contract | None = None
                       ) -> dict[str, Any]:
        """:meth:`dataset` as a read-only dictionary (a change raises a ``TypeError``), whose
        parts that depend on the market alone are built once and shared by every dataset of
        the market."""
        horizon = None if contract is None else self.horizon(contract)
        curves = self._curves_dataset
        periods = {} if contract is None else self._index_periods(contract)
        if not periods:
            return FrozenDict({**curves, **frozen(engine.sections(self, horizon))})
        # An index period's value is one number, held at every time (a contract moved in
        # time, as theta moves it, still reads it).
        return FrozenDict({**curves, "ASSETS": FrozenDict({**curves["ASSETS"], **periods}),
                           "EXTRAPOLATION": FrozenDict({**curves.get("EXTRAPOLATION", {}),
                                                        **dict.fromkeys(periods,
                                                                        "FLAT_FORWARD")}),
                           **frozen(engine.sections(self, horizon))})

    @cached_property
    def _curves_dataset(self) -> FrozenDict[str, Any]:
        """The dataset's entries of the market's own curves."""
        assets = FrozenDict({name: (curve.kind, curve.points)
                             for name, curve in self._engine.items()})
        dataset: dict[str, Any] = {"BASE": self.base, "ASSETS": assets,
                                   "PRICING_TS": self.pricing_ms}
        interpolation = {name: ENGINE_INTERPOLATION[curve.shape.interpolation]
                         for name, curve in self._engine.items()
                         if curve.shape.interpolation != "log_linear"}
        extrapolation = {name: "FLAT_FORWARD" for name, curve in self._engine.items()
                         if curve.shape.extrapolation == "flat_forward"}
        if interpolation:
            dataset["INTERPOLATION"] = FrozenDict(interpolation)
        if extrapolation:
            dataset["EXTRAPOLATION"] = FrozenDict(extrapolation)
        return FrozenDict(dataset)

    def growth(self, asset: str, years: Array | float) -> Array:
        """The logarithm of the growth of `asset` from the pricing time to `years` after it,
        at every time exactly as the engines read it: the logarithm of the forward for an
        asset, minus the logarithm of the discount factor for the base currency.

        Raises
        ------
        KeyError
            When the market has no curve for `asset`.
        ValueError
            For a time outside the curve.
        """
        curve = self._engine.get(asset)
        if curve is None:
            raise KeyError(f"asset: the market has no curve {asset!r}; its curves are "
                           f"{sorted(self._engine)}")
        return curve.shape(np.asarray(years, dtype=np.float64), curve.growth)

    def discount(self, time: CurveTime) -> float:
        """The base curve's discount factor to `time` (years from the pricing time, or a
        date), as the engines read it.

        Examples
        --------
        >>> import velkor
        >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
        ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
        >>> round(market.discount(2.0), 6)
        0.941765
        """
        return float(np.exp(-self.growth(self.base, self._years(time))[0]))

    def forward(self, asset: str, time: CurveTime) -> float:
        """The forward of `asset` at `time` (years from the pricing time, or a date), as the
        engines read the curve: log-linear between its points, 1.0 for the base currency.

        Raises
        ------
        KeyError
            When the market has no curve for `asset`.
        ValueError
            When `time` is before the pricing time or after the last point of a curve that
            does not extrapolate.

        Examples
        --------
        >>> import velkor
        >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
        ...                        curves={"USD": velkor.ZeroCurve.flat(0.03),
        ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)})
        >>> round(market.forward("EQ", 1.0), 6)
        103.045453
        """
        if asset not in self._engine:
            raise KeyError(f"asset: the market has no curve {asset!r}; its curves are "
                           f"{sorted(self._engine)}")
        if asset == self.base:
            return 1.0
        return float(np.exp(self.growth(asset, self._years(time))[0]))

    def horizon(self, contract: Contract) -> float:
        """Years from the pricing time to the contract's last event."""
        if not isinstance(contract, Contract):
            raise TypeError(f"contract: expected a velkor.Contract, got "
                            f"{type(contract).__name__}")
        return years_between(self.pricing_ms, contract.end)

    def reach(self, asset: str) -> float:
        """Years from the pricing time to where the curve of `asset` ends: its last point
        when it does not extrapolate, infinity when it does.

        Examples
        --------
        >>> import velkor
        >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
        ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
        >>> market.reach("USD")
        inf
        """
        curve = self._engine.get(asset)
        if curve is None:
            raise KeyError(f"asset: the market has no curve {asset!r}; its curves are "
                           f"{sorted(self._engine)}")
        if curve.shape.extrapolation == "flat_forward":
            return math.inf
        return float(curve.points[-1, 0])

    def _years(self, time: CurveTime) -> float:
        """Years from the pricing time to `time`, which must not be before it."""
        point = _curve_times([time], "time")[0]
        years = point if isinstance(point, float) else years_between(
            self.pricing_ms, int(point.astype(np.int64)))
        if years < 0:
            raise ValueError(f"time: {_point(point)} is before the pricing time "
                             f"{format_time(self.pricing_ms)}")
        return years

    def _index_periods(self, contract: Contract) -> dict[str, tuple[str, Array]]:
        """The forward curve of every index period the contract pays (see :meth:`dataset`)."""
        periods = index_periods(contract)
        if not periods:
            return {}
        # An index named like the base currency is its discount curve's own rate.
        missing = sorted({p.index_name for p in periods} - set(self.projections) - {self.base})
        if missing:
            raise ValueError(
                f"contract: it has floating coupons on {missing[0]!r}, and the market has no "
                f"projection curve for it; give Market(projections={{{missing[0]!r}: curve}}) "
                f"(the market projects {sorted(self.projections)})")
        return period_forwards(periods, self.pricing_ms, partial(self.growth, self.base),
                               self.projections)


_MARKET_FIELDS = tuple(Market.__dataclass_fields__)


def period_forwards(periods: Sequence[IndexPeriod], pricing_ms: int,
                    base_growth: Callable[[Array], Array],
                    projections: Mapping[str, YieldCurve]) -> dict[str, tuple[str, Array]]:
    """The forward curve of each index period (see :meth:`Market.dataset`), from the base
    curve's growth (at any years) and the projection curves."""
    dates = np.array([[date_ms(p.start), date_ms(p.payment), date_ms(p.end)] for p in periods])
    years = (dates - pricing_ms) / MS_PER_YEAR
    discount = base_growth(years.ravel()).reshape(years.shape)
    result: dict[str, tuple[str, Array]] = {}
    for period, (start, _, _), (grown_start, grown_paid, grown_end) in zip(periods, years,
                                                                         discount):
        projection = projections.get(period.index_name)
        if projection is None:  # on the base curve: 1 exactly when paid at the end
            value = math.exp((grown_start - grown_paid) + (grown_end - grown_start))
        else:
            growth = projection.growth(projection.years([period.start, period.end]))
            value = math.exp(grown_start - grown_paid + growth[1] - growth[0])
        points = np.array([[0.0, value], [max(start, 1.0), value]])
        points.flags.writeable = False
        result[period.name] = ("FORWARDS", points)
    return result


def index_periods(contract: Contract) -> tuple[IndexPeriod, ...]:
    """The index periods the contract's units name (found once)."""
    return derived(contract, _index_periods)


def _index_periods(contract: Contract) -> tuple[IndexPeriod, ...]:
    return tuple(period for period in map(IndexPeriod.parse, names(contract).units)
                 if period is not None)


def _surfaces(surfaces: object, curves: Mapping[str, Curve]) -> FrozenMapping[str, VolSurface]:
    """The surfaces by asset, each of an asset with a forward curve."""
    if not isinstance(surfaces, Mapping):
        raise TypeError(f"surfaces: expected a mapping of asset names to VolSurfaces, got "
                        f"{type(surfaces).__name__}")
    for asset, surface in surfaces.items():
        if not isinstance(surface, VolSurface):
            raise TypeError(f"surfaces: {asset!r} is a {type(surface).__name__}, expected a "
                            "velkor.VolSurface")
        if not isinstance(curves.get(asset), ForwardCurve):
            found = "no curve" if asset not in curves else f"a {type(curves[asset]).__name__}"
            forwards = sorted(n for n, c in curves.items() if isinstance(c, ForwardCurve))
            raise ValueError(f"surfaces: {asset!r} has {found}; a surface belongs to an asset "
                             f"with a ForwardCurve (the forward curves are {forwards})")
        if surface.asset is not None and surface.asset != asset:
            raise ValueError(f"surfaces: the surface given for {asset!r} is the surface of "
                             f"{surface.asset!r}")
    return FrozenMapping(surfaces)


def _engine_curve(curve: ZeroCurve | YieldCurve, pricing_ms: int, name: str) -> _EngineCurve:
    points, shape = curve.engine_curve(pricing_ms, name) if isinstance(curve, ZeroCurve) \
        else curve.engine_points(pricing_ms)
    return _EngineCurve("ZERO_RATES", points, shape)
