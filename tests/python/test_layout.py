"""Arrays in either layout: frames first as soundfile reads them, channels
first as torchaudio loads them (channels_first=True); a channels-first array
passed without saying so is refused, never taken as thousands of channels."""
import numpy
import pytest

import ombrel
from conftest import noise

TORCHAUDIO_HINT = "a \\(channels, frames\\) array, as torchaudio loads it, takes channels_first=True"


@pytest.mark.parametrize("shape, channels_first, message", [
    ((1, 68545), None, "samples has shape \\(1, 68545\\), taken as 68545 channels of 1 frame, "
                       "more than the 1024 an array may have; " + TORCHAUDIO_HINT),
    ((2, 48000), False, "taken as 48000 channels of 2 frames, more than the 1024"),
    ((2, 500), None, "taken as 500 channels of 2 frames; " + TORCHAUDIO_HINT +
                     ", and channels_first=False takes it as it is"),
    ((48000, 2), True, "taken as 48000 channels of 2 frames, more than the 1024 an array may "
                       "have; a \\(frames, channels\\) array, as soundfile reads it, takes "
                       "channels_first=False"),
    ((4, 1025), False, "taken as 1025 channels of 4 frames, more than the 1024"),
])
def test_more_channels_than_frames_or_than_1024_are_refused(shape, channels_first, message):
    samples = numpy.zeros(shape, numpy.float32)
    with pytest.raises(ValueError, match=message):
        ombrel.render(samples, 48000, channels_first=channels_first)
    with pytest.raises(ValueError, match=message.replace("samples has", "block has")):
        ombrel.Reverb(48000).process(samples, channels_first=channels_first)


def test_the_layout_asked_for_is_taken():
    # Five channels of two frames, taken as asked; 1024 channels still are.
    assert ombrel.render(numpy.zeros((2, 5), numpy.float32), 8000, tail=0,
                         channels_first=False).shape == (2, 5)
    assert ombrel.render(numpy.zeros((3, 1024), numpy.int16), 8000, tail=0,
                         channels_first=False).shape == (3, 1024)
    with pytest.raises(TypeError, match="channels_first must be True, False or None, not str"):
        ombrel.render(numpy.zeros(4, numpy.float32), 8000, channels_first="yes")


@pytest.mark.parametrize("dtype, stereo", [(None, False), ("int16", False), ("float64", False),
                                           (None, True)])
def test_channels_first_is_the_transpose_of_frames_first(dtype, stereo):
    """The same samples, laid out the other way, each channel's frames side by
    side, through render (the default tail), Reverb.process and the tail."""
    frames_first = noise(30000, 1 if stereo else 3, seed=12)
    channels_first = numpy.ascontiguousarray(frames_first.T)
    expected = ombrel.render(frames_first, 22050, time_ms=400, stereo=stereo, dtype=dtype)
    got = ombrel.render(channels_first, 22050, time_ms=400, stereo=stereo, dtype=dtype,
                        channels_first=True)
    assert got.flags.c_contiguous and numpy.array_equal(got, expected.T)

    reverb = ombrel.Reverb(22050, time_ms=400, stereo=stereo)
    pieces = [reverb.process(channels_first[:, :20000], dtype=dtype, channels_first=True),
              reverb.process(channels_first[:, 20000:], dtype=dtype, channels_first=True),
              reverb.tail(dtype=dtype)]
    assert all(piece.shape[0] == expected.shape[1] for piece in pieces)
    assert numpy.array_equal(numpy.concatenate(pieces, axis=1), expected.T)


def test_a_stream_takes_blocks_shorter_than_its_channels_once_it_knows_them():
    reverb = ombrel.Reverb(48000)
    with pytest.raises(ValueError, match="taken as 3 channels of 2 frames"):
        reverb.process(numpy.zeros((2, 3), numpy.float32))
    samples = noise(5000, 3, seed=2)
    expected = ombrel.render(samples, 48000, tail=0)
    got = [reverb.process(samples[:4000]), reverb.process(samples[4000:4002]),
           reverb.process(samples[4002:])]
    assert numpy.array_equal(numpy.concatenate(got), expected)
    reverb.reset()  # a fresh stream: the channels are not known again
    with pytest.raises(ValueError, match="taken as 3 channels of 2 frames"):
        reverb.process(numpy.zeros((2, 3), numpy.float32))
