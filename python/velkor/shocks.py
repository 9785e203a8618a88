"""The shocks of a book's scenarios, named by what they move: ``spot`` (the spots of the
assets, relative), ``asset_vol`` (the volatilities of the assets, absolute), ``rate_vol``
(the Hull-White short rate's volatility, absolute) and ``rate`` (a parallel shift of the base
and projection curves). ``spot:EQ`` and ``asset_vol:EQ`` move one asset. A shock moves only
what a trade depends on: a vol shock leaves a bond alone, a spot shock on one asset leaves
the trades on others alone, and such a trade keeps its unshocked price."""

from __future__ import annotations

from dataclasses import dataclass, replace
from typing import Literal

from velkor.contract import Contract
from velkor.engines import BlackScholesGrid, Engine, HullWhiteGrid, MonteCarlo
from velkor.events import dictionary_values
from velkor.market import ForwardCurve, Market
from velkor.models import GBM

Kind = Literal["spot", "asset_vol", "rate_vol", "rate"]

KINDS: tuple[Kind, ...] = ("spot", "asset_vol", "rate_vol", "rate")
"""The kinds of shock a book's scenario may give, by what they move."""

_PER_ASSET = ("spot", "asset_vol")


@dataclass(frozen=True)
class Shock:
    """A column of a scenario table: the kind of shock and, for ``spot`` and ``asset_vol``,
    the one asset it moves (None: every asset)."""

    column: str
    kind: Kind
    asset: str | None = None

    @classmethod
    def parse(cls, column: str) -> Shock:
        """The shock of a column's name.

        Raises
        ------
        ValueError
            For a name that is no shock (``vol`` is ambiguous in a book).
        """
        kind, separator, asset = column.partition(":")
        if kind == "vol":
            raise ValueError("shocks: column 'vol' is ambiguous in a book; name what it moves: "
                             "asset_vol (the assets' volatilities) or rate_vol (the Hull-White "
                             "short rate's)")
        if kind not in KINDS or (separator and (not asset or kind not in _PER_ASSET)):
            raise ValueError(f"shocks: unknown column {column!r}, expected some of "
                             f"{[*KINDS, 'spot:<asset>', 'asset_vol:<asset>', 'scenario']}")
        return cls(column, kind, asset or None)

    def assets(self, market: Market) -> list[str]:
        """The assets a spot shock moves."""
        forwards = sorted(name for name, curve in market.curves.items()
                          if isinstance(curve, ForwardCurve))
        if self.asset is None:
            return forwards
        if self.asset not in forwards:
            raise ValueError(f"shocks: column {self.column!r} moves {self.asset!r}, which has "
                             f"no forward curve in the market; its forward curves are "
                             f"{forwards}")
        return [self.asset]

    def moves(self, contract: Contract, engine: Engine, market: Market) -> bool:
        """Whether the shock moves anything the trade (`contract` on `engine`) depends on."""
        if self.kind == "rate":
            return True
        if self.kind == "rate_vol":
            return isinstance(engine, HullWhiteGrid)
        names = depends_on(contract, engine)
        if self.kind == "spot":
            return any(asset in names for asset in self.assets(market))
        return any(asset in names and (self.asset is None or asset == self.asset)
                   for asset in {*vols(engine), *market.surface_assets(engine)})

    def market(self, market: Market, size: float, where: str) -> Market:
        """`market` with the shock applied (spot and rate shocks move the market, and vol
        shocks its volatility surfaces, in parallel)."""
        if not size:
            return market
        if self.kind == "rate":
            return market.shifted(size)
        if self.kind == "asset_vol":
            for asset, surface in market.surfaces.items():
                if self.asset is None or asset == self.asset:
                    market = market.with_surface(asset, surface.bumped(size))
            return market
        if self.kind != "spot":
            return market
        if size <= -1.0:
            raise ValueError(f"shocks: column {self.column!r} moves the spot by {size}, to zero "
                             f"or below{where}")
        for asset in self.assets(market):
            curve = market.curves[asset]
            assert isinstance(curve, ForwardCurve)
            market = market.with_curve(asset, curve.scaled(1.0 + size))
        return market

    def engine(self, engine: Engine, size: float, where: str) -> Engine:
        """`engine` with the shock applied (vol shocks move the engine's volatilities)."""
        if not size or self.kind not in ("asset_vol", "rate_vol"):
            return engine
        if self.kind == "rate_vol":
            if not isinstance(engine, HullWhiteGrid):
                return engine
            return replace(engine, vol=_moved(engine.vol, size, self.column, where))
        moved = {asset: _moved(vol, size, self.column, where)
                 for asset, vol in vols(engine).items()
                 if self.asset is None or asset == self.asset}
        if isinstance(engine, BlackScholesGrid) and moved:
            return replace(engine, vol=moved[engine.asset])
        if isinstance(engine, MonteCarlo) and isinstance(engine.model, GBM) and moved:
            return replace(engine, model=replace(engine.model,
                                                 vols={**(engine.model.vols or {}), **moved}))
        return engine


def depends_on(contract: Contract, engine: Engine) -> set[str]:
    """The names a trade reads: its contract's units and the inputs of its expressions, and
    a grid's asset."""
    names = {unit for unit in dictionary_values(contract.events, "unit") if unit}
    for expression in contract.named_expressions.values():
        names.update(expression.inputs)
    if isinstance(engine, BlackScholesGrid):
        names.add(engine.asset)
    return names


def vols(engine: Engine) -> dict[str, float]:
    """The assets' volatilities an engine holds itself (not those it takes from the market's
    surfaces)."""
    if isinstance(engine, BlackScholesGrid):
        return {} if engine.vol is None else {engine.asset: engine.vol}
    if isinstance(engine, MonteCarlo) and isinstance(engine.model, GBM):
        return {asset: vol for asset, vol in (engine.model.vols or {}).items()
                if vol is not None}
    return {}


def _moved(vol: float, size: float, column: str, where: str) -> float:
    if vol + size <= 0.0:
        raise ValueError(f"shocks: column {column!r} moves the vol {vol} by {size}, to zero or "
                         f"below{where}")
    return vol + size
