#!/usr/bin/env python3
"""examples/host.c, built against the build tree, gives the samples of the
program's render to the bit: mono and stereo float input, the three
parameters set, blocks of the example's size and a last short one. A missing
module and a bad command line are refused with their messages.

    host_example_test.py HOST PROGRAM MODULE
"""
import array
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from wav_data import data_chunk  # noqa: E402


def write_float_wav(path, rate, channels, samples):
    data = array.array("f", samples).tobytes()
    if sys.byteorder != "little":
        raise SystemExit("the example writes the machine's byte order; this test expects little-endian")
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(data)) + data)
    return data


def main(host, program, module):
    failures = []
    rng = random.Random(32)
    with tempfile.TemporaryDirectory(prefix="ombrel-host-example-") as work:
        # Settings, channels and frames: the frames are not a multiple of the
        # example's 4,096-frame block.
        for rate, channels, frames, settings in [(48000, 2, 10000, ("1500", "20", "0.4")),
                                                 (44100, 1, 4097, ("300", "0", "1")),
                                                 (22050, 3, 5000, ("8000", "250", "0.25"))]:
            name = f"{channels} channels at {rate} Hz"
            samples = [rng.uniform(-0.9, 0.9) for _ in range(frames * channels)]
            samples[:6] = [1.0, -1.0, 0.0, 2.5e-5, -0.5, 0.75][:6]
            source = os.path.join(work, "in.wav")
            raw = write_float_wav(source, rate, channels, samples)
            rendered = os.path.join(work, "render.wav")
            subprocess.run([program, "render", source, rendered, "--float", "--tail", "0",
                            "--time", settings[0], "--predelay", settings[1], "--mix", settings[2],
                            "-q"], check=True)
            done = subprocess.run([host, module, str(rate), str(channels), *settings], input=raw,
                                  capture_output=True)
            if done.returncode != 0:
                failures.append(f"{name}: exit {done.returncode}: {done.stderr.decode()}")
            elif done.stdout != data_chunk(rendered):
                failures.append(f"{name}: the example's samples differ from the program's render")
            elif done.stdout == raw:
                failures.append(f"{name}: the example left the samples as they were")

        for arguments, status, message in [
                ([os.path.join(work, "none.so"), "48000", "1", "1", "1", "0.5"], 1, "host: load: "),
                ([module, "48000", "9", "1", "1", "0.5"], 2, "usage: host MODULE"),
                ([module, "fast", "1", "1", "1", "0.5"], 2, "usage: host MODULE"),
                ([module], 2, "usage: host MODULE")]:
            done = subprocess.run([host, *arguments], input=b"", capture_output=True)
            if done.returncode != status or message not in done.stderr.decode():
                failures.append(f"{arguments}: exit {done.returncode}, {done.stderr.decode()!r}")
    for failure in failures:
        print(failure)
    print("examples/host.c:", "failed" if failures else "the program's samples, to the bit")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
