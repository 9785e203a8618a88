"""The installed package: its version from the metadata, and the files that make it typed
and licensed. Skipped when velkor is imported from a source tree rather than installed."""

import pathlib
import tomllib
from importlib import metadata

import pytest

import velkor

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def distribution():
    try:
        found = metadata.distribution("velkor")
    except metadata.PackageNotFoundError:
        pytest.skip("velkor is not installed")
    if pathlib.Path(found.locate_file("velkor/__init__.py")) != pathlib.Path(velkor.__file__):
        pytest.skip("velkor is imported from a source tree")
    return found


def test_version_and_metadata_come_from_pyproject(distribution):
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    assert velkor.__version__ == project["version"] == distribution.version
    assert distribution.metadata["License-Expression"] == "Apache-2.0"
    assert distribution.metadata["Requires-Python"] == project["requires-python"]
    assert set(distribution.metadata.get_all("Classifier")) == set(project["classifiers"])


def test_the_stub_license_and_typed_marker_are_installed(distribution):
    files = {str(file) for file in distribution.files}
    assert {"velkor/py.typed", "_velkor-stubs/__init__.pyi"} <= files
    assert any(file.endswith("licenses/LICENSE") for file in files)
