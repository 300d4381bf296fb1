#!/usr/bin/env bash
# Makes the Debian package of a built tree, as `cpack` makes it, and checks
# what it holds: exactly the program with its manual page, the resources
# folder with its note, the desktop entry with its icon, the converters'
# device rules, the copyright file and the changelog, so that no test program,
# fixture catalogue or dummy image can reach an installation; and that lintian
# finds no error and no warning in it, and the program hardened as Debian
# hardens its packages.
#   check-package.sh <build tree> <source tree>
set -euo pipefail
build=$1
source=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
packages=("$work"/out/*.deb)
[ ${#packages[@]} -eq 1 ] || { echo "expected one package, found: ${packages[*]}"; exit 1; }
package=${packages[0]}
root=$work/root
dpkg-deb -x "$package" "$root"

expected="usr/bin/setwell
usr/lib/udev/rules.d/70-setwell.rules
usr/share/applications/setwell.desktop
usr/share/doc/setwell/changelog.gz
usr/share/doc/setwell/copyright
usr/share/icons/hicolor/scalable/apps/setwell.svg
usr/share/man/man1/setwell.1.gz
usr/share/setwell/resources/README"
held=$(cd "$root" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
if [ "$held" != "$expected" ]; then
  echo "the package holds other files than the product's:"
  diff <(echo "$expected") <(echo "$held") || true
  exit 1
fi

# Errors and warnings fail; the informational tags are shown for a look.
lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 "$package" \
  >"$work/lintian.log" 2>&1 || { echo "lintian:"; cat "$work/lintian.log"; exit 1; }
cat "$work/lintian.log"
# Lintian tells of missing hardening only among its informational tags.
if grep -E '^[A-Z]: [^ ]+: hardening-' "$work/lintian.log"; then
  echo "the program lacks hardening"
  exit 1
fi

entry=$root/usr/share/applications/setwell.desktop
desktop-file-validate "$entry"
# The entry's icon is one the package holds, and one that can be drawn.
icon=$(sed -n 's/^Icon=//p' "$entry")
svg=$root/usr/share/icons/hicolor/scalable/apps/$icon.svg
[ -f "$svg" ] || { echo "the desktop entry's icon \"$icon\" is not in the package"; exit 1; }
xmllint --noout "$svg"

# Lintian checks the changelog's form but not that it speaks of this version.
gunzip -c "$root/usr/share/doc/setwell/changelog.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
version=$(dpkg-deb -f "$package" Version)
[ "$logged" = "$version" ] ||
  { echo "the changelog's latest entry is $logged, the package is $version"; exit 1; }

perl "$here/check-copyright.pl" "$root/usr/share/doc/setwell/copyright"

# The rules match the ids the notifier watches, as sysfs writes them.
usb_id() {
  sed -n "s/.*$1 = 0x\([0-9A-Fa-f]*\);.*/\1/p" "$source/macclasses/DeviceIds.h" | tr A-F a-f
}
rule="ATTRS{idVendor}==\"$(usb_id kTarvoVendorID)\", ATTRS{idProduct}==\"$(usb_id kTarvoConverterProductID)\""
rules="$root/usr/lib/udev/rules.d/70-setwell.rules"
for wanted in 'SUBSYSTEM=="tty"' "$rule" 'ENV{ID_MM_DEVICE_IGNORE}="1"' 'TAG+="uaccess"'; do
  grep -v '^#' "$rules" | grep -qF "$wanted" || { echo "the rules lack $wanted"; cat "$rules"; exit 1; }
done
echo "package holds: $(echo $held)"
