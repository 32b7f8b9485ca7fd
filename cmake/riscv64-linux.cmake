# Builds for 64-bit RISC-V Linux (Debian's riscv64: RV64GC) with Debian's
# cross GCC; the tests run under qemu-riscv64:
#   scripts/unpack-cross-compiler.sh riscv64-linux-gnu build-riscv64/cross-gcc
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux.cmake \
#     -DOMBREL_CROSS_ROOT=$PWD/build-riscv64/cross-gcc -DOMBREL_BUILD_CLI=OFF \
#     -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(OMBREL_CROSS_TRIPLET riscv64-linux-gnu)
set(OMBREL_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
