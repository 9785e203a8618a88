"""Writes the API reference's pages before Sphinx reads the sources: one page for the names
``velkor`` exports (its ``__all__``), then one per public module or subpackage with what it
adds beyond them (its ``__all__``, or the classes and functions it defines and the constants
it documents). A new module, or a new name in ``__all__``, gets its page with no list to
edit."""

from __future__ import annotations

import importlib
import inspect
import pkgutil
import re
import types
from pathlib import Path
from typing import Any

from sphinx.application import Sphinx
from sphinx.pycode import ModuleAnalyzer
from sphinx.util import logging
from sphinx.util.typing import ExtensionMetadata

logger = logging.getLogger(__name__)

PACKAGE = "velkor"
OUTPUT = "api/generated"


def setup(app: Sphinx) -> ExtensionMetadata:
    app.connect("builder-inited", _write_pages)
    return {"version": "1", "parallel_read_safe": True}


def _write_pages(app: Sphinx) -> None:
    folder = Path(app.srcdir) / OUTPUT
    folder.mkdir(parents=True, exist_ok=True)
    package = importlib.import_module(PACKAGE)
    docs = _data_docs()
    documented = {(name, id(obj)) for name, obj in _exported(package)}
    pages = {PACKAGE: _package_page(package, docs)}
    for info in pkgutil.walk_packages(package.__path__, PACKAGE + "."):
        if any(part.startswith("_") for part in info.name.split(".")):
            continue
        module = importlib.import_module(info.name)
        members = [(name, obj) for name, obj in _own(module) if (name, id(obj)) not in documented]
        documented.update((name, id(obj)) for name, obj in members)
        if members or info.ispkg or _reexported_module(package, module):
            pages[info.name] = _module_page(module, members, docs)
    for stale in set(folder.glob("*.rst")) - {folder / f"{name}.rst" for name in pages}:
        stale.unlink()
    for name, text in pages.items():
        path = folder / f"{name}.rst"
        if not path.exists() or path.read_text() != text:  # unchanged pages are not reread
            path.write_text(text)


def _exported(module: types.ModuleType) -> list[tuple[str, Any]]:
    """The names `module` exports in its ``__all__``, modules left out (they get pages)."""
    names = getattr(module, "__all__", None)
    if names is None:
        raise ValueError(f"{module.__name__} has no __all__ to document")
    return [(name, getattr(module, name)) for name in names
            if not isinstance(getattr(module, name), types.ModuleType)]


def _own(module: types.ModuleType) -> list[tuple[str, Any]]:
    """What `module` offers: its ``__all__``, else the public classes and functions it defines
    and the public constants it gives a docstring."""
    if hasattr(module, "__all__"):
        return _exported(module)
    documented_data = {name for (scope, name) in
                       ModuleAnalyzer.for_module(module.__name__).find_attr_docs() if not scope}
    own = []
    for name, obj in vars(module).items():
        if name.startswith("_"):
            continue
        defined_here = getattr(obj, "__module__", None) == module.__name__ and (
            inspect.isclass(obj) or inspect.isfunction(obj))
        if defined_here or name in documented_data:
            own.append((name, obj))
    return own


def _reexported_module(package: types.ModuleType, module: types.ModuleType) -> bool:
    return any(getattr(package, name) is module for name in package.__all__)


def _data_docs() -> dict[tuple[str, int], list[str]]:
    """The docstrings written after module-level assignments in the package, by the name and
    the id of the object assigned (a type alias's own __doc__ is that of its type)."""
    package = importlib.import_module(PACKAGE)
    names = [PACKAGE] + [info.name for info in pkgutil.walk_packages(package.__path__,
                                                                     PACKAGE + ".")]
    docs = {}
    for name in names:
        module = importlib.import_module(name)
        for (scope, attribute), lines in ModuleAnalyzer.for_module(name).find_attr_docs().items():
            if not scope and hasattr(module, attribute):
                docs[attribute, id(getattr(module, attribute))] = list(lines)
    return docs


def _kind(obj: Any) -> str:
    # Type aliases (Literal[...], unions, tuple[...], Any) look like classes or callables.
    if inspect.isclass(obj) and obj.__module__ != "typing":
        return "exception" if issubclass(obj, BaseException) else "class"
    if inspect.isclass(obj) or type(obj).__module__ in ("typing", "types"):
        return "data"
    return "function" if callable(obj) else "data"


def _entries(module: str, members: list[tuple[str, Any]], docs: dict[tuple[str, int], list[str]]) -> str:
    """A table of the members with the first paragraph of each docstring, then each one."""
    roles = {"class": "class", "exception": "exc", "function": "func", "data": "data"}
    lines = [".. list-table::", "   :widths: 30 70", ""]
    for name, obj in members:
        doc = docs.get((name, id(obj))) if _kind(obj) == "data" else None
        text = "\n".join(doc) if doc is not None else inspect.getdoc(obj) or ""
        summary = " ".join(text.strip().split("\n\n")[0].split())
        lines += [f"   * - :py:{roles[_kind(obj)]}:`~{module}.{name}`", f"     - {summary}"]
    lines.append("")
    for name, obj in members:
        lines.append(_directive(module, name, obj, docs.get((name, id(obj)))))
    return "\n".join(lines)


def _directive(module: str, name: str, obj: Any, doc: list[str] | None) -> str:
    kind = _kind(obj)
    if kind in ("class", "exception"):
        return f".. auto{kind}:: {module}.{name}\n   :members:\n"
    if kind == "function":
        return f".. autofunction:: {module}.{name}\n"
    if doc is None:
        logger.warning("%s.%s has no docstring: write one on the line after its assignment",
                       module, name)
        return ""
    # Written out: autodoc would show an alias's type's docstring instead of its own.
    value = re.sub(r"\b(?:[A-Za-z_][\w]*\.)+(\w+)", r"\1", repr(obj))  # short names
    option = f"   :value: {value}\n" if len(value) <= 80 else ""
    body = "".join(f"   {line}\n" if line else "\n" for line in doc)
    return f".. py:data:: {name}\n   :module: {module}\n{option}\n{body}"


def _title(text: str) -> str:
    return f"{text}\n{'=' * len(text)}\n"


def _package_page(package: types.ModuleType, docs: dict[tuple[str, int], list[str]]) -> str:
    return "\n".join([_title(f"``{PACKAGE}``"), f".. automodule:: {PACKAGE}\n   :no-members:\n",
                      _entries(PACKAGE, _exported(package), docs)])


def _module_page(module: types.ModuleType, members: list[tuple[str, Any]],
                 docs: dict[tuple[str, int], list[str]]) -> str:
    lines = [_title(f"``{module.__name__}``"),
             f".. automodule:: {module.__name__}\n   :no-members:\n"]
    if members:
        lines.append(_entries(module.__name__, members, docs))
    return "\n".join(lines)
