#!/usr/bin/python3
"""Speed of the Python package: ns per frame of ombrel.Reverb.process.

Makes 10 minutes (by default) of 48 kHz float32 mono noise and, round after
round, times in one run:

  process/BLOCK   Reverb.process over the whole signal in blocks of 65,536,
                  1,024 and 256 frames (one Reverb, the default settings)
  host/BLOCK      the same signal in the same blocks through the filter
                  module as a C host streams it (ombrel_streamed_host): the
                  stand-in's mixer rendering each block inside the processing
                  call and the values taken back as floats into an output as
                  long as the input; run just before and just after the
                  process cases, the mean
  cached/65536    as many calls of 65,536 frames, all of the signal's first
                  block: the input read from cache, as the module's figure
                  reads its values, not streamed from memory
  threads/N       N threads (--threads, 3), each with a Reverb of its own,
                  over the whole signal in blocks of 65,536 frames at once:
                  the wall time per frame of all of them together
  render          `ombrel render IN.wav OUT.wav --float --tail 0 -q` of the
                  same signal as a float WAV: the whole job, files included
  module          the module's own cost per frame, Noise/mono/512000/module of
                  ombrel_bench (calls of 128,000 frames, a copying mixer),
                  run just before and just after process/65536: the mean

and prints the median of each, the medians of the per-round ratios to the
module's cost and, for process/BLOCK, to host/BLOCK, with what each call
costs beyond the C host's. It first checks that Reverb.process gives the C
host's samples (the sums of their bit patterns). --brief (3 s, one round)
only checks that all of it runs; no time is asserted anywhere.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy
import soundfile

BLOCKS = (65536, 1024, 256)
RATE = 48000


def process_ns(ombrel, samples, block, cached=False):
    reverb = ombrel.Reverb(RATE)
    start = time.perf_counter()
    for at in range(0, len(samples), block):
        reverb.process(samples[:block] if cached else samples[at:at + block])
    return (time.perf_counter() - start) * 1e9 / len(samples)


def checksum(ombrel, samples, block):
    reverb = ombrel.Reverb(RATE)
    return sum(int(reverb.process(samples[at:at + block]).view(numpy.uint32).sum(
        dtype=numpy.uint64)) for at in range(0, len(samples), block))


def threads_ns(ombrel, samples, threads):
    def work():
        reverb = ombrel.Reverb(RATE)
        for at in range(0, len(samples), BLOCKS[0]):
            reverb.process(samples[at:at + BLOCKS[0]])

    workers = [threading.Thread(target=work) for _ in range(threads)]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return (time.perf_counter() - start) * 1e9 / (threads * len(samples))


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


def host_run(host, raw):
    """{block: (ns per frame, checksum)} of the C host over the raw signal."""
    lines = subprocess.run([host, raw, *map(str, BLOCKS)], check=True, capture_output=True,
                           text=True).stdout.split("\n")
    return {int(b): (float(ns), int(sum_)) for b, ns, sum_ in
            (line.split() for line in lines if line)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build folder (default build)")
    parser.add_argument("--seconds", type=float, default=600, help="audio length (600)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds (5)")
    parser.add_argument("--threads", type=int, default=3,
                        help="threads of the threads/N figure (3)")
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
    names = ([f"process/{b}" for b in BLOCKS] + [f"host/{b}" for b in BLOCKS] +
             [f"cached/{BLOCKS[0]}", f"threads/{args.threads}", "render", "module"])
    figures = {name: [] for name in names}
    with tempfile.TemporaryDirectory(prefix="ombrel-python-bench-") as work:
        source, target = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
        raw = os.path.join(work, "in.f32")
        soundfile.write(source, samples, RATE, subtype="FLOAT")
        samples.tofile(raw)
        bench = os.path.join(build, "bin", "ombrel_bench")
        host = os.path.join(build, "bin", "ombrel_streamed_host")

        first = host_run(host, raw)
        for block in BLOCKS:
            if checksum(ombrel, samples, block) != first[block][1]:
                sys.exit(f"Reverb.process in blocks of {block} differs from the C host")
        for _ in range(args.rounds):
            # The module's figure of a round is the mean of one run just before
            # and one just after process/65536, and the C host's of one just
            # before and one just after the process cases, so that a change in
            # the machine's load between them counts for both sides alike.
            host_before = host_run(host, raw)
            before = module_ns(bench, args.brief)
            for block in BLOCKS:
                figures[f"process/{block}"].append(process_ns(ombrel, samples, block))
                if block == BLOCKS[0]:
                    figures["module"].append((before + module_ns(bench, args.brief)) / 2)
            host_after = host_run(host, raw)
            for block in BLOCKS:
                figures[f"host/{block}"].append((host_before[block][0] + host_after[block][0]) / 2)
            figures[f"cached/{BLOCKS[0]}"].append(
                process_ns(ombrel, samples, BLOCKS[0], cached=True))
            figures[f"threads/{args.threads}"].append(threads_ns(ombrel, samples, args.threads))
            figures["render"].append(
                render_ns(os.path.join(build, "bin", "ombrel"), source, target, frames))

    print(f"{args.seconds:g} s of 48 kHz float32 mono noise, {args.rounds} rounds; medians; "
          "Reverb.process gives the C host's samples")
    print(f"{'':<16} {'ns/frame':>9} {'/ module':>9} {'/ host':>9} {'us/call':>9}")
    module = figures["module"]
    for name, values in figures.items():
        ratio = statistics.median(v / m for v, m in zip(values, module))
        line = f"{name:<16} {statistics.median(values):>9.3f} {ratio:>9.3f}"
        if name.startswith("process/"):
            block = int(name.split("/")[1])
            hosted = figures[f"host/{block}"]
            line += f" {statistics.median(v / h for v, h in zip(values, hosted)):>9.3f}"
            line += f" {statistics.median((v - h) * block / 1000 for v, h in zip(values, hosted)):>9.3f}"
        print(line)


if __name__ == "__main__":
    main()
