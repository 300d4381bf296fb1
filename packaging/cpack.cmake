# The Debian package, made by CPack from the same install rules as
# `cmake --install`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME setwell)
set(CPACK_PACKAGE_VENDOR "Setwell developers")
set(CPACK_PACKAGE_CONTACT "Setwell developers <setwell@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sets up and updates Tarvo video converters over USB")
# CPack puts each line of the description on a control line of its own,
# behind a space, and a blank line as " .": lines of at most 79 characters
# keep the control lines within Debian's 80.
set(CPACK_PACKAGE_DESCRIPTION
    [=[Setwell finds the Tarvo video converters (Qivo-3G, Kemb) on the USB serial
ports, shows each one's identity and installed release, and brings its
firmware to the newest release of the maker's catalogue in one chained
update. It edits the converter's video and audio settings, saves them to a
setup document and applies one, and renames the module.

The maker's catalogues, module-type definitions and firmware images are not
part of this package: they go into /usr/share/setwell/resources. The
package's udev rules keep ModemManager away from the converters and let the
user at the seat open them.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
