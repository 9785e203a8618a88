"""Resolves a Python reference written by its short name (``:class:`Fixed``` in a module
where ``Fixed`` is imported) to the one documented object of that name, as a reader of the
docstring would. A name that matches no object, or several, stays a broken reference."""

from __future__ import annotations

from typing import Any

from docutils import nodes
from sphinx.addnodes import pending_xref
from sphinx.application import Sphinx
from sphinx.environment import BuildEnvironment
from sphinx.util.typing import ExtensionMetadata


def setup(app: Sphinx) -> ExtensionMetadata:
    app.connect("missing-reference", _resolve)
    return {"version": "1", "parallel_read_safe": True}


def _resolve(app: Sphinx, env: BuildEnvironment, node: pending_xref,
             contnode: nodes.TextElement) -> Any:
    if node.get("refdomain") != "py":
        return None
    target = node["reftarget"]
    short = target.rsplit(".", 1)[-1]
    domain = env.get_domain("py")
    matches = [name for name in domain.objects if name.rsplit(".", 1)[-1] == short
               and (name == target or name.endswith("." + target) or "." not in target)]
    if len(matches) != 1:
        return None
    return domain.resolve_xref(env, node["refdoc"], app.builder, node["reftype"], matches[0],
                               node, contnode)
