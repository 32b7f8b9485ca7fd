#!/usr/bin/env bash
# Builds the benchmarks in build/ (scripts/test.sh configured it) and runs every
# case once, briefly, and the whole-job comparison with sox on a few seconds of
# audio, and the Python package's speed on a few seconds, so that they keep
# building and running. No timing is checked here.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build -j "$(nproc)" --target ombrel_bench ombrel_kernel_bench ombrel_frame_cost ombrel_cli ombrel_ladspa \
  ombrel_plugin_bench \
  ombrel_python ombrel_streamed_host
build/bin/ombrel_bench --benchmark_min_time=0.01
build/bin/ombrel_kernel_bench --benchmark_min_time=0.01
OMBREL_DEADLINE_BLOCKS=20 build/bin/ombrel_plugin_bench --benchmark_min_time=0.01
build/bin/ombrel_frame_cost module mono 4096 100000
build/bin/ombrel_frame_cost model stereo 512000 100000 tail
/usr/bin/python3 bench/whole_job.py --build build --brief
/usr/bin/python3 bench/python_process.py --build build --brief
