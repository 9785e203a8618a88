"""Smiles of one expiry in total implied variance ``w(k) = σ_implied²·T`` against the log
forward moneyness ``k = ln(K/F)``: the protocol a surface interpolates, and a slice shifted in
volatility (the surface's bumps)."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Protocol

import numpy as np

Array = np.ndarray[Any, np.dtype[np.float64]]


class Slice(Protocol):
    """A smile of one expiry: its total variance and the variance's first two derivatives
    in k, and its parameters by name."""

    def derivatives(self, k: Array, /) -> tuple[Array, Array, Array]:
        """``(w, dw/dk, d²w/dk²)`` at `k`."""
        ...

    def parameters(self) -> dict[str, float]:
        """The slice's parameters by name, for tables."""
        ...


@dataclass(frozen=True)
class ShiftedSlice:
    """A slice whose implied volatility is moved by `shift` at every k:
    ``w'(k) = T·(sqrt(w(k)/T) + shift)²``."""

    base: Slice
    expiry: float
    shift: float

    def derivatives(self, k: Array) -> tuple[Array, Array, Array]:
        w, w_k, w_kk = self.base.derivatives(k)
        root_t = math.sqrt(self.expiry)
        vol = np.sqrt(w) / root_t
        # σ(k) = sqrt(w/T): σ' = w'/(2·sqrt(wT)), σ'' = w''/(2·sqrt(wT)) − w'²/(4·sqrt(T)·w^1.5)
        vol_k = w_k / (2.0 * root_t * np.sqrt(w))
        vol_kk = w_kk / (2.0 * root_t * np.sqrt(w)) - w_k**2 / (4.0 * root_t * w**1.5)
        shifted = vol + self.shift
        return (self.expiry * shifted**2, 2.0 * self.expiry * shifted * vol_k,
                2.0 * self.expiry * (vol_k**2 + shifted * vol_kk))

    def parameters(self) -> dict[str, float]:
        return {**self.base.parameters(), "shift": self.shift}


def butterfly_density(k: Array, w: Array, w_k: Array, w_kk: Array) -> Array:
    """Gatheral's g(k): the risk-neutral density of ``ln(S_T/F)`` over its Black value; a
    slice is free of butterfly arbitrage where it is not negative."""
    with np.errstate(divide="ignore", invalid="ignore"):
        result: Array = (1.0 - k * w_k / (2.0 * w)) ** 2 - 0.25 * w_k**2 * (1.0 / w + 0.25) \
            + 0.5 * w_kk
    return result
