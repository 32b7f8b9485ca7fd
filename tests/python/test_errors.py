"""Bad input raises TypeError or ValueError with a clear message, never crashes."""
import math
import os
import re
import subprocess
import sys

import numpy
import pytest

import ombrel
from conftest import program_render

GOOD = numpy.zeros(16, numpy.float32)


@pytest.mark.parametrize("samples, error, message", [
    (numpy.zeros(4, numpy.int64), TypeError, "dtype int64; expected float32, float64, int16 or int32"),
    (numpy.zeros(4, bool), TypeError, "dtype bool"),
    (numpy.zeros(4, numpy.complex64), TypeError, "dtype complex64"),
    (numpy.zeros(4, numpy.uint8), TypeError, "dtype uint8"),
    ("noise", TypeError, "dtype <U5"),
    (numpy.float32(0.5), ValueError,
     "0 dimensions; expected \\(frames,\\), \\(frames, channels\\) or, with channels_first=True, "
     "\\(channels, frames\\)"),
    (numpy.zeros((2, 2, 2), numpy.float32), ValueError, "3 dimensions"),
    (numpy.zeros((8, 0), numpy.float32), ValueError, "has no channels"),
])
def test_bad_samples(samples, error, message):
    with pytest.raises(error, match=message):
        ombrel.render(samples, 48000)
    with pytest.raises(error, match=message):
        ombrel.Reverb(48000).process(samples)


@pytest.mark.parametrize("rate, error", [
    (0, ValueError), (-44100, ValueError), (2**31, ValueError), (44100.5, ValueError),
    (math.nan, ValueError), (math.inf, ValueError), ("44100", TypeError), (True, TypeError),
    (None, TypeError),
])
def test_bad_rates(rate, error):
    match = "from 1 to 2147483647" if error is ValueError else "rate must be a number"
    for call in (lambda: ombrel.render(GOOD, rate), lambda: ombrel.Reverb(rate),
                 lambda: ombrel.impulse(rate)):
        with pytest.raises(error, match=match):
            call()


def test_rates_at_the_bounds_and_whole_floats_are_taken():
    assert ombrel.render(GOOD, 1, tail=0).shape == (16,)
    assert ombrel.Reverb(48000.0).rate == 48000
    assert ombrel.Reverb(numpy.int64(8000)).rate == 8000


@pytest.mark.parametrize("keyword, value, message", [
    ("time_ms", 8000.5, "time_ms: 8000.5 is outside 0.01 to 8000 ms"),
    ("time_ms", 0.001, "time_ms: 0.001 is outside 0.01 to 8000 ms"),
    ("predelay_ms", -1, "predelay_ms: -1 is outside 0 to 250 ms"),
    ("predelay_ms", 251, "predelay_ms: 251 is outside 0 to 250 ms"),
    ("mix", 1.5, "mix: 1.5 is outside 0 to 1$"),
    ("mix", -0.1, "mix: -0.1 is outside 0 to 1$"),
    ("mix", math.nan, "mix: nan is not a finite number"),
    ("time_ms", math.inf, "time_ms: inf is not a finite number"),
])
def test_values_out_of_range_name_the_range(keyword, value, message):
    with pytest.raises(ValueError, match=message):
        ombrel.render(GOOD, 48000, **{keyword: value})
    with pytest.raises(ValueError, match=message):
        ombrel.Reverb(48000, **{keyword: value})
    reverb = ombrel.Reverb(48000)
    with pytest.raises(ValueError, match=message):
        setattr(reverb, keyword, value)
    with pytest.raises(ValueError, match=message):
        ombrel.impulse(48000, **{keyword: value})


@pytest.mark.parametrize("tail, error, message", [
    (-0.5, ValueError, "tail: -0.5 is outside 0 to 3600 s"),
    (3600.5, ValueError, "tail: 3600.5 is outside 0 to 3600 s"),
    (math.nan, ValueError, "tail: nan is outside"),
    ("long", TypeError, "tail must be a number, not str"),
])
def test_bad_tails(tail, error, message):
    with pytest.raises(error, match=message):
        ombrel.render(GOOD, 48000, tail=tail)


def test_stereo_path_takes_mono_only():
    two = numpy.zeros((16, 2), numpy.float32)
    message = "stereo=True takes a mono input; the block has 2 channels"
    with pytest.raises(ValueError, match=message):
        ombrel.render(two, 48000, stereo=True)
    with pytest.raises(ValueError, match=message):
        ombrel.Reverb(48000, stereo=True).process(two)


def test_bad_output_types():
    for dtype in ("int8", numpy.uint16, "complex128"):
        with pytest.raises(TypeError, match="is not an output type"):
            ombrel.render(GOOD, 48000, dtype=dtype)
    with pytest.raises(TypeError):
        ombrel.Reverb(48000).process(GOOD, dtype="no such type")


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves more address space than the limit")
def test_a_rate_whose_lines_do_not_fit_raises_memory_error():
    """At 2^31 - 1 Hz the lines take gigabytes, and an output of 2^31 frames
    takes more: under a 2 GB address-space limit they cannot be had, each
    says what it was, and the process goes on."""
    script = ("import resource, numpy, ombrel\n"
              "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
              "endless = numpy.broadcast_to(numpy.float32(0.1), (1 << 31,))\n"
              "for call in (lambda: ombrel.Reverb(2**31 - 1),\n"
              "             lambda: ombrel.render(numpy.zeros(4, numpy.float32), 2**31 - 1),\n"
              "             lambda: ombrel.render(endless, 8000, tail=0)):\n"
              "    try:\n"
              "        call()\n"
              "    except MemoryError as error:\n"
              "        print(error)\n"
              "print(ombrel.render(numpy.ones(4, numpy.float32), 8000, tail=0, mix=0))\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True)
    lines = result.stdout.splitlines()
    assert lines[:2] == ["no memory for the reverb's delay lines at 2147483647 Hz: 3.5 GB for each "
                         "of 1 channel"] * 2
    # The output past what the address space holds, told with how far it came.
    assert re.fullmatch(r"no memory for the output past its first \d+ frames of 1 channel "
                        r"\(\d+\.\d [MG]B\)", lines[2]), lines[2]
    assert lines[3] == "[1. 1. 1. 1.]"
