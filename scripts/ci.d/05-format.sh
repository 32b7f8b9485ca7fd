#!/usr/bin/env bash
# Every C and C++ source file of the tree against .clang-format, changing
# nothing: a file out of form fails the stage and clang-format shows where.
# To mend: clang-format -i FILE.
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
