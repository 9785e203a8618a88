"""An implied volatility surface: a smile per expiry in total implied variance against the log
forward moneyness ``k = ln(K/F_T)``, linear in total variance between expiries, with Dupire's
local volatility and bumped copies for risk."""

from __future__ import annotations

import math
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field, replace
from functools import cached_property
from typing import TYPE_CHECKING, Any, Literal

import numpy as np
import pyarrow as pa
from numpy.typing import ArrayLike

from velkor.vol.arbitrage import ArbitrageReport, check_arbitrage
from velkor.vol.local_vol import dupire_local_variance
from velkor.vol.quotes import Quotes, read_quotes
from velkor.vol.slices import Array, ShiftedSlice, Slice
from velkor.vol.ssvi import fit_ssvi
from velkor.vol.svi import SVI

if TYPE_CHECKING:
    from velkor.market import Market

Method = Literal["svi", "ssvi"]
"""The smile of :meth:`VolSurface.from_quotes`: raw SVI per expiry, or surface SVI."""

_SVI_PARAMETERS = 5

_Value = Callable[[Any, Any, tuple[Array, Array, Array, Array]], Array]
"""A quantity of the surface at times t and log-moneyness k, from t, k and the total variance
there with its derivatives, ``(w, ∂w/∂k, ∂²w/∂k², ∂w/∂t)``."""


@dataclass(frozen=True, kw_only=True)
class VolSurface:
    """Implied volatilities by expiry and log forward moneyness.

    Each expiry has a smile in total implied variance ``w(k) = σ²·T`` against
    ``k = ln(K/F_T)``. Between expiries total variance is linear in time at each k; before
    the first expiry and after the last the implied volatility at each k stays that of the
    nearest expiry. Build one with :meth:`from_quotes`, or from smiles of your own.

    Parameters
    ----------
    expiries
        Years from the pricing time, rising.
    slices
        The smile of each expiry (:class:`velkor.vol.svi.SVI`,
        :class:`velkor.vol.ssvi.SSVISlice`, or anything with their ``derivatives`` and
        ``parameters`` methods).
    forwards
        The asset's forward at each expiry, for strikes (log-linear between expiries,
        extended along the nearest segment outside them); None where the surface is used in
        moneyness only.
    asset
        The asset the surface belongs to, the default of the models built on it.

    Examples
    --------
    >>> import velkor
    >>> from velkor.vol.svi import SVI
    >>> surface = velkor.VolSurface(
    ...     expiries=[0.5, 1.0],
    ...     slices=[SVI(a=0.01, b=0.1, rho=-0.4, m=0.0, sigma=0.2),
    ...             SVI(a=0.03, b=0.1, rho=-0.4, m=0.0, sigma=0.2)])
    >>> round(surface.vol(1.0, 0.0), 6)
    0.223607
    >>> round(surface.local_vol(0.75, 0.0), 4)
    0.1796
    """

    expiries: Sequence[float]
    slices: Sequence[Slice]
    forwards: Sequence[float] | None = None
    asset: str | None = None
    quotes: Quotes | None = field(default=None, repr=False, compare=False)
    """The quotes of a surface built by :meth:`from_quotes`."""

    def __post_init__(self) -> None:
        expiries = tuple(float(t) for t in self.expiries)
        if not expiries:
            raise ValueError("expiries: expected at least one expiry, got none")
        if not all(math.isfinite(t) and t > 0 for t in expiries) \
                or any(b <= a for a, b in zip(expiries, expiries[1:])):
            raise ValueError(f"expiries: expected positive years rising strictly, got "
                             f"{list(expiries)}")
        object.__setattr__(self, "expiries", expiries)
        slices = tuple(self.slices)
        if len(slices) != len(expiries):
            raise ValueError(f"slices: expected one per expiry ({len(expiries)}), got "
                             f"{len(slices)}")
        object.__setattr__(self, "slices", slices)
        if self.forwards is not None:
            forwards = tuple(float(f) for f in self.forwards)
            if len(forwards) != len(expiries) or not all(math.isfinite(f) and f > 0
                                                         for f in forwards):
                raise ValueError(f"forwards: expected a positive forward per expiry, got "
                                 f"{list(forwards)}")
            object.__setattr__(self, "forwards", forwards)

    @classmethod
    def from_quotes(cls, quotes: Any, *, market: Market | None = None,
                    asset: str | None = None, method: Method = "svi",
                    allow_arbitrage: bool = False) -> VolSurface:
        """The surface fitted to a table of option quotes.

        Parameters
        ----------
        quotes
            A pandas, polars or pyarrow table, or the path of a CSV file, with columns
            ``expiry`` (years, or dates with `market`), ``strike``, and ``vol`` (Black
            implied volatility) or ``price`` (with ``kind``, "call" by default, and
            ``discount``, or `market` for the base curve's); optionally ``forward`` (else
            the market's forward of `asset`) and ``weight`` (of the quote in the fit).
        market, asset
            Where forwards, discount factors and the pricing time come from when the table
            does not give them.
        method
            ``"svi"``: a raw SVI smile per expiry (at least 5 quotes each), fitted in
            implied volatility with penalties against butterfly and calendar arbitrage;
            ``"ssvi"``: surface SVI, one correlation and curvature law for every expiry
            and an at-the-money variance per expiry, free of static arbitrage by
            construction.
        allow_arbitrage
            Keep a surface that still has static arbitrage instead of raising.

        Raises
        ------
        ValueError
            For unusable quotes, too few quotes per expiry, or arbitrage in the fitted
            surface (see :meth:`arbitrage`) unless `allow_arbitrage`.

        Examples
        --------
        >>> import velkor, pyarrow as pa
        >>> quotes = pa.table({
        ...     "expiry": [0.5] * 5 + [1.0] * 5,
        ...     "strike": [80.0, 90.0, 100.0, 110.0, 120.0] * 2,
        ...     "vol": [0.28, 0.24, 0.21, 0.20, 0.205, 0.27, 0.24, 0.22, 0.21, 0.21],
        ...     "forward": [101.0] * 5 + [102.0] * 5})
        >>> surface = velkor.VolSurface.from_quotes(quotes, method="ssvi")
        >>> surface.arbitrage().free
        True
        >>> round(surface.vol(0.75, strike=100.0), 3)
        0.217
        """
        if method not in ("svi", "ssvi"):
            raise ValueError(f"method: expected 'svi' or 'ssvi', got {method!r}")
        read = read_quotes(quotes, market=market, asset=asset)
        groups = read.expiries()
        expiries = np.array([expiry for expiry, _ in groups])
        k = [read.log_moneyness[rows] for _, rows in groups]
        vols = [read.vol[rows] for _, rows in groups]
        weights = [read.weight[rows] for _, rows in groups]
        if method == "svi":
            thin = [(t, rows.size) for t, rows in groups if rows.size < _SVI_PARAMETERS]
            if thin:
                raise ValueError(f"quotes: SVI fits {_SVI_PARAMETERS} parameters per expiry, "
                                 f"but expiry {thin[0][0]:g} has {thin[0][1]} quote(s); "
                                 "quote more strikes or use method='ssvi'")
            slices: list[Slice] = []
            for t, ks, vs, ws in zip(expiries, k, vols, weights):
                slices.append(SVI.fit(ks, vs, float(t), ws, slices[-1] if slices else None))
        else:
            slices = list(fit_ssvi(expiries, k, vols, weights))
        forwards = [float(read.forward[rows][0]) for _, rows in groups]
        surface = cls(expiries=expiries.tolist(), slices=slices, forwards=forwards,
                      asset=asset, quotes=read)
        report = surface.arbitrage()
        if not report.free and not allow_arbitrage:
            raise ValueError(f"quotes: the fitted {method.upper()} surface has {report}; "
                             "pass allow_arbitrage=True to keep it"
                             + (", or fit with method='ssvi'" if method == "svi" else ""))
        return surface

    def total_variance(self, t: ArrayLike, k: ArrayLike) -> float | Array:
        """Total implied variance ``σ²·t`` at `t` years and log-moneyness `k`
        (broadcast)."""
        return _shaped(self._evaluated(t, k, lambda t, k, parts: parts[0]), t, k)

    def vol(self, t: ArrayLike, k: ArrayLike | None = None, *,
            strike: ArrayLike | None = None) -> float | Array:
        """Black implied volatility at `t` years, by log forward moneyness `k` or by
        `strike` (which needs the surface's forwards)."""
        k = self._moneyness(t, k, strike)
        return _shaped(self._evaluated(t, k, lambda t, k, parts: np.sqrt(parts[0] / t)), t, k)

    def local_vol(self, t: ArrayLike, x: ArrayLike | None = None, *,
                  spot: ArrayLike | None = None) -> float | Array:
        """Dupire's local volatility at `t` years and ``x = ln(S/F_t)`` (or at `spot`, which
        needs the surface's forwards): the instantaneous volatility of the asset there that
        reprices every option of the surface. NaN where the surface has arbitrage.

        Between expiries the surface is linear in time, so the local volatility jumps at
        each expiry."""
        x = self._moneyness(t, x, spot)
        return _shaped(self._evaluated(
            t, x, lambda t, x, parts: np.sqrt(dupire_local_variance(x, *parts))), t, x)

    def forward(self, t: ArrayLike) -> float | Array:
        """The asset's forward at `t` years, log-linear through the surface's forwards."""
        if self.forwards is None:
            raise ValueError("strike: the surface has no forwards; give log-moneyness "
                             "instead, or build it with forwards")
        times = np.asarray(t, dtype=np.float64)
        logs = np.log(self.forwards)
        if len(self.expiries) == 1:
            return _shaped(np.full_like(times, self.forwards[0]), t, t)
        expiries = np.array(self.expiries)
        segment = np.clip(np.searchsorted(expiries, times) - 1, 0, expiries.size - 2)
        slope = (logs[segment + 1] - logs[segment]) / (expiries[segment + 1] - expiries[segment])
        return _shaped(np.exp(logs[segment] + slope * (times - expiries[segment])), t, t)

    def arbitrage(self) -> ArbitrageReport:
        """Where the surface has butterfly or calendar arbitrage (see
        :class:`velkor.vol.arbitrage.ArbitrageReport`)."""
        return self._arbitrage

    @cached_property
    def _expiry_array(self) -> Array:
        return np.array(self.expiries)

    @cached_property
    def _arbitrage(self) -> ArbitrageReport:
        return check_arbitrage(self.expiries, self.slices)

    def bumped(self, shift: float, *, expiry: float | None = None) -> VolSurface:
        """The surface with the implied volatility of every expiry (or of the one at
        `expiry`, a bucket) moved by `shift` at every moneyness.

        A bucket's bump fades linearly in total variance to nothing at the neighbouring
        expiries; before the first expiry and after the last, the nearest expiry's bump
        holds.

        Examples
        --------
        >>> import velkor
        >>> from velkor.vol.svi import SVI
        >>> surface = velkor.VolSurface(expiries=[1.0], slices=[SVI(a=0.04, b=0.0, rho=0.0,
        ...                                                         m=0.0, sigma=0.1)])
        >>> round(surface.bumped(0.01).vol(2.0, 0.3), 12)
        0.21
        """
        if not math.isfinite(shift):
            raise ValueError(f"shift: expected a finite volatility, got {shift}")
        if expiry is not None and expiry not in self.expiries:
            raise ValueError(f"expiry: {expiry!r} is not one of the surface's expiries "
                             f"{list(self.expiries)}")
        slices = [ShiftedSlice(base, t, shift) if expiry is None or t == expiry else base
                  for t, base in zip(self.expiries, self.slices)]
        return replace(self, slices=slices)

    @property
    def fit(self) -> pa.Table:
        """A surface from quotes: each quote's ``expiry``, ``strike``, ``log_moneyness``,
        quoted ``vol``, the surface's ``model_vol`` and the ``error`` between them."""
        if self.quotes is None:
            raise ValueError("fit: the surface was not fitted to quotes")
        quotes = self.quotes
        model = np.asarray(self.vol(quotes.expiry, quotes.log_moneyness), dtype=np.float64)
        columns = {"expiry": quotes.expiry, "strike": quotes.strike,
                   "log_moneyness": quotes.log_moneyness, "vol": quotes.vol,
                   "model_vol": model, "error": model - quotes.vol}
        return pa.table({name: pa.array(values) for name, values in columns.items()})

    @property
    def parameters(self) -> pa.Table:
        """Each expiry's smile parameters, one row per expiry."""
        rows = [{"expiry": t, **each.parameters()} for t, each in zip(self.expiries,
                                                                      self.slices)]
        return pa.Table.from_pylist(rows)

    def _moneyness(self, t: ArrayLike, k: ArrayLike | None, strike: ArrayLike | None) -> Any:
        if (k is None) == (strike is None):
            raise TypeError("expected the log-moneyness or strike=, exactly one of them")
        if k is not None:
            return k
        forward = self.forward(t)
        return np.log(np.asarray(strike, dtype=np.float64) / forward)

    def _evaluated(self, t: ArrayLike, k: ArrayLike, value: _Value) -> Array:
        """``value(t, k, (w, ∂w/∂k, ∂²w/∂k², ∂w/∂t))`` at (t, k), broadcast, taken between
        each pair of expiries at once (where the smiles are evaluated)."""
        t_array = np.asarray(t, dtype=np.float64)
        k_array = np.asarray(k, dtype=np.float64)
        times, moneyness = np.broadcast_arrays(t_array, k_array)
        if not (np.isfinite(t_array).all() and (t_array > 0).all()):
            raise ValueError("t: expected times after the pricing time (positive years)")
        if not np.isfinite(k_array).all():
            raise ValueError("k: expected finite log-moneyness")
        # The expiry at or before t (-1 before the first), on t's own shape.
        below = np.searchsorted(self._expiry_array, t_array, side="right") - 1
        if below.ndim == 0:  # one time, as a path model asks: no masks
            return value(times, moneyness, self._between(int(below), times, moneyness))
        result = np.empty(times.shape)
        for where, index in self._runs(below, times.shape):
            part = value(times[where], moneyness[where],
                         self._between(index, times[where], moneyness[where]))
            if isinstance(where, slice) and where == slice(None):
                return part
            result[where] = part
        return result

    def _runs(self, below: Any, shape: tuple[int, ...]) -> Iterator[tuple[Any, int]]:
        """Where the points of `shape` between each pair of expiries are, and the index of
        the expiry before them (`below`, broadcast to `shape`). Times that rise along the
        first axis only, as a grid's rows do, give slices of rows: no mask over every
        point."""
        padded = below.reshape((1,) * (len(shape) - below.ndim) + below.shape)
        column = padded.reshape(-1)
        if all(size == 1 for size in padded.shape[1:]) and (column[1:] >= column[:-1]).all():
            if column.size == 0:
                return
            starts = np.flatnonzero(column[1:] != column[:-1]) + 1
            if starts.size == 0:  # one run, which may be broadcast along the first axis
                yield slice(None), int(column[0])
                return
            bounds = [0, *starts.tolist(), column.size]
            for start, end in zip(bounds, bounds[1:]):
                yield slice(start, end), int(column[start])
            return
        full = np.broadcast_to(below, shape)
        for index in np.unique(full):
            yield full == index, int(index)

    def _between(self, index: int, t: Array, k: Array) -> tuple[Array, Array, Array, Array]:
        """w, ∂w/∂k, ∂²w/∂k² and ∂w/∂t at times after the expiry `index` (-1: before the
        first) and before the next."""
        expiries = self.expiries
        if index < 0 or index == len(expiries) - 1:
            # Outside the expiries: the nearest smile's implied volatility.
            nearest = max(index, 0)
            w, w_k, w_kk = self.slices[nearest].derivatives(k)
            scale = t / expiries[nearest]
            return w * scale, w_k * scale, w_kk * scale, w / expiries[nearest]
        t0, t1 = expiries[index], expiries[index + 1]
        lam = (t - t0) / (t1 - t0)
        (w0, k0, kk0), (w1, k1, kk1) = (self.slices[index].derivatives(k),
                                        self.slices[index + 1].derivatives(k))
        return (w0 + lam * (w1 - w0), k0 + lam * (k1 - k0), kk0 + lam * (kk1 - kk0),
                (w1 - w0) / (t1 - t0))


def _shaped(values: Array, *inputs: Any) -> float | Array:
    if all(np.ndim(each) == 0 for each in inputs):
        return float(values)
    return values
