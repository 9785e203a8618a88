# Sourced by the other scripts: makes sure the machine has what the build and the tests
# need, then activates the project's virtual environment (.venv, from PyPI) with the
# requirements file named by REQUIREMENTS (the developer toolchain, requirements-dev.txt, by
# default; the main job asks for requirements.txt alone).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

ensure_debian_packages() {
    local missing=()
    for package in "$@"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing Debian packages: ${missing[*]}"
    $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null \
        || { $sudo apt-get update >/dev/null && $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
}

# pip, quiet, without the machine-specific index warnings.
pip_install() {
    "$VENV/bin/python" -m pip install --quiet "$@" 2> >(grep -v "^WARNING: Location" >&2)
}

# Runs a command with its whole output in a log file, showing as it goes only what matches a
# pattern (grep -o: the matched part of each line); on a failure, prints the end of the log.
#   run_showing PATTERN LOG COMMAND...
run_showing() {
    local pattern="$1" log="$2"
    shift 2
    mkdir -p "$(dirname "$log")"
    if ! "$@" 2>&1 | tee "$log" | { grep --line-buffered -oE "$pattern" || true; }; then
        echo "Failed: $*; the end of its log ($log):" >&2
        tail -n 60 "$log" >&2
        return 1
    fi
}

# Installs a requirements file once, and again whenever it (or the main list it includes)
# changes, naming each package as pip collects it.
ensure_venv() {
    local requirements="$ROOT/$1"
    if [ ! -x "$VENV/bin/python" ]; then
        echo "Creating the virtual environment $VENV"
        python3 -m venv "$VENV"
    fi
    local stamp="$VENV/.installed-$1"
    if [ ! -f "$stamp" ] || [ "$requirements" -nt "$stamp" ] \
            || [ "$ROOT/requirements.txt" -nt "$stamp" ]; then
        echo "Installing $1 into $VENV"
        pip_install --upgrade pip
        run_showing '^(Collecting|Processing) [^ ]+|^(Installing collected|Successfully) .*' \
            "$VENV/pip-install.log" \
            "$VENV/bin/python" -m pip install --progress-bar off -r "$requirements"
        touch "$stamp"
    fi
}

# Runs a pip command that builds Velkor (with --verbose: pip hides a build's output), showing
# the build's progress: its steps and Ninja's [done/total seconds] lines.
#   run_build LOG COMMAND...
run_build() {
    local log="$1"
    shift
    NINJA_STATUS="[%f/%t %es] " run_showing '^ *(\*\*\* |\[[0-9]+/[0-9]+ ).*' "$log" "$@"
}

# Builds Velkor with pip into BUILD_DIR (the first argument) and installs it into .venv; the
# other arguments go to pip. The whole log is BUILD_DIR.log.
install_velkor() {
    local build_dir="$1"
    shift
    echo "Building Velkor in ${build_dir#"$ROOT/"} (a first build takes about" \
         "$FIRST_BUILD_TIME on 2 cores; later ones only rebuild what changed)"
    run_build "$build_dir.log" "$VENV/bin/python" -m pip install --verbose --no-build-isolation \
        --no-deps -Cbuild-dir="$build_dir" "$@" "$ROOT"
}

# What install_velkor announces: the main job's build, then the test build with its suites, as
# measured from a clean clone (README, "The two commands").
FIRST_BUILD_TIME="one to three minutes"

ensure_venv "${REQUIREMENTS:-requirements-dev.txt}"
export PATH="$VENV/bin:$PATH"
