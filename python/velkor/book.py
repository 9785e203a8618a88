"""A book: trades, each a contract with the engine that values it and the decisions its past
took, named; and the result of a book's risk, one table by trade and one of the book's
totals."""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from dataclasses import dataclass, replace
from typing import TYPE_CHECKING, Any, TypeAlias

import pyarrow as pa

from velkor.contract import Contract
from velkor.display import table_html
from velkor.engines import Engine, Fixed, check_engine
from velkor.fixings import Fixings, FixingsLike
from velkor.market import Market
from velkor.seasoning import Decisions, season

if TYPE_CHECKING:
    import pandas as pd


@dataclass(frozen=True, kw_only=True)
class Trade:
    """One trade of a book.

    Parameters
    ----------
    contract
        What is traded.
    engine
        What values it (default :class:`velkor.Fixed`).
    name
        Its name in the results (default: its contract's price track, numbered when it
        repeats).
    decisions
        The outcome of its past choices (see :func:`velkor.season`).
    asset
        The asset its delta is by, where it names several (see :func:`velkor.risk.greeks`).

    Examples
    --------
    >>> import velkor
    >>> bond = velkor.products.zero_coupon_bond(maturity="2030-01-01", currency="USD")
    >>> velkor.Trade(contract=bond, name="zero 2030").engine
    Fixed(stats=frozenset())
    """

    contract: Contract
    engine: Engine | None = None
    name: str | None = None
    decisions: Decisions | None = None
    asset: str | None = None

    def __post_init__(self) -> None:
        if not isinstance(self.contract, Contract):
            raise TypeError(f"contract: expected a velkor.Contract, got "
                            f"{type(self.contract).__name__}")
        if self.engine is None:
            object.__setattr__(self, "engine", Fixed())
        check_engine(self.engine)
        if self.name is not None and (not isinstance(self.name, str) or not self.name):
            raise TypeError(f"name: expected a name (a non-empty str), got {self.name!r}")

    @property
    def valued_by(self) -> Engine:
        """The engine, resolved."""
        assert self.engine is not None
        return self.engine


Book: TypeAlias = Any
"""What the book functions take: :class:`Trade` s, contracts (valued on
:class:`velkor.Fixed`) or ``(contract, engine)`` pairs, in a sequence or in a mapping of
names to them."""


def trades(book: Book, argument: str = "book") -> list[Trade]:
    """The trades of `book`, each with an engine and a name of its own."""
    if isinstance(book, (Contract, Trade)):
        raise TypeError(f"{argument}: expected many trades, got one {type(book).__name__}; "
                        f"write [{argument}]")
    items: Iterable[tuple[str | None, Any]]
    if isinstance(book, Mapping):
        items = book.items()
    elif isinstance(book, Iterable) and not isinstance(book, (str, bytes)):
        items = ((None, item) for item in book)
    else:
        raise TypeError(f"{argument}: expected trades, contracts or (contract, engine) pairs in "
                        f"a sequence or a mapping, got {type(book).__name__}")
    result: list[Trade] = []
    for position, (key, item) in enumerate(items):
        trade = _trade(item, f"{argument}[{key!r}]" if key is not None else
                       f"{argument}[{position}]")
        if key is not None:
            trade = replace(trade, name=key)
        result.append(trade)
    if not result:
        raise ValueError(f"{argument}: expected at least one trade, got none")
    return _named(result)


def _trade(item: Any, where: str) -> Trade:
    if isinstance(item, Trade):
        return item
    if isinstance(item, Contract):
        return Trade(contract=item)
    if isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], Contract):
        return Trade(contract=item[0], engine=item[1])
    raise TypeError(f"{where}: expected a velkor.Trade, a Contract or a (contract, engine) "
                    f"pair, got {type(item).__name__}")


def _named(items: list[Trade]) -> list[Trade]:
    taken = {item.name for item in items if item.name is not None}
    if len(taken) < sum(item.name is not None for item in items):
        repeated = sorted(name for name in taken
                          if sum(item.name == name for item in items) > 1)
        raise ValueError(f"book: the name {repeated[0]!r} is given to several trades")
    named: list[Trade] = []
    for item in items:
        if item.name is None:
            stem, number = item.contract.price, 1
            name = stem
            while name in taken:
                number += 1
                name = f"{stem}.{number}"
            taken.add(name)
            item = replace(item, name=name)
        named.append(item)
    return named


def seasoned(book: list[Trade], market: Market, fixings: FixingsLike) -> list[Trade]:
    """The trades with their contracts seasoned at `market`'s pricing time (see
    :func:`velkor.season`); an error names the trade."""
    history = Fixings(fixings)
    result: list[Trade] = []
    for trade in book:
        try:
            contract = season(trade.contract, market, fixings=history,
                              decisions=trade.decisions).contract
        except (ValueError, TypeError) as error:
            error.add_note(f"(in trade {trade.name!r})")
            raise
        result.append(replace(trade, contract=contract, decisions=None))
    return result


@dataclass(frozen=True)
class BookRisk:
    """A book's risk: one table by trade, and the book's totals.

    Attributes
    ----------
    trades
        One row per trade (and scenario, or curve pillar), its ``trade`` name first.
    totals
        The book's sums over its trades.
    """

    trades: pa.Table
    totals: pa.Table

    def to_pandas(self) -> pd.DataFrame:
        """The table by trade as a pandas DataFrame (needs pandas)."""
        frame: pd.DataFrame = self.trades.to_pandas()
        return frame

    def _repr_html_(self) -> str:
        return table_html(self.totals, "totals") + table_html(self.trades, "by trade")
