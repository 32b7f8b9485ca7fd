#!/usr/bin/env bash
# Installs every package that is missing and builds everything into build/:
# the filter, the host stand-in, the program and its manual page, the plugins,
# the Python package, the documentation site, the tests and the benchmarks.
# Arguments go to the configure step (scripts/test.sh passes its checks).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j "$(nproc)"
