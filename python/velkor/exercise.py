"""How the Monte Carlo engine takes the contract's choices: :class:`Regression`
(Longstaff-Schwartz) settings."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any


@dataclass(frozen=True, kw_only=True)
class Regression:
    """Regression (Longstaff-Schwartz) exercise: each choice (``>`` or ``<``) is taken where
    the expected gain of taking it, estimated by least squares from what is known at the
    choice's time, says so; not where the path's own future says so.

    The rules are fitted on a separate set of paths (a first pass with its own seed) and
    applied on the pricing paths, so the price is a low-biased estimate free of foresight.
    The regressors of a choice are the event's own value (when every payment it makes is
    due at the choice's time), the values of the assets that the contract's rows at that
    time read, the snaps recorded so far, the names the path model offers (the short rate
    of :class:`velkor.HullWhite`) and `regressors`; the basis is every product of their
    polynomials up to `degree`.

    Parameters
    ----------
    degree
        The highest total degree of the basis polynomials (0 to 8).
    regressors
        Further names valued at every choice: phrases, snaps or assets.
    in_the_money
        Fit and take a holder's choice whose value is known at its time only where that
        value is positive (the classic refinement).
    training_paths
        The paths of the fitting pass (default: as many as the pricing pass).

    Examples
    --------
    >>> import velkor
    >>> velkor.MonteCarlo(velkor.GBM(vols={"EQ": 0.2}),
    ...                   exercise=velkor.Regression(degree=2)).exercise.degree
    2
    """

    degree: int = 3
    regressors: Sequence[str] = ()
    in_the_money: bool = True
    training_paths: int | None = None

    def __post_init__(self) -> None:
        if isinstance(self.degree, bool) or not isinstance(self.degree, int):
            raise TypeError(f"degree: expected an integer, got {type(self.degree).__name__}")
        if not 0 <= self.degree <= 8:
            raise ValueError(f"degree: expected an integer from 0 to 8, got {self.degree}")
        names = (self.regressors,) if isinstance(self.regressors, str) else self.regressors
        regressors = tuple(names)
        for name in regressors:
            if not isinstance(name, str) or not name:
                raise TypeError(f"regressors: expected names (str), got {name!r}")
        object.__setattr__(self, "regressors", regressors)
        if not isinstance(self.in_the_money, bool):
            raise TypeError(f"in_the_money: expected a bool, got "
                            f"{type(self.in_the_money).__name__}")
        paths = self.training_paths
        if paths is not None and (isinstance(paths, bool) or not isinstance(paths, int)
                                  or paths < 1):
            raise ValueError(f"training_paths: expected a positive integer or None, got "
                             f"{paths!r}")

    def section(self, regressors: Sequence[str]) -> dict[str, Any]:
        """The engine's "REGRESSION" settings, with the model's `regressors` added."""
        return {"DEGREE": self.degree,
                "REGRESSORS": list(dict.fromkeys([*regressors, *self.regressors])),
                "IN_THE_MONEY": self.in_the_money}
