#!/usr/bin/env bash
# Runs the whole test suite on the sanitized tree and then on the release tree
# (the program users run), each built first with `build.sh`; or on the one
# tree named first. Extra arguments go to ctest:
#
#   test.sh [test|release] [ctest arguments]
#
# for example `test.sh -L engine` (one subsystem on both trees) or
# `test.sh release -L window`. Both trees run even when the first fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

trees=(test release)
case "${1:-}" in
  test | release) trees=("$1"); shift ;;
esac

export QT_QPA_PLATFORM=offscreen
status=0
for tree in "${trees[@]}"; do
  dir="$root/build/$tree"
  if [ ! -f "$dir/CTestTestfile.cmake" ]; then
    echo "the $tree tree is not built: bash scripts/build.sh $tree" >&2
    status=1
    continue
  fi
  echo "Testing the $tree tree ($dir)"
  (cd "$dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@") || status=1
done
exit "$status"
