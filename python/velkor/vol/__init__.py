"""Volatility: implied volatility, smiles fitted per expiry, surfaces and Dupire local
volatility."""

from velkor.vol.black import black_price, normal_price
from velkor.vol.implied import implied_vol

__all__ = ["black_price", "implied_vol", "normal_price"]
