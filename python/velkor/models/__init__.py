"""Path model factories for :class:`velkor.MonteCarlo`: settings that build a fresh, seeded
path model from the market for every valuation, so the market stays the one source of spots,
forwards and discounting. One module per model."""

from velkor.models.gbm import GBM
from velkor.models.heston import Heston
from velkor.models.hull_white import HullWhite
from velkor.models.local_vol import LocalVol

__all__ = ["GBM", "Heston", "HullWhite", "LocalVol"]
