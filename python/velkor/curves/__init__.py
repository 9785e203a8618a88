"""Curves from market quotes: instruments with their market conventions, tables of quotes,
the bootstrap, and the yield curves it builds, which serve a :class:`velkor.Market` as the
base currency's discount curve and as projection curves of rate indices."""

from velkor.curves.bootstrapping import bootstrap
from velkor.curves.instruments import Deposit, Flows, Fra, Instrument, OisSwap, Swap
from velkor.curves.interpolation import EXTRAPOLATIONS, INTERPOLATIONS, Extrapolation, Interpolation
from velkor.curves.market_conventions import (MARKET_CONVENTIONS, DepositConvention,
                                              FraConvention, MarketConvention, OisConvention,
                                              SwapConvention, market_convention)
from velkor.curves.quotes import read_quotes
from velkor.curves.yield_curve import YieldCurve

__all__ = [
    "EXTRAPOLATIONS",
    "INTERPOLATIONS",
    "MARKET_CONVENTIONS",
    "Deposit",
    "DepositConvention",
    "Extrapolation",
    "Flows",
    "Fra",
    "FraConvention",
    "Instrument",
    "Interpolation",
    "MarketConvention",
    "OisConvention",
    "OisSwap",
    "Swap",
    "SwapConvention",
    "YieldCurve",
    "bootstrap",
    "market_convention",
    "read_quotes",
]
