"""Shared helpers: the ombrel program as the reference, and seeded noise.

CTest runs these tests with PYTHONPATH naming the built package and
OMBREL_PROGRAM the built program.
"""
import json
import os
import random
import subprocess

import numpy
import pytest
import soundfile


def program():
    path = os.environ.get("OMBREL_PROGRAM")
    if not path:
        pytest.fail("OMBREL_PROGRAM names no ombrel program")
    return path


def program_render(work, samples, rate, *options, subtype="FLOAT", output_subtype=None,
                   messages=False):
    """`ombrel render` of `samples` written as a WAV of `subtype`; returns the
    output as soundfile reads it (float32 for float outputs, else int), and
    with `messages` also what the program said, line by line, of 'in.wav'."""
    source = os.path.join(work, "in.wav")
    target = os.path.join(work, "out.wav")
    soundfile.write(source, samples, rate, subtype=subtype)
    said = subprocess.run([program(), "render", "in.wav", "out.wav", "-q", *map(str, options)],
                          check=True, cwd=work, stderr=subprocess.PIPE, text=True).stderr
    info = soundfile.info(target)
    dtype = {"FLOAT": "float32", "PCM_16": "int16", "PCM_32": "int32"}[output_subtype or info.subtype]
    output = soundfile.read(target, dtype=dtype, always_2d=samples.ndim == 2)[0]
    return (output, said.splitlines()) if messages else output


def program_impulse(work, rate, *options):
    """`ombrel impulse --json`: its figures and the response it wrote."""
    target = os.path.join(work, "ir.wav")
    result = subprocess.run([program(), "impulse", target, "--rate", str(rate), "--json", "-q",
                             *map(str, options)], check=True, capture_output=True, text=True)
    return json.loads(result.stdout), soundfile.read(target, dtype="float32")[0]


@pytest.fixture
def seed():
    """The seed of a random test: SEED=<n> replays a run."""
    value = int(os.environ.get("SEED", random.randrange(2**32)))
    print(f"SEED={value}")
    return value


def noise(frames, channels=None, seed=1, scale=0.5):
    """Float32 noise within +-scale full scale, (frames,) or (frames, channels)."""
    generator = numpy.random.default_rng(seed)
    shape = (frames,) if channels is None else (frames, channels)
    return (generator.uniform(-scale, scale, shape)).astype(numpy.float32)


def pytest_configure(config):
    # A call that changes samples says so (ombrel.SampleWarning); where a test
    # does not expect it, it fails.
    config.addinivalue_line("filterwarnings", "error::ombrel.SampleWarning")
