"""What the path models share about their sampling: the choice between `antithetic` and
`sampling`, and the check that the engine steps through the times the shocks were laid over."""

from __future__ import annotations

from collections.abc import Sequence

from velkor.sampling import PseudoRandom, Sampling, Sobol


def resolve_sampling(sampling: Sampling | None, antithetic: bool) -> Sampling:
    """The model's sampling: `sampling`, or pseudo-random draws (antithetic as asked)."""
    if not isinstance(antithetic, bool):
        raise TypeError(f"antithetic: expected a bool, got {type(antithetic).__name__}")
    if sampling is None:
        return PseudoRandom(antithetic=antithetic)
    if not isinstance(sampling, (PseudoRandom, Sobol)):
        raise TypeError(f"sampling: expected velkor.PseudoRandom or velkor.Sobol, got "
                        f"{type(sampling).__name__}")
    if antithetic and sampling != PseudoRandom(antithetic=True):
        raise ValueError(f"antithetic: antithetic=True is short for "
                         f"sampling=PseudoRandom(antithetic=True) and cannot be combined with "
                         f"sampling={sampling!r}")
    return sampling


class StepTimes:
    """The event times a model's shocks were laid over (None: drawn at any time); each
    step must go to the next of them."""

    def __init__(self, times: Sequence[float] | None) -> None:
        self._times = None if times is None else list(times)
        self._next = 0

    def check(self, t: float) -> None:
        if self._times is None:
            return
        if self._next >= len(self._times) or self._times[self._next] != t:
            expected = (f"{self._times[self._next]:g}" if self._next < len(self._times)
                        else "no further time")
            raise ValueError(f"advance: the model was built for the event times {self._times} "
                             f"and is moved to {t:g} years where {expected} was next")
        self._next += 1
