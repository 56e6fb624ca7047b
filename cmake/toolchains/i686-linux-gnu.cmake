# 32-bit x86 (i386 ABI, i686 instructions) with g++-i686-linux-gnu. An x86-64
# Linux runs these programs natively, but a build machine seldom has a 32-bit
# loader in /lib: with OCTAFOLD_I686_RUN_IN_PLACE (on by default) programs
# name the cross toolchain's own loader and libraries, so the tests run
# without emulation or a 32-bit runtime. Turn it off for programs meant for
# an i386 system, which has its loader in the usual place.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OCTAFOLD_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
option(OCTAFOLD_I686_RUN_IN_PLACE "Link i686 programs to run on this x86-64 machine" ON)
if(OCTAFOLD_I686_RUN_IN_PLACE)
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,--dynamic-linker=${OCTAFOLD_CROSS_ROOT}/lib/ld-linux.so.2 -Wl,-rpath,${OCTAFOLD_CROSS_ROOT}/lib")
endif()
