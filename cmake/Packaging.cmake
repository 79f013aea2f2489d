# The Debian package of the build: `cpack -G DEB` in a build folder (README "Installing"). It holds
# what `cmake --install` puts under /usr, plus the copyright and changelog files every Debian
# package carries; the libraries it needs are worked out by dpkg-shlibdeps from the programs
# themselves, so the dependencies follow whatever the build links.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "harborline")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Harborline")
set(CPACK_PACKAGE_CONTACT "Harborline developers <harborline@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-way folder backup to an external drive, from the tray")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Installed programs carry no debugging information: the package stays small and lintian asks so.
set(CPACK_STRIP_FILES ON)
# One file per architecture and version, as Debian names them: harborline_0.1.0_amd64.deb.
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://harborline.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Wayland sessions need Qt's Wayland platform plugin, which no program links: without it Harborline
# falls back to XWayland where there is one. apt installs what a package recommends by default.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# The long description; CPack puts the summary above it as the synopsis and indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Harborline keeps one-way backup copies of your folders on an external drive
or a mounted network share. Whenever the drive is connected, a few seconds
after a source folder stops changing, and whenever you ask, it copies what is
new and changed. Nothing on the drive is deleted outright: files that vanished
from the source are moved into a dated archive first.

The package holds the desktop application (harborline) and the same engine
for the shell (harborline-sync).")
include(CPack)
