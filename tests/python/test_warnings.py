"""What a call changes of the samples it is given, it says: a SampleWarning
with the counts the program prints for a file, for the mixer's hold of float
inputs and for clipped integer outputs, per call, never for clean samples."""
import warnings

import numpy
import pytest

import ombrel
from conftest import noise, program_render

# Beyond +-256 full scale (beyond the float range too), infinities and NaN.
EXTREME = numpy.array([1e300, -1e300, numpy.inf, -numpy.inf, numpy.nan, 300, -300, 0.5],
                      numpy.float64)
FLOATS = numpy.array([0.25, numpy.nan, 256, -256, -256.5, 1e30, numpy.inf, 0], numpy.float32)


def said(caught):
    return [str(w.message) for w in caught if issubclass(w.category, ombrel.SampleWarning)]


def program_says(messages, kind):
    return [line.removeprefix("ombrel: ").replace("'in.wav'", "the input")
            for line in messages if kind in line]


@pytest.mark.parametrize("samples, subtype", [(EXTREME, "DOUBLE"), (FLOATS, "FLOAT")])
def test_held_and_zeroed_samples_are_counted_as_the_program_counts_them(tmp_path, samples,
                                                                         subtype):
    expected, messages = program_render(tmp_path, samples, 48000, "--float", "--tail", 0,
                                        "--mix", 0, subtype=subtype, messages=True)
    words = program_says(messages, "host mixer")
    assert len(words) == 1
    with pytest.warns(ombrel.SampleWarning) as caught:
        wet = ombrel.render(samples, 48000, tail=0, mix=0)
    assert said(caught) == words
    assert numpy.array_equal(wet, expected)
    # A Reverb, from the array as it lies and from a strided copy.
    strided = numpy.repeat(samples, 2)[::2]
    for block in (samples, strided):
        with pytest.warns(ombrel.SampleWarning) as caught:
            ombrel.Reverb(48000, mix=0).process(block)
        assert said(caught) == words


def test_extreme_samples_are_held_by_the_host_mixer():
    with pytest.warns(ombrel.SampleWarning, match="7 samples of the input lie beyond what the "
                      "host mixer holds \\(\\+-256 full scale\\), 3 of them NaN or infinite: "
                      "rendered as \\+-256, NaN and infinities as 0"):
        wet = ombrel.render(EXTREME, 48000, tail=0, mix=0)
    assert numpy.array_equal(wet, numpy.array([256, -256, 0, 0, 0, 256, -256, 0.5], numpy.float32))


@pytest.mark.parametrize("subtype, dtype", [("PCM_16", numpy.int16), ("PCM_32", numpy.int32)])
def test_clipped_outputs_are_counted_as_the_program_counts_them(tmp_path, subtype, dtype):
    loud = (noise(20000, 2, seed=3, scale=0.999) * numpy.iinfo(dtype).max).astype(dtype)
    expected, messages = program_render(tmp_path, loud, 44100, "--mix", 0.9, "--time", 2000,
                                        "--tail", 0, subtype=subtype, messages=True)
    count = program_says(messages, "clipped")[0].split()[0]
    with pytest.warns(ombrel.SampleWarning) as caught:
        out = ombrel.render(loud, 44100, mix=0.9, time_ms=2000, tail=0, dtype=dtype)
    assert numpy.array_equal(out, expected)
    assert said(caught) == [f"{count} samples clipped at full scale in the "
                            f"{numpy.dtype(dtype).name} output; a float dtype or a lower mix "
                            "keeps them"]
    assert int(count) > 100
    # A stream counts in each call what it clipped there.
    reverb = ombrel.Reverb(44100, mix=0.9, time_ms=2000)
    counted = 0
    for block in (loud[:12345], loud[12345:]):
        with pytest.warns(ombrel.SampleWarning) as caught:
            reverb.process(block, dtype=dtype)
        counted += int(said(caught)[0].split()[0])
    assert counted == int(count)
    # Float outputs hold what integers cannot: nothing to say.
    ombrel.render(loud, 44100, mix=0.9, time_ms=2000, tail=0, dtype=numpy.float64)


def test_a_stream_counts_each_call_alone():
    reverb = ombrel.Reverb(8000)
    block = numpy.array([0.1, 300, numpy.nan, 0.2], numpy.float32)
    for _ in range(2):
        with pytest.warns(ombrel.SampleWarning) as caught:
            reverb.process(block)
        assert said(caught) == ["2 samples of the input lie beyond what the host mixer holds "
                                "(+-256 full scale), 1 of them NaN: rendered as +-256, NaN as 0"]
    reverb.process(numpy.zeros(4, numpy.float32))  # clean: no warning (conftest makes it an error)


def test_the_warning_is_an_error_when_asked_and_the_block_is_taken():
    reverb, twin = ombrel.Reverb(8000), ombrel.Reverb(8000)
    block = numpy.array([1000.0, 0.0, 0.0], numpy.float32)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ombrel.SampleWarning)
        with pytest.raises(ombrel.SampleWarning, match="1 sample of the input lies beyond"):
            reverb.process(block)
        with pytest.raises(ombrel.SampleWarning):
            ombrel.render(block, 8000)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ombrel.SampleWarning)
        twin.process(block)
    probe = numpy.zeros(100, numpy.float32)
    assert numpy.array_equal(reverb.process(probe), twin.process(probe))
