"""Forward contracts: an asset bought at a fixed price on a future date."""

from __future__ import annotations

from velkor.contract import Contract
from velkor.products._schedule import names, payoff
from velkor.times import TimeLike


def forward(*, asset: str, strike: float, delivery: TimeLike, quantity: float = 1.0,
            currency: str, name: str = "forward") -> Contract:
    """A forward purchase of `quantity` units of `asset` for `strike` each at `delivery`.

    Cash flows at `delivery`: ``+quantity`` units of `asset` and ``−quantity·strike`` of
    `currency` (a negative quantity sells forward). Its price is
    ``quantity·(F(delivery) − strike)·DF(delivery)``.

    Examples
    --------
    >>> import velkor
    >>> [(r.quantity, r.unit) for r in velkor.products.forward(
    ...     asset="EQ", strike=102.0, delivery="2026-01-01", currency="USD").rows]
    [(1.0, 'EQ'), (-102.0, 'USD')]
    """
    names(name=name)
    contract = Contract(price=name)
    for amount, unit in payoff("call", asset, strike, quantity, currency):
        contract = contract.pay(delivery, name, amount, unit)
    return contract
