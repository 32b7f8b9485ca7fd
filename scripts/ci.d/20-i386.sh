#!/usr/bin/env bash
# The host's own 32-bit platform: the module, the host stand-in and the suite
# built for i386 with SSE2 arithmetic (cmake/i386.cmake), the suite run there,
# and a long rendered run compared, digest for digest, with the 64-bit build.
# The CLI, the plugins and the benchmarks need 32-bit libraries that are
# not installed and are left out of this build.
#
# OMBREL_BUILD64 names the 64-bit build to compare with (default: build, which
# scripts/test.sh has just made; configured and built here if it is missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/lib/cross_checks.sh
jobs=$(nproc)
build64=${OMBREL_BUILD64:-build}
build32=build-i386

cmake -S . -B "$build32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386.cmake" \
  -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF -DOMBREL_BUILD_FUZZ=OFF
cmake --build "$build32" -j "$jobs"
expect_format elf32-i386 "32-bit Linux" \
  "$build32/bin/ombrel.so" "$build32/bin/libzun32.so" "$build32/bin/render_digest"
ctest --test-dir "$build32" --output-on-failure -j "$jobs"
compare_digest "$build64" "$build32" "32-bit Linux" "$build32/bin/render_digest"
