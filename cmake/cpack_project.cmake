# CPACK_PROJECT_CONFIG_FILE (cmake/packaging.cmake): read by cpack once per
# generator, before it packages.

# Each package's description starts with its own synopsis; CPack would put
# the project-wide summary (taken from project()) before it.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# liboctafold1's Depends, which CPack is not asked to find (so that it adds
# no ldconfig scripts): dpkg-shlibdeps on the library as the runtime
# component installs it.
set(work "${CPACK_OCTAFOLD_BUILD_DIR}/debian/runtime-depends")
file(REMOVE_RECURSE "${work}")
set(config "")
if(CPACK_BUILD_CONFIG)
  set(config --config "${CPACK_BUILD_CONFIG}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${CPACK_OCTAFOLD_BUILD_DIR}" --component runtime
          --prefix "${work}/root" ${config}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing the runtime component into ${work} failed (${rc}):\n${err}")
endif()
file(GLOB_RECURSE installed "${work}/root/*")
set(libraries "")
foreach(file IN LISTS installed)
  if(file MATCHES "\\.so\\.[0-9.]+$" AND NOT IS_SYMLINK "${file}")
    list(APPEND libraries "${file}")
  endif()
endforeach()
find_program(OCTAFOLD_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT libraries OR NOT OCTAFOLD_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "liboctafold1's dependencies need dpkg-shlibdeps (package dpkg-dev) and "
    "the installed library; found '${OCTAFOLD_DPKG_SHLIBDEPS}' and '${libraries}'")
endif()
# dpkg-shlibdeps wants a debian/control in its working directory.
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND "${OCTAFOLD_DPKG_SHLIBDEPS}" -O ${libraries}
  WORKING_DIRECTORY "${work}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps on ${libraries} failed (${rc}):\n${out}${err}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
