#!/usr/bin/env bash
# Installs what the ombrel program needs and is missing (packages-demo.txt),
# builds the program and the filter into build/, and reverberates the
# program's own demo signal into out/: a dry and a reverberated wav side by
# side. The parts whose packages are not installed are left out of build/
# (scripts/build.sh installs them and builds everything).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --demo
build=${OMBREL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target ombrel_cli
"$build/bin/ombrel" demo out "$@"
echo "listen: play out/ombrel-demo-dry.wav out/ombrel-demo-wet.wav   (sox)"
