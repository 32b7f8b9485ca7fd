#!/usr/bin/env bash
# The whole suite once under valgrind memcheck, on the plain (unsanitized)
# build that scripts/test.sh made: an uninitialised read, an access outside a
# block, a bad free or a definite leak in any test fails the stage.
#
# OMBREL_VALGRIND_BUILD names the build to use (default: build).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
build=${OMBREL_VALGRIND_BUILD:-build}

if [ ! -f "$build/CTestTestfile.cmake" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$jobs"

options="--tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite"
options+=" --show-leak-kinds=definite --num-callers=40"
options+=" --suppressions=$PWD/scripts/ci.d/lib/valgrind.supp"
rm -rf "$build/Testing/Temporary"/MemoryChecker.*.log
start=$SECONDS
status=0
# The Python package's tests (label interpreter) run inside the interpreter,
# whose own and numpy's blocks kept to the end valgrind would count as lost;
# the sanitizer stage runs them with AddressSanitizer instead.
ctest --test-dir "$build" -T memcheck -j "$jobs" --output-on-failure -LE interpreter \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="$options" || status=$?
echo "valgrind stage: $((SECONDS - start)) s"

# Show valgrind's own report for every test that it found fault with.
for log in "$build/Testing/Temporary"/MemoryChecker.*.log; do
  [ -f "$log" ] || continue
  if grep -qE 'ERROR SUMMARY: [1-9]|definitely lost: [1-9]' "$log"; then
    echo "==> $log" >&2
    cat "$log" >&2
    status=1
  fi
done
exit "$status"
