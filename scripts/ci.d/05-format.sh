#!/usr/bin/env bash
# Every C and C++ source file of the tree against .clang-format, changing
# nothing: a file out of form fails the stage and clang-format shows where.
# To mend: clang-format -i FILE. Then the direction of includes between the
# parts (scripts/check_includes.py names each include against it). Then the
# naming rule (.clang-tidy) over every C++ source a build compiles, and web/'s, which only emscripten compiles and a
# native build lists in a target it never builds, by clang-tidy from the
# compile database of a clang build that is configured only (build-tidy/); a
# name against the rule fails the stage, and clang-tidy names it and its place.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 -r clang-format --dry-run -Werror
else
  find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
    -o -name '*.h' -o -name '*.hpp' \) -print0 | xargs -0 -r clang-format --dry-run -Werror
fi
echo "format stage: $(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' 2>/dev/null | wc -l) files in form, $((SECONDS - start)) s"

# The direction of includes between the parts (docs/dev/architecture.md).
python3 scripts/check_includes.py
echo "include direction: every part includes only the parts below it"

start=$SECONDS
mkdir -p build-tidy
CC=clang CXX=clang++ cmake -S . -B build-tidy -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DOMBREL_BUILD_FUZZ=ON > build-tidy/configure.log 2>&1 || { cat build-tidy/configure.log >&2; exit 1; }
# Only the project's folders: the build folders hold no sources of their own.
sources="$PWD/(host|provider|reverb|zun32|engine|cli|plugin|ladspa|lv2|python|web|tests|bench|fuzz)/"
status=0
run-clang-tidy -p build-tidy -j "$(nproc)" -quiet "$sources" > build-tidy/tidy.log 2>&1 || status=$?
# What it says of the files with errors, without colours and its counts.
sed 's/\x1b\[[0-9;]*m//g' build-tidy/tidy.log |
  grep -v -e ' warnings\? generated\.$' -e '^Suppressed [0-9]* warnings' \
    -e '^Use -header-filter=' -e '^clang-tidy[-0-9]* ' || true
if [ "$status" -ne 0 ]; then
  echo "names against the naming rule (.clang-tidy), above" >&2
  exit 1
fi
echo "naming check: $(grep -c '"file"' build-tidy/compile_commands.json) sources, $((SECONDS - start)) s"
