#!/usr/bin/env bash
# Linux on ARM and RISC-V: the module, the host stand-in, render_digest and the
# suites built for aarch64, armhf and riscv64
# with Debian's cross GCC (cmake/*-linux.cmake), the suites run under
# qemu-user, and a long rendered run compared, digest for digest, with the
# 64-bit x86 build. The CLI, the plugins and the benchmarks are left out.
#
# Installs what is missing: qemu-user and, for each target, its binutils and
# cross C and C++ libraries; apt-get refuses (--no-remove) rather than remove
# anything. The cross compilers themselves are not installed (their packages
# conflict with g++-multilib, which the i386 build needs): they are
# downloaded once and unpacked into build-<target>/cross-gcc
# (scripts/unpack-cross-compiler.sh).
#
# OMBREL_CROSS_TARGETS lists the targets (default: all three,
# "aarch64 armhf riscv64"). OMBREL_BUILD64 names the 64-bit build to compare
# with (default: build, which scripts/test.sh has just made).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/lib/cross_checks.sh
source scripts/lib/packages.sh
jobs=$(nproc)
build64=${OMBREL_BUILD64:-build}
read -r -a targets <<< "${OMBREL_CROSS_TARGETS:-aarch64 armhf riscv64}"

# target: GNU triplet, Debian architecture, qemu program, objdump file format,
# name.
describe() {
  case "$1" in
    aarch64) echo "aarch64-linux-gnu arm64 qemu-aarch64 elf64-littleaarch64 64-bit ARM Linux" ;;
    armhf) echo "arm-linux-gnueabihf armhf qemu-arm elf32-littlearm 32-bit ARM Linux" ;;
    riscv64) echo "riscv64-linux-gnu riscv64 qemu-riscv64 elf64-littleriscv 64-bit RISC-V Linux" ;;
    *)
      echo "unknown target $1 (aarch64, armhf, riscv64)" >&2
      exit 2
      ;;
  esac
}

packages=(qemu-user)
for target in "${targets[@]}"; do
  read -r triplet arch _ <<< "$(describe "$target")"
  packages+=("binutils-$triplet" "libc6-dev-$arch-cross" "libstdc++-12-dev-$arch-cross")
done
install_missing --no-remove "${packages[@]}"

for target in "${targets[@]}"; do
  read -r triplet _ qemu format name <<< "$(describe "$target")"
  build=build-$target
  echo "--> $target"
  scripts/unpack-cross-compiler.sh "$triplet" "$build/cross-gcc"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$target-linux.cmake" -DOMBREL_CROSS_ROOT="$PWD/$build/cross-gcc" \
    -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF \
    -DOMBREL_BUILD_FUZZ=OFF
  cmake --build "$build" -j "$jobs"
  OBJDUMP=$triplet-objdump expect_format "$format" "$name" \
    "$build/bin/ombrel.so" "$build/bin/libzun32.so" "$build/bin/render_digest"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
  compare_digest "$build64" "$build" "$name" "$qemu" -L "/usr/$triplet" "$build/bin/render_digest"
done
