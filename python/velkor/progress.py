"""Progress bars for long runs of :func:`velkor.price_many` and the risk functions, drawn by
tqdm (the optional extra ``progress``). By default a bar appears only when someone watches
(a terminal, or a notebook) and only once a run has taken a while; ``progress=True`` always
shows one and ``progress=False`` never does."""

from __future__ import annotations

import sys
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any, Protocol, TypeAlias

Progress: TypeAlias = bool | None
"""The ``progress=`` keyword: None shows a bar on long runs when the output is watched (a
terminal or a notebook) and tqdm is installed; True always shows one (tqdm needed); False
never does."""

DELAY_SECONDS = 1.0
"""With ``progress=None``, how long a run goes before its bar appears: quick runs stay
silent."""


class Bar(Protocol):
    """What the pricing loops use of a progress bar."""

    def update(self, n: int = 1, /) -> bool | None: ...

    def close(self) -> None: ...


class _NoBar:
    def update(self, n: int = 1, /) -> None:
        pass

    def close(self) -> None:
        pass


@contextmanager
def progress_bar(total: int, description: str, progress: Progress) -> Iterator[Bar]:
    """A progress bar over `total` jobs as `progress` asks (see :data:`Progress`), closed
    when the ``with`` block ends.

    Raises
    ------
    TypeError
        For a `progress` that is not a bool or None.
    ImportError
        For ``progress=True`` without tqdm.

    Examples
    --------
    >>> from velkor.progress import progress_bar
    >>> with progress_bar(3, "Pricing", progress=False) as bar:
    ...     for job in range(3):
    ...         bar.update(1)
    """
    check_progress(progress)
    bar: Bar = _NoBar()
    if progress is True or (progress is None and total > 0 and _watched()):
        tqdm = _tqdm(required=progress is True)
        if tqdm is not None:
            bar = tqdm(total=total, desc=description, unit="job",
                       delay=0.0 if progress else DELAY_SECONDS)
    try:
        yield bar
    finally:
        bar.close()


def check_progress(progress: object) -> None:
    """Raises a TypeError unless `progress` is True, False or None."""
    if progress is not None and not isinstance(progress, bool):
        raise TypeError(f"progress: expected True, False or None, got "
                        f"{type(progress).__name__} {progress!r}")


def _watched() -> bool:
    """Whether someone sees the output: a terminal, or a notebook's output stream."""
    stream = sys.stderr
    if stream is None:
        return False
    if type(stream).__module__.startswith("ipykernel"):
        return True
    isatty = getattr(stream, "isatty", None)
    return bool(isatty and isatty())


def _tqdm(*, required: bool) -> Any:
    """tqdm's bar class: a notebook widget where a notebook can show one, else text."""
    try:
        from tqdm import std
    except ImportError as error:
        if required:
            raise ImportError("progress: a progress bar needs tqdm; pip install "
                              "'velkor[progress]' (or tqdm)") from error
        return None
    if type(sys.stderr).__module__.startswith("ipykernel"):
        try:
            from tqdm import notebook

            if getattr(notebook, "IProgress", None) is not None:  # ipywidgets is installed
                return notebook.tqdm
        except ImportError:
            pass
    return std.tqdm
