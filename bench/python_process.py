#!/usr/bin/python3
"""Speed of the Python package: ns per frame of ombrel.Reverb.process.

Makes 10 minutes (by default) of 48 kHz float32 mono noise and, round after
round, times in one run:

  process/BLOCK   Reverb.process over the whole signal in blocks of 65,536,
                  1,024 and 256 frames (one Reverb, the default settings)
  render          `ombrel render IN.wav OUT.wav --float --tail 0 -q` of the
                  same signal as a float WAV: the whole job, files included
  module          the module's own cost per frame, Noise/mono/512000/module of
                  ombrel_bench (calls of 128,000 frames, a copying mixer)

and prints the median of each, and the medians of the per-round ratios to
the module's cost. --brief (3 s, one round) only checks that all of it runs;
no time is asserted anywhere.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy
import soundfile

BLOCKS = (65536, 1024, 256)
RATE = 48000


def process_ns(ombrel, samples, block):
    reverb = ombrel.Reverb(RATE)
    start = time.perf_counter()
    for at in range(0, len(samples), block):
        reverb.process(samples[at:at + block])
    return (time.perf_counter() - start) * 1e9 / len(samples)


def render_ns(program, source, target, frames):
    start = time.perf_counter()
    subprocess.run([program, "render", source, target, "--float", "--tail", "0", "-q"],
                   check=True)
    return (time.perf_counter() - start) * 1e9 / frames


def module_ns(bench, brief):
    command = [bench, "--benchmark_filter=^Noise/mono/512000/module$", "--benchmark_format=json",
               "--benchmark_min_time=" + ("0.01" if brief else "0.5")]
    report = json.loads(subprocess.run(command, check=True, capture_output=True,
                                       text=True).stdout)
    return 1e9 / report["benchmarks"][0]["items_per_second"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build folder (default build)")
    parser.add_argument("--seconds", type=float, default=600, help="audio length (600)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds (5)")
    parser.add_argument("--brief", action="store_true",
                        help="3 s of audio, one round: checks that everything runs")
    args = parser.parse_args()
    if args.brief:
        args.seconds, args.rounds = 3, 1
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import ombrel

    frames = int(args.seconds * RATE)
    samples = numpy.random.default_rng(1).uniform(-0.5, 0.5, frames).astype(numpy.float32)
    figures = {name: [] for name in [f"process/{b}" for b in BLOCKS] + ["render", "module"]}
    with tempfile.TemporaryDirectory(prefix="ombrel-python-bench-") as work:
        source, target = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
        soundfile.write(source, samples, RATE, subtype="FLOAT")
        for _ in range(args.rounds):
            for block in BLOCKS:
                figures[f"process/{block}"].append(process_ns(ombrel, samples, block))
            figures["render"].append(
                render_ns(os.path.join(build, "bin", "ombrel"), source, target, frames))
            figures["module"].append(module_ns(os.path.join(build, "bin", "ombrel_bench"),
                                               args.brief))

    print(f"{args.seconds:g} s of 48 kHz float32 mono noise, {args.rounds} rounds; medians")
    print(f"{'':<16} {'ns/frame':>9} {'/ module':>9}")
    module = figures["module"]
    for name, values in figures.items():
        ratio = statistics.median(v / m for v, m in zip(values, module))
        print(f"{name:<16} {statistics.median(values):>9.3f} {ratio:>9.3f}")


if __name__ == "__main__":
    main()
