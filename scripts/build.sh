#!/usr/bin/env bash
# Configures and builds one tree: `build.sh test` (sanitized; the default),
# `build.sh release` (the program users run, hardened) or `build.sh fuzz`
# (the libFuzzer targets, with clang; scripts/fuzz.sh runs them). The test
# suite runs on the first two (scripts/test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-test}

case "$kind" in
  test) dir="$root/build/test"; flags=(-DCMAKE_BUILD_TYPE=Debug -DSETWELL_SANITIZE=ON) ;;
  release) dir="$root/build/release"; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETWELL_SANITIZE=OFF) ;;
  fuzz) dir="$root/build/fuzz"; source="$root/tests/fuzz"; flags=(-DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 [test|release|fuzz]" >&2; exit 2 ;;
esac

cmake -S "${source:-$root}" -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir" --parallel "$(nproc)"
