#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz tree (`bash scripts/build.sh fuzz` makes
# it), each on a copy of its committed corpus in tests/fuzz/corpus, so that
# what a run adds stays out of the repository:
#
#   fuzz.sh [seconds]
#
# The setup-document reader runs for `seconds` (60 by default), every other
# target for a third of that. An input that crashes, aborts, leaks, passes
# 256 MiB or takes over a second is a finding: it is kept in
# build/fuzz/findings/<target>/ (add it to the target's corpus as a
# regression seed once it is mended) and the run exits non-zero.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
tree="$root/build/fuzz"

if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds]" >&2
  exit 2
fi
# The first target is the one the run is about; the others get a third of
# its time.
targets=(setup_document catalogue module_type protocol)
# AddressSanitizer holds freed memory back for a while, 256 MiB of it by
# default, which would count against the memory cap as if an input held it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
for target in "${targets[@]}"; do
  fuzzer="$tree/${target}_fuzzer"
  if [ ! -x "$fuzzer" ]; then
    echo "fuzz: $target is not built: bash scripts/build.sh fuzz" >&2
    failed=$((failed + 1))
    continue
  fi
  time=$seconds
  if [ "$target" != "${targets[0]}" ]; then
    time=$(((seconds + 2) / 3))
  fi
  corpus="$work/$target/corpus"
  findings="$tree/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -R "$root/tests/fuzz/corpus/$target/." "$corpus/"
  log="$work/$target/log"
  echo "fuzz: $target for $time s"
  if "$fuzzer" -max_total_time="$time" -rss_limit_mb=256 -timeout=1 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: no finding in ${runs:-?} inputs"
    passed=$((passed + 1))
  else
    tail -n 60 "$log"
    echo "fuzz: $target: FINDING, kept in $findings"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
