# The tools that some tests need beyond the compiler and GoogleTest. They are
# looked for quietly, and configuring ends with one summary: either that all
# are there, or which are missing, the Debian package that brings each, and
# the tests that will be skipped without it. The tests look again when they
# run and give their own reason for skipping (`ctest --preset
# release-skipped` lists them), so a tool installed later counts without
# configuring again. Included from tests/CMakeLists.txt; sets
# Python3_EXECUTABLE / Python3::Interpreter for the tests that run Python.

set(octafold_missing_tools "")
# octafold_tool_missing(<what> <Debian package> <tests that skip>)
function(octafold_tool_missing what package tests)
  set(line "  ${what} (Debian package ${package}): ${tests}")
  set(octafold_missing_tools "${octafold_missing_tools};${line}" PARENT_SCOPE)
endfunction()

find_package(Python3 QUIET COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  octafold_tool_missing(python3 python3 "QpInterop.* (against binascii), mimesplit_python")
else()
  # The same import as tests/examples/mimesplit_python.py. Debian ships the
  # corpus in the test suite of the interpreter's own version.
  execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import test.test_email"
    RESULT_VARIABLE no_corpus OUTPUT_QUIET ERROR_QUIET)
  if(no_corpus)
    set(suite "libpython${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}-testsuite")
    octafold_tool_missing("Python's test_email messages for ${Python3_EXECUTABLE}" "${suite}"
      mimesplit_python)
  endif()
endif()

# <variable> <names> <Debian package> <tests>, one tool a row; a tool is
# missing when none of its names is found. The names and paths are those the
# tests look for.
set(octafold_tool_rows
  "PKG_CONFIG|pkg-config,pkgconf|pkg-config|install_consumer_pkg-config"
  "MAN_LINTER|groff,mandoc|groff|man_pages_lint"
  "DPKG_DEB|dpkg-deb|dpkg|deb_package, deb_lintian"
  "DPKG_SHLIBDEPS|dpkg-shlibdeps|dpkg-dev|deb_package, deb_lintian"
  "FILE|file|file|deb_package, deb_lintian"
  "LINTIAN|lintian|lintian|deb_lintian"
  "NM|nm|binutils|shared_library_exports"
  "READELF|readelf|binutils|shared_library_exports")
foreach(row IN LISTS octafold_tool_rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 var)
  list(GET row 1 names)
  list(GET row 2 package)
  list(GET row 3 tests)
  string(REPLACE "," ";" names "${names}")
  find_program(OCTAFOLD_TOOL_${var} NAMES ${names})
  mark_as_advanced(OCTAFOLD_TOOL_${var})
  if(NOT OCTAFOLD_TOOL_${var})
    list(JOIN names " or " what)
    octafold_tool_missing("${what}" "${package}" "${tests}")
  endif()
endforeach()
# base64_roundtrip_test.cpp runs this path.
if(NOT EXISTS /usr/bin/base64)
  octafold_tool_missing(/usr/bin/base64 coreutils
    "Base64RoundTrip.PlainEncodingMatchesCoreutilsAt72Columns")
endif()

list(REMOVE_ITEM octafold_missing_tools "")
if(octafold_missing_tools)
  list(LENGTH octafold_missing_tools count)
  message(STATUS "Optional test tools: ${count} missing; these tests will be skipped:")
  foreach(line IN LISTS octafold_missing_tools)
    message(STATUS "${line}")
  endforeach()
else()
  message(STATUS "Optional test tools: all found, no test will be skipped for want of one")
endif()
