"""The examples in the package's docstrings run and show what they say."""

import ast
import doctest
import importlib
import pathlib
import pkgutil
import re

import pytest

import velkor

MODULES = [info.name for info in pkgutil.walk_packages(velkor.__path__, "velkor.")]


@pytest.mark.parametrize("name", MODULES)
def test_docstring_examples_run(name):
    module = importlib.import_module(name)
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    assert result.failed == 0


README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
QUICK_START = [block for block in re.findall(r"```python\n(.*?)```", README.read_text(), re.S)
               if "velkor.price(" in block]


def test_the_quick_start_runs_and_prints_what_it_says():
    """Every expression of the README's quick start that a comment gives a value to evaluates
    to that value, to the digits shown."""
    namespace: dict = {}
    checked = 0
    for block in QUICK_START:
        lines = block.splitlines()
        for statement in ast.parse(block).body:
            code = ast.get_source_segment(block, statement)
            if not isinstance(statement, ast.Expr):
                exec(code, namespace)
                continue
            value = eval(code, namespace)
            shown = re.search(r"#\s*(-?\d+\.\d+)", lines[statement.end_lineno - 1])
            if shown:
                digits = len(shown.group(1).split(".")[1])
                assert round(value, digits) == float(shown.group(1)), code
                checked += 1
    assert checked >= 5


def test_the_api_reference_covers_every_export_once():
    """The reference's pages come from the package: every name of velkor.__all__ on the
    first page, and a module's page with what it adds (its documented constants too), not
    the names already there."""
    pytest.importorskip("sphinx")
    import sys

    sys.path.insert(0, str(README.parent / "docs" / "_ext"))
    try:
        import api_pages
    finally:
        sys.path.pop(0)
    import velkor.batch

    docs = api_pages._data_docs()
    top = api_pages._package_page(velkor, docs)
    for name in velkor.__all__:
        documented = f"`~velkor.{name}`" in top
        assert documented != isinstance(getattr(velkor, name), type(velkor)), name
    assert "PEP 604" not in top and "unconstrained" not in top  # aliases: their own docs
    own = dict(api_pages._own(velkor.batch))
    assert {"CHUNKS_PER_WORKER", "DaskClient", "Job", "price_many"} <= set(own)
    assert "Contract" not in own and "_price_one" not in own  # imported, private
