#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the main build's
# suite, then each further stage in scripts/ci.d (format, sanitizers, thread
# sanitizer and clang, i386, ARM, Windows, WebAssembly, fuzzing, valgrind,
# benchmark smoke run, install), in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_REQUIRE_PLUGIN_HOSTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
for stage in scripts/ci.d/*.sh; do
  echo "==> ${stage}"
  bash "$stage"
done
echo "all stages passed"
