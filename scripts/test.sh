#!/usr/bin/env bash
# Installs what is missing, builds Harborline with warnings as errors and runs every test.
# The sanitizer suites and the fuzzing round are in scripts/sanitize.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci
