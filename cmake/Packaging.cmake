# The Debian package: `cpack -G DEB` in a build folder packs what
# `cmake --install` installs (the viewer, kxlog, the .desktop entry, the icon
# and the file type of session logs) under /usr. The system's triggers bring
# the MIME, desktop and icon caches up to date when the package is installed;
# the install rules leave them alone while CPack stages the files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kxlogviewer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Viewer and command-line reader of Kestrix session log files")
set(CPACK_PACKAGE_DESCRIPTION
  "kxlogviewer shows the sessions and events of a Kestrix session log file; kxlog prints the same summaries, dumps and exports, and answers SQL queries over the log.")
set(CPACK_PACKAGE_CONTACT "Kestrix session log viewer developers <kxlogviewer@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The libraries the programs link, from the packages that hold them where
# dpkg-shlibdeps can tell (Debian's dpkg-dev), else Debian's names for Qt 6
# Widgets, SQLite and the C++ run-time. Qt loads its platform plugins at run
# time, which no tool sees: they are named here.
find_program(KX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4), qt6-qpa-plugins, libsqlite3-0, zlib1g, libzstd1, libstdc++6 (>= 12), libc6")
endif()

include(CPack)
