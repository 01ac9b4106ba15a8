# The Debian package, built by scripts/package: korvane_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Korvane developers <korvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop player for MP3 and WAV files with an editable playlist")
# The summary is the synopsis line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "One fixed window built around a playlist edited in place and kept as an
extended M3U or CSV file, with a reverb and a nine-band equaliser, volume
and balance, a spectrum analyser or whole-file envelope display, and two
needle VU meters.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from shlibdeps. Qt's X11 plugin comes with libqt6gui6; its Wayland plugin is a
# package of its own, without which a Wayland session runs the player through Xwayland.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The metric twin of the window's Tahoma font; xdg-open, which opens the help page.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, qt6-wayland, xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
