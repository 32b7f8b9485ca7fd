#!/usr/bin/env bash
# The filter in WebAssembly: the module, the host stand-in and the page's
# engine built with emscripten (emcmake), and a long rendered run under node
# compared, digest for digest, with the 64-bit Linux build.
#
# Installs what it needs when it is missing: emscripten (about 820 MB) and
# node. OMBREL_BUILD64 names the 64-bit Linux build to compare with (default:
# build, which scripts/test.sh has just made; configured and built here if
# missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci.d/lib/cross_checks.sh
source scripts/lib/packages.sh
jobs=$(nproc)
build64=${OMBREL_BUILD64:-build}
build_wasm=build-wasm

packages=(emscripten nodejs)
install_missing "${packages[@]}"
# emscripten's optimiser needs Debian's acorn, which a node from elsewhere
# would not find by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

emcmake cmake -S . -B "$build_wasm" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_wasm" -j "$jobs"
compare_digest "$build64" "$build_wasm" "WebAssembly" node "$build_wasm/bin/render_digest.js"
