# Tests of what an installation delivers: the installed libraries used by an
# outside project (find_package and pkg-config), the shared library's
# symbols, the man pages, and the Debian packages with lintian's verdict.
# Included from tests/CMakeLists.txt.
set(consumer_common
  -DBUILD_DIR=${PROJECT_BINARY_DIR}
  -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
  -DGENERATOR=${CMAKE_GENERATOR}
  -DC_COMPILER=${CMAKE_C_COMPILER}
  -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DBUILD_TYPE=$<CONFIG>
  # A cross build's own link flags (the i686 preset's loader, say), so that
  # the consumer's programs run where the project's do.
  "-DLINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}")
# The sanitized library needs the sanitizer runtimes in the consumer's link;
# the consumer is then sanitized as well.
if(OCTAFOLD_SANITIZE)
  list(APPEND consumer_common "-DEXTRA_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
foreach(mode find_package pkg-config)
  add_test(NAME install_consumer_${mode}
    COMMAND ${CMAKE_COMMAND} ${consumer_common} -DMODE=${mode}
      -DBINDIR=${CMAKE_INSTALL_BINDIR} -DMANDIR=${CMAKE_INSTALL_MANDIR}
      -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer-${mode}
      -P ${CMAKE_CURRENT_LIST_DIR}/install_and_consume.cmake)
  set_tests_properties(install_consumer_${mode} PROPERTIES
    LABELS e2e SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 300)
endforeach()

add_test(NAME man_pages_lint
  COMMAND ${CMAKE_COMMAND}
    "-DPAGES=${PROJECT_SOURCE_DIR}/man/octafold.1,${PROJECT_SOURCE_DIR}/man/idlewatch.1,${PROJECT_SOURCE_DIR}/man/mimesplit.1"
    -P ${CMAKE_CURRENT_LIST_DIR}/man_lint.cmake)
set_tests_properties(man_pages_lint PROPERTIES LABELS cli SKIP_REGULAR_EXPRESSION "SKIPPED:")

add_test(NAME shared_library_exports
  COMMAND ${CMAKE_COMMAND}
    -DLIBRARY=$<TARGET_FILE:octafold_codec_shared>
    -DSONAME=$<TARGET_SONAME_FILE_NAME:octafold_codec_shared>
    -DSANITIZED=${OCTAFOLD_SANITIZE}
    -P ${CMAKE_CURRENT_LIST_DIR}/library_exports.cmake)
set_tests_properties(shared_library_exports PROPERTIES LABELS unit SKIP_REGULAR_EXPRESSION "SKIPPED:")

# The Debian packages, built as the README's Packaging section says in a
# tree of their own (deb_package.cmake), then checked by lintian; and the
# documents' examples. Both belong to the native build: a cross build's
# packages would need the target's dpkg architecture and its libraries'
# shlibs data, and its examples a run under the emulator.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
set(deb_work ${CMAKE_CURRENT_BINARY_DIR}/deb-package)
add_test(NAME deb_package
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${deb_work}
    -DCPACK=${CMAKE_CPACK_COMMAND}
    -DGENERATOR=${CMAKE_GENERATOR}
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DWERROR=${OCTAFOLD_WERROR}
    -DVERSION=${PROJECT_VERSION}
    -DBINDIR=${CMAKE_INSTALL_BINDIR} -DMANDIR=${CMAKE_INSTALL_MANDIR}
    -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
    -P ${CMAKE_CURRENT_LIST_DIR}/deb_package.cmake)
set_tests_properties(deb_package PROPERTIES
  LABELS slow SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 600 FIXTURES_SETUP debs)
add_test(NAME deb_lintian
  COMMAND ${CMAKE_COMMAND} -DWORK_DIR=${deb_work} -P ${CMAKE_CURRENT_LIST_DIR}/deb_lintian.cmake)
set_tests_properties(deb_lintian PROPERTIES
  LABELS slow SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 300 FIXTURES_REQUIRED debs)

# The first C example of the README and of the library's guide: each a whole
# program that builds against the library and exits 0.
foreach(doc README.md docs/library.md)
  string(MAKE_C_IDENTIFIER "${doc}" id)
  add_test(NAME doc_example_${id}
    COMMAND ${CMAKE_COMMAND} -DDOC=${PROJECT_SOURCE_DIR}/${doc}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/doc-example-${id}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DINCLUDE_DIR=${PROJECT_SOURCE_DIR}/codec/include
      -DLIBRARY=$<TARGET_FILE:octafold_codec_shared>
      "-DEXTRA_FLAGS=$<$<BOOL:${OCTAFOLD_SANITIZE}>:-fsanitize=address,undefined>"
      -P ${CMAKE_CURRENT_LIST_DIR}/doc_example.cmake)
  set_tests_properties(doc_example_${id} PROPERTIES LABELS e2e)
endforeach()
