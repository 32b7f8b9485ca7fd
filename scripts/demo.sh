#!/usr/bin/env bash
# Installs what is missing, builds into build/ everything an install holds (the
# filter, the host stand-in, the ombrel program, the plugins, the manual page),
# and reverberates the program's own demo signal into out/: a dry and a
# reverberated wav side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${OMBREL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target ombrel_shipped
"$build/bin/ombrel" demo out "$@"
echo "listen: play out/ombrel-demo-dry.wav out/ombrel-demo-wet.wav   (sox)"
