#!/usr/bin/env bash
# Installs what is missing, builds everything (scripts/build.sh), and runs
# every test: the main build's suite, then each further stage in scripts/ci.d
# (format, documentation, sanitizers, thread sanitizer and clang, i386, ARM,
# Windows, WebAssembly, fuzzing, valgrind, benchmark smoke run, install), in
# name order. On CI every part must be built and every plugin host present.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh -DOMBREL_REQUIRE_PLUGIN_HOSTS=ON -DOMBREL_REQUIRE_ALL_PARTS=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"
for stage in scripts/ci.d/*.sh; do
  echo "==> ${stage}"
  bash "$stage"
done
echo "all stages passed"
