#!/usr/bin/env bash
# Runs the whole test suite of the sanitized tree; extra arguments go to ctest
# (for example `-L engine` for one subsystem).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
cd "$root/build/test"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@"
