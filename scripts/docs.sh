#!/usr/bin/env bash
# Builds the documentation (docs/) into build/docs/html with warnings as errors, running
# every notebook and every page's code on the way. By default against the Velkor installed
# in .venv; with a NAME, against the incremental build of scripts/dev.sh NAME.
#   scripts/docs.sh         the installed package (after scripts/test.sh or example.sh)
#   scripts/docs.sh dev     build/dev
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
if [ $# -gt 0 ]; then
    export PYTHONPATH="$ROOT/build/$1/python:$ROOT/python"
fi
OUT="$ROOT/build/docs"
# -n: every reference must resolve; -W --keep-going: every warning is reported, then fails.
# (ipykernel warns on every kernel start that it listens on the loopback without encryption.)
python -m sphinx -b html -n -W --keep-going -q -d "$OUT/doctrees" "$ROOT/docs" "$OUT/html" \
    2> >(grep -v "Kernel is running over TCP without encryption" >&2)
echo "Documentation in ${OUT#"$ROOT/"}/html/index.html"
