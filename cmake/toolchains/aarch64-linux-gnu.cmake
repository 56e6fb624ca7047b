# 64-bit Arm (arm64) with g++-aarch64-linux-gnu. The test programs run under
# qemu-user (package qemu-user-static): CTest starts them through the
# emulator below, and the programs they start in turn (octafold, mimesplit)
# go through binfmt_misc, with QEMU_LD_PREFIX naming the target's loader and
# libraries (the cross-aarch64 test preset sets it).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(OCTAFOLD_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${OCTAFOLD_CROSS_ROOT})
