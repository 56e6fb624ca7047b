# Shared by the toolchain files beside it: Debian's cross compilers
# (package g++-<triple>), whose C library, libstdc++ and headers live in
# /usr/<triple>. The including file sets CMAKE_SYSTEM_PROCESSOR and
# OCTAFOLD_CROSS_TRIPLE first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${OCTAFOLD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${OCTAFOLD_CROSS_TRIPLE}-g++)
set(OCTAFOLD_CROSS_ROOT /usr/${OCTAFOLD_CROSS_TRIPLE})

# Libraries, headers and CMake packages of the target only; programs
# (python3, groff, nm) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${OCTAFOLD_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
