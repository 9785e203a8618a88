"""Yield curves: discount factors at dates from a reference date, interpolated by a named
scheme and extrapolated flat forward (or not at all). The curve's time is ACT/365F from the
reference date, which is also the engine's clock (milliseconds over a 365-day year), so a
curve and the engine agree at every time, not only at the curve's dates."""

from __future__ import annotations

import datetime as dt
import math
from collections.abc import Sequence
from dataclasses import dataclass, field, replace
from functools import cached_property
from typing import TYPE_CHECKING, Any

import numpy as np

from velkor.conventions.dates import DateLike, to_date
from velkor.conventions.daycount import DayCount, daycount
from velkor.curves.interpolation import (Extrapolation, Interpolation, Shape,
                                         extrapolation_name, interpolation_name, shared_shape)
from velkor.times import MS_PER_YEAR

if TYPE_CHECKING:
    import pyarrow as pa

    from velkor.curves.instruments import Instrument

Array = np.ndarray[Any, np.dtype[np.float64]]
When = DateLike | float
"""A point of a curve: a date, or years (ACT/365F) from the curve's reference date."""

_DAYS_PER_YEAR = 365.0


@dataclass(frozen=True, kw_only=True)
class YieldCurve:
    """Discount factors at dates, from `reference` on.

    Build one with :func:`velkor.curves.bootstrap` from market quotes, or directly from
    discount factors. It serves a :class:`velkor.Market` as the base currency's discount
    curve and as an index's projection curve.

    Parameters
    ----------
    reference
        The curve's date, where the discount factor is 1 (the pricing date).
    dates
        The curve's points, after `reference`, rising.
    discount_factors
        The discount factors at `dates`, positive.
    interpolation
        ``"log_linear"`` (log discount factors linear, the default), ``"linear_zero"`` (zero
        rates linear, the rate before the first date held) or ``"log_cubic"`` (a natural cubic
        spline on log discount factors, from the reference date).
    extrapolation
        ``"flat_forward"`` (the default: the instantaneous forward rate at the last date,
        held) or ``"none"`` (an error past the last date).
    instruments
        The quoted instruments the curve was bootstrapped from (set by
        :func:`velkor.curves.bootstrap`): :meth:`bumped` and :meth:`with_quotes` bootstrap
        them again.
    discount_curve
        The curve that discounted the instruments' cash flows, when not this one (a
        projection curve of a dual-curve bootstrap).

    Examples
    --------
    >>> import velkor
    >>> curve = velkor.curves.YieldCurve(reference="2025-01-02", dates=["2026-01-02"],
    ...                                  discount_factors=[0.96])
    >>> round(curve.discount("2025-07-02"), 6), round(curve.zero_rate(1.0), 6)
    (0.97996, 0.040822)
    """

    reference: DateLike
    dates: Sequence[DateLike]
    discount_factors: Sequence[float]
    interpolation: Interpolation = "log_linear"
    extrapolation: Extrapolation = "flat_forward"
    instruments: tuple[Instrument, ...] = field(default=(), repr=False)
    discount_curve: YieldCurve | None = field(default=None, repr=False)

    def __post_init__(self) -> None:
        reference = to_date(self.reference, argument="reference")
        dates = tuple(to_date(value, argument="dates") for value in self.dates)
        factors = tuple(float(value) for value in self.discount_factors)
        object.__setattr__(self, "reference", reference)
        object.__setattr__(self, "dates", dates)
        object.__setattr__(self, "discount_factors", factors)
        object.__setattr__(self, "interpolation", interpolation_name(self.interpolation))
        object.__setattr__(self, "extrapolation", extrapolation_name(self.extrapolation))
        object.__setattr__(self, "instruments", tuple(self.instruments))
        if not dates:
            raise ValueError("dates: expected at least one date, got none")
        if len(dates) != len(factors):
            raise ValueError(f"dates and discount_factors: expected one discount factor per "
                             f"date, got {len(dates)} dates and {len(factors)} factors")
        previous = reference
        for date in dates:
            if date <= previous:
                raise ValueError(f"dates: expected dates after the reference {reference}, "
                                 f"rising, but {date} follows {previous}")
            previous = date
        for date, factor in zip(dates, factors):
            if not (math.isfinite(factor) and factor > 0):
                raise ValueError(f"discount_factors: expected positive finite numbers, got "
                                 f"{factor} at {date}")

    # -- reading ----------------------------------------------------------------------------

    @cached_property
    def times(self) -> Array:
        """Years (ACT/365F) from the reference date to each of the curve's dates, with 0 for
        the reference date itself first."""
        reference = self._reference
        return np.array([0.0] + [(date - reference).days / _DAYS_PER_YEAR
                                 for date in self._dates])

    @cached_property
    def log_discounts(self) -> Array:
        """Minus the logarithm of the discount factor at each time of :attr:`times`: the
        curve's growth Y(t), which it interpolates."""
        return np.concatenate([[0.0], -np.log(np.array(self.discount_factors))])

    @cached_property
    def shape(self) -> Shape:
        """The interpolation over :attr:`times`."""
        return shared_shape(self.times, self.interpolation, self.extrapolation)

    def years(self, when: When | Sequence[When] | Array) -> Array:
        """Years from the reference date: numbers as they are, dates by ACT/365F."""
        values: list[Any] = list(when) if isinstance(when, (list, tuple, np.ndarray)) \
            else [when]
        return np.array([float(value) if isinstance(value, (int, float, np.integer,
                                                            np.floating))
                         and not isinstance(value, bool)
                         else (to_date(value, argument="when") - self._reference).days
                         / _DAYS_PER_YEAR for value in values], dtype=np.float64)

    def growth(self, years: Array | float) -> Array:
        """Y(t) = −log P(t) at `years` from the reference date; before it, the zero rate to
        the first date held (the curve as a market dated earlier sees it)."""
        t = np.atleast_1d(np.asarray(years, dtype=np.float64))
        before = t < 0
        if not before.any():
            return self.shape(t, self.log_discounts)
        result: Array = t * (self.log_discounts[1] / self.times[1])
        result[~before] = self.shape(t[~before], self.log_discounts)
        return result

    def discount(self, when: When) -> float:
        """The discount factor at a date or a number of years from the reference date.

        Raises
        ------
        ValueError
            Before the reference date, or after the last date without extrapolation.
        """
        t = self.years(when)
        self._check_not_before(t)
        return float(np.exp(-self.growth(t))[0])

    def discounts(self, when: Sequence[When] | Array) -> Array:
        """:meth:`discount` at many dates or times at once."""
        t = self.years(when)
        self._check_not_before(t)
        result: Array = np.exp(-self.growth(t))
        return result

    def zero_rate(self, when: When) -> float:
        """The continuously compounded zero rate (ACT/365F) to `when`; at the reference
        date, the instantaneous rate there."""
        t = float(self.years(when)[0])
        self._check_not_before(np.array([t]))
        if t == 0.0:
            t = 1e-8
        return float(self.growth(t)[0] / t)

    def forward_rate(self, start: DateLike, end: DateLike,
                     day_count: str | DayCount = "ACT/360") -> float:
        """The simply compounded forward rate from `start` to `end` under `day_count`: what
        a deposit over the period, projected on this curve, pays."""
        first, last = to_date(start, argument="start"), to_date(end, argument="end")
        if last <= first:
            raise ValueError(f"end: {last} is not after start {first}")
        p = self.discounts([first, last])
        return float((p[0] / p[1] - 1.0) / daycount(day_count).fraction(first, last))

    def to_table(self) -> pa.Table:
        """The curve's points: ``date``, ``years``, ``discount_factor`` and ``zero_rate``."""
        import pyarrow as pa

        years = self.times[1:]
        return pa.table({"date": pa.array(list(self._dates), pa.date32()),
                         "years": pa.array(years),
                         "discount_factor": pa.array(np.array(self.discount_factors)),
                         "zero_rate": pa.array(self.log_discounts[1:] / years)})

    # -- changed copies ---------------------------------------------------------------------

    def shifted(self, shift: float) -> YieldCurve:
        """The curve with every zero rate moved by `shift` (continuous, ACT/365F; 0.0001 is
        one basis point), at every time: the points move by ``shift·t`` and the schemes carry
        a straight line through. It no longer reprices its quotes, so it keeps none."""
        factors = np.array(self.discount_factors) * np.exp(-shift * self.times[1:])
        return replace(self, discount_factors=factors.tolist(), instruments=())

    def with_quotes(self, rates: Sequence[float]) -> YieldCurve:
        """The curve bootstrapped again from its instruments with new quotes, in the order of
        ``instruments``."""
        from velkor.curves.bootstrapping import rebootstrap

        instruments = self._bootstrapped("with_quotes")
        if len(rates) != len(instruments):
            raise ValueError(f"rates: expected {len(instruments)} quotes, one per instrument, "
                             f"got {len(rates)}")
        return rebootstrap(tuple(item.with_rate(rate) for item, rate in zip(instruments, rates)),
                           self._reference, self.interpolation, self.extrapolation,
                           self.discount_curve, guess=self.log_discounts[1:])

    def bumped(self, instrument: int | str, bump: float = 0.0001) -> YieldCurve:
        """The curve bootstrapped again with one quote moved by `bump`.

        Parameters
        ----------
        instrument
            The instrument's position in ``instruments``, or its label (``"ois 5Y"``).
        bump
            The quote's move (0.0001 is one basis point).
        """
        instruments = self._bootstrapped("bumped")
        if isinstance(instrument, str):
            labels = [item.label for item in instruments]
            if instrument not in labels:
                raise ValueError(f"instrument: no instrument {instrument!r}; the curve's are "
                                 f"{labels}")
            position = labels.index(instrument)
        elif isinstance(instrument, int) and -len(instruments) <= instrument < len(instruments):
            position = instrument
        else:
            raise ValueError(f"instrument: expected a label or a position below "
                             f"{len(instruments)}, got {instrument!r}")
        rates = [item.rate for item in instruments]
        rates[position] += bump
        return self.with_quotes(rates)

    def pillars(self) -> tuple[dt.date, ...]:
        """The date of the point each instrument sets, in the order of ``instruments``."""
        from velkor.curves.bootstrapping import pillars

        return pillars(self._bootstrapped("pillars"), self._reference, self.interpolation,
                       self.extrapolation)

    def rebuilt(self, *, discount: YieldCurve | None) -> YieldCurve:
        """The curve bootstrapped again from its quotes with another discount curve: a
        projection curve that follows a bumped discount curve."""
        return replace(self, discount_curve=discount).with_quotes(
            [item.rate for item in self._bootstrapped("rebuilt")])

    # -- the engine's view ------------------------------------------------------------------

    def engine_points(self, pricing_ms: int) -> tuple[Array, Shape]:
        """The engine's (years, zero rate) rows of the curve seen from `pricing_ms`, and
        their shape: the points move by the time elapsed since the reference date and are
        rebased so that the discount factor is 1 at the pricing time. The discount factors
        stay those of the curve at every date (a later pricing time sees forward discount
        factors). An earlier pricing time sees the first zero rate held back to it, and
        then the points; with ``"linear_zero"`` their average rates are then measured from
        the pricing time, a slightly different curve between the points."""
        elapsed = (pricing_ms - self._reference_ms) / MS_PER_YEAR
        times = self.times - elapsed
        values = self.log_discounts - (float(self.growth(elapsed)[0]) if elapsed else 0.0)
        safe = np.where(times == 0.0, 1.0, times)
        rates = np.where(times == 0.0, 0.0, values / safe)
        if elapsed == 0.0:
            rates[0] = rates[1]
        return np.column_stack([times, rates]), shared_shape(times, self.interpolation,
                                                             self.extrapolation)

    # -- helpers ----------------------------------------------------------------------------

    @property
    def _reference(self) -> dt.date:
        assert isinstance(self.reference, dt.date)
        return self.reference

    @property
    def _dates(self) -> tuple[dt.date, ...]:
        return self.dates  # type: ignore[return-value]  # converted in __post_init__

    @property
    def _reference_ms(self) -> int:
        return (self._reference.toordinal() - dt.date(1970, 1, 1).toordinal()) * 86_400_000

    def _check_not_before(self, t: Array) -> None:
        if (t < 0).any():
            raise ValueError(f"when: {float(t[t < 0][0]):g} years is before the curve's "
                             f"reference date {self._reference}")

    def _bootstrapped(self, method: str) -> tuple[Instrument, ...]:
        if not self.instruments:
            raise ValueError(f"{method}: the curve was not bootstrapped from quotes (or was "
                             "shifted since); build it with velkor.curves.bootstrap")
        return self.instruments
