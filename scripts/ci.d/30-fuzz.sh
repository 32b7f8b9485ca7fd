#!/usr/bin/env bash
# The differential fuzz target (libFuzzer, ASan, UBSan) for a bounded time,
# starting from a copy of the committed seed corpus. Any finding fails the
# stage; the input that caused it is kept in build-fuzz/fuzz-artifacts/.
# FUZZ_SECONDS=<n> runs it longer.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
seconds=${FUZZ_SECONDS:-120}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOMBREL_BUILD_FUZZ=ON -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF
cmake --build build-fuzz -j "$jobs" --target ombrel_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r fuzz/corpus "$work/corpus"
mkdir -p build-fuzz/fuzz-artifacts
build-fuzz/bin/ombrel_fuzz -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/fuzz-artifacts/ "$work/corpus"
