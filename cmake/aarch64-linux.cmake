# Builds for 64-bit ARM Linux (Debian's arm64) with Debian's cross GCC; the
# tests run under qemu-aarch64:
#   scripts/unpack-cross-compiler.sh aarch64-linux-gnu build-aarch64/cross-gcc
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake \
#     -DOMBREL_CROSS_ROOT=$PWD/build-aarch64/cross-gcc -DOMBREL_BUILD_CLI=OFF \
#     -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(OMBREL_CROSS_TRIPLET aarch64-linux-gnu)
set(OMBREL_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
