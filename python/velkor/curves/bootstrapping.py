"""Bootstrapping: the curve whose points make every quoted instrument worth par.

The curve has one point per instrument, at the last date the instrument needs from it. Its
log discount factors at every date any instrument needs are a fixed matrix times the points'
values, whatever the interpolation (each scheme is linear in the values), so the quotes are
smooth functions of the points with an exact Jacobian. Newton's method solves all of them at
once, to the last digit, in a few steps; local schemes and global ones (the cubic spline) are
solved alike. The dates, year fractions and matrices of a set of instruments are laid out once
and kept: bootstrapping the same instruments again with other quotes (a bumped quote, the next
day's quotes on the same date) only solves.
"""

from __future__ import annotations

import datetime as dt
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from functools import lru_cache
from typing import Any

import numpy as np

from velkor.conventions.dates import DateLike, to_date
from velkor.curves.instruments import Instrument
from velkor.curves.interpolation import (Extrapolation, Interpolation, Shape,
                                         extrapolation_name, interpolation_name)
from velkor.curves.market_conventions import MarketConvention
from velkor.curves.quotes import read_quotes
from velkor.curves.yield_curve import YieldCurve

Array = np.ndarray[Any, np.dtype[np.float64]]
Indices = np.ndarray[Any, np.dtype[np.intp]]

_TOLERANCE = 1e-15   # on the quotes; machine precision for rates of a few percent
_ACCEPTED = 1e-12    # what a curve must reprice its quotes to
_MAX_STEPS = 40
_CHORD_STEPS = 6     # steps with a fixed Jacobian before Newton's method takes over


@dataclass(frozen=True)
class _Layout:
    """The instruments' cash flows over the curve's dates, as arrays."""

    pillars: tuple[dt.date, ...]
    order: Indices            # the instruments' positions, by pillar
    dates: tuple[dt.date, ...]
    weights: Array            # Y at every date = weights @ point values
    start: Indices            # per floating period: the date indices and factor
    end: Indices
    paid: Indices
    factor: Array
    floating_groups: Indices  # first floating period of each instrument (pillar order)
    annuity_date: Indices
    annuity_weight: Array
    annuity_groups: Indices


def bootstrap(quotes: Any, *, reference: DateLike, interpolation: Interpolation = "log_linear",
              extrapolation: Extrapolation = "flat_forward", discount: YieldCurve | None = None,
              conventions: Mapping[str, str | MarketConvention] | None = None) -> YieldCurve:
    """The curve that reprices `quotes`.

    Parameters
    ----------
    quotes
        Instruments with their quotes (:class:`velkor.curves.Deposit`, :class:`~velkor.curves.Fra`,
        :class:`~velkor.curves.OisSwap`, :class:`~velkor.curves.Swap`), or a table of quotes
        (see :func:`velkor.curves.read_quotes`).
    reference
        The curve's date: the pricing date.
    interpolation, extrapolation
        The curve's scheme (see :class:`velkor.YieldCurve`).
    discount
        The curve that discounts the instruments' cash flows (an OIS curve, for a term index's
        projection curve); by default the curve being built discounts them too.
    conventions
        For a table: the market convention of each kind of instrument it names.

    Returns
    -------
    YieldCurve
        One point per instrument, at the last date it needs from the curve; it reprices
        every quote to 1e-12 (in rate). It keeps the instruments in the order given.

    Raises
    ------
    ValueError
        For two instruments ending on the same date, a discount curve of another date, or
        quotes no curve reprices.

    Examples
    --------
    >>> import velkor
    >>> from velkor.curves import Deposit, OisSwap
    >>> curve = velkor.curves.bootstrap(
    ...     [Deposit(tenor="3M", rate=0.043), OisSwap(tenor="1Y", rate=0.041),
    ...      OisSwap(tenor="5Y", rate=0.037)], reference="2025-01-02")
    >>> [str(d) for d in curve.dates]
    ['2025-04-07', '2026-01-08', '2030-01-09']
    >>> round(curve.discount("2030-01-09"), 6)
    0.83141
    """
    instruments = read_quotes(quotes, conventions)
    if not instruments:
        raise ValueError("quotes: expected at least one instrument, got none")
    return rebootstrap(tuple(instruments), to_date(reference, argument="reference"),
                       interpolation_name(interpolation), extrapolation_name(extrapolation),
                       discount)


def rebootstrap(instruments: tuple[Instrument, ...], reference: dt.date,
                interpolation: Interpolation, extrapolation: Extrapolation,
                discount: YieldCurve | None, guess: Array | None = None) -> YieldCurve:
    """:func:`bootstrap` of checked arguments, from the points' values `guess` (a curve's
    own, when its quotes moved a little) or else from zero rates equal to the quotes."""
    scheme = (interpolation, extrapolation)
    if discount is not None:
        if not isinstance(discount, YieldCurve):
            raise TypeError(f"discount: expected a YieldCurve, got {type(discount).__name__}")
        if discount.reference != reference:
            raise ValueError(f"discount: the discount curve's date {discount.reference} is not "
                             f"the curve's {reference}")
    layout = _layout(tuple(item.unquoted for item in instruments), reference, *scheme)
    ordered = tuple(instruments[int(k)] for k in layout.order)
    quotes_array = np.array([item.rate for item in ordered])
    discounts = None if discount is None else discount.discounts(
        [(date - reference).days / 365.0 for date in layout.dates])
    values = _solve(layout, quotes_array, discounts, ordered, guess)
    return YieldCurve(reference=reference, dates=layout.pillars,
                      discount_factors=np.exp(-values).tolist(), interpolation=scheme[0],
                      extrapolation=scheme[1], instruments=instruments, discount_curve=discount)


def pillars(instruments: tuple[Instrument, ...], reference: dt.date,
            interpolation: Interpolation, extrapolation: Extrapolation) -> tuple[dt.date, ...]:
    """The point each instrument sets, in the order given."""
    layout = _layout(tuple(item.unquoted for item in instruments), reference, interpolation,
                     extrapolation)
    rank = {int(k): position for position, k in enumerate(layout.order)}
    return tuple(layout.pillars[rank[k]] for k in range(len(instruments)))


@lru_cache(maxsize=64)
def _layout(instruments: tuple[Instrument, ...], reference: dt.date,
            interpolation: Interpolation, extrapolation: Extrapolation) -> _Layout:
    flows = [item.flows(reference) for item in instruments]
    order = sorted(range(len(flows)), key=lambda k: flows[k].pillar)
    for a, b in zip(order, order[1:]):
        if flows[a].pillar == flows[b].pillar:
            raise ValueError(f"quotes: {instruments[a].label} and {instruments[b].label} both "
                             f"end on {flows[a].pillar}; a curve needs one instrument per date")
    pillars = tuple(flows[k].pillar for k in order)
    dates = sorted({reference, *pillars,
                    *(d for f in flows for period in f.floating for d in period[:3]),
                    *(d for f in flows for d, _ in f.annuity)})
    position = {date: i for i, date in enumerate(dates)}
    times = np.array([(date - reference).days / 365.0 for date in dates])
    knots = np.array([0.0] + [(date - reference).days / 365.0 for date in pillars])
    # The point at the reference date is fixed (a discount factor of 1): it has no column.
    weights = Shape(knots, interpolation, extrapolation).weights(times)[:, 1:]

    def indices(values: list[dt.date]) -> Indices:
        return np.array([position[d] for d in values], dtype=np.intp)

    floating = [period for k in order for period in flows[k].floating]
    annuity = [item for k in order for item in flows[k].annuity]
    return _Layout(
        pillars=pillars, order=np.array(order, dtype=np.intp), dates=tuple(dates), weights=weights,
        start=indices([p[0] for p in floating]), end=indices([p[1] for p in floating]),
        paid=indices([p[2] for p in floating]), factor=np.array([p[3] for p in floating]),
        floating_groups=_groups([len(flows[k].floating) for k in order]),
        annuity_date=indices([d for d, _ in annuity]),
        annuity_weight=np.array([w for _, w in annuity]),
        annuity_groups=_groups([len(flows[k].annuity) for k in order]))


def _groups(sizes: list[int]) -> Indices:
    return np.concatenate([[0], np.cumsum(sizes)[:-1]]).astype(np.intp)


def _solve(layout: _Layout, quotes: Array, discounts: Array | None,
           instruments: tuple[Instrument, ...], guess: Array | None) -> Array:
    """Newton's method on the implied quotes, from `guess` or zero rates equal to the
    quotes."""
    pillar_times = np.array([(d - layout.dates[0]).days / 365.0 for d in layout.pillars])
    values = quotes * pillar_times if guess is None else guess
    with np.errstate(all="ignore"):  # a diverging solve is reported below
        values, residual = _newton(layout, quotes, discounts, values)
    worst = int(np.argmax(np.abs(residual)))
    if not abs(residual[worst]) <= _ACCEPTED:
        raise ValueError(f"quotes: no curve reprices them; {instruments[worst].label} is still "
                         f"off by {residual[worst]:.3g} after {_MAX_STEPS} Newton steps")
    return values


def _newton(layout: _Layout, quotes: Array, discounts: Array | None,
            values: Array) -> tuple[Array, Array]:
    """Newton steps from `values` until the implied quotes are the quotes; the last values
    and residuals."""
    residual = np.full(layout.weights.shape[1], np.inf)
    for _ in range(_MAX_STEPS):
        implied, jacobian = _implied(layout, discounts, values)
        residual = implied - quotes
        if np.max(np.abs(residual)) <= _TOLERANCE:
            break
        try:
            step = np.linalg.solve(jacobian(), residual)
        except np.linalg.LinAlgError:
            break
        values = values - step
        if not np.all(np.isfinite(values)):
            break
    return values, residual


def _implied(layout: _Layout, discounts: Array | None,
             values: Array) -> tuple[Array, Callable[[], Array]]:
    """The quotes the points' `values` imply, and their Jacobian by the values (computed
    when asked)."""
    w = layout.weights
    growth = w @ values
    curve = np.exp(-growth)
    discount = curve if discounts is None else discounts
    ratio = np.exp(growth[layout.end] - growth[layout.start])  # P(start) / P(end)
    paid = discount[layout.paid]
    floating = layout.factor * (ratio - 1.0) * paid
    annuity_terms = layout.annuity_weight * discount[layout.annuity_date]
    f = np.add.reduceat(floating, layout.floating_groups)
    a = np.add.reduceat(annuity_terms, layout.annuity_groups)

    def jacobian() -> Array:
        knots = w.shape[1]
        d_floating = (layout.factor * ratio * paid)[:, None] * (w[layout.end] - w[layout.start])
        d_annuity = np.zeros((knots, knots))
        if discounts is None:  # the curve discounts its own cash flows
            d_floating -= floating[:, None] * w[layout.paid]
            d_annuity = np.add.reduceat(-annuity_terms[:, None] * w[layout.annuity_date],
                                        layout.annuity_groups)
        result: Array = (np.add.reduceat(d_floating, layout.floating_groups) / a[:, None]
                         - (f / a**2)[:, None] * d_annuity)
        return result

    return f / a, jacobian


def each_bumped(curve: YieldCurve, bump: float) -> list[YieldCurve]:
    """`curve` bootstrapped again with each quote moved by `bump` in turn, in the order of
    its instruments. Each solve starts from the curve's linear response to its bump and
    steps with the curve's own Jacobian (one inversion for them all), which converges to
    the last digit in a few cheap steps; a solve that does not falls back to Newton's."""
    instruments = curve.instruments
    reference = curve.reference
    assert isinstance(reference, dt.date)
    scheme = (curve.interpolation, curve.extrapolation)
    layout = _layout(tuple(item.unquoted for item in instruments), reference, *scheme)
    discount = curve.discount_curve
    discounts = None if discount is None else discount.discounts(
        [(date - reference).days / 365.0 for date in layout.dates])
    base = curve.log_discounts[1:]
    ordered = np.array([instruments[int(k)].rate for k in layout.order])
    with np.errstate(all="ignore"):
        inverse = np.linalg.inv(_implied(layout, discounts, base)[1]())
    rank = {int(k): position for position, k in enumerate(layout.order)}
    result = []
    for k, item in enumerate(instruments):
        bumped = instruments[:k] + (item.with_rate(item.rate + bump),) + instruments[k + 1:]
        quotes = ordered.copy()
        quotes[rank[k]] += bump
        values = base + inverse[:, rank[k]] * bump
        with np.errstate(all="ignore"):
            for _ in range(_CHORD_STEPS):
                residual = _implied(layout, discounts, values)[0] - quotes
                if np.max(np.abs(residual)) <= _TOLERANCE:
                    result.append(YieldCurve(
                        reference=reference, dates=layout.pillars,
                        discount_factors=np.exp(-values).tolist(), interpolation=scheme[0],
                        extrapolation=scheme[1], instruments=bumped, discount_curve=discount))
                    break
                values = values - inverse @ residual
            else:
                result.append(rebootstrap(bumped, reference, *scheme, discount, guess=base))
    return result
