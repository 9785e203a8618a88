#!/usr/bin/env bash
# Release check: builds the wheel, repairs it to a manylinux tag with auditwheel, installs it
# into a fresh virtual environment and runs an example there, outside the source tree.
#   scripts/wheel.sh    leaves the repaired wheel in dist/
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
cd "$ROOT"

DIST="$ROOT/dist"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

echo "== Building the wheel"
rm -rf "$DIST"
run_build "$ROOT/build/wheel.log" python -m pip wheel --verbose --no-build-isolation --no-deps \
    -Cbuild-dir="$ROOT/build/wheel" -Ccmake.build-type=Release -w "$WORK/raw" .

echo "== Repairing it to a manylinux tag"
python -m auditwheel repair --wheel-dir "$DIST" "$WORK"/raw/velkor-*.whl
wheel=("$DIST"/velkor-*manylinux*.whl)

echo "== Installing $(basename "${wheel[0]}") into a fresh environment"
python -m venv "$WORK/venv"
"$WORK/venv/bin/python" -m pip install --quiet "${wheel[0]}" \
    2> >(grep -v "^WARNING: Location" >&2)

echo "== Running an example outside the source tree"
cp "$ROOT/examples/deterministic.py" "$WORK/"
cd "$WORK"
"$WORK/venv/bin/python" -c "import velkor; print('velkor', velkor.__version__, 'from', velkor.__file__)"
"$WORK/venv/bin/python" deterministic.py
