"""Reverb: settings between blocks, reset, stored values, several channels."""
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
