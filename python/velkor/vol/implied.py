"""Implied volatility: the Black-76, Black-Scholes or Bachelier volatility that reprices an
option, for whole arrays of options at once.

Each price is reduced to its out-of-the-money option's normalised price and inverted with
Halley's method on a function of it that is nearly linear in the total volatility
``s = σ·sqrt(T)`` (its logarithm below the inflection point of the Black price, the
logarithm of its distance to the upper bound above), inside a bracket that bisection keeps
when a step would leave it. Starting points from the asymptotic price make two to four
steps enough almost everywhere; iteration stops at the last bit of ``s``.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike
from scipy.special import ndtri

from velkor.vol.black import (Array, Model, log_black_distance_to_forward,
                              log_normalised_bachelier, log_normalised_black, option_inputs)

OnError = Literal["raise", "nan"]
"""What :func:`implied_vol` gives for a price outside its bounds: an error or NaN."""

_MAX_STEPS = 60
_LOG_SQRT_TWO_PI = 0.5 * math.log(2.0 * math.pi)

# f(s), f'(s) and f''(s) of an objective on the masked entries.
Objective = Callable[[Array, np.ndarray[Any, np.dtype[np.bool_]]], tuple[Array, Array, Array]]


def implied_vol(price: ArrayLike, *, strike: ArrayLike, expiry: ArrayLike,
                forward: ArrayLike | None = None, spot: ArrayLike | None = None,
                rate: ArrayLike = 0.0, dividend_yield: ArrayLike = 0.0,
                discount: ArrayLike | None = None, kind: Any = "call",
                model: Model = "lognormal", on_error: OnError = "raise") -> float | Array:
    """The volatility at which the Black-76 (or Black-Scholes, or Bachelier) formula gives
    `price`.

    Parameters
    ----------
    price
        Option prices (present values).
    strike, expiry
        Strikes and years to expiry.
    forward
        Forwards to expiry (Black-76, Bachelier); or give `spot`.
    spot, rate, dividend_yield
        Black-Scholes: the forward is ``spot·exp((rate − dividend_yield)·expiry)``.
    discount
        Discount factors to the payment; by default ``exp(−rate·expiry)``.
    kind
        ``"call"`` or ``"put"``, or an array of them.
    model
        ``"lognormal"`` (Black) or ``"normal"`` (Bachelier: absolute volatilities; forwards
        and strikes of any sign).
    on_error
        What a price outside the no-arbitrage bounds gives: ``"raise"`` a ValueError naming
        the first such price and its bounds, ``"nan"`` NaN in its place (NaN prices alike).

    Returns
    -------
    float or numpy.ndarray
        The volatilities per square-root year, in the broadcast shape of the inputs (a float
        when every input is a scalar). A price at its lower bound (the discounted intrinsic
        value) gives 0; a lognormal price at its upper bound (the discounted forward for a
        call, strike for a put) gives infinity.

    Raises
    ------
    ValueError
        For a price outside its bounds (unless ``on_error="nan"``), an expiry that is not
        positive, a lognormal strike or forward that is not positive, or an unknown `kind`.

    Notes
    -----
    The volatility is accurate to a few parts in 1e15 of itself wherever the price determines
    it (1e-13 at worst, for total volatilities below 1e-4 far out of the money): out of the
    money whatever the price's size, and in the money as long as the time value is not lost
    in the price's rounding (the price of a deep in-the-money option, a little above its
    intrinsic value, fixes the volatility only to the digits of its time value).

    Examples
    --------
    >>> import velkor
    >>> price = velkor.vol.black_price(forward=100.0, strike=120.0, expiry=0.5, vol=0.25)
    >>> round(velkor.implied_vol(price, forward=100.0, strike=120.0, expiry=0.5), 12)
    0.25
    >>> velkor.implied_vol([5.0, 120.0], spot=100.0, rate=0.02, strike=100.0, expiry=1.0,
    ...                    kind="call", on_error="nan")
    array([0.09956081,        nan])
    >>> velkor.implied_vol(120.0, spot=100.0, rate=0.02, strike=100.0, expiry=1.0)
    Traceback (most recent call last):
    ...
    ValueError: price: 120.0 is outside the no-arbitrage bounds of the call: expected between 1.980132669324... and 99.99999999999999 (the discounted intrinsic value and upper bound), so no volatility gives it
    """
    if on_error not in ("raise", "nan"):
        raise ValueError(f"on_error: expected 'raise' or 'nan', got {on_error!r}")
    inputs, (prices,) = option_inputs(model=model, strike=strike, expiry=expiry,
                                      forward=forward, spot=spot, rate=rate,
                                      dividend_yield=dividend_yield, discount=discount,
                                      kind=kind, extra={"price": price})
    lognormal = model == "lognormal"
    low = inputs.intrinsic
    high = inputs.discount * np.where(inputs.is_call, inputs.forward, inputs.strike) \
        if lognormal else np.full_like(low, np.inf)
    outside = ~((prices >= low) & (prices <= high))
    if outside.any() and on_error == "raise":
        index = tuple(int(i) for i in np.argwhere(outside)[0])
        where = f" at index {index[0] if len(index) == 1 else index}" if index else ""
        kind_text = "call" if inputs.is_call[index] else "put"
        lowest, highest = float(low[index]), float(high[index])
        bound = f"between {lowest!r} and {highest!r}" if lognormal else f"at least {lowest!r}"
        raise ValueError(f"price: {float(prices[index])!r}{where} is outside the no-arbitrage "
                         f"bounds of the {kind_text}: expected {bound} (the discounted "
                         f"intrinsic value{' and upper bound' if lognormal else ''}), so no "
                         "volatility gives it")
    # The out-of-the-money option's price, per unit of its scale (discount·sqrt(F·K) for
    # Black, the discount for Bachelier).
    time_value = np.where(outside, np.nan, prices - low)
    s = np.full_like(time_value, np.nan)
    s[~outside & (time_value == 0)] = 0.0
    s[~outside & (prices == high)] = np.inf
    solve = ~outside & (time_value > 0) & (prices < high)
    if lognormal:
        x = -np.abs(np.log(inputs.forward[solve] / inputs.strike[solve]))
        scale = inputs.discount[solve] * np.sqrt(inputs.forward[solve] * inputs.strike[solve])
        s[solve] = black_total_vol(x, time_value[solve] / scale)
    else:
        m = -np.abs(inputs.forward[solve] - inputs.strike[solve])
        s[solve] = _bachelier_total_vol(m, time_value[solve] / inputs.discount[solve])
    return inputs.shaped(s / np.sqrt(inputs.expiry))


def black_total_vol(x: Array, beta: Array, start: Array | None = None) -> Array:
    """s with ``b(x, s) = beta`` for x ≤ 0 and ``0 < beta < e^{x/2}``, from `start` where
    one is known (a calibration's quoted total vols), else from asymptotic guesses.

    Below the inflection point ``s_c = sqrt(−2x)`` of b, and above it while b is less than
    half its bound, the objective is ln b; nearer the bound it is the logarithm of the
    distance to it, whose digits the price there carries."""
    s_c = np.sqrt(-2.0 * x)
    log_b_c = np.full_like(x, -np.inf)
    inner = s_c > 0
    log_b_c[inner] = log_normalised_black(x[inner], s_c[inner])[0]
    log_beta = np.log(beta)
    bound = np.exp(0.5 * x)
    # Where h = x/s is small the distance to the bound is about (e^{x/2} + e^{−x/2})·N(−s/2).
    distance = bound - beta
    bound_guess = np.maximum(-2.0 * ndtri(np.minimum(distance / (bound + 1.0 / bound), 0.5)), s_c)
    lower = log_beta < log_b_c
    near_bound = ~lower & (beta > 0.5 * bound)
    middle = ~lower & ~near_bound
    s = np.empty_like(x)
    if lower.any():
        xl, target, highest = x[lower], log_beta[lower], s_c[lower]
        guess = _asymptotic_guess(xl, target, highest) if start is None \
            else np.minimum(start[lower], highest)
        s[lower] = _log_price_root(xl, target, guess, np.zeros_like(xl), highest)
    if middle.any():
        lowest = s_c[middle]
        guess = 0.5 * bound_guess[middle] if start is None else start[middle]
        s[middle] = _log_price_root(x[middle], log_beta[middle], np.maximum(lowest, guess),
                                    lowest, np.full_like(lowest, np.inf))
    # A price within rounding of its upper bound has no finite volatility.
    s[near_bound & (distance <= 0)] = np.inf
    near_bound &= distance > 0
    if near_bound.any():
        xu = x[near_bound]
        target = np.log(distance[near_bound])

        def above(s: Array, mask: np.ndarray[Any, np.dtype[np.bool_]]) -> tuple[Array, Array,
                                                                                 Array]:
            xm = xu[mask]
            log_c = log_black_distance_to_forward(xm, s)
            # dc/ds = −vega, with vega = e^{x/2}·φ(d1); d²c/ds² = −vega·d1·d2/s.
            log_vega = 0.5 * xm - 0.5 * (xm / s + 0.5 * s) ** 2 - _LOG_SQRT_TWO_PI
            slope = -np.exp(log_vega - log_c)
            d1d2 = (xm / s) ** 2 - 0.25 * s * s
            return log_c - target[mask], slope, slope * (d1d2 / s - slope)

        guess = bound_guess[near_bound] if start is None \
            else np.maximum(start[near_bound], s_c[near_bound])
        s[near_bound] = _halley(above, guess, s_c[near_bound], np.full_like(xu, np.inf))
    return s


def _log_price_root(x: Array, log_beta: Array, start: Array, low: Array, high: Array) -> Array:
    """s in [low, high] with ``ln b(x, s) = log_beta``."""

    def objective(s: Array, mask: np.ndarray[Any, np.dtype[np.bool_]]) -> tuple[Array, Array,
                                                                                Array]:
        xm = x[mask]
        log_b, slope = log_normalised_black(xm, s)
        # d²b/ds² = vega·d1·d2/s, and vega = b·slope.
        d1d2 = (xm / s) ** 2 - 0.25 * s * s
        return log_b - log_beta[mask], slope, slope * (d1d2 / s - slope)

    return _halley(objective, start, low, high)


def _bachelier_total_vol(m: Array, p: Array) -> Array:
    """s with ``p = s·(φ(m/s) + (m/s)·N(m/s))`` for m ≤ 0 and p > 0."""
    s = np.empty_like(m)
    at_the_money = m == 0
    s[at_the_money] = p[at_the_money] * math.sqrt(2.0 * math.pi)
    away = ~at_the_money
    if away.any():
        ma, target = m[away], np.log(p[away])

        def objective(s: Array, mask: np.ndarray[Any, np.dtype[np.bool_]]) -> tuple[Array, Array,
                                                                                    Array]:
            mm = ma[mask]
            log_p, slope = log_normalised_bachelier(mm, s)
            # d²p/ds² = φ(d)·d²/s, and vega = φ(d) = p·slope.
            return log_p - target[mask], slope, slope * ((mm / s) ** 2 / s - slope)

        # Far out of the money p ≈ s³·φ(m/s)/m²; near the money p ≈ s·φ(0) + m/2.
        far = _asymptotic_guess(ma, target, np.full_like(ma, np.inf))
        near = (p[away] - 0.5 * ma) * math.sqrt(2.0 * math.pi)
        start = np.where(p[away] < 0.1 * np.abs(ma), far, near)
        s[away] = _halley(objective, start, np.zeros_like(ma), np.full_like(ma, np.inf))
    return s


def _asymptotic_guess(x: Array, log_target: Array, highest: Array) -> Array:
    """The s solving ``ln b = −x²/(2s²) + 3·ln s − 2·ln|x| − ln sqrt(2π)``, the price's
    asymptotic form far out of the money (for Black and Bachelier alike), capped at
    `highest`. In ``v = ln(1/s²)`` the equation is concave and decreasing, so Newton's
    method from the right of the root (where the start below lies) falls monotonically."""
    level = log_target + 2.0 * np.log(np.abs(x)) + _LOG_SQRT_TWO_PI
    half_square = 0.5 * x * x
    # The root of either term alone; the other term only moves it left.
    v = np.where(level < 0, np.log(np.maximum(-level, 1e-300) / half_square), -level / 1.5)
    for _ in range(8):
        curve = half_square * np.exp(v)
        v = v - (curve + 1.5 * v + level) / (curve + 1.5)
    guess: Array = np.minimum(np.exp(-0.5 * v), highest)
    return guess


def _halley(objective: Objective, start: Array, low: Array, high: Array) -> Array:
    """Roots of monotonic `objective` within [low, high], by Halley steps that fall back to
    bisection (geometric when the bracket is open above) whenever a step leaves the bracket;
    each entry stops once its step is below the last bits of s."""
    s = start.copy()
    low, high = low.copy(), high.copy()
    active = np.ones(s.shape, dtype=bool)
    for _ in range(_MAX_STEPS):
        if not active.any():
            break
        index = np.flatnonzero(active)
        current = s[index]
        value, slope, curvature = objective(current, active)
        rising = slope > 0
        # The root is above where the objective is below zero on a rising objective.
        root_above = (value < 0) == rising
        low[index] = np.where(root_above, current, low[index])
        high[index] = np.where(root_above, high[index], current)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            newton = value / slope
            step = newton / np.maximum(1.0 - 0.5 * newton * curvature / slope, 0.5)
            proposal = current - step
        lo, hi = low[index], high[index]
        inside = np.isfinite(proposal) & (proposal > lo) & (proposal < hi)
        bisection = np.where(np.isfinite(hi), 0.5 * (lo + hi), np.maximum(2.0 * lo, 1.0))
        bisection = np.where((lo > 0) & np.isfinite(hi), np.sqrt(lo * hi), bisection)
        following = np.where(inside, proposal, bisection)
        # Halley's error falls with the cube of the step: after a step of 1e-8 of s only
        # the rounding of the objective is left.
        converged = np.isfinite(proposal) & (np.abs(step) <= 1e-8 * current)
        done = (value == 0) | converged | (hi - lo <= 4e-16 * lo)
        s[index] = np.where(value == 0, current, np.where(converged, proposal, following))
        active[index[done]] = False
    return s
