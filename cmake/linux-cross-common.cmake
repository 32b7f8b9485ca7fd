# What the toolchain files for Linux on other processors (aarch64, armhf,
# riscv64) share. Before including this file, a toolchain file sets
# CMAKE_SYSTEM_PROCESSOR, OMBREL_CROSS_TRIPLET (the GNU triplet) and
# OMBREL_QEMU (the qemu-user program that runs the triplet's binaries).
# The compilers are Debian's cross GCC: with OMBREL_CROSS_ROOT, those that
# scripts/unpack-cross-compiler.sh unpacked there, which is their sysroot too;
# without it, TRIPLET-gcc and TRIPLET-g++ from PATH. No fused operations, so
# that every result matches the x86 builds to the bit.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBREL_CROSS_ROOT)
if(OMBREL_CROSS_ROOT)
  set(CMAKE_C_COMPILER ${OMBREL_CROSS_ROOT}/usr/bin/${OMBREL_CROSS_TRIPLET}-gcc)
  set(CMAKE_CXX_COMPILER ${OMBREL_CROSS_ROOT}/usr/bin/${OMBREL_CROSS_TRIPLET}-g++)
  set(CMAKE_SYSROOT ${OMBREL_CROSS_ROOT})
else()
  set(CMAKE_C_COMPILER ${OMBREL_CROSS_TRIPLET}-gcc)
  set(CMAKE_CXX_COMPILER ${OMBREL_CROSS_TRIPLET}-g++)
endif()
# binutils of the triplet (installed, not unpacked: they need no conflict).
foreach(tool ar nm objdump ranlib strip)
  string(TOUPPER ${tool} variable)
  set(CMAKE_${variable} /usr/bin/${OMBREL_CROSS_TRIPLET}-${tool})
endforeach()
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")

# Only the triplet's libraries and headers may be found.
set(CMAKE_FIND_ROOT_PATH /usr/${OMBREL_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and GoogleTest's discovery) run under qemu-user, which finds
# the triplet's dynamic loader and libraries in /usr/TRIPLET.
find_program(OMBREL_QEMU_PROGRAM ${OMBREL_QEMU})
if(OMBREL_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OMBREL_QEMU_PROGRAM} -L /usr/${OMBREL_CROSS_TRIPLET})
endif()
