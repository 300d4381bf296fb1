#!/usr/bin/env bash
# Configures and builds one tree: `build.sh test` (sanitized; the default),
# `build.sh release` (the program users run, hardened), `build.sh fuzz`
# (the libFuzzer targets, with clang; scripts/fuzz.sh runs them) or
# `build.sh types` (the build types that neither of the first two uses,
# Release and MinSizeRel, each in build/<type>: GCC's optimiser warns
# differently at each level, so that every type is seen to build). The test
# suite runs on the first two (scripts/test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-test}

build() {
  cmake -S "$1" -B "$2" -G Ninja "${@:3}"
  cmake --build "$2" --parallel "$(nproc)"
}

case "$kind" in
  test) build "$root" "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DSETWELL_SANITIZE=ON ;;
  release) build "$root" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETWELL_SANITIZE=OFF ;;
  fuzz) build "$root/tests/fuzz" "$root/build/fuzz" -DCMAKE_CXX_COMPILER=clang++ ;;
  types)
    for type in Release MinSizeRel; do
      build "$root" "$root/build/$type" -DCMAKE_BUILD_TYPE="$type" -DSETWELL_SANITIZE=OFF
    done
    ;;
  *) echo "usage: $0 [test|release|fuzz|types]" >&2; exit 2 ;;
esac
