# "cmake --build BUILD --target package" makes tarnwell_<version>_<arch>.deb
# from the install rules, with the dependencies dpkg-shlibdeps finds in the
# binaries. Build it from a Release build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VENDOR "Bellwick Inc")
set(CPACK_PACKAGE_CONTACT "Bellwick Inc <tarnwell@bellwick.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps folders on FTP servers and on this computer in step")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarnwell runs sync jobs that copy only the files that differ between a
folder on an FTP server and a folder on the local disk, on a schedule:
from a window, from the command-line companion tarnwell-sync, or as the
system service tarnwell.service. Jobs are kept in
/var/lib/tarnwell/tarnwell.INI, shared by the members of the group tarnwell.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.bellwick.example/tarnwell/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts make and remove the group with adduser's tools.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
