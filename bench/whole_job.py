#!/usr/bin/python3
"""Whole-job speed: the ombrel program and the LADSPA plugin beside sox.

Makes 16-bit 44.1 kHz files (mono and stereo noise, 5 minutes by default) with
sox, then runs each pair of commands interleaved, round after round, the order
within a pair alternating, and prints the median over the rounds of each
pair's ratio of wall-clock times (and of CPU times, user + system):

  render mono    ombrel render IN OUT --tail 0   vs  sox IN OUT
  render stereo  the same on the stereo file
  ladspa mono    sox IN OUT ladspa ombrel-ladspa.so ombrel_mono ...
                                                 vs  sox IN OUT ladspa amp.so amp_mono 1

Then the cost of opening and closing one instance at 48 kHz (ns), from the
OpenClose/48000 case of ombrel_bench. --baseline BUILD (repeatable) adds the
same pairs with another build's programs, for before/after figures from one
run.
--brief runs a few seconds of audio once and checks only that every command
succeeds; no time is asserted anywhere.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LADSPA_SDK = "/usr/lib/ladspa"


def run_timed(command, env):
    """Wall-clock and CPU seconds (user + system) of one run of `command`."""
    start = time.perf_counter()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    # Read to the end before waiting: a child that fills the pipe would
    # otherwise never exit.
    error = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    # Reaped here: Popen is told, so that it does not wait for the child again.
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"failed ({child.returncode}): {' '.join(command)}\n{error}")
    return wall, usage.ru_utime + usage.ru_stime


def make_input(path, channels, seconds):
    subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", str(channels), path,
                    "synth", str(seconds), "pinknoise", "vol", "0.5"], check=True)


def pairs_for(bin_dir, label, inputs, work):
    """(name, command A, command B, environment) for one build's programs."""
    env = dict(os.environ, LADSPA_PATH=f"{bin_dir}:{LADSPA_SDK}")
    out = os.path.join(work, "out.wav")
    ombrel = os.path.join(bin_dir, "ombrel")
    plugin = os.path.join(bin_dir, "ladspa", "ombrel-ladspa.so")
    if not os.path.exists(plugin):  # a build from before the plugins had folders
        plugin = os.path.join(bin_dir, "ombrel-ladspa.so")
    result = []
    for layout in ("mono", "stereo"):
        result.append((f"{label}render {layout}",
                       [ombrel, "render", inputs[layout], out, "--tail", "0", "-q"],
                       ["sox", inputs[layout], out], env))
    result.append((f"{label}ladspa mono",
                   ["sox", inputs["mono"], out, "ladspa", plugin, "ombrel_mono",
                    "3000", "0", "0.3"],
                   ["sox", inputs["mono"], out, "ladspa", "amp.so", "amp_mono", "1"], env))
    return result


def open_close_ns(bin_dir, brief):
    bench = os.path.join(bin_dir, "ombrel_bench")
    if not os.path.exists(bench):
        return None
    command = [bench, "--benchmark_filter=^OpenClose/48000$", "--benchmark_format=json"]
    command += (["--benchmark_min_time=0.01"] if brief else
                ["--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"])
    report = json.loads(subprocess.run(command, check=True, capture_output=True,
                                       text=True).stdout)
    rows = report["benchmarks"]
    row = next((r for r in rows if r.get("aggregate_name") == "median"), rows[0])
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[row["time_unit"]]
    return row["real_time"] * scale


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build folder (default build)")
    parser.add_argument("--baseline", action="append", default=[],
                        help="another build folder to run beside it (may be repeated)")
    parser.add_argument("--seconds", type=float, default=300, help="audio length (300)")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of every pair (9)")
    parser.add_argument("--brief", action="store_true",
                        help="3 s of audio, one round: checks that everything runs")
    args = parser.parse_args()
    if args.brief:
        args.seconds, args.rounds = 3, 1
    if not shutil.which("sox"):
        sys.exit("sox is needed")

    builds = [(os.path.abspath(os.path.join(args.build, "bin")), "")]
    for baseline in args.baseline:
        builds.append((os.path.abspath(os.path.join(baseline, "bin")),
                       os.path.basename(os.path.normpath(baseline)) + ": "))
    work = tempfile.mkdtemp(prefix="ombrel-whole-job-")
    try:
        inputs = {layout: os.path.join(work, f"{layout}.wav") for layout in ("mono", "stereo")}
        make_input(inputs["mono"], 1, args.seconds)
        make_input(inputs["stereo"], 2, args.seconds)
        pairs = [p for bin_dir, label in builds for p in pairs_for(bin_dir, label, inputs, work)]

        times = {name: ([], [], [], []) for name, _, _, _ in pairs}
        for round_index in range(args.rounds):
            for name, a, b, env in pairs:
                order = (0, 1) if round_index % 2 == 0 else (1, 0)
                for which in order:
                    wall, cpu = run_timed((a, b)[which], env)
                    times[name][which].append(wall)
                    times[name][2 + which].append(cpu)

        print(f"{args.seconds:g} s of 16-bit 44.1 kHz noise, {args.rounds} rounds; "
              "medians of per-round ratios, A / B")
        print(f"{'pair':<30} {'wall ratio':>10} {'cpu ratio':>10} {'A wall s':>9} "
              f"{'B wall s':>9}")
        for name, _, _, _ in pairs:
            a_wall, b_wall, a_cpu, b_cpu = times[name]
            wall_ratio = statistics.median(x / y for x, y in zip(a_wall, b_wall))
            cpu_ratio = statistics.median(x / max(y, 1e-6) for x, y in zip(a_cpu, b_cpu))
            print(f"{name:<30} {wall_ratio:>10.3f} {cpu_ratio:>10.3f} "
                  f"{statistics.median(a_wall):>9.3f} {statistics.median(b_wall):>9.3f}")

        for bin_dir, label in builds:
            ns = open_close_ns(bin_dir, args.brief)
            if ns is not None:
                print(f"{label}open and close one instance at 48 kHz: {ns:.0f} ns")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
