# Run by cpack (CPACK_PRE_BUILD_SCRIPTS, set in cmake/packaging.cmake) once
# every component is staged and before the packages are made: copies each
# component's Debian documents (usr/share/doc/<package>/copyright and
# changelog.gz, laid out in CPACK_OCTAFOLD_DEB_DOCS/<component>/) into the
# staged component, so that they are in the packages and in no plain
# install. Directories 0755 and files 0644 whatever the umask.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  # One staging folder per component (CPACK_DEB_COMPONENT_INSTALL).
  set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}")
  set(docs "${CPACK_OCTAFOLD_DEB_DOCS}/${component}")
  if(NOT IS_DIRECTORY "${staged}" OR NOT IS_DIRECTORY "${docs}")
    message(FATAL_ERROR "deb_docs.cmake: no staged component in ${staged} or no documents in ${docs}")
  endif()
  file(COPY "${docs}/" DESTINATION "${staged}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
endforeach()
