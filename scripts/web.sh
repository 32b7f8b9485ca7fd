#!/usr/bin/env bash
# Builds the audition page (build-wasm/page) and serves it on 127.0.0.1:
#   scripts/web.sh [--port N]     # default 8000; then open http://127.0.0.1:8000/
# Needs emscripten and node (Debian: apt-get install emscripten nodejs).
set -euo pipefail
cd "$(dirname "$0")/.."
for command in emcmake node; do
  if ! command -v "$command" > /dev/null; then
    echo "scripts/web.sh: $command is missing (Debian: apt-get install emscripten nodejs)" >&2
    exit 1
  fi
done
# emscripten's optimiser needs Debian's acorn, which a node from elsewhere
# would not find by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
emcmake cmake -S . -B build-wasm -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-wasm --target ombrel_page_engine
exec node web/serve.mjs build-wasm/page "$@"
