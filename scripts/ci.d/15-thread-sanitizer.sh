#!/usr/bin/env bash
# The plugins' threaded tests under ThreadSanitizer (eight threads with
# instances of their own, instantiation beside them): a data race fails the
# stage. Then the plugins built with clang, as everything else is with GCC,
# and their tests run on that build.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
start=$SECONDS
plugin_tests="plugin_threads_test ladspa_plugin_test lv2_plugin_test"

# ThreadSanitizer's runtime can fail at start under the high address-space
# randomisation of recent kernels: its programs run without it (setarch -R),
# and GoogleTest lists their tests when they run, not while building.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_SANITIZE_THREAD=ON \
  -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_CLI=OFF -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
cmake --build build-tsan -j "$jobs" --target $plugin_tests
for test in $plugin_tests; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R "build-tsan/bin/$test"
done

CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_CLI=OFF
cmake --build build-clang -j "$jobs" --target $plugin_tests audio_thread_test
for test in $plugin_tests audio_thread_test; do
  "build-clang/bin/$test"
done
echo "thread sanitizer and clang stage: $((SECONDS - start)) s"
