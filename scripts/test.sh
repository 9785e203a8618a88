#!/usr/bin/env bash
# Runs every test: builds the extension, the C++ suites and the C++ benchmark programs (built
# only, so that they keep compiling) in one CMake tree, installs the package into .venv, then
# runs GoogleTest, mypy in strict mode (over python/, examples/ and a typed usage file),
# mypy's stubtest of _velkor against the built module, pytest, and the documentation's build
# (warnings as errors, every notebook and page run); then the C++ and Python suites again
# under the sanitizers (scripts/sanitize.sh).
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_debian_packages libgtest-dev
cd "$ROOT"

BUILD_DIR="$ROOT/build/test"
install_velkor "$BUILD_DIR" \
    -Ccmake.define.VELKOR_TESTS=ON \
    -Ccmake.define.VELKOR_BENCH=ON \
    -Ccmake.define.VELKOR_WERROR=ON \
    -Ccmake.build-type=Release

echo "== C++ tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error

echo "== Type check (mypy --strict) and the extension's stub against the built module"
python -m mypy --strict "$ROOT/python" "$ROOT/examples" "$ROOT/tests/python/typed_usage.py"
(cd "$ROOT/tests/python" && python -m mypy.stubtest _velkor)

echo "== Python tests"
# Run from the tests folder so the installed package, not the source tree, is imported.
cd "$ROOT/tests/python"
set +e
python -m pytest -q "$@"
status=$?
set -e
if [ "$status" -eq 5 ]; then
    echo "pytest collected no tests" >&2
    exit 1
fi
[ "$status" -ne 0 ] && exit "$status"

echo "== Documentation"
"$ROOT/scripts/docs.sh"

# The same suites once more under the address and undefined-behaviour sanitizers.
exec "$ROOT/scripts/sanitize.sh" "$@"
