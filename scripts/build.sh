#!/usr/bin/env bash
# Configures and builds one tree: `build.sh test` (sanitized; the default) or
# `build.sh release` (the program users run, hardened). The test suite runs on
# both (scripts/test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-test}

case "$kind" in
  test) dir="$root/build/test"; flags=(-DCMAKE_BUILD_TYPE=Debug -DSETWELL_SANITIZE=ON) ;;
  release) dir="$root/build/release"; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETWELL_SANITIZE=OFF) ;;
  *) echo "usage: $0 [test|release]" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir" --parallel "$(nproc)"
