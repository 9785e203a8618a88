"""Engine settings: which engine values a contract and how. Each is a frozen dataclass with
keyword arguments (a misspelt setting is a TypeError), validated when built, that writes its
section of the engine's dataset. ``dataclasses.replace`` makes changed copies."""

from __future__ import annotations

import math
from collections.abc import Iterable
from dataclasses import KW_ONLY, dataclass, replace
from typing import TYPE_CHECKING, Any, ClassVar, Literal, Protocol, TypeAlias

import numpy as np

from velkor._checks import finite as _finite
from velkor._checks import integer as _integer
from velkor._checks import positive as _positive
from velkor._checks import sequence
from velkor.times import MS_PER_YEAR
from velkor.control import ControlVariate
from velkor.exercise import Regression

if TYPE_CHECKING:
    from velkor.market import Market
    from velkor.vol.surface import VolSurface

Stat = Literal["pv", "choices", "cashflows"]
"""Statistics an engine can report besides the price: ``"pv"`` (the priced track's present
value per path or grid point), ``"choices"`` (where each choice was taken) and
``"cashflows"`` (what each event finally pays, in present value)."""

STAT_FLAGS: dict[str, int] = {"pv": 1, "choices": 2, "cashflows": 8}
"""The engine's FLAGS bit of each statistic."""


class PathModel(Protocol):
    """A Monte Carlo path model as the engine drives it (see ``velkor.paths``): ``advance(t)``
    moves it to `t` years after the pricing time and returns the step's discount factors
    (per path or one number) or None for the market's base curve; ``get_value(name)``
    returns the per-path values of `name` at the current time, or None when the model does
    not value `name` (the market's forward is used)."""

    def advance(self, t: float, /) -> Any: ...

    def get_value(self, name: str, /) -> Any: ...


class PathModelFactory(Protocol):
    """Builds a fresh path model for one valuation: a model object only moves forward in
    time, so the engine settings hold a factory and every pricing gets its own model. A
    factory that also takes a keyword ``times`` is given the event times (years after the
    pricing time, the times the model will be advanced to), which quasi-random paths need
    in advance. A model may name quantities it values at every time in an attribute
    ``regressors`` (a tuple of names); regression exercise then uses them. A factory that
    takes volatilities from the market's surfaces names those assets in a method
    ``surface_assets(market)`` (see :meth:`velkor.Market.surface_assets`)."""

    def __call__(self, market: Market, *, paths: int, seed: int) -> PathModel: ...


def _stats(value: Iterable[str] | str) -> frozenset[Stat]:
    names = {value} if isinstance(value, str) else set(sequence(value, "stats", "names"))
    unknown = sorted(names - set(STAT_FLAGS))
    if unknown:
        raise ValueError(f"stats: unknown statistic {unknown[0]!r}, expected some of "
                         f"{sorted(STAT_FLAGS)}")
    return frozenset(names)  # type: ignore[arg-type]  # checked against STAT_FLAGS above


@dataclass(frozen=True, kw_only=True)
class _Settings:
    stats: Iterable[Stat] = frozenset()
    """Statistics to report besides the price (see :data:`Stat`)."""

    def __post_init__(self) -> None:
        object.__setattr__(self, "stats", _stats(self.stats))

    @property
    def flags(self) -> int:
        """The FLAGS value of the engine's dataset section."""
        return sum(STAT_FLAGS[name] for name in self.stats)

    def sections(self, market: Market, horizon: float | None) -> dict[str, Any]:
        """The engine's sections of the dataset in `market`, for a contract ending `horizon`
        years after the pricing time (None when no contract is known)."""
        raise NotImplementedError

    def surface_assets(self, market: Market) -> frozenset[str]:
        """The assets whose volatility the engine takes from `market`'s surfaces (see
        :meth:`velkor.Market.surface_assets`)."""
        return frozenset()


@dataclass(frozen=True, kw_only=True)
class Fixed(_Settings):
    """One deterministic scenario: every asset at its forward, every payment discounted with
    the base currency's curve.

    Examples
    --------
    >>> import velkor
    >>> velkor.Fixed(stats={"cashflows"}).flags
    8
    """

    def sections(self, market: Market, horizon: float | None) -> dict[str, Any]:
        return {"FIXED": {"FLAGS": self.flags}}


@dataclass(frozen=True)
class MonteCarlo(_Settings):
    """Monte Carlo: the contract valued path by path on paths from `model`, averaged.

    Parameters
    ----------
    model
        A :class:`PathModelFactory`, called as ``model(market, paths=..., seed=...)`` for
        every valuation: :class:`velkor.GBM`, or your own function returning an object with
        ``advance`` and ``get_value``.
    paths
        The number of paths.
    seed
        The seed of the model's random numbers: the same seed gives the same paths.
    exercise
        How the contract's choices are taken: ``"regression"`` (the default; the same as
        :class:`velkor.Regression()`) fits exercise rules on paths of their own, then
        applies them, a low-biased estimate; ``"foresight"`` compares each event's value
        with the same path's continuation, which knows that path's future (an upper
        bound). A contract without choices is valued the same either way, in one pass.
    control
        A control variate (:class:`velkor.ControlVariate`): a contract with a known price,
        valued on the same paths, whose error is taken out of the estimate.
    stats
        Statistics to report besides the price.

    Examples
    --------
    >>> import velkor
    >>> engine = velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}), paths=50_000, seed=1)
    >>> engine.paths
    50000
    """

    model: PathModelFactory
    _: KW_ONLY
    paths: int = 100_000
    seed: int = 0
    exercise: Regression | Literal["regression", "foresight"] = "regression"
    control: ControlVariate | None = None

    def __post_init__(self) -> None:
        super().__post_init__()
        if self.exercise == "regression":
            object.__setattr__(self, "exercise", Regression())
        elif self.exercise != "foresight" and not isinstance(self.exercise, Regression):
            raise ValueError(f"exercise: expected 'regression', 'foresight' or "
                             f"velkor.Regression(...), got {self.exercise!r}")
        if self.control is not None and not isinstance(self.control, ControlVariate):
            raise TypeError(f"control: expected velkor.ControlVariate(...) or None, got "
                            f"{type(self.control).__name__}")
        if hasattr(self.model, "advance"):
            raise TypeError(
                f"model: got a path model object ({type(self.model).__name__}), which serves "
                "one valuation only; pass a factory that builds one: "
                "lambda market, paths, seed: MyModel(...)"
            )
        if not callable(self.model):
            raise TypeError(f"model: expected a path model factory such as velkor.GBM(...), "
                            f"got {type(self.model).__name__}")
        object.__setattr__(self, "paths", _integer(self.paths, "paths", 1))
        object.__setattr__(self, "seed", _integer(self.seed, "seed", 0, 2**64 - 1))

    def sections(self, market: Market, horizon: float | None) -> dict[str, Any]:
        return {"MC": {"PATHS": self.paths, "SEED": self.seed, "FLAGS": self.flags}}

    def surface_assets(self, market: Market) -> frozenset[str]:
        reads = getattr(self.model, "surface_assets", None)
        return frozenset() if reads is None else frozenset(reads(market))


@dataclass(frozen=True)
class Grid:
    """The finite-difference grid of one valuation: ``2·n_x + 1`` points over ``±max_x``
    around today's value of the state variable, stepped back from the contract's last event
    in steps of at most `timestep` years, and at every event time.

    With `steps`, the walk starts afresh at each kink (a track's last choice, such as an
    option's expiry) with steps of at most its distance from the pricing time over `steps`,
    so an option that ends early in a long contract gets as many steps as it would alone.
    The first `damping_steps` steps after each kink are taken as two fully implicit half
    steps, which damps the oscillations Crank-Nicolson leaves after a kink."""

    n_x: int
    max_x: float
    timestep: float
    steps: int = 0
    """Steps from the last event and from each kink to the pricing time; 0: evenly spaced
    steps of `timestep`."""
    damping_steps: int = 0


# Defaults of the grid engines, chosen so that vanilla options, bond options, swaptions and
# American-style puts are priced to about 1e-4 of their value: the grid reaches this many
# standard deviations of the state variable beyond its mean at the contract's horizon, with
# this many points each side, this many steps from the horizon and from each kink, and this
# many damped steps after each kink.
GRID_STANDARD_DEVIATIONS = 5.0
GRID_POINTS = 800
GRID_STEPS = 400
GRID_DAMPING_STEPS = 1
GRID_MOST_POINTS = 4000
"""The most points each side of the centre a default grid takes."""
LOCAL_VOL_ROWS = 20
"""The spans of the contract's horizon over which a Black-Scholes grid holds the local
volatility of a surface (more where the surface's expiries split them): each ends a run of
steps that share one factorisation."""
_SHORTEST_HORIZON = 1.0 / 365.0


@dataclass(frozen=True, kw_only=True)
class _GridSettings(_Settings):
    vol: float | None = None
    """The volatility of the grid's state variable (see each grid)."""
    n_x: int | None = None
    """Grid points on each side of the centre; None: :data:`GRID_POINTS`, or more for a wide
    grid."""
    max_x: float | None = None
    """Half-width of the grid; None: the distance from today's value of the state variable
    to its mean at the contract's horizon, plus :data:`GRID_STANDARD_DEVIATIONS` standard
    deviations."""
    steps: int | None = None
    """Steps from the contract's last event, and from each kink (an option's expiry), to the
    pricing time; None: :data:`GRID_STEPS`, unless `timestep` is set."""
    timestep: float | None = None
    """Years per step, evenly spaced from the contract's last event instead of `steps`."""
    damping_steps: int = GRID_DAMPING_STEPS
    """Steps after each kink taken as two fully implicit half steps; 0 takes none."""

    def __post_init__(self) -> None:
        super().__post_init__()
        if self.vol is not None:
            object.__setattr__(self, "vol", _positive(self.vol, "vol"))
        if self.n_x is not None:
            object.__setattr__(self, "n_x", _integer(self.n_x, "n_x", 1))
        object.__setattr__(self, "damping_steps",
                           _integer(self.damping_steps, "damping_steps", 0))
        if self.steps is not None:
            object.__setattr__(self, "steps", _integer(self.steps, "steps", 1))
        for name in ("max_x", "timestep"):
            value = getattr(self, name)
            if value is not None:
                object.__setattr__(self, name, _positive(value, name))
        if self.timestep is not None and self.timestep * MS_PER_YEAR < 1.0:
            raise ValueError(f"timestep: expected at least a millisecond "
                             f"({1 / MS_PER_YEAR:.3g} years), got {self.timestep}")
        if self.steps is not None and self.timestep is not None:
            raise ValueError(f"steps, timestep: set one of them, got steps={self.steps} and "
                             f"timestep={self.timestep}")

    def distribution(self, market: Market, horizon: float) -> tuple[float, float]:
        """The mean change and the standard deviation of the state variable from today to
        `horizon` years from now."""
        raise NotImplementedError

    def grid(self, market: Market, horizon: float | None) -> Grid:
        """The grid for a contract ending `horizon` years after the pricing time.

        Raises
        ------
        ValueError
            When the grid would be wider than the model can value: `max_x` when it is set,
            else the volatility that sets the default width.
        """
        if horizon is None and (self.max_x is None or self.timestep is None):
            raise ValueError("max_x, timestep: the defaults come from the contract's horizon; "
                             "pass the contract (Market.dataset(engine, contract)) or set both")
        span = max(horizon or 0.0, _SHORTEST_HORIZON)
        mean, deviation = self.distribution(market, span)
        widest = self.widest(market, default=self.max_x is None)
        if self.max_x is None:
            max_x = abs(mean) + GRID_STANDARD_DEVIATIONS * deviation
            if not max_x <= widest:
                raise ValueError(
                    f"vol: {self.vol} spreads the grid over ±{max_x:.4g} by the contract's "
                    f"horizon of {span:.4g} years ({GRID_STANDARD_DEVIATIONS:g} standard "
                    f"deviations beyond its mean), wider than the ±{widest:g} the grid values; "
                    "expected a smaller vol")
        elif self.max_x > widest:
            raise ValueError(f"max_x: expected at most {widest:.4g} ({self.width_limit}), "
                             f"got {self.max_x}")
        else:
            max_x = self.max_x
        n_x = self._points(max_x, deviation, self.coarsest_spacing(mean / span))
        if self.timestep is not None:
            return Grid(n_x=n_x, max_x=max_x, timestep=self.timestep,
                        damping_steps=self.damping_steps)
        steps = self.steps
        if steps is None:
            # Steps short enough that the drift moves the state variable by at most one point.
            steps = max(GRID_STEPS, math.ceil(abs(mean) / max_x * n_x))
        return Grid(n_x=n_x, max_x=max_x, timestep=span / steps, steps=steps,
                    damping_steps=self.damping_steps)

    def _points(self, max_x: float, deviation: float, coarsest: float) -> int:
        """The points each side: as set, if no further apart than `coarsest`; by default at
        most :attr:`finest_spacing` and `coarsest` apart, and on a default width as many per
        standard deviation at the horizon as :data:`GRID_POINTS` over
        :data:`GRID_STANDARD_DEVIATIONS` of them (so a grid the drift widens keeps them)."""
        if self.n_x is not None:
            if max_x / self.n_x > coarsest:
                raise ValueError(
                    f"n_x: the grid's points are {max_x / self.n_x:.4g} apart, expected at most "
                    f"{coarsest:.4g} ({self.spacing_limit}): at least "
                    f"{math.ceil(max_x / coarsest)} points each side")
            return self.n_x
        n_x = max(GRID_POINTS, math.ceil(max_x / min(self.finest_spacing, coarsest)))
        if self.max_x is None:
            per_deviation = GRID_POINTS / GRID_STANDARD_DEVIATIONS
            n_x = max(n_x, math.ceil(per_deviation * max_x / deviation - 1e-9))
        if n_x > GRID_MOST_POINTS:
            setting = (f"vol: {self.vol}" if self.max_x is None
                       else f"max_x: {self.max_x} with vol {self.vol}")
            raise ValueError(f"{setting} needs {n_x} points each side of the grid's centre "
                             f"to value it to about 1e-4 ({self.spacing_limit}), more than "
                             f"the {GRID_MOST_POINTS} a default grid takes; set n_x")
        return n_x

    width_limit: ClassVar[str] = ""
    """Why the grid is no wider than :meth:`widest`, for messages."""
    finest_spacing: ClassVar[float] = math.inf
    """The largest spacing of a default grid: wider grids get more points."""

    def widest(self, market: Market, default: bool) -> float:
        """The largest half-width the grid values (a `default` one to about 1e-4)."""
        raise NotImplementedError

    spacing_limit: ClassVar[str] = ""
    """Why the grid's points are no further apart than :meth:`coarsest_spacing`."""

    def coarsest_spacing(self, drift: float) -> float:
        """The largest distance between points at which the grid values anything, for the
        state variable's average `drift` a year."""
        return math.inf

    def _fd_section(self, market: Market, horizon: float | None) -> dict[str, Any]:
        grid = self.grid(market, horizon)
        # GEOMETRY: the engine reports its grid and the times it stepped to, which the
        # valuation reads instead of rebuilding them.
        return {"N_X": grid.n_x, "MAX_X": grid.max_x, "TIMESTEP": grid.timestep,
                "FLAGS": self.flags, "KINK_STEPS": grid.steps,
                "DAMPING_STEPS": grid.damping_steps, "GEOMETRY": 1}


@dataclass(frozen=True, kw_only=True)
class BlackScholesGrid(_GridSettings):
    """A Crank-Nicolson grid in the log-spot of one asset with constant volatility, or the
    local volatility of the market's surface; drift and discounting come from the market's
    curves. Values payments, choices and track references (no phrases, snaps or
    conditions).

    Parameters
    ----------
    asset
        The asset on the grid; other assets are valued at their forwards.
    vol
        Its volatility per square-root year; None (the default) takes Dupire's local
        volatility of the market's surface of `asset` (see ``surfaces`` of
        :class:`velkor.Market`), which reprices the surface's European options. The grid is
        then sized with the surface's largest implied vol at the contract's horizon within
        five at-the-money standard deviations of the forward, and the local volatility is
        held for each of :data:`LOCAL_VOL_ROWS` spans of the horizon (split at the surface's
        expiries) at its value in the span's middle.
    n_x, max_x, timestep
        The grid (see :class:`Grid`); by default sized from the asset's forward, `vol` and
        the contract's horizon.
    stats
        Statistics to report besides the price.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.02),
    ...                                "EQ": velkor.ForwardCurve.from_spot(100.0)})
    >>> velkor.BlackScholesGrid(asset="EQ", vol=0.2).grid(market, horizon=1.0)
    Grid(n_x=800, max_x=1.0000000000000004, timestep=0.0025, steps=400, damping_steps=1)
    """

    asset: str

    width_limit = "spots within e^±max_x of today's, which must be floats"
    finest_spacing = 0.0125
    # A default grid at most this wide in log-spot prices vanillas to about 1e-4 with its
    # points (up to 2000 a side at the finest spacing); wider ones are set by hand or refused.
    _DEFAULT_WIDEST: ClassVar[float] = 25.0
    # e^709 is near the largest float; the grid's spots and payoffs need room below it.
    _LARGEST_LOG: ClassVar[float] = 700.0

    def __post_init__(self) -> None:
        super().__post_init__()
        if not isinstance(self.asset, str) or not self.asset:
            raise TypeError(f"asset: expected the name of an asset (str), got {self.asset!r}")

    def distribution(self, market: Market, horizon: float) -> tuple[float, float]:
        vol = self._vol
        growth = math.log(market.forward(self.asset, horizon) / market.forward(self.asset, 0.0))
        return growth - 0.5 * vol**2 * horizon, vol * math.sqrt(horizon)

    def widest(self, market: Market, default: bool) -> float:
        if self.asset == market.base:
            raise ValueError(f"asset: {self.asset!r} is the market's base currency, worth 1 at "
                             "every time; model an asset quoted in it")
        largest = self._LARGEST_LOG - abs(math.log(market.forward(self.asset, 0.0)))
        return min(self._DEFAULT_WIDEST, largest) if default else largest

    spacing_limit = ("in log-spot: neighbouring spots at most 10% apart, and the drift "
                     "between them no more than the diffusion, which Crank-Nicolson needs")

    def coarsest_spacing(self, drift: float) -> float:
        return min(0.1, self._vol**2 / abs(drift)) if drift else 0.1

    def grid(self, market: Market, horizon: float | None) -> Grid:
        if self.vol is None:
            return self._sized(market, horizon).grid(market, horizon)
        return super().grid(market, horizon)

    def sections(self, market: Market, horizon: float | None) -> dict[str, Any]:
        if self.vol is not None:
            return {"FD": self._fd_section(market, horizon),
                    "BS": {"VOL": self.vol, "ASSET": self.asset}}
        from velkor.vol.grid_table import local_vol_table

        sized = self._sized(market, horizon)
        fd = sized._fd_section(market, horizon)
        log_spot = math.log(market.forward(self.asset, 0.0))
        surface = market.surface(self.asset)
        table = local_vol_table(surface, lambda t: market.growth(self.asset, t),
                                (log_spot - fd["MAX_X"], log_spot + fd["MAX_X"]),
                                self._span(surface, horizon), LOCAL_VOL_ROWS)
        return {"FD": fd, "BS": {"VOL": sized.vol, "ASSET": self.asset, "LOCAL_VOL": table}}

    def _sized(self, market: Market, horizon: float | None) -> BlackScholesGrid:
        """These settings with the vol that sizes the grid on the market's surface."""
        surface = market.surface(self.asset)
        span = self._span(surface, horizon)
        # The wings' vols, where a skew makes them large, set how far the grid reaches.
        reach = GRID_STANDARD_DEVIATIONS * float(surface.vol(span, 0.0)) * math.sqrt(span)
        widest = np.max(surface.vol(span, np.linspace(-reach, reach, 101)))
        return replace(self, vol=float(widest))

    @staticmethod
    def _span(surface: VolSurface, horizon: float | None) -> float:
        """The years the grid covers: the contract's, else the surface's."""
        return max(horizon if horizon is not None else surface.expiries[-1], _SHORTEST_HORIZON)

    def surface_assets(self, market: Market) -> frozenset[str]:
        return frozenset() if self.vol is not None else frozenset({self.asset})

    @property
    def _vol(self) -> float:
        """The vol that sizes the grid (set by :meth:`sections` from the surface)."""
        assert self.vol is not None
        return self.vol


@dataclass(frozen=True, kw_only=True)
class HullWhiteGrid(_GridSettings):
    """A Crank-Nicolson grid in the Hull-White short rate of the base currency, fitted to
    its zero-rate curve. Values payments, choices and track references (no phrases, snaps
    or conditions).

    Parameters
    ----------
    meanrev
        The mean reversion speed per year (0 is the Ho-Lee model).
    vol
        The short rate's volatility.
    n_x, max_x, timestep
        The grid (see :class:`Grid`); by default sized from `meanrev`, `vol` and the
        contract's horizon.
    stats
        Statistics to report besides the price.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.02)})
    >>> round(velkor.HullWhiteGrid(meanrev=0.1, vol=0.01).grid(market, horizon=10.0).max_x, 4)
    0.104
    """

    meanrev: float
    vol: float

    width_limit = "a short rate within 100% of its fitted path"

    def __post_init__(self) -> None:
        super().__post_init__()
        meanrev = _finite(self.meanrev, "meanrev")
        if meanrev < 0:
            raise ValueError(f"meanrev: expected a mean reversion of at least 0, got {meanrev} "
                             "(a negative one makes the rate's spread grow exponentially)")
        object.__setattr__(self, "meanrev", meanrev)

    def widest(self, market: Market, default: bool) -> float:
        return 1.0

    def distribution(self, market: Market, horizon: float) -> tuple[float, float]:
        # The deviation from the fitted short rate reverts to 0; without mean reversion
        # (Ho-Lee) it spreads like a Brownian motion.
        a = self.meanrev
        variance = -math.expm1(-2.0 * a * horizon) / (2.0 * a) if a else horizon
        return 0.0, self.vol * math.sqrt(variance)

    def sections(self, market: Market, horizon: float | None) -> dict[str, Any]:
        return {"FD": self._fd_section(market, horizon),
                # The shift's convexity term at each step's middle: second order in time.
                "HW": {"MEANREV": self.meanrev, "VOL": self.vol, "SHIFT": "MIDPOINT"}}


Engine: TypeAlias = Fixed | MonteCarlo | BlackScholesGrid | HullWhiteGrid
"""The engine settings :func:`velkor.price` accepts."""

DEFAULT_ENGINE = Fixed()
"""The engine of a pricing that names none: one object, so that such pricings of a contract
share what they prepare."""


def check_engine(engine: object, argument: str = "engine") -> None:
    """Refuses anything but engine settings, naming the argument."""
    if not isinstance(engine, (Fixed, MonteCarlo, BlackScholesGrid, HullWhiteGrid)):
        raise TypeError(f"{argument}: expected velkor.Fixed, MonteCarlo, BlackScholesGrid or "
                        f"HullWhiteGrid settings, got {type(engine).__name__}")
