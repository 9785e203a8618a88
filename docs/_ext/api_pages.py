"""Writes the API reference's pages before Sphinx reads the sources: one page for the names
``velkor`` exports (its ``__all__``), then one per public module or subpackage with what it
adds beyond them (its ``__all__``, or the classes and functions it defines and the constants
it documents). A new module, or a new name in ``__all__``, gets its page with no list to
edit."""

from __future__ import annotations

import importlib
import inspect
import pkgutil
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
    app.connect("config-inited", _numpydoc_signatures_of_callables_only)
    return {"version": "1", "parallel_read_safe": True}


def _write_pages(app: Sphinx) -> None:
    folder = Path(app.srcdir) / OUTPUT
    folder.mkdir(parents=True, exist_ok=True)
    package = importlib.import_module(PACKAGE)
    documented = {(name, id(obj)) for name, obj in _exported(package)}
    pages = {PACKAGE: _package_page(package)}
    for info in pkgutil.walk_packages(package.__path__, PACKAGE + "."):
        if any(part.startswith("_") for part in info.name.split(".")):
            continue
        module = importlib.import_module(info.name)
        members = [(name, obj) for name, obj in _own(module) if (name, id(obj)) not in documented]
        documented.update((name, id(obj)) for name, obj in members)
        if members or info.ispkg or _reexported_module(package, module):
            pages[info.name] = _module_page(module, members)
    for stale in set(folder.glob("*.rst")) - {folder / f"{name}.rst" for name in pages}:
        stale.unlink()
    for name, text in pages.items():
        path = folder / f"{name}.rst"
        if not path.exists() or path.read_text() != text:  # unchanged pages are not reread
            path.write_text(text)


def _numpydoc_signatures_of_callables_only(app: Sphinx, config: Any) -> None:
    """numpydoc gives a signature to every callable object, type aliases such as
    ``tuple[Contract, Market, Engine]`` too, and Sphinx's autodoc fails on a signature for data
    (it has none to replace): numpydoc's handler is kept from data."""
    event = "autodoc-process-signature"
    for listener in list(app.events.listeners[event]):
        if getattr(listener.handler, "__module__", "").startswith("numpydoc"):
            app.disconnect(listener.id)
            handler = listener.handler

            def signature(app: Sphinx, what: str, *args: Any, _handler: Any = handler) -> Any:
                return None if what == "data" else _handler(app, what, *args)

            app.connect(event, signature, priority=listener.priority)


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


def _directive(qualified: str, obj: Any) -> str:
    if inspect.isclass(obj):
        kind = "exception" if issubclass(obj, BaseException) else "class"
        return f".. auto{kind}:: {qualified}\n   :members:\n"
    if callable(obj) and not _is_alias(obj):
        return f".. autofunction:: {qualified}\n"
    # A short value says something (a count, a list of names); a schema or an alias does not.
    shown = not _is_alias(obj) and len(repr(obj)) <= 60
    return f".. autodata:: {qualified}\n" + ("" if shown else "   :no-value:\n")


def _is_alias(obj: Any) -> bool:
    """Type aliases (``Literal[...]``, unions, protocols' generics) are callable-looking data."""
    return type(obj).__module__ in ("typing", "types")


def _title(text: str) -> str:
    return f"{text}\n{'=' * len(text)}\n"


def _package_page(package: types.ModuleType) -> str:
    members = _exported(package)
    lines = [_title(f"``{PACKAGE}``"), f".. automodule:: {PACKAGE}\n   :no-members:\n",
             ".. autosummary::\n", *[f"   {name}" for name, _ in members], ""]
    lines += [_directive(f"{PACKAGE}.{name}", obj) for name, obj in members]
    return "\n".join(lines)


def _module_page(module: types.ModuleType, members: list[tuple[str, Any]]) -> str:
    lines = [_title(f"``{module.__name__}``"), f".. automodule:: {module.__name__}\n"
             "   :no-members:\n"]
    if members:
        lines += [".. autosummary::\n",
                  *[f"   {name}" for name, _ in members], ""]
    lines += [_directive(f"{module.__name__}.{name}", obj) for name, obj in members]
    return "\n".join(lines)
