#!/usr/bin/env bash
# Installs from Debian's packages what the build and the tests need, only when
# something is missing; safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libexpat1-dev libudev-dev libplist-dev libacl1-dev
  umockdev libumockdev-dev
  # The package's test: the desktop entry's check, the package's library
  # dependencies, Debian's package checker and the icon's XML check.
  desktop-file-utils dpkg-dev lintian libxml2-utils
  # The fuzz tree (scripts/build.sh fuzz): clang and its libFuzzer runtime.
  clang libclang-rt-14-dev
  # The program against the simulated converter on a machine without a
  # display (scripts/try.sh).
  xvfb xauth fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
