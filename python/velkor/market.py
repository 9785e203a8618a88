"""Market data for a valuation: the base currency's zero-rate curve, forward curves of the
assets, and the pricing time. A market is immutable and validated when it is built; it
writes the engine's dataset dictionary."""

from __future__ import annotations

import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field, replace
from functools import partial
from typing import TYPE_CHECKING, Any

import numpy as np

from velkor._checks import finite_numbers as _finite
from velkor._checks import finite, sequence
from velkor._checks import positive as _positive
from velkor._frozen import FrozenMapping
from velkor.display import market_html
from velkor.times import MS_PER_YEAR, TimeLike, format_time, to_milliseconds, years_between

if TYPE_CHECKING:
    import pandas as pd

    from velkor.contract import Contract
    from velkor.engines import Engine

FAR_YEARS = 200.0
"""How far curves defined for all times (a flat rate, forwards growing from a spot) reach:
the engine's curves do not extrapolate, so they are written out to this many years."""

CurveTime = float | TimeLike
"""A point of a curve: a number of years from the pricing time, or a date."""

Array = np.ndarray[Any, np.dtype[np.float64]]


def _curve_times(values: Sequence[CurveTime], argument: str) -> tuple[float | np.datetime64, ...]:
    """Numbers stay years; anything else is a date, kept as a millisecond datetime64."""
    times: list[float | np.datetime64] = []
    for value in sequence(values, argument, "times"):
        if isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(
            value, (bool, np.bool_)
        ):
            times.append(finite(value, argument))
        else:
            times.append(np.datetime64(to_milliseconds(value, argument=argument), "ms"))
    return tuple(times)


def _years(times: Sequence[float | np.datetime64], pricing_ms: int, name: str) -> Array:
    years = np.array([
        t if isinstance(t, float) else float(int(t.astype(np.int64)) - pricing_ms) / MS_PER_YEAR
        for t in times
    ], dtype=np.float64)
    if years.size and years[0] < 0:
        raise ValueError(f"curve {name!r}: its first point ({_point(times[0])}) is before the "
                         f"pricing time {format_time(pricing_ms)}")
    rising = np.diff(years) > 0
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
    curve keeps its first rate; it does not reach past its last point.

    Parameters
    ----------
    times
        Years from the pricing time (numbers), or dates.
    rates
        The zero rates at those times.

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

    def __post_init__(self) -> None:
        object.__setattr__(self, "times", _curve_times(self.times, "times"))
        object.__setattr__(self, "rates", _finite(self.rates, "rates"))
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
        return replace(self, rates=[rate + shift for rate in self.rates])

    def points(self, pricing_ms: int, name: str) -> Array:
        """The engine's (years, zero rate) rows for a market priced at `pricing_ms`."""
        if len(self.rates) == 1:
            return np.array([[0.0, self.rates[0]], [FAR_YEARS, self.rates[0]]])
        years = _years(_curve_times(self.times, "times"), pricing_ms, name)
        return np.column_stack([years, np.array(self.rates)])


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

    def __post_init__(self) -> None:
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

    def points(self, pricing_ms: int, base: Array, name: str) -> Array:
        """The engine's (years, forward) rows, given the base curve's (years, zero rate)."""
        if not self.forwards:
            assert self.spot is not None
            if self.rate is None:
                years, growth = base[:, 0], base[:, 0] * base[:, 1]
                if years[0] > 0:  # the base curve holds its first rate back to time 0
                    years, growth = np.concatenate([[0.0], years]), np.concatenate([[0.0], growth])
            else:
                years = np.array([0.0, FAR_YEARS])
                growth = self.rate * years
            with np.errstate(over="ignore", under="ignore"):  # reported below
                values = self.spot * np.exp(growth - (self.dividend_yield or 0.0) * years)
            _grown_forwards_representable(values, name)
            return np.column_stack([years, values])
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
        return np.column_stack([years, values])


def _grown_forwards_representable(values: Array, name: str) -> None:
    """Forwards grown to :data:`FAR_YEARS` must stay finite and above 0: a forward of 0
    makes the log-linear curve 0 (and its logarithm infinite) before that point too."""
    for bad, what in ((~np.isfinite(values), "overflow"), (values <= 0.0, "underflow to 0")):
        if bad.any():
            raise ValueError(f"curve {name!r}: forwards grown from the spot {what} within "
                             f"{FAR_YEARS:g} years; check its rate and dividend_yield")


Curve = ZeroCurve | ForwardCurve


@dataclass(frozen=True, kw_only=True)
class Market:
    """The market a contract is valued in.

    Parameters
    ----------
    base
        The currency everything is valued in; its curve must be a :class:`ZeroCurve`.
    pricing_time
        The time of the valuation (see :data:`velkor.TimeLike`; naive means UTC).
    curves
        A curve per name: the base currency's :class:`ZeroCurve` and a
        :class:`ForwardCurve` for every other asset the contracts use.

    Raises
    ------
    ValueError
        When the base curve is missing, a curve's times do not rise strictly or start before
        the pricing time, or a value is not finite.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(
    ...     base="USD", pricing_time="2025-01-01",
    ...     curves={"USD": velkor.ZeroCurve.flat(0.03),
    ...             "EQ": velkor.ForwardCurve.from_spot(100.0, dividend_yield=0.01)})
    >>> sorted(market.dataset())
    ['ASSETS', 'BASE', 'FIXED', 'PRICING_TS']
    >>> bumped = market.with_curve("EQ", market.curves["EQ"].scaled(1.01))
    """

    base: str
    pricing_time: TimeLike
    curves: Mapping[str, Curve]
    pricing_ms: int = field(init=False)
    """The pricing time in milliseconds since 1970-01-01T00:00:00 UTC."""
    _assets: FrozenMapping[str, tuple[str, Array]] = field(init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        if not isinstance(self.base, str) or not self.base:
            raise TypeError(f"base: expected the name of a currency (str), got {self.base!r}")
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
            if not isinstance(curve, (ZeroCurve, ForwardCurve)):
                raise TypeError(f"curves: {name!r} is a {type(curve).__name__}, expected a "
                                "ZeroCurve or a ForwardCurve")
        base = curves.get(self.base)
        if not isinstance(base, ZeroCurve):
            found = "missing" if base is None else "a ForwardCurve"
            raise ValueError(f"curves: the base currency {self.base!r} needs a ZeroCurve, "
                             f"found {found}; the curves are {sorted(curves)}")
        for name, curve in curves.items():
            if isinstance(curve, ZeroCurve) and name != self.base:
                raise ValueError(f"curves: {name!r} has a ZeroCurve, but only the base currency "
                                 f"{self.base!r} discounts; give {name!r} a ForwardCurve")
        base_points = base.points(self.pricing_ms, self.base)
        assets: dict[str, tuple[str, Array]] = {}
        for name, curve in curves.items():
            if isinstance(curve, ZeroCurve):
                kind, points = "ZERO_RATES", base_points
            else:
                kind, points = "FORWARDS", curve.points(self.pricing_ms, base_points, name)
            points.flags.writeable = False
            assets[name] = (kind, points)
        object.__setattr__(self, "_assets", FrozenMapping(assets))

    def _repr_html_(self) -> str:
        return market_html(self)

    def __reduce__(self) -> tuple[Any, ...]:
        # Rebuilt from its inputs: the engine's points are derived, and stay read-only.
        return (partial(Market, base=self.base, pricing_time=self.pricing_time,
                        curves=dict(self.curves)), ())

    def with_curve(self, name: str, curve: Curve) -> Market:
        """A market with `curve` as the curve of `name` (added or replaced)."""
        return replace(self, curves={**self.curves, name: curve})

    def with_pricing_time(self, pricing_time: TimeLike) -> Market:
        """The same curves, valued at another time (curves given in years move with it)."""
        return replace(self, pricing_time=pricing_time)

    def dataset(self, engine: Engine | None = None,
                contract: Contract | None = None) -> dict[str, Any]:
        """The dataset dictionary of the engine functions in ``_velkor``.

        Parameters
        ----------
        engine
            The engine settings whose section to add (default :class:`velkor.Fixed`).
        contract
            The contract to be priced: grid engines take their default grid from its
            horizon.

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
        horizon = None if contract is None else self.horizon(contract)
        return {
            "BASE": self.base,
            "ASSETS": dict(self._assets),
            "PRICING_TS": self.pricing_ms,
            **engine.sections(self, horizon),
        }

    def forward(self, asset: str, time: CurveTime) -> float:
        """The forward of `asset` at `time` (years from the pricing time, or a date), as the
        engines read the curve: log-linear between its points, 1.0 for the base currency.

        Raises
        ------
        KeyError
            When the market has no curve for `asset`.
        ValueError
            When `time` is before the pricing time or after the curve's last point.

        Examples
        --------
        >>> import velkor
        >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
        ...                        curves={"USD": velkor.ZeroCurve.flat(0.03),
        ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)})
        >>> round(market.forward("EQ", 1.0), 6)
        103.045453
        """
        if asset not in self._assets:
            raise KeyError(f"asset: the market has no curve {asset!r}; its curves are "
                           f"{sorted(self._assets)}")
        if asset == self.base:
            return 1.0
        point = _curve_times([time], "time")[0]
        years = point if isinstance(point, float) else years_between(
            self.pricing_ms, int(point.astype(np.int64)))
        if years < 0:
            raise ValueError(f"time: {_point(point)} is before the pricing time "
                             f"{format_time(self.pricing_ms)}")
        points = self._assets[asset][1]
        if years > points[-1, 0]:
            raise ValueError(f"time: {years:g} years is after the last point of the curve "
                             f"{asset!r} ({points[-1, 0]:g} years)")
        return float(np.exp(np.interp(years, points[:, 0], np.log(points[:, 1]))))

    def horizon(self, contract: Contract) -> float:
        """Years from the pricing time to the contract's last event."""
        from velkor.contract import Contract

        if not isinstance(contract, Contract):
            raise TypeError(f"contract: expected a velkor.Contract, got "
                            f"{type(contract).__name__}")
        return years_between(self.pricing_ms, contract.end)
