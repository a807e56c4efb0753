# What `cmake --install` puts where (prefix-relative):
#   bin/ferrygate                                  the program
#   share/man/man1/ferrygate.1                     the manual page
#   share/doc/ferrygate/examples/                  commented example configurations
#   share/doc/ferrygate/README.md                  the operator's documentation
#   lib/systemd/system/ferrygate.service           the systemd unit (ExecStart under this prefix)
#   lib/sysusers.d/ferrygate.conf                  the service account, for systemd-sysusers
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS ferrygate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/ferrygate.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN demo.json EXCLUDE)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES dist/systemd/ferrygate.sysusers DESTINATION lib/sysusers.d RENAME ferrygate.conf)

# The unit names the binary by its installed path, known only at install time (cpack installs
# under its own prefix), so it is written then.
install(CODE "
  set(FERRYGATE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/dist/systemd/ferrygate.service.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/dist/ferrygate.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${CMAKE_CURRENT_BINARY_DIR}/dist/ferrygate.service\")
")
