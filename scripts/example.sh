#!/usr/bin/env bash
# The main job: installs what Velkor needs at run time and what the examples use (no
# developer tools), builds and installs Velkor into .venv, then runs the worked example.
REQUIREMENTS=requirements.txt source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
install_velkor "$ROOT/build/release"
python "$ROOT/examples/main.py"
