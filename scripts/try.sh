#!/usr/bin/env bash
# Tries Setwell without a converter: installs what is missing, builds the
# program, and starts it against a simulated converter plugged into a umockdev
# test bed, on the test fixtures' catalogues. Close the window to end.
#
#   bash scripts/try.sh [-u|-e|-m|-d] [--model qivo|kemb] [--out-of-date] [--offscreen]
#
# -u, -e, -m, -d: the run mode, handed to Setwell (user mode by default);
# --model: the simulated converter, a QIVO-3G (default) or a KEMB;
# --out-of-date: the QIVO-3G holds the catalogue's older release;
# --offscreen: no window at all (QT_QPA_PLATFORM=offscreen). Without a
# display the window is drawn on a virtual screen (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

offscreen=false
passed=()
for argument in "$@"; do
  case "$argument" in
    --offscreen) offscreen=true ;;
    -h|--help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) passed+=("$argument") ;;
  esac
done

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release

run=("$root/tests/rig/run-in-testbed.sh" "$root/build/release/tests/try/setwell_try" ${passed[@]+"${passed[@]}"})
if $offscreen; then
  export QT_QPA_PLATFORM=offscreen
  exec "${run[@]}"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the window is drawn on a virtual screen (Xvfb)."
  exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "${run[@]}"
fi
exec "${run[@]}"
