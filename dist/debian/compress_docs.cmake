# Runs in cpack after the install into the staging tree, before the .deb is made: adds the
# Debian copyright and changelog and compresses the manual page and changelog (gzip -9n, so the
# package is reproducible), as Debian policy asks of /usr/share/man and /usr/share/doc.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/ferrygate")
file(COPY "${CPACK_FERRYGATE_DEBIAN_DIR}/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY_FILE "${CPACK_FERRYGATE_DEBIAN_DIR}/changelog" "${doc}/changelog.Debian")
foreach(file "${root}/share/man/man1/ferrygate.1" "${doc}/changelog.Debian")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
