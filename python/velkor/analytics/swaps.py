"""A swap's analytics: its par rate, annuity (PV01) and fair spread, from its value in a
market (seasoned with its fixings, if it has started) and its coupons still to come, as
QuantLib's ``VanillaSwap`` gives them."""

from __future__ import annotations

from dataclasses import dataclass
from functools import cached_property
from typing import TYPE_CHECKING, Literal

from velkor._checks import finite
from velkor.analytics._conventions import Instrument
from velkor.conventions.dates import date_ms
from velkor.conventions.daycount import DayCount
from velkor.conventions.index import RateIndex, rate_index
from velkor.fixings import FixingsLike
from velkor.market import Market
from velkor.products._schedule import regular_schedule, swap_legs
from velkor.products.swaps import interest_rate_swap
from velkor.times import TimeLike, years_between
from velkor.valuation import price

if TYPE_CHECKING:
    from velkor.contract import Contract

_BASIS_POINT = 1e-4


@dataclass(frozen=True, kw_only=True)
class InterestRateSwap(Instrument):
    """A fixed-for-floating swap for analytics: the terms of
    :func:`velkor.products.interest_rate_swap`, whose contract it prices.

    Parameters
    ----------
    start, maturity, fixed_rate, frequency, notional, currency, side, name
        As for :func:`velkor.products.interest_rate_swap`.
    index, float_frequency, float_day_count, spread
        The floating leg, as for :func:`velkor.products.interest_rate_swap`.
    day_count, calendar, convention, termination_convention, payment_lag
        The conventions, as for :func:`velkor.products.interest_rate_swap`.
    payment_convention, end_of_month, stub, first_date, next_to_last_date
        As for :func:`velkor.products.interest_rate_swap`.

    Examples
    --------
    >>> import velkor
    >>> from velkor.analytics import InterestRateSwap
    >>> market = velkor.Market(base="USD", pricing_time="2025-01-15",
    ...                        curves={"USD": velkor.ZeroCurve.flat(0.03)})
    >>> swap = InterestRateSwap(start="2025-01-15", maturity="2030-01-15", fixed_rate=0.03,
    ...                         currency="USD")
    >>> round(swap.par_rate(market), 8), round(swap.pv01(market), 2)
    (0.03047096, 457.36)
    """

    start: TimeLike
    maturity: TimeLike
    fixed_rate: float
    frequency: int = 1
    notional: float = 1_000_000.0
    currency: str
    side: Literal["payer", "receiver"] = "payer"
    name: str = "swap"
    index: RateIndex | str | None = None
    float_frequency: int | None = None
    float_day_count: DayCount | str | None = None
    spread: float = 0.0

    def __post_init__(self) -> None:
        self.contract  # noqa: B018  # the terms are checked when built

    @cached_property
    def contract(self) -> Contract:
        """The swap as a contract, for :func:`velkor.price` and the engines."""
        return interest_rate_swap(**self._keywords())

    @cached_property
    def _coupons(self) -> tuple[list[tuple[int, float]], list[tuple[int, float]] | None]:
        """The fixed and floating coupons' payment times and accrual fractions (no floating
        coupons for a leg on the discount curve)."""
        if self.index is None and not self._terms.named:
            dates = regular_schedule(self.start, self.maturity, self.frequency,
                                     end_argument="maturity")
            return [(ms, 1.0 / self.frequency) for ms in dates], None
        legs = swap_legs(self.start, self.maturity, frequency=self.frequency, terms=self._terms,
                         index=None if self.index is None else rate_index(self.index),
                         float_frequency=self.float_frequency,
                         float_day_count=self.float_day_count)
        floating = None if legs.floating is None else [(date_ms(c.payment), c.fraction)
                                                      for c in legs.floating]
        return [(date_ms(c.payment), c.fraction) for c in legs.fixed], floating

    @property
    def _sign(self) -> float:
        return 1.0 if self.side == "payer" else -1.0

    def npv(self, market: Market, *, fixings: FixingsLike = None) -> float:
        """The swap's value in `market` (see :func:`velkor.price`)."""
        return price(self.contract, market, fixings=fixings).price

    def annuity(self, market: Market) -> float:
        """The fixed leg's value per unit of fixed rate: the notional times the accrual
        fractions of the fixed coupons still to be paid, discounted."""
        return abs(self.notional) * _annuity(self._coupons[0], market)

    def pv01(self, market: Market) -> float:
        """The fixed leg's value of one basis point: the :meth:`annuity` times 0.0001."""
        return self.annuity(market) * _BASIS_POINT

    def par_rate(self, market: Market, *, fixings: FixingsLike = None) -> float:
        """The fixed rate that makes the swap worth nothing (QuantLib's ``fairRate``)."""
        value = self.npv(market, fixings=fixings)
        return finite(self.fixed_rate, "fixed_rate") + self._sign * value / self.annuity(market)

    def fair_spread(self, market: Market, *, fixings: FixingsLike = None) -> float:
        """The spread over the index that makes the swap worth nothing (QuantLib's
        ``fairSpread``).

        Raises
        ------
        ValueError
            For a swap without an index: its floating leg takes no spread.
        """
        floating = self._coupons[1]
        if floating is None:
            raise ValueError("fair_spread: the swap's floating leg is projected on the "
                             "discount curve and takes no spread; give index=")
        value = self.npv(market, fixings=fixings)
        return self.spread - self._sign * value / (abs(self.notional)
                                                   * _annuity(floating, market))


def _annuity(coupons: list[tuple[int, float]], market: Market) -> float:
    """The coupons' accrual fractions still to be paid, discounted on the market's base
    curve."""
    paid = market.pricing_time_events == "settled"
    return sum(fraction * market.discount(years_between(market.pricing_ms, ms))
               for ms, fraction in coupons
               if ms > market.pricing_ms or (ms == market.pricing_ms and not paid))
