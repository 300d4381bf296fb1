#!/usr/bin/env bash
# Makes the Debian package of a built tree, as `cpack` makes it, and checks
# what it holds: exactly the program, the resources folder with its note, the
# desktop entry and the converters' device rules, so that no test program,
# fixture catalogue or dummy image can reach an installation.
#   check-package.sh <build tree> <source tree>
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
packages=("$work"/out/*.deb)
[ ${#packages[@]} -eq 1 ] || { echo "expected one package, found: ${packages[*]}"; exit 1; }
dpkg-deb -x "${packages[0]}" "$work/root"

expected="usr/bin/setwell
usr/lib/udev/rules.d/70-setwell.rules
usr/share/applications/setwell.desktop
usr/share/setwell/resources/README"
held=$(cd "$work/root" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
if [ "$held" != "$expected" ]; then
  echo "the package holds other files than the product's:"
  diff <(echo "$expected") <(echo "$held") || true
  exit 1
fi

desktop-file-validate "$work/root/usr/share/applications/setwell.desktop"

# The rules match the ids the notifier watches, as sysfs writes them.
usb_id() {
  sed -n "s/.*$1 = 0x\([0-9A-Fa-f]*\);.*/\1/p" "$source/macclasses/DeviceIds.h" | tr A-F a-f
}
rule="ATTRS{idVendor}==\"$(usb_id kTarvoVendorID)\", ATTRS{idProduct}==\"$(usb_id kTarvoConverterProductID)\""
rules="$work/root/usr/lib/udev/rules.d/70-setwell.rules"
for wanted in 'SUBSYSTEM=="tty"' "$rule" 'ENV{ID_MM_DEVICE_IGNORE}="1"' 'TAG+="uaccess"'; do
  grep -v '^#' "$rules" | grep -qF "$wanted" || { echo "the rules lack $wanted"; cat "$rules"; exit 1; }
done
echo "package holds: $(echo $held)"
