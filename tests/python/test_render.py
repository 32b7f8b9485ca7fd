"""ombrel.render and Reverb.process against `ombrel render`, bit for bit."""
import numpy
import pytest

import ombrel
from conftest import noise, program_render

# (rate, frames, channels or None for 1-D, stereo, input subtype, settings):
# lengths that are not a multiple of the filter's 512-frame blocks nor of the
# host's 16,384-frame calls.
CASES = {
    "mono 44.1k": (44100, 20000, None, False, "FLOAT", {}),
    "mono 8k, one frame": (8000, 1, None, False, "FLOAT", {"time_ms": 500}),
    "three channels 48k": (48000, 16385, 3, False, "FLOAT",
                           {"time_ms": 1500, "predelay_ms": 20, "mix": 0.4}),
    "stereo path 22.05k": (22050, 9001, None, True, "FLOAT", {"predelay_ms": 250, "mix": 1}),
    "stereo path from (frames, 1)": (32000, 3000, 1, True, "FLOAT", {"time_ms": 8000}),
    "192k": (192000, 40000, 2, False, "FLOAT", {"time_ms": 0.01, "predelay_ms": 3.3}),
    "int16 input": (44100, 7000, 2, False, "PCM_16", {"mix": 0.7}),
    "int32 input": (48000, 5000, None, False, "PCM_32", {}),
    "float64 input": (96000, 5000, 2, False, "DOUBLE", {"time_ms": 300}),
}

DTYPES = {"FLOAT": numpy.float32, "DOUBLE": numpy.float64, "PCM_16": numpy.int16,
          "PCM_32": numpy.int32}


def case_input(frames, channels, subtype, seed=3):
    samples = noise(frames, channels, seed=seed, scale=0.9)
    if subtype == "PCM_16":
        return (samples * 32767).astype(numpy.int16)
    if subtype == "PCM_32":
        return (samples.astype(numpy.float64) * 2**31).astype(numpy.int32)
    return samples.astype(DTYPES[subtype])


def options(settings, stereo):
    flags = {"time_ms": "--time", "predelay_ms": "--predelay", "mix": "--mix"}
    result = [part for key, value in settings.items() for part in (flags[key], value)]
    return result + (["--stereo"] if stereo else [])


@pytest.mark.parametrize("name", CASES)
def test_whole_and_chunked_equal_the_program(name, tmp_path, seed):
    rate, frames, channels, stereo, subtype, settings = CASES[name]
    samples = case_input(frames, channels, subtype)
    expected = program_render(tmp_path, samples, rate, "--float", "--tail", 0,
                              *options(settings, stereo), subtype=subtype)

    whole = ombrel.render(samples, rate, tail=0, stereo=stereo, **settings)
    assert whole.dtype == numpy.float32
    assert whole.shape == expected.shape
    assert numpy.array_equal(whole, expected)

    # The same through Reverb in chunks of random sizes, one of them empty;
    # a chunk may have fewer frames than channels, so the layout is stated.
    generator = numpy.random.default_rng(seed)
    reverb = ombrel.Reverb(rate, stereo=stereo, **settings)
    cuts = numpy.sort(generator.integers(0, frames + 1, size=5))
    pieces = [reverb.process(part, channels_first=False) for part in numpy.split(samples, cuts)]
    assert numpy.array_equal(numpy.concatenate(pieces), expected)


def test_default_tail_and_a_tail_in_seconds_as_the_program(tmp_path):
    samples = noise(3000, 2, scale=0.8)
    for tail in (None, 0.25):
        args = ["--tail", tail] if tail is not None else []
        expected = program_render(tmp_path, samples, 16000, "--float", "--time", 200,
                                  "--predelay", 40, *args)
        got = ombrel.render(samples, 16000, time_ms=200, predelay_ms=40, tail=tail)
        assert got.shape == expected.shape
        assert numpy.array_equal(got, expected)
    assert got.shape[0] == 3000 + 4000
    # The default tail rang out: longer than the input, and its last 10 ms silent.
    rung_out = ombrel.render(samples, 16000, time_ms=200, predelay_ms=40)
    assert 3000 < rung_out.shape[0] < 3000 + 30 * 16000
    assert not rung_out[-160:].any()


def test_integer_outputs_as_the_program_writes_them(tmp_path):
    """16-bit: dithered as the program's 16-bit file, its tail ending at the
    16-bit resolution; -D / dither=False; 32-bit."""
    samples = (noise(6000, 2, seed=5, scale=0.6) * 32767).astype(numpy.int16)
    for extra, dither in (([], True), (["-D"], False)):
        expected = program_render(tmp_path, samples, 44100, "--time", 700, *extra,
                                  subtype="PCM_16")
        got = ombrel.render(samples, 44100, time_ms=700, dtype=numpy.int16, dither=dither)
        assert got.dtype == numpy.int16
        assert got.shape == expected.shape
        assert numpy.array_equal(got, expected)
    undithered = got

    # Streaming keeps the dither's place in the output: chunks equal one call.
    reverb = ombrel.Reverb(44100, time_ms=700)
    whole = reverb.process(samples, dtype="int16")
    reverb.reset()
    chunked = numpy.concatenate([reverb.process(samples[:1234], dtype="int16"),
                                 reverb.process(samples[1234:], dtype="int16")])
    assert numpy.array_equal(whole, chunked)
    assert not numpy.array_equal(whole, undithered[:6000])

    wide = samples.astype(numpy.int32) << 16
    expected = program_render(tmp_path, wide, 44100, "--tail", 0, subtype="PCM_32")
    assert numpy.array_equal(ombrel.render(wide, 44100, tail=0, dtype=numpy.int32), expected)


def test_float64_output_is_the_float_share_widened():
    samples = noise(2000)
    wet = ombrel.render(samples, 48000, tail=0)
    wide = ombrel.render(samples, 48000, tail=0, dtype="float64")
    assert wide.dtype == numpy.float64
    assert numpy.array_equal(wide, wet.astype(numpy.float64))


def test_any_layout_in_memory_gives_the_same_samples():
    base = noise(5000, 2, seed=9)
    expected = ombrel.render(base, 48000, tail=0)
    read_only = base.copy()
    read_only.setflags(write=False)
    raw = numpy.zeros(base.nbytes + 1, numpy.uint8)
    raw[1:] = base.view(numpy.uint8).ravel()
    layouts = {
        "Fortran order": numpy.asfortranarray(base),
        "every other frame of a longer array": numpy.repeat(base, 2, axis=0)[::2],
        "read-only": read_only,
        "unaligned": numpy.frombuffer(raw.data, numpy.float32, offset=1).reshape(5000, 2),
        "big-endian": base.astype(">f4"),
        "a list": base.tolist(),
    }
    for name, layout in layouts.items():
        assert numpy.array_equal(ombrel.render(layout, 48000, tail=0), expected), name


def test_empty_input():
    assert ombrel.render(numpy.zeros(0, numpy.float32), 48000).shape == (0,)
    assert ombrel.render(numpy.zeros((0, 3), numpy.int16), 48000, tail=0).shape == (0, 3)
    tail_only = ombrel.render(numpy.zeros((0, 2)), 8000, tail=0.5)
    assert tail_only.shape == (4000, 2) and not tail_only.any()
    reverb = ombrel.Reverb(48000, stereo=True)
    assert reverb.process(numpy.zeros(0, numpy.float32)).shape == (0, 2)


def test_mix_0_gives_the_input_itself_undithered():
    """With Mix at 0 the filter changes nothing, so a 16-bit output takes no
    dither: the 16-bit input comes back exactly, over a signal long enough
    that dither would change thousands of its samples."""
    samples = (noise(48000, 2, seed=17, scale=0.8) * 32767).astype(numpy.int16)
    assert numpy.array_equal(ombrel.render(samples, 48000, mix=0, tail=0, dtype=numpy.int16),
                             samples)
    reverb = ombrel.Reverb(48000, mix=0)
    assert numpy.array_equal(reverb.process(samples, dtype="int16"), samples)
    # The smallest Mix above 0 is dithered.
    assert not numpy.array_equal(ombrel.render(samples, 48000, mix=1e-30, tail=0,
                                               dtype=numpy.int16, time_ms=0.01), samples)
