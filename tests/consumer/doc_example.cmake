# cmake -P script run by CTest: the first ```c block of a document is a
# complete program that compiles against the library and exits 0.
#   -DDOC= the Markdown file   -DWORK_DIR= scratch directory
#   -DC_COMPILER=  -DINCLUDE_DIR= octafold.h's directory  -DLIBRARY= liboctafold.so
#   -DEXTRA_FLAGS= flags for a sanitized library
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/run_step.cmake")

file(READ "${DOC}" text)
string(FIND "${text}" "```c\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${DOC} has no ```c block")
endif()
math(EXPR start "${start} + 5")
string(SUBSTRING "${text}" ${start} -1 rest)
string(FIND "${rest}" "\n```" end)
string(SUBSTRING "${rest}" 0 ${end} program)
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/example.c" "${program}\n")

get_filename_component(libdir "${LIBRARY}" DIRECTORY)
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
run("compiling the example of ${DOC}" "${C_COMPILER}" -std=c99 -Wall -Wextra -Werror ${extra}
    -I "${INCLUDE_DIR}" "${WORK_DIR}/example.c" "${LIBRARY}" "-Wl,-rpath,${libdir}"
    -o "${WORK_DIR}/example")
run("running the example of ${DOC}" "${WORK_DIR}/example")
message("${DOC}: the example printed: ${run_output}")
