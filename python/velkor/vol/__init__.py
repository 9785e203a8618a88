"""Volatility: implied volatility, smiles fitted per expiry, surfaces and Dupire local
volatility."""

from velkor.vol.arbitrage import ArbitrageReport
from velkor.vol.black import black_price, normal_price
from velkor.vol.implied import implied_vol
from velkor.vol.slices import ShiftedSlice, Slice
from velkor.vol.ssvi import SSVISlice
from velkor.vol.surface import VolSurface
from velkor.vol.svi import SVI

__all__ = ["ArbitrageReport", "SSVISlice", "SVI", "ShiftedSlice", "Slice", "VolSurface",
           "black_price", "implied_vol", "normal_price"]
