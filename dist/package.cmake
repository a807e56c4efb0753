# `cpack -G DEB` (from the build directory): a Debian package of the install tree under /usr.
# Dependencies come from dpkg-shlibdeps on the binary (libc, libstdc++, OpenSSL, libsystemd);
# the binary is stripped; the manual page and changelog are compressed as Debian requires
# (dist/debian/compress_docs.cmake); postinst creates the service account.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrygate)
set(CPACK_PACKAGE_VERSION 1.1)
set(CPACK_PACKAGE_VENDOR "ferrygate")
set(CPACK_PACKAGE_CONTACT "ferrygate maintainers <maintainers@ferrygate.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TCP and TLS relay with per-tunnel TLS settings")
set(CPACK_PACKAGE_DESCRIPTION
    "ferrygate relays TCP connections through configured tunnels. Each tunnel
listens on one address and port, as plain TCP or as a TLS server, and for
every client opens one connection to a backend, as plain TCP or as a TLS
client, then copies bytes both ways. TLS is configured per side:
certificates with plain or encrypted keys, client and server certificate
checks against CA files, pinning of peer certificates, and custom TLS
settings. A hardened systemd unit with readiness notification is included.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/compress_docs.cmake")
set(CPACK_FERRYGATE_DEBIAN_DIR "${CMAKE_CURRENT_SOURCE_DIR}/dist/debian")
include(CPack)
