# cmake -P script run by CTest: builds the Debian packages as the README's
# Packaging section does (a build tree of their own, configured for the
# prefix /usr without the tests, then cpack) in a scratch directory, checks
# with dpkg-deb what each holds and depends on, and runs the packaged
# octafold. deb_lintian.cmake then checks the same packages against Debian
# policy. The test's own build tree is not packaged: configured for
# /usr/local, it would put the library and the .pc files in /usr/lib rather
# than in Debian's multiarch folder, and it may be a sanitized build.
#   -DSOURCE_DIR=  the octafold source tree    -DWORK_DIR=  scratch directory
#   -DCPACK= -DGENERATOR= -DC_COMPILER= -DCXX_COMPILER= -DWERROR=
#   -DVERSION=  the project's version
#   -DBINDIR= -DMANDIR= -DINCLUDEDIR=  GNUInstallDirs' directories, the same
#   for any prefix (LIBDIR is not: it is read from the packaged tree)
cmake_minimum_required(VERSION 3.25)

# cpack's DEB generator needs dpkg-shlibdeps (dpkg-dev) for the dependencies
# and file(1) to find the binaries.
set(missing "")
foreach(tool dpkg-deb dpkg-shlibdeps file)
  string(REPLACE "-" "_" var "${tool}")
  find_program(${var} ${tool})
  if(NOT ${var})
    list(APPEND missing ${tool})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message("SKIPPED: building Debian packages needs dpkg-deb, dpkg-shlibdeps (package dpkg-dev) and file; missing: ${missing}")
  return()
endif()
set(DPKG_DEB "${dpkg_deb}")

include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(build "${WORK_DIR}/build")
run("configuring for /usr" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
  "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DOCTAFOLD_BUILD_TESTS=OFF
  "-DOCTAFOLD_WERROR=${WERROR}")
run("building" "${CMAKE_COMMAND}" --build "${build}")
run("cpack" "${CPACK}" -G DEB --config "${build}/CPackConfig.cmake" -B "${WORK_DIR}")

# What each package must hold (the copyright file and changelog are added
# below for all three), under usr/.
file(STRINGS "${build}/CMakeCache.txt" LIBDIR REGEX "^CMAKE_INSTALL_LIBDIR:")
string(REGEX REPLACE "^[^=]*=" "" LIBDIR "${LIBDIR}")
foreach(dir BINDIR MANDIR LIBDIR INCLUDEDIR)
  set(${dir} "usr/${${dir}}")
endforeach()
set(packages octafold liboctafold1 liboctafold-dev)
set(octafold_paths
  ${BINDIR}/octafold ${BINDIR}/idlewatch ${BINDIR}/mimesplit
  ${MANDIR}/man1/octafold.1.gz ${MANDIR}/man1/idlewatch.1.gz ${MANDIR}/man1/mimesplit.1.gz)
set(liboctafold1_paths ${LIBDIR}/liboctafold.so.1 ${LIBDIR}/liboctafold.so.${VERSION})
set(liboctafold-dev_paths
  ${INCLUDEDIR}/octafold.h ${LIBDIR}/liboctafold.a ${LIBDIR}/liboctafold.so
  ${LIBDIR}/cmake/octafold/octafoldConfig.cmake
  ${LIBDIR}/cmake/octafold/octafoldConfigVersion.cmake
  ${LIBDIR}/cmake/octafold/octafoldTargets.cmake
  ${LIBDIR}/pkgconfig/octafold.pc ${LIBDIR}/pkgconfig/octafold-static.pc)
# The programs and the library need libc alone; the -dev package needs the
# library of its own version.
set(octafold_depends "^libc6 \\(>= [0-9.]+\\)$")
set(liboctafold1_depends "${octafold_depends}")
set(liboctafold-dev_depends "^liboctafold1 \\(= [0-9.]+\\)$")

set(problems "")
set(debs "")
foreach(package IN LISTS packages)
  file(GLOB deb "${WORK_DIR}/${package}_*.deb")
  list(LENGTH deb count)
  if(NOT count EQUAL 1)
    string(APPEND problems "expected one ${package}_*.deb in ${WORK_DIR}, found: ${deb}\n")
    continue()
  endif()
  list(APPEND debs "${deb}")
  set(paths ${${package}_paths})
  list(APPEND paths "usr/share/doc/${package}/copyright" "usr/share/doc/${package}/changelog.gz")
  run("dpkg-deb -c" "${DPKG_DEB}" -c "${deb}")
  set(listing "${run_output}")
  foreach(path IN LISTS paths)
    # dpkg-deb -c prints "perms owner size date time ./path[ -> target]"
    string(REGEX REPLACE "([][+.*?^$()|\\\\])" "\\\\\\1" quoted "${path}")
    if(NOT listing MATCHES " \\./${quoted}( -> [^\n]*)?(\n|$)")
      string(APPEND problems "${package} lacks ${path}\n")
    endif()
  endforeach()
  if(listing MATCHES " \\./(opt|home|tmp|usr/local)/")
    string(APPEND problems "${package} installs outside /usr:\n${listing}\n")
  endif()
  run("dpkg-deb -f" "${DPKG_DEB}" -f "${deb}" Depends)
  string(STRIP "${run_output}" depends)
  string(REGEX REPLACE "^Depends: " "" depends "${depends}")
  if(NOT depends MATCHES "${${package}_depends}")
    string(APPEND problems "${package}: Depends is '${depends}'\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()

# The packaged program runs and decodes, with the man page gzipped.
list(GET debs 0 programs_deb)
run("dpkg-deb -x" "${DPKG_DEB}" -x "${programs_deb}" "${WORK_DIR}/root")
file(WRITE "${WORK_DIR}/in.b64" "QUJD\n")
run("packaged octafold" "${WORK_DIR}/root/usr/bin/octafold" -u "${WORK_DIR}/in.b64")
if(NOT run_output STREQUAL "ABC")
  message(FATAL_ERROR "packaged octafold -u gave '${run_output}', not 'ABC'")
endif()
message("packages ${debs} hold every expected path")

