"""European option prices on a forward: Black-76 (lognormal) and Bachelier (normal), vectorised.

Both are computed from the out-of-the-money option's normalised price, which keeps full
relative precision deep out of the money (where implied volatility is well determined),
and the intrinsic value is added back for in-the-money options. :func:`velkor.implied_vol`
inverts the same normalised functions.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike
from scipy.special import erfcx, ndtr

Array = np.ndarray[Any, np.dtype[np.float64]]
Model = Literal["lognormal", "normal"]
"""How an option's volatility is quoted: ``"lognormal"`` (Black's formula) or ``"normal"``
(Bachelier's, absolute volatilities)."""
MODELS = ("lognormal", "normal")

_SQRT_HALF_PI = math.sqrt(0.5 * math.pi)
_LOG_SQRT_TWO_PI = 0.5 * math.log(2.0 * math.pi)
# Beyond this many standard deviations out of the money the Bachelier time value comes from
# its asymptotic series, which is exact to rounding there while 1 + d·Y(d) cancels.
_NORMAL_ASYMPTOTIC = 20.0
# Terms of the series of the Black price for small total volatility near the money: enough
# to reach rounding wherever log_normalised_black uses it (|x|/2 < 0.5 and s/2 < 0.5 there).
_SERIES_TERMS = 18


def mills(d: Array) -> Array:
    """``N(d)/φ(d)`` for d ≤ 0, without underflow however far out d is."""
    result: Array = _SQRT_HALF_PI * erfcx(-d / math.sqrt(2.0))
    return result


def log_normalised_black(x: Array, s: Array) -> tuple[Array, Array]:
    """``ln b`` and ``d ln b/ds`` of the normalised out-of-the-money Black price
    ``b = e^{x/2}·N(x/s + s/2) − e^{−x/2}·N(x/s − s/2)`` for x ≤ 0 and s > 0 (the price over
    ``discount·sqrt(forward·strike)``, with ``x = −|ln(F/K)|`` and ``s = σ·sqrt(T)``).

    Three forms keep b's relative precision: for small s near the money (where the two
    terms nearly cancel) ``e^{x/2}·(N(d1) − N(d2)) − 2·sinh(−x/2)·N(d2)`` with the first
    difference as a series; further out of the money (d1 < 0) ``e^{x/2}·φ(d1)·(Y(d1) − Y(d2))`` with Y
    the Mills ratio, which does not underflow; elsewhere the formula itself. The slope is
    ``vega/b`` with ``vega = φ(h)·e^{−s²/8}``, h = x/s."""
    h, t = x / s, 0.5 * s
    d1, d2 = h + t, h - t
    b = np.empty_like(s)
    log_b = np.empty_like(s)
    # Rounding costs the series form about 1 + h⁴ ulps (a cancellation of h² between terms
    # that each carry φ(h)'s h² ulps), the Mills form about max(1, |h|)/s + h² ulps: each
    # form takes the options it values better.
    small = (1.0 + h**4) * s < np.maximum(1.0, -h) + h * h * s
    far = ~small & (d1 < 0)
    near = ~small & ~far
    with np.errstate(divide="ignore"):
        hs, ts = h[small], t[small]
        b[small] = np.exp(hs * ts) * _normal_difference(hs, ts) \
            - 2.0 * np.sinh(-hs * ts) * ndtr(d2[small])
        b[near] = np.exp(0.5 * x[near]) * ndtr(d1[near]) - np.exp(-0.5 * x[near]) * ndtr(d2[near])
        log_b[small | near] = np.log(b[small | near])
        difference = mills(d1[far]) - mills(d2[far])
        log_b[far] = -0.5 * (h[far] ** 2 + t[far] ** 2) - _LOG_SQRT_TWO_PI + np.log(difference)
        slope: Array = np.exp(-0.5 * (h * h + t * t) - _LOG_SQRT_TWO_PI - log_b)
    return log_b, slope


def _normal_difference(h: Array, t: Array) -> Array:
    """``N(h + t) − N(h − t)`` for small t: ``2·φ(h)·Σ He_2k(h)·t^(2k+1)/(2k+1)!``, the
    integral of φ's Taylor series around h (He are the probabilists' Hermite
    polynomials)."""
    total = np.zeros_like(h)
    previous, current = np.zeros_like(h), np.ones_like(h)  # He_{n-1}, He_n
    power = t.copy()  # t^(n+1)/(n+1)!
    small = np.zeros(h.shape, dtype=bool)  # whether the last term was below rounding
    for n in range(0, 2 * _SERIES_TERMS, 2):
        term = current * power
        total += term
        # Two terms in a row below rounding: one alone may vanish at a root of its He_n.
        tiny = np.abs(term) <= 1e-17 * np.abs(total)
        if n and (tiny & small).all():
            break
        small = tiny
        previous, current = current, h * current - n * previous          # He_{n+1}
        previous, current = current, h * current - (n + 1) * previous    # He_{n+2}
        power = power * t * t / ((n + 2) * (n + 3))
    result: Array = 2.0 * np.exp(-0.5 * h * h - _LOG_SQRT_TWO_PI) * total
    return result


def log_black_distance_to_forward(x: Array, s: Array) -> Array:
    """``ln(e^{x/2} − b)``: how far the normalised out-of-the-money Black price lies below
    its limit for infinite volatility, a sum of two positive terms (no cancellation)."""
    h, t = x / s, 0.5 * s
    with np.errstate(divide="ignore"):
        result: Array = np.log(np.exp(0.5 * x) * ndtr(-h - t) + np.exp(-0.5 * x) * ndtr(h - t))
    return result


def log_normalised_bachelier(m: Array, s: Array) -> tuple[Array, Array]:
    """``ln p`` and ``d ln p/ds`` of the out-of-the-money Bachelier price over the discount,
    ``p = s·(φ(d) + d·N(d))`` with ``d = m/s``, for m ≤ 0 (``−|F − K|``) and s > 0
    (``σ·sqrt(T)``)."""
    d = m / s
    factor = np.empty_like(d)
    far = d < -_NORMAL_ASYMPTOTIC
    # 1 + d·Y(d) = d⁻² − 3d⁻⁴ + 15d⁻⁶ − ..., the asymptotic series of the Mills ratio.
    inverse = 1.0 / d[far] ** 2
    series = np.zeros_like(inverse)
    for k in range(12, 0, -1):
        series = inverse * ((-1) ** (k + 1) * _double_factorial(2 * k - 1) + series)
    factor[far] = series
    near = ~far
    factor[near] = 1.0 + d[near] * mills(d[near])
    with np.errstate(divide="ignore"):
        log_phi = -0.5 * d**2 - _LOG_SQRT_TWO_PI
        log_p: Array = np.log(s) + log_phi + np.log(factor)
        slope: Array = 1.0 / (s * factor)
    return log_p, slope


def _double_factorial(n: int) -> float:
    return float(math.prod(range(n, 0, -2)))


@dataclass(frozen=True)
class OptionInputs:
    """Options broadcast to one shape: forwards, strikes, expiries (years), discount factors
    and whether each is a call, validated."""

    forward: Array
    strike: Array
    expiry: Array
    discount: Array
    is_call: np.ndarray[Any, np.dtype[np.bool_]]
    scalar: bool

    @property
    def intrinsic(self) -> Array:
        """The discounted intrinsic value (the price at zero volatility)."""
        signed = np.where(self.is_call, self.forward - self.strike, self.strike - self.forward)
        result: Array = self.discount * np.maximum(signed, 0.0)
        return result

    def shaped(self, values: Array) -> float | Array:
        """`values` as a float when every input was a scalar."""
        return float(values) if self.scalar else values


def option_inputs(*, model: str, strike: ArrayLike, expiry: ArrayLike,
                  forward: ArrayLike | None, spot: ArrayLike | None, rate: ArrayLike,
                  dividend_yield: ArrayLike, discount: ArrayLike | None, kind: Any,
                  extra: dict[str, ArrayLike] | None = None) -> tuple[OptionInputs, list[Array]]:
    """Validates and broadcasts the inputs of an option formula: the forward is given, or
    grown from `spot` at ``rate − dividend_yield``; the discount factor is given or
    ``exp(−rate·expiry)``. `extra` arrays (the prices or volatilities) are broadcast with
    them and returned in order."""
    if model not in MODELS:
        raise ValueError(f"model: expected 'lognormal' or 'normal', got {model!r}")
    if (forward is None) == (spot is None):
        raise TypeError("forward, spot: expected exactly one of them (a forward for Black-76, "
                        "a spot with rate and dividend_yield for Black-Scholes)")
    named: dict[str, ArrayLike] = {"strike": strike, "expiry": expiry, "rate": rate,
                                   "dividend_yield": dividend_yield}
    if spot is None:
        assert forward is not None
        named["forward"] = forward
    else:
        named["spot"] = spot
    if discount is not None:
        named["discount"] = discount
    named.update(extra or {})
    arrays = {name: _float_array(value, name) for name, value in named.items()}
    calls = _kinds(kind)
    try:
        shaped = np.broadcast_arrays(*arrays.values(), calls)
    except ValueError:
        shapes = {name: array.shape for name, array in arrays.items()}
        raise ValueError(f"the inputs' shapes do not broadcast together: {shapes}, "
                         f"kind {calls.shape}") from None
    values = dict(zip(arrays, shaped[:-1]))
    expiry_ = values["expiry"]
    _check(expiry_ > 0, expiry_, "expiry", "a positive number of years")
    if model == "lognormal":
        _check(values["strike"] > 0, values["strike"], "strike", "a positive strike")
    if spot is None:
        forward_ = values["forward"]
    else:
        _check(values["spot"] > 0, values["spot"], "spot", "a positive spot")
        forward_ = values["spot"] * np.exp((values["rate"] - values["dividend_yield"]) * expiry_)
    if model == "lognormal":
        _check(forward_ > 0, forward_, "forward", "a positive forward")
    discount_ = values.get("discount")
    if discount_ is None:
        discount_ = np.exp(-values["rate"] * expiry_)
    _check(discount_ > 0, discount_, "discount", "a positive discount factor")
    scalar = all(np.ndim(value) == 0 for value in named.values()) and np.ndim(kind) == 0
    inputs = OptionInputs(forward=np.array(forward_, dtype=np.float64),
                          strike=np.array(values["strike"], dtype=np.float64),
                          expiry=np.array(expiry_, dtype=np.float64),
                          discount=np.array(discount_, dtype=np.float64),
                          is_call=np.array(shaped[-1], dtype=bool), scalar=scalar)
    return inputs, [np.array(values[name], dtype=np.float64) for name in (extra or {})]


def _float_array(value: ArrayLike, name: str) -> Array:
    try:
        found = np.asarray(value)
    except ValueError:  # ragged nested sequences
        found = np.asarray(value, dtype=object)
    if found.dtype.kind not in "iuf":
        raise TypeError(f"{name}: expected numbers or an array of numbers, got "
                        f"{type(value).__name__} {value!r}")
    array = found.astype(np.float64)
    if name != "price" and not np.isfinite(array).all():
        _check(np.isfinite(array), array, name, "finite numbers")
    return array


def _kinds(kind: Any) -> np.ndarray[Any, np.dtype[np.bool_]]:
    texts = np.asarray(kind, dtype=object)
    valid = np.isin(texts, ["call", "put"])
    if not valid.all():
        bad = texts[~valid].flat[0]
        raise ValueError(f"kind: expected 'call' or 'put', got {bad!r}")
    return np.asarray(texts == "call", dtype=bool)


def _check(ok: Any, values: Array, name: str, expected: str) -> None:
    ok = np.asarray(ok)
    if not ok.all():
        index = tuple(int(i) for i in np.argwhere(~ok)[0])
        where = f" at index {index[0] if len(index) == 1 else index}" if index else ""
        raise ValueError(f"{name}: expected {expected}, got "
                         f"{float(np.asarray(values)[index])!r}{where}")


def black_price(*, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                forward: ArrayLike | None = None, spot: ArrayLike | None = None,
                rate: ArrayLike = 0.0, dividend_yield: ArrayLike = 0.0,
                discount: ArrayLike | None = None, kind: Any = "call") -> float | Array:
    """Black-76 (with `forward`) or Black-Scholes (with `spot`) prices of European options.

    Parameters
    ----------
    strike, expiry
        Strikes and years to expiry.
    vol
        Lognormal volatilities per square-root year.
    forward
        Forwards to expiry (Black-76); or give `spot`.
    spot, rate, dividend_yield
        Black-Scholes: the forward is ``spot·exp((rate − dividend_yield)·expiry)``.
    discount
        Discount factors to the payment; by default ``exp(−rate·expiry)``.
    kind
        ``"call"`` or ``"put"``, or an array of them.

    Notes
    -----
    Every argument broadcasts with the others (NumPy rules); the result is a float when all
    are scalars.

    Examples
    --------
    >>> import velkor
    >>> round(velkor.vol.black_price(forward=100.0, strike=100.0, expiry=1.0, vol=0.2), 6)
    7.965567
    >>> velkor.vol.black_price(spot=100.0, rate=0.05, strike=[90.0, 110.0], expiry=1.0,
    ...                        vol=0.2, kind="put").round(4)
    array([ 2.3101, 10.6753])
    """
    inputs, (vols,) = option_inputs(model="lognormal", strike=strike, expiry=expiry,
                                    forward=forward, spot=spot, rate=rate,
                                    dividend_yield=dividend_yield, discount=discount, kind=kind,
                                    extra={"vol": vol})
    _check(vols >= 0, vols, "vol", "volatilities that are not negative")
    s = vols * np.sqrt(inputs.expiry)
    x = -np.abs(np.log(inputs.forward / inputs.strike))
    positive = s > 0
    otm = np.zeros_like(s)
    log_b, _ = log_normalised_black(x[positive], s[positive])
    otm[positive] = np.exp(log_b)
    scale = inputs.discount * np.sqrt(inputs.forward * inputs.strike)
    # In the money the sum may round above the upper bound the exact price stays below.
    upper = inputs.discount * np.where(inputs.is_call, inputs.forward, inputs.strike)
    return inputs.shaped(np.minimum(inputs.intrinsic + scale * otm, upper))


def normal_price(*, strike: ArrayLike, expiry: ArrayLike, vol: ArrayLike,
                 forward: ArrayLike, discount: ArrayLike | None = None, rate: ArrayLike = 0.0,
                 kind: Any = "call") -> float | Array:
    """Bachelier prices of European options: the forward moves by ``vol·W(t)``.

    Parameters
    ----------
    strike, expiry, forward
        Strikes, years to expiry and forwards (any sign).
    vol
        Normal volatilities (absolute, per square-root year: 0.01 is 100 basis points).
    discount, rate
        Discount factors to the payment; by default ``exp(−rate·expiry)``.
    kind
        ``"call"`` or ``"put"``, or an array of them.

    Examples
    --------
    >>> import velkor
    >>> round(velkor.vol.normal_price(forward=0.03, strike=0.03, expiry=1.0, vol=0.01), 8)
    0.00398942
    """
    inputs, (vols,) = option_inputs(model="normal", strike=strike, expiry=expiry,
                                    forward=forward, spot=None, rate=rate, dividend_yield=0.0,
                                    discount=discount, kind=kind, extra={"vol": vol})
    _check(vols >= 0, vols, "vol", "volatilities that are not negative")
    s = vols * np.sqrt(inputs.expiry)
    m = -np.abs(inputs.forward - inputs.strike)
    positive = s > 0
    otm = np.zeros_like(s)
    log_p, _ = log_normalised_bachelier(m[positive], s[positive])
    otm[positive] = np.exp(log_p)
    return inputs.shaped(inputs.intrinsic + inputs.discount * otm)
