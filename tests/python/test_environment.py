"""What the main job installs: requirements.txt holds the build, every runtime dependency of
the package and what the examples import, and nothing of the developer toolchain, which
requirements-dev.txt adds on top of it."""

import ast
import pathlib
import re
import sys
import tomllib

ROOT = pathlib.Path(__file__).resolve().parents[2]
# Distribution names of the modules the examples import, where they differ.
DISTRIBUTIONS = {"velkor": None, "_velkor": None}


def _requirements(name):
    """{distribution name: line} of a requirements file, its -r includes left out."""
    names = {}
    for line in (ROOT / name).read_text().splitlines():
        line = line.split("#")[0].strip()
        if line and not line.startswith("-"):
            names[re.split(r"[<>=!\[ ;]", line)[0].lower()] = line
    return names


def _third_party_imports(script, seen):
    """The top-level modules that `script` and the example modules it imports import."""
    found = set()
    for node in ast.walk(ast.parse(script.read_text())):
        names = ([alias.name for alias in node.names] if isinstance(node, ast.Import) else
                 [node.module] if isinstance(node, ast.ImportFrom) and node.level == 0 else [])
        for name in names:
            top = name.split(".")[0]
            local = ROOT / "examples" / f"{top}.py"
            if local.exists():
                if local not in seen:
                    seen.add(local)
                    found |= _third_party_imports(local, seen)
            elif top not in sys.stdlib_module_names:
                found.add(top)
    return found


def test_the_main_job_installs_the_runtime_and_what_the_examples_import():
    main = _requirements("requirements.txt")
    runtime = [re.split(r"[<>=!\[ ;]", requirement)[0].lower() for requirement in
               tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["dependencies"]]
    assert set(runtime) <= set(main)
    imported = _third_party_imports(ROOT / "examples" / "main.py", set())
    assert imported - set(DISTRIBUTIONS), "the scan found no import besides velkor"
    assert {DISTRIBUTIONS.get(name, name) for name in imported} - {None} <= set(main)


def test_the_developer_list_adds_the_toolchain_to_the_main_job():
    first = (ROOT / "requirements-dev.txt").read_text().split("\n-r ", 1)
    assert len(first) == 2 and first[1].startswith("requirements.txt\n")
    main, dev = _requirements("requirements.txt"), _requirements("requirements-dev.txt")
    assert not set(main) & set(dev), "a requirement listed twice can drift apart"
    assert {"pytest", "mypy", "quantlib", "sphinx", "tqdm"} <= set(dev)
    assert not {"pytest", "mypy", "quantlib", "sphinx", "dask", "polars"} & set(main)
