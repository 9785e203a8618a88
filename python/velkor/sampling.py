"""How path models draw their random numbers: :class:`PseudoRandom` normals drawn step by
step (optionally antithetic), or :class:`Sobol` points, scrambled and randomly replicated,
laid over the event times with a Brownian bridge. A model asks its sampling for a
:class:`Normals` source and takes one array of standard normals per time step from it; how
the paths' values are grouped into independent samples (for the standard error) is the
sampling's business too (:func:`independent_samples`)."""

from __future__ import annotations

import math
import warnings
from collections import deque
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any, Protocol, TypeAlias

import numpy as np

Array = np.ndarray[Any, np.dtype[np.float64]]


class Normals(Protocol):
    """Standard normal shocks of a path model, one step at a time."""

    def step(self) -> Array:
        """The next step's shocks: a new array of shape (factors, paths), standard normal and
        independent across factors and steps (the model correlates them itself), which the
        caller may write into."""
        ...


@dataclass(frozen=True, kw_only=True)
class PseudoRandom:
    """Pseudo-random normals from NumPy's default generator, drawn step by step.

    Parameters
    ----------
    antithetic
        Mirror the first half of the paths' shocks in the second half (needs an even number
        of paths); the pair averages are then the independent samples.

    Examples
    --------
    >>> import velkor
    >>> source = velkor.PseudoRandom(antithetic=True).normals([0.5, 1.0], factors=1, paths=4,
    ...                                                        seed=7)
    >>> shocks = source.step()
    >>> shocks.shape, bool((shocks[0, :2] == -shocks[0, 2:]).all())
    ((1, 4), True)
    """

    antithetic: bool = False

    def __post_init__(self) -> None:
        if not isinstance(self.antithetic, bool):
            raise TypeError(f"antithetic: expected a bool, got {type(self.antithetic).__name__}")

    def normals(self, times: Sequence[float] | None, *, factors: int, paths: int,
                seed: int) -> Normals:
        """A source of shocks for `paths` paths of `factors` factors (`times` is not needed:
        each step draws afresh)."""
        if self.antithetic and paths % 2:
            raise ValueError(f"paths: antithetic paths need an even number of paths, got "
                             f"{paths}")
        return _Drawn(np.random.default_rng(seed), factors, paths, self.antithetic)


@dataclass(frozen=True, kw_only=True)
class Sobol:
    """Scrambled Sobol points (``scipy.stats.qmc.Sobol``), independently randomised (by a
    random digital shift) in each of `replications` groups of paths, laid over the event
    times with a Brownian bridge.

    Each group is one randomised quasi-Monte Carlo estimate; their spread gives an honest
    standard error. The paths must divide into the groups; groups of a power of two paths
    converge fastest. The model needs the event times in advance, which
    :func:`velkor.price` supplies.

    Parameters
    ----------
    replications
        The number of independent scramblings (at least 2, for an error estimate).
    bridge
        Build each factor's Brownian path with a Brownian bridge (the first dimensions of
        the points decide the path's end and the coarse shape), or step by step.

    Examples
    --------
    >>> import velkor
    >>> source = velkor.Sobol(replications=4).normals([0.25, 0.5, 1.0], factors=1, paths=64,
    ...                                               seed=3)
    >>> [source.step().shape for _ in range(3)]
    [(1, 64), (1, 64), (1, 64)]
    """

    replications: int = 16
    bridge: bool = True

    def __post_init__(self) -> None:
        if isinstance(self.replications, bool) or not isinstance(self.replications, int):
            raise TypeError(f"replications: expected an integer, got "
                            f"{type(self.replications).__name__}")
        if self.replications < 2:
            raise ValueError(f"replications: expected at least 2 (their spread is the error "
                             f"estimate), got {self.replications}")
        if not isinstance(self.bridge, bool):
            raise TypeError(f"bridge: expected a bool, got {type(self.bridge).__name__}")

    def normals(self, times: Sequence[float] | None, *, factors: int, paths: int,
                seed: int) -> Normals:
        """A source of shocks for the steps to each of `times` (years, strictly rising, after
        0) for `paths` paths of `factors` factors."""
        if times is None:
            raise ValueError("times: Sobol paths are laid over the event times, which this "
                             "model was not given; price with velkor.price")
        grid = np.asarray(times, dtype=np.float64)
        if grid.ndim != 1 or (grid.size and (grid[0] <= 0 or np.any(np.diff(grid) <= 0))):
            raise ValueError("times: expected strictly rising times after 0")
        if paths % self.replications:
            raise ValueError(f"paths: {paths} paths do not divide into {self.replications} "
                             "Sobol replications")
        return _Precomputed(self._shocks(grid, factors, paths, seed))

    def _shocks(self, times: Array, factors: int, paths: int, seed: int) -> Array:
        """All shocks, shape (steps, factors, paths)."""
        from scipy.special import ndtri
        from scipy.stats import qmc

        steps = len(times)
        group = paths // self.replications
        if steps == 0 or factors == 0:
            return np.empty((steps, factors, paths))
        plan = _bridge_plan(times) if self.bridge else None
        rng = np.random.default_rng(seed)
        # One scrambled point set, and for each replication an independent random digital
        # shift of it (an exclusive or with random bits per dimension): given the scrambling,
        # every shifted point is uniform, so the replications are independent unbiased
        # estimates, and the net's balance survives the shift.
        engine = qmc.Sobol(steps * factors, scramble=True, bits=_BITS, rng=rng)
        with warnings.catch_warnings():
            # Groups of other sizes than powers of two are allowed, with a weaker balance.
            warnings.simplefilter("ignore", UserWarning)
            digits = (engine.random(group) * 2.0**_BITS).astype(np.uint64).T
        shocks: Array
        shifts = rng.integers(0, 2**_BITS, size=(steps * factors, self.replications, 1),
                              dtype=np.uint64)
        # The centre of each point's cell: never 0 or 1. Replication r fills paths
        # r·group to (r + 1)·group.
        uniforms = (np.bitwise_xor(digits[:, None, :], shifts) + 0.5) * 2.0**-_BITS
        # The points' dimension q·factors + f drives factor f's q-th construction step.
        z = ndtri(uniforms).reshape(steps, factors, paths)
        shocks = z if plan is None else plan.increments(z)
        return shocks


# Bits of each Sobol coordinate: enough for 2^52 points, and exact in a double.
_BITS = 52


Sampling: TypeAlias = PseudoRandom | Sobol
"""The ways a path model can draw its shocks."""


def independent_samples(values: Array, sampling: Sampling | None) -> Array:
    """The independent samples among per-path `values`: the pair averages of antithetic
    paths, the group averages of Sobol replications, else the paths themselves.

    Examples
    --------
    >>> import numpy as np, velkor
    >>> values = np.array([1.0, 2.0, 3.0, 5.0])
    >>> velkor.sampling.independent_samples(values, velkor.PseudoRandom(antithetic=True))
    array([2. , 3.5])
    >>> velkor.sampling.independent_samples(values, velkor.Sobol(replications=2))
    array([1.5, 4. ])
    """
    if isinstance(sampling, PseudoRandom) and sampling.antithetic:
        half = len(values) // 2
        pairs: Array = 0.5 * (values[:half] + values[half:])
        return pairs
    if isinstance(sampling, Sobol):
        groups: Array = values.reshape(sampling.replications, -1).mean(axis=1)
        return groups
    return values


def sampled_error(values: Array, sampling: Sampling | None) -> float:
    """The standard error of the mean of per-path `values` drawn with `sampling`."""
    return standard_error(independent_samples(values, sampling))


def standard_error(samples: Array) -> float:
    """The standard error of the mean of independent `samples` (NaN for fewer than two)."""
    n = len(samples)
    if n < 2:
        return math.nan
    # np.std(samples, ddof=1) step by step, the same sums in the same order (so the same
    # bits), without its generic machinery, which costs more than the sums of a small run.
    deviations = samples - np.add.reduce(samples) / n
    np.multiply(deviations, deviations, out=deviations)
    return math.sqrt(float(np.add.reduce(deviations)) / (n - 1)) / math.sqrt(n)


class _Drawn:
    """Normals drawn from a generator at each step, as the models have always drawn them."""

    def __init__(self, rng: np.random.Generator, factors: int, paths: int,
                 antithetic: bool) -> None:
        self._rng = rng
        self._factors = factors
        self._paths = paths
        self._antithetic = antithetic

    def step(self) -> Array:
        count = self._paths // 2 if self._antithetic else self._paths
        z: Array = self._rng.standard_normal((self._factors, count))
        if self._antithetic:
            mirrored = np.empty((self._factors, self._paths))
            mirrored[:, :count] = z
            np.negative(z, out=mirrored[:, count:])
            z = mirrored
        return z


class _Precomputed:
    """Shocks computed for every step in advance, handed out in order (each step's array
    only once, so the caller may write into it)."""

    def __init__(self, shocks: Array) -> None:
        self._shocks = shocks
        self._next = 0

    def step(self) -> Array:
        if self._next >= len(self._shocks):
            raise ValueError(f"the model was moved past the {len(self._shocks)} event times "
                             "its Sobol points were laid over")
        shocks: Array = self._shocks[self._next]
        self._next += 1
        return shocks


class _BridgePlan:
    """The Brownian bridge over given times: the end first, then midpoints level by level,
    each from its two known neighbours."""

    def __init__(self, times: Array) -> None:
        self.times = np.concatenate([[0.0], times])
        # (point, left, right, left weight, right weight, deviation), in construction order.
        self.steps: list[tuple[int, int, int, float, float, float]] = []

    def increments(self, z: Array) -> Array:
        """Standardised increments of the Brownian paths built from `z` (steps, factors,
        paths), in construction order: shape (steps, factors, paths)."""
        t = self.times
        w = np.zeros((len(t),) + z.shape[1:])
        for q, (point, left, right, wl, wr, deviation) in enumerate(self.steps):
            w[point] = wl * w[left] + wr * w[right] + deviation * z[q]
        increments: Array = np.diff(w, axis=0)
        increments /= np.sqrt(np.diff(t))[:, None, None]
        return increments


def _bridge_plan(times: Array) -> _BridgePlan:
    plan = _BridgePlan(times)
    t = plan.times
    last = len(times)
    plan.steps.append((last, 0, 0, 0.0, 0.0, math.sqrt(t[last])))
    pending = deque([(0, last)])
    while pending:
        left, right = pending.popleft()
        if right - left < 2:
            continue
        middle = (left + right) // 2
        span = t[right] - t[left]
        plan.steps.append((middle, left, right, (t[right] - t[middle]) / span,
                           (t[middle] - t[left]) / span,
                           math.sqrt((t[middle] - t[left]) * (t[right] - t[middle]) / span)))
        pending.extend([(left, middle), (middle, right)])
    return plan
