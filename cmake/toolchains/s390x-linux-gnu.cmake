# IBM Z (s390x, big-endian) with g++-s390x-linux-gnu, run under qemu-user
# like aarch64-linux-gnu.cmake.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(OCTAFOLD_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static -L ${OCTAFOLD_CROSS_ROOT})
