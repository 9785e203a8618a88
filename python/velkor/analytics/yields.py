"""A yield: a rate with its day count, compounding and frequency, as bond markets quote it
(QuantLib's ``InterestRate``)."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Literal

from velkor._checks import finite
from velkor.conventions.daycount import DayCount, daycount

Compounding = Literal["simple", "compounded", "continuous", "simple_then_compounded"]
"""How a yield grows: simple interest ``1 + r·t``, compounded ``(1 + r/f)^(f·t)``,
continuous ``exp(r·t)``, or simple up to one period and compounded after (money-market
quotes)."""

_COMPOUNDINGS = ("simple", "compounded", "continuous", "simple_then_compounded")


@dataclass(frozen=True, kw_only=True)
class Yield:
    """A yield: `rate` under `day_count`, `compounding` and `frequency`.

    Parameters
    ----------
    rate
        The rate (0.045 for 4.5%).
    day_count
        The day count that measures time (see :func:`velkor.daycount`).
    compounding
        See :data:`Compounding`.
    frequency
        Compounding periods a year: needed by ``"compounded"`` and
        ``"simple_then_compounded"``.

    Examples
    --------
    >>> from velkor.analytics import Yield
    >>> y = Yield(rate=0.05, day_count="ACT/365F", compounding="compounded", frequency=2)
    >>> round(y.discount(1.0), 10)
    0.9518143962
    """

    rate: float
    day_count: DayCount | str
    compounding: Compounding = "compounded"
    frequency: int | None = None

    def __post_init__(self) -> None:
        object.__setattr__(self, "rate", finite(self.rate, "rate"))
        object.__setattr__(self, "day_count", daycount(self.day_count))
        if self.compounding not in _COMPOUNDINGS:
            raise ValueError(f"compounding: expected one of {list(_COMPOUNDINGS)}, got "
                             f"{self.compounding!r}")
        if self.compounding in ("compounded", "simple_then_compounded"):
            frequency = self.frequency
            if isinstance(frequency, bool) or not isinstance(frequency, int) or frequency < 1:
                raise ValueError(f"frequency: {self.compounding} compounding needs periods a "
                                 f"year (a positive integer), got {frequency!r}")

    @property
    def counter(self) -> DayCount:
        """The day count, resolved."""
        return daycount(self.day_count)

    def with_rate(self, rate: float) -> Yield:
        """The same conventions at another rate."""
        return Yield(rate=rate, day_count=self.day_count, compounding=self.compounding,
                     frequency=self.frequency)

    def step(self, first: bool) -> Yield:
        """The yield that discounts a step between two cash flows of a bond, the first step
        from the settlement or a later one: simple-then-compounded is simple over the first
        and compounded over the others, as QuantLib discounts step by step."""
        if self.compounding != "simple_then_compounded":
            return self
        return Yield(rate=self.rate, day_count=self.day_count,
                     compounding="simple" if first else "compounded", frequency=self.frequency)

    def kind(self, t: float) -> Compounding:
        """The compounding over `t` years: simple-then-compounded is simple up to one
        period."""
        if self.compounding == "simple_then_compounded":
            return "simple" if t <= 1.0 / (self.frequency or 1) else "compounded"
        return self.compounding

    def discount(self, t: float) -> float:
        """The discount factor over `t` years (of the yield's day count)."""
        return 1.0 / self.growth(t)

    def growth(self, t: float) -> float:
        """What 1 grows to over `t` years."""
        r, f = self.rate, self.frequency or 1
        kind = self.kind(t)
        if kind == "simple":
            growth = 1.0 + r * t
        elif kind == "continuous":
            growth = math.exp(r * t)
        else:
            growth = (1.0 + r / f) ** (f * t) if r / f > -1.0 else math.nan
        if not (growth > 0.0 and math.isfinite(growth)):
            raise ValueError(f"rate: {r} does not discount over {t} years with "
                             f"{self.compounding} compounding")
        return growth

    def sensitivities(self, t: float) -> tuple[float, float]:
        """``d log B/dr`` and its derivative by the rate, for the discount factor B over `t`
        years: summed over the steps between cash flows, they give the derivatives of a
        value discounted step by step."""
        r, f = self.rate, self.frequency or 1
        kind = self.kind(t)
        if kind == "simple":
            growth = 1.0 + r * t
            return -t / growth, (t / growth) ** 2
        if kind == "continuous":
            return -t, 0.0
        growth = 1.0 + r / f
        return -t / growth, t / (f * growth * growth)
