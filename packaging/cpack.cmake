# The Debian package, made by CPack from the same install rules as
# `cmake --install`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME setwell)
set(CPACK_PACKAGE_VENDOR "Setwell developers")
set(CPACK_PACKAGE_CONTACT "Setwell developers <setwell@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sets up and updates Tarvo video converters over USB")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds the Tarvo converters (Qivo-3G, Kemb) on the USB serial ports, shows their identity and release, and brings their firmware to the release of the maker's catalogue. The maker's catalogues, module-type definitions and firmware images are not part of this package: they go into /usr/share/setwell/resources.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
