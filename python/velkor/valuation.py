"""Pricing a contract in a market with an engine: the inputs are checked, the engine
function of ``_velkor`` is called, and the result comes back as a :class:`Valuation`."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any

import _velkor
from velkor.contract import SETTLEMENT_OPS, Contract
from velkor.engines import (BlackScholesGrid, Engine, Fixed, HullWhiteGrid, MonteCarlo,
                            PathModel)
from velkor.events import dictionary_values
from velkor.market import Market
from velkor.paths import StatisticsReceiver
from velkor.times import format_time


@dataclass(frozen=True, kw_only=True)
class Valuation:
    """The result of :func:`price`.

    Attributes
    ----------
    price
        The contract's price: the present value of its price track at the pricing time, in
        the base currency.
    contract, market, engine
        What was valued, in what market, with which engine settings.
    dataset
        The dataset dictionary the engine function was given (grid defaults filled in).
    raw_statistics
        What the engine reported besides the price, by its keys ("PV_VEC", "CHOICES",
        "CASHFLOW"), for the statistics the engine settings asked for.
    """

    price: float
    contract: Contract
    market: Market
    engine: Engine
    dataset: Mapping[str, Any] = field(repr=False)
    raw_statistics: Mapping[str, Any] = field(default_factory=dict, repr=False)


class _PathModelState(StatisticsReceiver):
    """The Monte Carlo engine's state object: the model's methods, and the statistics kept
    here whatever the model does with ``set_stat``."""

    def __init__(self, model: PathModel) -> None:
        super().__init__()
        for method in ("advance", "get_value"):
            if not callable(getattr(model, method, None)):
                raise TypeError(f"model: the factory returned an instance of "
                                f"{type(model).__name__}, which has no {method} method")
        self.advance = model.advance
        self.get_value = model.get_value


def price(contract: Contract, market: Market, engine: Engine | None = None) -> Valuation:
    """Prices `contract` in `market` with `engine` (default :class:`velkor.Fixed`).

    Raises
    ------
    TypeError
        For arguments of the wrong type.
    ValueError
        When the contract has events before the pricing time, a track has the name of a
        market curve, or a grid engine is given a contract with phrases, snaps or
        conditions.
    RuntimeError
        When the engine fails; the message reads from the outermost context down to the
        cause.

    Examples
    --------
    >>> import velkor
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-01",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> bond = velkor.products.zero_coupon_bond(maturity="2030-01-01", currency="USD")
    >>> round(velkor.price(bond, market).price, 6)
    0.860637
    """
    engine = Fixed() if engine is None else engine
    if not isinstance(contract, Contract):
        raise TypeError(f"contract: expected a velkor.Contract, got {type(contract).__name__}; "
                        "Contract.from_events(table, price=...) makes one from a table")
    if not isinstance(market, Market):
        raise TypeError(f"market: expected a velkor.Market, got {type(market).__name__}")
    if not isinstance(engine, (Fixed, MonteCarlo, BlackScholesGrid, HullWhiteGrid)):
        raise TypeError(f"engine: expected velkor.Fixed, MonteCarlo, BlackScholesGrid or "
                        f"HullWhiteGrid settings, got {type(engine).__name__}")
    _check_inputs(contract, market, engine)
    events, expressions = contract.events, contract.expressions
    dataset = market.dataset(engine, contract)
    state: StatisticsReceiver
    if isinstance(engine, MonteCarlo):
        state = _PathModelState(engine.model(market, paths=engine.paths, seed=engine.seed))
        value = _velkor.mc_price(events, state, dataset, expressions)
    else:
        state = StatisticsReceiver()
        function = {Fixed: _velkor.fixed_price, BlackScholesGrid: _velkor.fd_blackscholes_price,
                    HullWhiteGrid: _velkor.fd_hullwhite_price}[type(engine)]
        value = function(events, state, dataset, expressions)
    return Valuation(price=value, contract=contract, market=market, engine=engine,
                     dataset=dataset, raw_statistics=state.stats)


def _check_inputs(contract: Contract, market: Market, engine: Engine) -> None:
    events = contract.events
    first = contract.start
    if first < market.pricing_ms:
        raise ValueError(
            f"contract: its first event ({format_time(first)}) is before the pricing time "
            f"{format_time(market.pricing_ms)}; value only the events still to come"
        )
    for name in dictionary_values(events, "track"):
        if name in market.curves:
            raise ValueError(f"contract: track {name!r} has the name of a market curve, so a "
                             f"payment of {name!r} would pay the track; rename the track")
    if isinstance(engine, (BlackScholesGrid, HullWhiteGrid)):
        conditions = [op for op in dictionary_values(events, "op") if op not in SETTLEMENT_OPS]
        uses = [f"the {kind} {name!r}" for name, kind in
                [(name, e.kind) for name, e in contract.named_expressions.items()]
                + [(op, "condition") for op in conditions]]
        if uses:
            raise ValueError(f"engine: {type(engine).__name__} values payments, choices and "
                             f"track references only, and this contract uses {uses[0]}; price "
                             "it with MonteCarlo or Fixed")
