# Installation and the Debian package.
#
# Sections: layout | launcher | desktop entry and icons | install tests | CPack.
#
# Layout under the prefix (GNUInstallDirs):
#   bin/mizarel                          the chart; works in its start-up directory
#   bin/mizarel-launch                   makes and fills the user's working directory, starts the chart there
#   libexec/mizarel/quorvane             the fetcher, linked as Quorvane.exe into the working directory
#   share/mizarel/template/              the working-directory template with the sample region set
#   share/applications/mizarel.desktop   the menu entry (runs mizarel-launch)
#   share/icons/hicolor/*/apps/mizarel.* the icon, 16 ... 256 pixels and scalable
#   share/doc/mizarel/README.md
include(GNUInstallDirs)

set(MIZAREL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# ---- layout ----------------------------------------------------------------------------------

install(TARGETS mizarel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quorvane)
  install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/mizarel)
endif()
# Empty folders of the template are kept; the .keep files that hold them in
# the repository are not installed.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/template/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mizarel/template
  PATTERN .keep EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mizarel)

# ---- launcher --------------------------------------------------------------------------------

# The launcher finds the rest of the installation from its own place.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  # A bin directory outside the prefix: the launcher cannot find the prefix from it.
  message(FATAL_ERROR "CMAKE_INSTALL_BINDIR must be relative to the prefix for mizarel-launch")
endif()
file(RELATIVE_PATH MIZAREL_BIN_TO_PREFIX "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix")
set(MIZAREL_DATADIR ${CMAKE_INSTALL_DATADIR})
set(MIZAREL_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR})
configure_file(${MIZAREL_PACKAGING_DIR}/mizarel-launch.sh.in ${CMAKE_BINARY_DIR}/packaging/mizarel-launch @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/mizarel-launch DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- desktop entry and icons -----------------------------------------------------------------

# The entry names the launcher by its full installed path, which is known only
# when installing (cmake --install --prefix, or /usr inside the package).
install(CODE "
  set(MIZAREL_ENTRY_TEMPLATE \"${MIZAREL_PACKAGING_DIR}/mizarel.desktop.in\")
  set(MIZAREL_ENTRY_WORK \"${CMAKE_BINARY_DIR}/packaging\")
  set(MIZAREL_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mizarel-launch\")
  set(MIZAREL_ENTRY_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  include(\"${MIZAREL_PACKAGING_DIR}/DesktopEntry.cmake\")
")

foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${MIZAREL_PACKAGING_DIR}/icons/mizarel-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME mizarel.png)
endforeach()
install(FILES ${MIZAREL_PACKAGING_DIR}/icons/mizarel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# ---- install tests ---------------------------------------------------------------------------

# Installs into a temporary prefix and starts the launcher under $DISPLAY.
# It drives the one X server with keys, so it runs alone.
if(MIZAREL_TESTS)
  add_test(NAME install_desktop
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh build ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND})
  set_tests_properties(install_desktop PROPERTIES
    TIMEOUT 240 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE LABELS install)
  # The Debian package of this build (cpack -G DEB into a temporary directory),
  # unpacked and put through the same checks, LANG=en_US.UTF-8 and ja_JP.UTF-8 included.
  add_test(NAME install_deb
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/deb_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
  set_tests_properties(install_deb PROPERTIES
    TIMEOUT 300 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE LABELS install)
endif()

# ---- CPack: the Debian package (cpack -G DEB) ------------------------------------------------

set(CPACK_PACKAGE_NAME mizarel)
set(CPACK_PACKAGE_VERSION 1.0)
set(CPACK_PACKAGE_VENDOR "Mizarel")
set(CPACK_PACKAGE_CONTACT "Mizarel maintainers <maintainers@mizarel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live psychrometric chart of many measurement sites")
set(CPACK_PACKAGE_DESCRIPTION
  "Mizarel draws a psychrometric chart and keeps the readings of many named
measurement sites plotted on it while new readings arrive, from an IEEE 1888
server through its companion fetcher or from saved data files. It outlines
named warning regions, reads out the air state under the mouse and exports
the chart as BMP, JPEG or PNG images.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# Install with DESTDIR into /usr, so that CMAKE_INSTALL_PREFIX is /usr while
# packaging and the desktop entry names /usr/bin/mizarel-launch.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps; the font is read at run time only: the
# chart draws its Japanese texts with a Japanese-capable gothic face.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic")
find_program(MIZAREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MIZAREL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-dev: the Debian 12 packages of the libraries linked.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libsdl2-2.0-0, libsdl2-ttf-2.0-0, libgtk-3-0, "
    "libglib2.0-0, libnotify4, libpng16-16, libjpeg62-turbo, libfontconfig1, libcurl4, libxml2, libstdc++6, libc6")
endif()
include(CPack)
