#!/usr/bin/env bash
# The documentation: the README's first command, scripts/demo.sh, on the
# build that scripts/test.sh made (its packages are installed, its build is
# current, so it configures, builds nothing and writes the demo into out/),
# and the site built once more from scratch with --strict, timed. The
# examples of every page run in the main build's suite (ctest -L docs).
#
# OMBREL_BUILD_DIR names the build (default: build).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${OMBREL_BUILD_DIR:-build}

start=$SECONDS
OMBREL_BUILD_DIR=$build scripts/demo.sh -q
for file in out/ombrel-demo-dry.wav out/ombrel-demo-wet.wav; do
  [ -s "$file" ] || { echo "07-docs: scripts/demo.sh wrote no $file" >&2; exit 1; }
done
echo "scripts/demo.sh: $((SECONDS - start)) s"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$SECONDS
/usr/bin/python3 docs/build_site.py --source . --stage "$work/stage" --site "$work/site" \
  --program "$build/bin/ombrel" --manual "$build/packaging/ombrel.1" --python "$build/python" \
  > "$work/mkdocs.log" 2>&1 || { cat "$work/mkdocs.log" >&2; exit 1; }
echo "documentation site (mkdocs --strict): $(find "$work/site" -name '*.html' | wc -l) pages, $((SECONDS - start)) s"
