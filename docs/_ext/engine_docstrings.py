"""The engine functions of ``_velkor`` document their statistics under a section "Flags",
which numpydoc does not know and would drop: it is shown as the first paragraph of their
Notes instead."""

from __future__ import annotations

from typing import Any

from sphinx.application import Sphinx
from sphinx.util.typing import ExtensionMetadata


def setup(app: Sphinx) -> ExtensionMetadata:
    # Before numpydoc (priority 500) reads the sections.
    app.connect("autodoc-process-docstring", _flags_as_notes, priority=400)
    return {"version": "1", "parallel_read_safe": True}


def _flags_as_notes(app: Sphinx, what: str, name: str, obj: Any, options: Any,
                    lines: list[str]) -> None:
    for k in range(len(lines) - 1):
        if lines[k] == "Flags" and set(lines[k + 1]) == {"-"} and len(lines[k + 1]) == 5:
            lines[k:k + 2] = ["Notes", "-----", "**Statistics.**"]
            return
