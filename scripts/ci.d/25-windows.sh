#!/usr/bin/env bash
# 32-bit Windows, the host library's own platform: ombrel.dll, the stand-in
# zun32.dll and the suites built with mingw-w64 (cmake/mingw-i686.cmake), the
# suites run under wine, and a long rendered run compared, digest for digest,
# with the 64-bit Linux build. The CLI, the LADSPA and LV2 plugins and the
# benchmarks are left out of this build.
#
# Installs what it needs when it is missing: the i386 architecture, the
# mingw-w64 compilers of the posix thread model, wine and wine32:i386 (about
# 1.1 GB). OMBREL_WINDOWS64=1 also builds and tests for 64-bit Windows
# (cmake/mingw-x86_64.cmake, wine64: about 1 GB more, and a 1.3 GB prefix).
# OMBREL_BUILD64 names the 64-bit Linux build to compare with (default: build,
# which scripts/test.sh has just made; configured and built here if missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/lib/cross_checks.sh
source scripts/lib/packages.sh
jobs=$(nproc)
build64=${OMBREL_BUILD64:-build}
windows64=${OMBREL_WINDOWS64:-0}

packages=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix wine wine32:i386)
if [ "$windows64" = 1 ]; then
  packages+=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix wine64)
fi
install_missing --i386 "${packages[@]}"

# Kills the wineserver of the prefix in use when the stage ends, however.
trap '[ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true' EXIT

# Builds for one Windows platform, runs the suites there and compares the
# digests: <toolchain file> <build folder> <objdump file format> <wine loader>
# <WINEARCH> <name>.
build_and_test() {
  local toolchain=$1 build=$2 format=$3 loader=$4 arch=$5 name=$6
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" \
    -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF \
    -DOMBREL_BUILD_LV2=OFF -DOMBREL_BUILD_FUZZ=OFF
  cmake --build "$build" -j "$jobs"
  expect_format "$format" "$name" \
    "$build/bin/ombrel.dll" "$build/bin/zun32.dll" "$build/bin/render_digest.exe"

  # The prefix the tests run in (the one the toolchain file names). Its first
  # start takes several seconds and starts wine's own system processes: done
  # once here, with a server that stays up until the suites are done, so that
  # the tests, run in parallel, share a running server and never start one.
  export WINEPREFIX="$PWD/$build/wineprefix" WINEARCH=$arch WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wineserver -p
  "$loader" wineboot --init
  ctest --test-dir "$build" --output-on-failure -j "$jobs"

  compare_digest "$build64" "$build" "$name" "$loader" "$build/bin/render_digest.exe"
  wineserver -k
  unset WINEPREFIX
}

build_and_test cmake/mingw-i686.cmake build-mingw pei-i386 wine win32 "32-bit Windows"
if [ "$windows64" = 1 ]; then
  build_and_test cmake/mingw-x86_64.cmake build-mingw64 pei-x86-64 /usr/lib/wine/wine64 win64 \
    "64-bit Windows"
fi
