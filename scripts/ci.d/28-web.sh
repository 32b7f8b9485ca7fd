#!/usr/bin/env bash
# The filter in WebAssembly and the audition page: the module, the host
# stand-in and the page's engine built with emscripten (emcmake), a long
# rendered run under node compared, digest for digest, with the 64-bit Linux
# build, and the page tested in headless Chromium (tests/web/page_*_test.mjs,
# with puppeteer-core from tests/web/package-lock.json) against that build's
# `ombrel`. The screenshots, and the sizes of the page's files, land in
# build-wasm/web-test/.
#
# Installs what it needs when it is missing: emscripten (about 820 MB), node,
# npm and chromium. OMBREL_BUILD64 names the 64-bit Linux build to compare
# with (default: build, which scripts/test.sh has just made; configured and
# built here if missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/lib/cross_checks.sh
source scripts/lib/packages.sh
jobs=$(nproc)
build64=${OMBREL_BUILD64:-build}
build_wasm=build-wasm

# node and npm may come from elsewhere than Debian (npm inside nodejs): the
# commands are what counts for them.
packages=(emscripten)
command -v node > /dev/null || packages+=(nodejs)
command -v npm > /dev/null || packages+=(npm)
command -v chromium > /dev/null || packages+=(chromium)
install_missing "${packages[@]}"
# emscripten's optimiser needs Debian's acorn, which a node from elsewhere
# would not find by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

emcmake cmake -S . -B "$build_wasm" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_wasm" -j "$jobs"
compare_digest "$build64" "$build_wasm" "WebAssembly" node "$build_wasm/bin/render_digest.js"

# The page against the native program: its build, the test's packages as
# the lock file pins them (no install scripts run), and the browser tests.
if [ ! -x "$build64/bin/ombrel" ]; then
  cmake -S . -B "$build64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build64" -j "$jobs" --target ombrel_cli ombrel
fi
npm ci --prefix tests/web --ignore-scripts --no-audit --no-fund
OMBREL_BUILD="$build64" OMBREL_PAGE="$build_wasm/page" OMBREL_ARTEFACTS="$build_wasm/web-test" \
  node --test tests/web/*_test.mjs
node web/page_sizes.mjs "$build_wasm/page" > "$build_wasm/web-test/sizes.md"
echo "screenshots and sizes: $build_wasm/web-test/"
