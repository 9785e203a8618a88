"""Sphinx configuration of Velkor's documentation: the user guide and gallery (MyST Markdown
and notebooks, executed on every build), and the API reference written from the package's
docstrings (numpydoc). Built by scripts/docs.sh with warnings as errors."""

from __future__ import annotations

import sys
import warnings
from pathlib import Path

import velkor

sys.path.insert(0, str(Path(__file__).parent / "_ext"))

project = "Velkor"
author = "The Velkor developers"
copyright = "The Velkor developers"  # noqa: A001  (Sphinx's name)
release = velkor.__version__
version = ".".join(release.split(".")[:2])

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "numpydoc",
    "myst_nb",
    "api_pages",
    "engine_docstrings",
    "resolve_short_names",
]

exclude_patterns = ["README.md", "**.ipynb_checkpoints"]
# engine_docstrings shows the engine functions' "Flags" section; numpydoc's signature reader
# still sees the raw docstring and warns.
warnings.filterwarnings("ignore", "Unknown section Flags", UserWarning)

# Every reference must resolve: a renamed function or a misspelt name is an error. Objects
# of other libraries cannot be linked without their inventories (the build reads no
# network), so references to them stay plain text.
nitpicky = True
nitpick_ignore_regex = [
    (r"py:.*", r"(numpy|np|pyarrow|pa|pandas|pd|polars|pl|matplotlib|dask|distributed"
               r"|concurrent|collections|typing|typing_extensions|datetime|os|pathlib"
               r"|types|enum|threading)\..*"),
    (r"py:.*", r"(Axes|NDArray|Executor|Path|PathLike|date|datetime|timedelta)"),
]

# The API reference.
autosummary_generate = False  # api_pages writes the pages
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
autodoc_preserve_defaults = True
add_module_names = False
numpydoc_show_class_members = False  # autodoc's :members: lists them
numpydoc_xref_param_type = False
# Docstring sections numpydoc must understand, in its order, with the parameters the
# signature has: a misspelt section or a documented argument that no longer exists fails.
numpydoc_validation_checks = {"GL06", "GL07", "GL10", "PR02"}

# Notebooks and MyST pages run on every build, and a failing cell fails it.
nb_execution_mode = "force"
nb_execution_raise_on_error = True
nb_execution_show_tb = True
nb_execution_timeout = 300
nb_merge_streams = True
myst_enable_extensions = ["colon_fence", "dollarmath"]
myst_heading_anchors = 3

html_theme = "pydata_sphinx_theme"
html_title = "Velkor"
html_show_sourcelink = False
html_static_path = ["_static"]
html_css_files = ["velkor.css"]
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
    "secondary_sidebar_items": ["page-toc"],
}
