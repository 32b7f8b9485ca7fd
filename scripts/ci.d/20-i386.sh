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
jobs=$(nproc)
build64=${OMBREL_BUILD64:-build}
build32=build-i386

cmake -S . -B "$build32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386.cmake" \
  -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF -DOMBREL_BUILD_FUZZ=OFF
cmake --build "$build32" -j "$jobs"
for file in "$build32/bin/ombrel.so" "$build32/bin/libzun32.so" "$build32/bin/render_digest"; do
  if ! readelf -h "$file" | grep -q 'Class: *ELF32'; then
    echo "$file is not a 32-bit ELF file" >&2
    exit 1
  fi
done
ctest --test-dir "$build32" --output-on-failure -j "$jobs"

if [ ! -x "$build64/bin/render_digest" ]; then
  cmake -S . -B "$build64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build64" -j "$jobs" --target render_digest
fi
"$build64/bin/render_digest" > "$build32/digest-64.txt"
"$build32/bin/render_digest" > "$build32/digest-32.txt"
if ! diff -u "$build32/digest-64.txt" "$build32/digest-32.txt"; then
  echo "the 32-bit build renders differently from the 64-bit build" >&2
  exit 1
fi
echo "64-bit and 32-bit renders agree: $(tail -n 1 "$build32/digest-32.txt")"
