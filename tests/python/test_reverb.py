"""Reverb: settings between blocks, reset, stored values, several channels."""
import copy
import json
import os
import subprocess
import sys

import numpy
import pytest

import ombrel
from conftest import noise

HERE = os.path.dirname(os.path.abspath(__file__))


def direct_host(tmp_path, rate, samples, schedule):
    """The samples through the filter driven directly (direct_host.py)."""
    numpy.save(tmp_path / "in.npy", samples)
    (tmp_path / "schedule.json").write_text(json.dumps(schedule))
    subprocess.run([sys.executable, os.path.join(HERE, "direct_host.py"),
                    os.environ["OMBREL_STAND_IN"], os.environ["OMBREL_FILTER_MODULE"], str(rate),
                    str(tmp_path / "in.npy"), str(tmp_path / "schedule.json"),
                    str(tmp_path / "out.npy")], check=True)
    return numpy.load(tmp_path / "out.npy")


def test_settings_changed_between_blocks_apply_from_the_next_block(tmp_path):
    rate = 44100
    # [frames, time_ms, predelay_ms, mix]: every parameter changes, the blocks
    # are not multiples of any internal block.
    schedule = [[5000, 3000, 0, 0.3], [7001, 800, 35.5, 0.9], [1, 8000, 250, 0.05],
                [20000, 120, 90, 0.35]]
    frames = sum(block[0] for block in schedule)
    samples = noise(frames, seed=11)
    expected = direct_host(tmp_path, rate, samples, schedule)

    # Two identical channels: each instance takes every change.
    reverb = ombrel.Reverb(rate)
    done, pieces = 0, []
    for count, time_ms, predelay_ms, mix in schedule:
        reverb.time_ms, reverb.predelay_ms, reverb.mix = time_ms, predelay_ms, mix
        pieces.append(reverb.process(numpy.stack([samples[done:done + count]] * 2, axis=1)))
        done += count
    got = numpy.concatenate(pieces)
    assert numpy.array_equal(got[:, 0], expected)
    assert numpy.array_equal(got[:, 1], expected)


def test_properties_read_back_what_the_filter_stored():
    reverb = ombrel.Reverb(48000, time_ms=0.01, predelay_ms=250, mix=0.3)
    assert reverb.time_ms == numpy.float32(0.01)
    assert reverb.predelay_ms == 250.0
    assert reverb.mix == numpy.float32(0.3)
    reverb.time_ms = 1500
    assert reverb.time_ms == 1500.0
    # A refused value leaves the setting as it was.
    with pytest.raises(ValueError, match="mix: 2 is outside 0 to 1"):
        reverb.mix = 2
    assert reverb.mix == numpy.float32(0.3)
    assert repr(reverb) == ("ombrel.Reverb(48000, time_ms=1500, predelay_ms=250, mix=0.3, "
                            "stereo=False)")
    assert (reverb.rate, reverb.stereo) == (48000, False)


def test_reset_silences_and_keeps_the_settings():
    impulse = numpy.zeros(4000, numpy.float32)
    impulse[0] = 1
    reverb = ombrel.Reverb(8000, time_ms=2000, mix=0.5)
    reverb.predelay_ms = 10
    first = reverb.process(impulse)
    ringing = reverb.process(numpy.zeros(4000, numpy.float32))
    assert ringing.any()
    reverb.reset()
    assert (reverb.time_ms, reverb.predelay_ms, reverb.mix) == (2000, 10, numpy.float32(0.5))
    assert numpy.array_equal(reverb.process(impulse), first)
    # After a reset the channels may change.
    reverb.reset()
    assert reverb.process(numpy.zeros((10, 3), numpy.float32)).shape == (10, 3)


def test_channels_are_those_of_the_first_block():
    reverb = ombrel.Reverb(48000)
    reverb.process(numpy.zeros((100, 2), numpy.float32))
    with pytest.raises(ValueError, match="the block has 3 channels; this Reverb was fed 2"):
        reverb.process(numpy.zeros((100, 3), numpy.float32))
    # A 1-D block and a one-channel 2-D block are the same layout.
    mono = ombrel.Reverb(48000)
    assert mono.process(numpy.zeros(5, numpy.float32)).shape == (5,)
    assert mono.process(numpy.zeros((5, 1), numpy.float32)).shape == (5, 1)


def test_each_channel_is_its_own_instance():
    left, right = noise(3000, seed=1), noise(3000, seed=2)
    both = ombrel.render(numpy.stack([left, right], axis=1), 48000, tail=0)
    assert numpy.array_equal(both[:, 0], ombrel.render(left, 48000, tail=0))
    assert numpy.array_equal(both[:, 1], ombrel.render(right, 48000, tail=0))


def test_a_reverb_is_called_as_pedalboard_effects_are():
    samples = noise(6000, 2, seed=8)
    reverb, twin = ombrel.Reverb(44100, time_ms=900), ombrel.Reverb(44100, time_ms=900)
    first = reverb(samples, 44100)
    assert numpy.array_equal(first, twin.process(samples))
    # The state is kept across calls, unlike pedalboard's default...
    assert numpy.array_equal(reverb(samples, 44100.0), twin.process(samples))
    assert not numpy.array_equal(reverb(samples, 44100), first)
    # ...unless the call asks for a fresh start.
    assert numpy.array_equal(reverb(samples, 44100, reset=True), first)
    with pytest.raises(ValueError, match="sample_rate 48000 is not this Reverb's rate of 44100 Hz"):
        reverb(samples, 48000)


@pytest.mark.parametrize("rate, channels, stereo, tail, dtype", [
    (16000, None, False, None, None),
    (22050, 2, False, None, "int16"),   # dithered, and the tail ends at 16-bit resolution
    (8000, None, True, 0.3, "float64"),
    (48000, 3, False, 0, "int32"),
])
def test_a_stream_and_its_tail_are_the_samples_of_one_render(rate, channels, stereo, tail, dtype):
    samples = noise(9000, channels, seed=13)
    expected = ombrel.render(samples, rate, time_ms=350, predelay_ms=30, tail=tail,
                             stereo=stereo, dtype=dtype)
    reverb = ombrel.Reverb(rate, time_ms=350, predelay_ms=30, stereo=stereo)
    pieces = [reverb.process(samples[:5000], dtype=dtype), reverb.process(samples[5000:], dtype=dtype),
              reverb.tail(tail, dtype=dtype)]
    assert pieces[2].shape[0] == expected.shape[0] - 9000 and (tail == 0 or len(pieces[2]) > 0)
    assert numpy.array_equal(numpy.concatenate(pieces), expected)


def test_a_tail_with_nothing_fed_and_a_stream_going_on_after_one():
    reverb = ombrel.Reverb(8000)
    assert reverb.tail().shape == (0,)
    silence = reverb.tail(0.5)
    assert silence.shape == (4000,) and not silence.any()
    with pytest.raises(ValueError, match="seconds: -1 is outside 0 to 3600 s"):
        reverb.tail(-1)
    # After a tail the stream goes on as after silence fed as a block.
    impulse = numpy.zeros(100, numpy.float32)
    impulse[0] = 1
    reverb.reset()
    twin = ombrel.Reverb(8000)
    reverb.process(impulse)
    twin.process(impulse)
    assert numpy.array_equal(reverb.tail(0.2), twin.process(numpy.zeros(1600, numpy.float32)))
    assert numpy.array_equal(reverb.process(impulse), twin.process(impulse))


def test_a_copy_goes_on_as_the_original_would():
    samples = noise(20000, 2, seed=21)
    reverb = ombrel.Reverb(32000, time_ms=1200, predelay_ms=40)
    reverb.process(samples[:7000], dtype="int16")
    fork = copy.deepcopy(reverb)
    assert repr(fork) == repr(reverb)
    # Both go on alike, the dither's place included...
    assert numpy.array_equal(fork.process(samples[7000:], dtype="int16"),
                             reverb.process(samples[7000:], dtype="int16"))
    # ...and apart: a setting or a reset of one leaves the other alone.
    branch = copy.copy(reverb)
    branch.time_ms = 300
    assert reverb.time_ms == 1200
    probe = samples[:3000]
    kept = copy.deepcopy(reverb).process(probe)
    assert not numpy.array_equal(branch.process(probe), kept)
    fork.reset()
    assert numpy.array_equal(reverb.process(probe), kept)
