"""Curves between and beyond their points, exactly as the engine runs them.

A curve is Y(t), the logarithm of a growth factor (for a discount curve, minus the logarithm
of the discount factor), through points (t_i, y_i) in years. Between points it is linear
(``"log_linear"``: log discount factors linear), its average rate since the first point is
linear (``"linear_zero"``: zero rates linear), or a natural cubic spline (``"log_cubic"``: a
cubic on log discount factors). Past the last point it holds the rate dY/dt of the last
point (``"flat_forward"``) or has no value (``"none"``). Before a first point later than 0,
Y runs in a straight line from Y(0) = 0.

Every scheme is linear in the values y_i: Y at any times is a matrix of weights times the
values, which the bootstrap differentiates exactly.
"""

from __future__ import annotations

import functools
from typing import Any, Literal, TypeAlias

import numpy as np

Array = np.ndarray[Any, np.dtype[np.float64]]

Interpolation: TypeAlias = Literal["log_linear", "linear_zero", "log_cubic"]
"""How a curve runs between its points (see the module's description)."""

Extrapolation: TypeAlias = Literal["flat_forward", "none"]
"""How a curve runs past its last point: the last point's rate held, or no value."""

INTERPOLATIONS: tuple[Interpolation, ...] = ("log_linear", "linear_zero", "log_cubic")
"""The interpolations a curve can be built with: log-linear discount factors, linear zero
rates, and a natural cubic spline on log discount factors."""

EXTRAPOLATIONS: tuple[Extrapolation, ...] = ("flat_forward", "none")
"""The ways a curve can run past its last point (see :data:`Extrapolation`)."""

ENGINE_INTERPOLATION: dict[str, str] = {"log_linear": "LINEAR", "linear_zero": "LINEAR_ZERO",
                                        "log_cubic": "NATURAL_CUBIC"}
"""The engine's name ("INTERPOLATION" dataset setting) of each interpolation."""


def interpolation_name(value: str) -> Interpolation:
    """`value` checked as an interpolation name."""
    if value not in INTERPOLATIONS:
        raise ValueError(f"interpolation: expected one of {list(INTERPOLATIONS)}, got {value!r}")
    return value


def extrapolation_name(value: str) -> Extrapolation:
    """`value` checked as an extrapolation name."""
    if value not in EXTRAPOLATIONS:
        raise ValueError(f"extrapolation: expected one of {list(EXTRAPOLATIONS)}, got "
                         f"{value!r}")
    return value


class Shape:
    """The weights that give Y at any times from the values at fixed points.

    Parameters
    ----------
    times
        The points' times, rising strictly.
    interpolation, extrapolation
        The scheme.
    """

    def __init__(self, times: Array, interpolation: Interpolation,
                 extrapolation: Extrapolation) -> None:
        self.times = np.asarray(times, dtype=np.float64)
        self.interpolation = interpolation
        self.extrapolation = extrapolation
        n = self.times.size
        if n == 0 or (n > 1 and not np.all(np.diff(self.times) > 0)):
            raise ValueError("times: expected at least one time, rising strictly")
        identity = np.eye(n)
        # The values' map to what is interpolated linearly (Y itself, or the average rate).
        self._rates = self._average_rates(identity) if interpolation == "linear_zero" else None
        self._second = (self._spline_second_derivatives() if interpolation == "log_cubic"
                        and n > 2 else np.zeros((n, n)))
        self._slope = self._end_slope() if n > 1 else (identity[0] / self.times[0]
                                                         if self.times[0] > 0 else None)

    @property
    def first(self) -> float:
        return float(self.times[0])

    @property
    def last(self) -> float:
        return float(self.times[-1])

    def weights(self, t: Array) -> Array:
        """The matrix W with Y(t) = W @ values, one row per time.

        Raises
        ------
        ValueError
            For a time outside the curve: before a first point at or before 0, after the
            last point without extrapolation, or NaN.
        """
        t = np.atleast_1d(np.asarray(t, dtype=np.float64))
        times = self.times
        n = times.size
        w = np.zeros((t.size, n))
        pinned = (t <= times[0]) & (times[0] > 0)
        tail = (t > times[-1]) & (self.extrapolation == "flat_forward") & ~pinned
        inside = (t >= times[0]) & (t <= times[-1]) & ~pinned
        outside = ~(pinned | tail | inside)
        if n == 1:
            outside |= inside & (times[0] <= 0)
            inside[:] = False
        if outside.any() or (tail.any() and self._slope is None):
            bad = float(t[outside | (tail & (self._slope is None))][0])
            raise ValueError(f"time: {bad:g} years is outside the curve, which runs from "
                             f"{self.first:g} to {self.last:g} years"
                             + ("" if self.extrapolation == "flat_forward"
                                else " and does not extrapolate"))
        if pinned.any():
            w[pinned, 0] = t[pinned] / times[0]
        if tail.any():
            assert self._slope is not None
            w[tail] = np.outer(t[tail] - times[-1], self._slope)
            w[tail, -1] += 1.0
        if inside.any():
            w[inside] = self._inside(t[inside])
        return w

    def __call__(self, t: Array | float, values: Array) -> Array:
        """Y at the times `t` for the point values `values`."""
        times = np.atleast_1d(np.asarray(t, dtype=np.float64))
        first, last = self.times[0], self.times[-1]
        if self.interpolation == "log_linear" and self.times.size > 1 and times.size and (
                times.min() > first if first > 0 else times.min() >= first) \
                and times.max() <= last:
            # Between the points, the engine's own formula, y_i + (t − t_i)·slope, which is
            # NumPy's: the same bits as the engine and as every price before.
            inside: Array = np.interp(times, self.times, values)
            return inside
        result: Array = self.weights(times) @ values
        return result

    def _inside(self, t: Array) -> Array:
        times = self.times
        n = times.size
        i = np.clip(np.searchsorted(times, t, side="right") - 1, 0, n - 2)
        h = times[i + 1] - times[i]
        b = (t - times[i]) / h
        a = 1.0 - b
        rows = np.arange(t.size)
        linear = np.zeros((t.size, n))
        linear[rows, i] = a
        linear[rows, i + 1] += b
        if self.interpolation == "log_linear":
            return linear
        result: Array
        if self.interpolation == "linear_zero":
            assert self._rates is not None
            origin = np.zeros(n)
            start = 0.0
            if times[0] <= 0:
                origin[0], start = 1.0, float(times[0])
            result = origin + (t - start)[:, None] * (linear @ self._rates)
            return result
        curvature = (((a**3 - a) * h**2 / 6.0)[:, None] * self._second[i]
                     + ((b**3 - b) * h**2 / 6.0)[:, None] * self._second[i + 1])
        result = linear + curvature
        return result

    def _average_rates(self, identity: Array) -> Array:
        """The map from values to the average rates since the origin at each point."""
        times = self.times
        rates: Array
        if times[0] > 0:
            rates = identity / times[:, None]
            return rates
        rates = (identity - identity[0]) / np.where(times > times[0], times - times[0],
                                                     1.0)[:, None]
        rates[0] = rates[1]
        return rates

    def _spline_second_derivatives(self) -> Array:
        """The map from values to the natural spline's second derivatives at the points."""
        times = self.times
        n = times.size
        h = np.diff(times)
        system = np.zeros((n - 2, n - 2))
        right_side = np.zeros((n - 2, n))
        for k in range(n - 2):
            system[k, k] = 2.0 * (h[k] + h[k + 1])
            if k > 0:
                system[k, k - 1] = h[k]
            if k < n - 3:
                system[k, k + 1] = h[k + 1]
            right_side[k, k] = 6.0 / h[k]
            right_side[k, k + 1] = -6.0 / h[k] - 6.0 / h[k + 1]
            right_side[k, k + 2] = 6.0 / h[k + 1]
        second = np.zeros((n, n))
        second[1:-1] = np.linalg.solve(system, right_side)
        return second

    def _end_slope(self) -> Array:
        """The map from values to dY/dt at the last point."""
        times = self.times
        n = times.size
        h = times[-1] - times[-2]
        slope: Array = np.zeros(n)
        slope[-1], slope[-2] = 1.0 / h, -1.0 / h
        if self.interpolation == "linear_zero":
            assert self._rates is not None
            start = float(times[0]) if times[0] <= 0 else 0.0
            rate_slope = (self._rates[-1] - self._rates[-2]) / h
            slope = self._rates[-1] + (times[-1] - start) * rate_slope
        elif self.interpolation == "log_cubic":
            slope = slope + h * (self._second[-2] + 2.0 * self._second[-1]) / 6.0
        return slope


def shared_shape(times: Array, interpolation: Interpolation, extrapolation: Extrapolation) -> Shape:
    """The :class:`Shape` of these points and scheme, shared: a curve moved or bumped keeps
    its times, and so its weights."""
    times = np.asarray(times, dtype=np.float64)
    return _shared_shape(times.tobytes(), interpolation, extrapolation)


@functools.lru_cache(maxsize=256)
def _shared_shape(times: bytes, interpolation: Interpolation,
                  extrapolation: Extrapolation) -> Shape:
    result = Shape(np.frombuffer(times, dtype=np.float64), interpolation, extrapolation)
    return result
