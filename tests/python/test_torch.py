"""Torch tensors, as torchaudio loads them (channels first, float32, on the
CPU): a tensor in gives a tensor out, the same samples as numpy arrays, and
the package never imports torch itself."""
import subprocess
import sys

import numpy
import pytest

import ombrel
from conftest import noise

torch = pytest.importorskip("torch")


def test_a_tensor_in_gives_a_tensor_out_with_the_samples_of_an_array():
    wave = torch.from_numpy(numpy.ascontiguousarray(noise(68545, 1, seed=4).T))  # (1, 68545)
    with pytest.raises(ValueError, match="taken as 68545 channels of 1 frame"):
        ombrel.render(wave, 16000)
    wet = ombrel.render(wave, 16000, time_ms=800, channels_first=True)
    expected = ombrel.render(wave.numpy()[0], 16000, time_ms=800)
    assert isinstance(wet, torch.Tensor) and wet.dtype == torch.float32
    assert wet.shape[0] == 1 and numpy.array_equal(wet.numpy()[0], expected)

    reverb = ombrel.Reverb(16000, time_ms=800)
    streamed = [reverb(wave[:, :30000], 16000, channels_first=True),
                reverb(wave[:, 30000:], 16000, channels_first=True), reverb.tail()]
    assert all(isinstance(piece, torch.Tensor) for piece in streamed)
    assert torch.equal(torch.cat(streamed, dim=1), wet)
    assert isinstance(reverb.process(wave.numpy()[0]), numpy.ndarray)
    assert isinstance(reverb.tail(0.01), numpy.ndarray)

    stereo = ombrel.render(wave, 16000, stereo=True, tail=0, channels_first=True,
                           dtype="int16")
    assert stereo.dtype == torch.int16 and tuple(stereo.shape) == (2, 68545)


def test_what_torch_cannot_hand_over_is_said_by_torch():
    needs_gradient = torch.zeros(100, requires_grad=True)
    with pytest.raises(RuntimeError, match="requires grad"):
        ombrel.render(needs_gradient, 48000)
    ombrel.render(needs_gradient.detach(), 48000)


def test_the_package_does_not_import_torch():
    script = "import sys, numpy, ombrel\nombrel.render(numpy.zeros(8, 'f'), 8000)\n" \
             "print('torch' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          check=True).stdout.strip() == "False"
