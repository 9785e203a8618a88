"""Options on an asset with early exercise or none: European, Bermudan and American-style
(a dense Bermudan), calls and puts."""

from __future__ import annotations

from collections.abc import Sequence

from velkor.contract import Contract
from velkor.products._schedule import OptionKind, payoff, spaced, times
from velkor.times import TimeLike, to_milliseconds, years_between


def bermudan_option(*, asset: str, strike: float, exercise_dates: Sequence[TimeLike],
                    kind: OptionKind, quantity: float = 1.0, currency: str,
                    name: str = "option") -> Contract:
    """An option the holder may exercise once, on any of `exercise_dates`.

    Cash flows: exercising at a date receives ``quantity`` units of `asset` and pays
    ``quantity·strike`` of `currency` (a put the other way round), at that date. Each date is
    a holder's choice between its own payoff and everything the option still offers later
    (see :meth:`velkor.Contract.exercise`).

    Examples
    --------
    >>> import velkor
    >>> put = velkor.products.bermudan_option(asset="EQ", strike=100.0, kind="put",
    ...     exercise_dates=["2025-07-01", "2026-01-01"], currency="USD")
    >>> [(row.op, row.unit) for row in put.rows if row.track == "option"]
    [('>', 'option.exercise.1'), ('>', 'option.exercise.2')]
    """
    legs = payoff(kind, asset, strike, quantity, currency)
    contract = Contract(price=name)
    for date in times(exercise_dates, "exercise_dates"):
        contract = contract.exercise(date, name, legs)
    return contract


def european_option(*, asset: str, strike: float, expiry: TimeLike, kind: OptionKind,
                    quantity: float = 1.0, currency: str, name: str = "option") -> Contract:
    """A European option: exercisable at `expiry` only (see :func:`bermudan_option`).

    Examples
    --------
    >>> import velkor
    >>> call = velkor.products.european_option(asset="EQ", strike=100.0, expiry="2026-01-01",
    ...                                        kind="call", currency="USD")
    >>> [(row.track, row.op, row.quantity, row.unit) for row in call.rows]
    [('option', '>', 1.0, 'option.exercise.1'), ('option.exercise.1', '+', 1.0, 'EQ'),
     ('option.exercise.1', '+', -100.0, 'USD')]
    """
    return bermudan_option(asset=asset, strike=strike, exercise_dates=[expiry], kind=kind,
                           quantity=quantity, currency=currency, name=name)


def american_option(*, asset: str, strike: float, start: TimeLike, expiry: TimeLike,
                    kind: OptionKind, dates_per_year: int = 365, quantity: float = 1.0,
                    currency: str, name: str = "option") -> Contract:
    """An American-style option: a Bermudan with exercise dates equally spaced from `start`
    (excluded) to `expiry`, about `dates_per_year` of them a year (at least one).

    Its price approaches the American price from below as `dates_per_year` grows. Price it
    on a grid: the Monte Carlo engine knows each path's future when it exercises.

    Examples
    --------
    >>> import velkor
    >>> put = velkor.products.american_option(asset="EQ", strike=100.0, start="2025-01-01",
    ...                                       expiry="2026-01-01", kind="put", dates_per_year=12,
    ...                                       currency="USD")
    >>> len([row for row in put.rows if row.track == "option"])
    12
    """
    if isinstance(dates_per_year, bool) or not isinstance(dates_per_year, int) \
            or dates_per_year < 1:
        raise ValueError(f"dates_per_year: expected a positive integer, got {dates_per_year!r}")
    years = years_between(to_milliseconds(start, argument="start"),
                          to_milliseconds(expiry, argument="expiry"))
    count = max(1, round(years * dates_per_year))
    dates = spaced(start, expiry, count, end_argument="expiry", count_argument="dates_per_year")
    return bermudan_option(asset=asset, strike=strike, exercise_dates=dates, kind=kind,
                           quantity=quantity, currency=currency, name=name)
