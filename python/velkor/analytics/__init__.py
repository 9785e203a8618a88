"""Analytics a desk reads every day: bond prices, yields, durations and spreads, swap par
rates and annuities, and key-rate DV01 by bootstrapping bumped quotes again; each equal to
QuantLib's (``BondFunctions``, ``VanillaSwap``) on the same cash flows and curves."""

from velkor.analytics.bonds import FixedRateBond
from velkor.analytics.keyrate import key_rate_dv01
from velkor.analytics.swaps import InterestRateSwap
from velkor.analytics.yields import Compounding, Yield

__all__ = ["Compounding", "FixedRateBond", "InterestRateSwap", "Yield", "key_rate_dv01"]
