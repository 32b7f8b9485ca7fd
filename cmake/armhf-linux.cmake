# Builds for 32-bit ARM Linux with hardware floating point (Debian's armhf:
# ARMv7, VFPv3-D16, Thumb-2) with Debian's cross GCC; the tests run under
# qemu-arm:
#   scripts/unpack-cross-compiler.sh arm-linux-gnueabihf build-armhf/cross-gcc
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-linux.cmake \
#     -DOMBREL_CROSS_ROOT=$PWD/build-armhf/cross-gcc -DOMBREL_BUILD_CLI=OFF \
#     -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(OMBREL_CROSS_TRIPLET arm-linux-gnueabihf)
set(OMBREL_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
