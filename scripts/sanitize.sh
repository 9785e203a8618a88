#!/usr/bin/env bash
# The C++ and Python suites under the address and undefined-behaviour sanitizers, in a build
# of their own (build/asan, VELKOR_SANITIZE=ON). Python loads the instrumented extension with
# the compiler's ASan runtime preloaded; leak detection is off for it, since the interpreter
# keeps memory until it exits (the leak loop in the suite checks the extension instead). Any
# sanitizer report ends the run with a failure. Extra arguments go to pytest.
#   scripts/sanitize.sh              every suite
#   scripts/sanitize.sh -k fuzz      pytest -k fuzz
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_debian_packages libgtest-dev
BUILD_DIR="$ROOT/build/asan"
# -O1: instrumented code compiles several times faster than at -O3 and still runs briskly;
# assertions stay on.
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1" -DVELKOR_TESTS=ON -DVELKOR_WERROR=ON -DVELKOR_SANITIZE=ON \
    -DPython_EXECUTABLE="$VENV/bin/python" >/dev/null
cmake --build "$BUILD_DIR"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
echo "== C++ tests (sanitizers)"
ASAN_OPTIONS="detect_leaks=1" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -R velkor_engine_tests
ASAN_OPTIONS="detect_leaks=0" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -R velkor_python_layer_tests

echo "== Python tests (sanitizers)"
cd "$ROOT/tests/python"
set +e
# The plots are left out: matplotlib's font library throws C++ exceptions through its own copy
# of the C++ runtime, which the preloaded sanitizer runtime cannot intercept (the process
# aborts in __cxa_throw). They do not touch the extension.
LD_PRELOAD="$(g++ -print-file-name=libasan.so)" ASAN_OPTIONS="detect_leaks=0" \
    PYTHONPATH="$BUILD_DIR/python:$ROOT/python" python -m pytest -q -p no:cacheprovider \
    --ignore=test_plot.py \
    --deselect "tests/python/test_docs.py::test_docstring_examples_run[velkor.plot]" "$@"
status=$?
set -e
if [ "$status" -eq 5 ]; then
    echo "pytest collected no tests" >&2
    exit 1
fi
exit "$status"
