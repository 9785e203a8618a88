"""Engine settings: which engine values a contract and how. Each is a frozen dataclass with
keyword arguments (a misspelt setting is a TypeError), validated when built, that writes its
section of the engine's dataset. ``dataclasses.replace`` makes changed copies."""

from __future__ import annotations

import math
from collections.abc import Iterable
from dataclasses import KW_ONLY, dataclass
from typing import TYPE_CHECKING, Any, Literal, Protocol, TypeAlias

from velkor._checks import finite as _finite
from velkor._checks import integer as _integer
from velkor._checks import positive as _positive
from velkor._checks import sequence
from velkor.times import MS_PER_YEAR

if TYPE_CHECKING:
    from velkor.market import Market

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
    time, so the engine settings hold a factory and every pricing gets its own model."""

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
    stats
        Statistics to report besides the price.

    Notes
    -----
    A choice compares an event's value with the same path's continuation, so it exercises
    knowing that path's future: for early exercise the price is an upper bound (use a grid).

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

    def __post_init__(self) -> None:
        super().__post_init__()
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


@dataclass(frozen=True)
class Grid:
    """The finite-difference grid of one valuation: ``2·n_x + 1`` points over ``±max_x``
    around today's value of the state variable, stepped back in steps of `timestep` years
    (and at every event time)."""

    n_x: int
    max_x: float
    timestep: float


# Defaults of the grid engines, chosen so that a vanilla option is priced to about 1e-4 of
# its value: the grid reaches this many standard deviations of the state variable beyond its
# mean at the contract's horizon, with this many points each side and this many steps to the
# horizon.
GRID_STANDARD_DEVIATIONS = 5.0
GRID_POINTS = 800
GRID_STEPS = 400
_SHORTEST_HORIZON = 1.0 / 365.0
_CONVEXITY_TOLERANCE = 3e-4


@dataclass(frozen=True, kw_only=True)
class _GridSettings(_Settings):
    n_x: int = GRID_POINTS
    """Grid points on each side of the centre."""
    max_x: float | None = None
    """Half-width of the grid; None: the distance from today's value of the state variable
    to its mean at the contract's horizon, plus :data:`GRID_STANDARD_DEVIATIONS` standard
    deviations."""
    timestep: float | None = None
    """Years per step; None: the contract's horizon over :data:`GRID_STEPS`."""

    def __post_init__(self) -> None:
        super().__post_init__()
        object.__setattr__(self, "n_x", _integer(self.n_x, "n_x", 1))
        for name in ("max_x", "timestep"):
            value = getattr(self, name)
            if value is not None:
                object.__setattr__(self, name, _positive(value, name))
        if self.timestep is not None and self.timestep * MS_PER_YEAR < 1.0:
            raise ValueError(f"timestep: expected at least a millisecond "
                             f"({1 / MS_PER_YEAR:.3g} years), got {self.timestep}")

    def distribution(self, market: Market, horizon: float) -> tuple[float, float]:
        """The mean change and the standard deviation of the state variable from today to
        `horizon` years from now."""
        raise NotImplementedError

    def grid(self, market: Market, horizon: float | None) -> Grid:
        """The grid for a contract ending `horizon` years after the pricing time."""
        if horizon is None and (self.max_x is None or self.timestep is None):
            raise ValueError("max_x, timestep: the defaults come from the contract's horizon; "
                             "pass the contract (Market.dataset(engine, contract)) or set both")
        span = max(horizon or 0.0, _SHORTEST_HORIZON)
        max_x = self.max_x
        if max_x is None:
            mean, deviation = self.distribution(market, span)
            max_x = abs(mean) + GRID_STANDARD_DEVIATIONS * deviation
        return Grid(n_x=self.n_x, max_x=max_x, timestep=self.timestep or self.step(span))

    def step(self, horizon: float) -> float:
        """The default time step for a contract ending `horizon` years from now."""
        return horizon / GRID_STEPS

    def _fd_section(self, market: Market, horizon: float | None) -> dict[str, Any]:
        grid = self.grid(market, horizon)
        return {"N_X": grid.n_x, "MAX_X": grid.max_x, "TIMESTEP": grid.timestep,
                "FLAGS": self.flags}


@dataclass(frozen=True, kw_only=True)
class BlackScholesGrid(_GridSettings):
    """A Crank-Nicolson grid in the log-spot of one asset with constant volatility; drift
    and discounting come from the market's curves. Values payments, choices and track
    references (no phrases, snaps or conditions).

    Parameters
    ----------
    asset
        The asset on the grid; other assets are valued at their forwards.
    vol
        Its volatility per square-root year.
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
    Grid(n_x=800, max_x=1.0000000000000004, timestep=0.0025)
    """

    asset: str
    vol: float

    def __post_init__(self) -> None:
        super().__post_init__()
        if not isinstance(self.asset, str) or not self.asset:
            raise TypeError(f"asset: expected the name of an asset (str), got {self.asset!r}")
        object.__setattr__(self, "vol", _positive(self.vol, "vol"))

    def distribution(self, market: Market, horizon: float) -> tuple[float, float]:
        growth = math.log(market.forward(self.asset, horizon) / market.forward(self.asset, 0.0))
        return growth - 0.5 * self.vol**2 * horizon, self.vol * math.sqrt(horizon)

    def sections(self, market: Market, horizon: float | None) -> dict[str, Any]:
        return {"FD": self._fd_section(market, horizon),
                "BS": {"VOL": self.vol, "ASSET": self.asset}}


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

    def __post_init__(self) -> None:
        super().__post_init__()
        object.__setattr__(self, "meanrev", _finite(self.meanrev, "meanrev"))
        object.__setattr__(self, "vol", _positive(self.vol, "vol"))

    def distribution(self, market: Market, horizon: float) -> tuple[float, float]:
        # The deviation from the fitted short rate reverts to 0; without mean reversion
        # (Ho-Lee) it spreads like a Brownian motion.
        a = self.meanrev
        variance = -math.expm1(-2.0 * a * horizon) / (2.0 * a) if a else horizon
        return 0.0, self.vol * math.sqrt(variance)

    def step(self, horizon: float) -> float:
        # The grid takes the rate's convexity at the start of each step, an error of about
        # vol²·horizon²·step/4 in a long bond's price: keep it near 1e-4 too.
        return min(super().step(horizon), _CONVEXITY_TOLERANCE / (self.vol * horizon) ** 2)

    def sections(self, market: Market, horizon: float | None) -> dict[str, Any]:
        return {"FD": self._fd_section(market, horizon),
                "HW": {"MEANREV": self.meanrev, "VOL": self.vol}}


Engine: TypeAlias = Fixed | MonteCarlo | BlackScholesGrid | HullWhiteGrid
"""The engine settings :func:`velkor.price` accepts."""


def check_engine(engine: object, argument: str = "engine") -> None:
    """Refuses anything but engine settings, naming the argument."""
    if not isinstance(engine, (Fixed, MonteCarlo, BlackScholesGrid, HullWhiteGrid)):
        raise TypeError(f"{argument}: expected velkor.Fixed, MonteCarlo, BlackScholesGrid or "
                        f"HullWhiteGrid settings, got {type(engine).__name__}")
