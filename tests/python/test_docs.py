"""The examples in the package's docstrings run and show what they say."""

import doctest
import importlib
import pkgutil

import pytest

import velkor

MODULES = [info.name for info in pkgutil.walk_packages(velkor.__path__, "velkor.")]


@pytest.mark.parametrize("name", MODULES)
def test_docstring_examples_run(name):
    module = importlib.import_module(name)
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    assert result.failed == 0
