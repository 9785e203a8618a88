"""Dupire's local volatility from a surface of total implied variance ``w(y, T)`` in the log
forward moneyness ``y = ln(K/F_T)`` (Gatheral's form):

``σ_loc²(T, y) = ∂_T w / (1 − (y/w)·∂_y w + ¼·(−¼ − 1/w + y²/w²)·(∂_y w)² + ½·∂_yy w)``,

the variance at time T of the asset at ``S = F_T·e^y`` that makes every European option
price agree with the surface. The denominator is the butterfly density g and the numerator
the calendar spread: where either is not positive the surface has arbitrage and there is no
local volatility.
"""

from __future__ import annotations

import numpy as np

from velkor.vol.slices import Array, butterfly_density


def dupire_local_variance(y: Array, w: Array, w_y: Array, w_yy: Array, w_t: Array) -> Array:
    """The local variance at log-moneyness `y` from the total variance `w` there and its
    derivatives; NaN where the surface has arbitrage."""
    density = butterfly_density(y, w, w_y, w_yy)
    with np.errstate(divide="ignore", invalid="ignore"):
        variance: Array = np.where((density > 0) & (w_t >= 0), w_t / density, np.nan)
    return variance
