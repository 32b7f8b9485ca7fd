"""Ombrel: the Ombrel reverberation filter for numpy arrays and torch tensors.

The filter's own reverb code runs in this process, through the same steps as
the filter module's processing service and the same render engine as the
`ombrel` program, so the samples are bit-identical to `ombrel render` and the
figures to `ombrel impulse`.

    import soundfile, ombrel
    dry, rate = soundfile.read("dry.wav", dtype="float32")
    wet = ombrel.render(dry, rate, time_ms=1500, predelay_ms=20, mix=0.4)
    soundfile.write("wet.wav", wet, rate, subtype="FLOAT")

What it holds:

- `Reverb`: a streaming reverb: `process()` block by block, `tail()`, `reset()`.
- `render`: one call over a whole signal, with the program's tail rule.
- `impulse`: the impulse response and its EDT, T20 and T30 figures.
- `parameters`: each parameter's name, unit, range and default.
- `presets`: named settings: `ombrel.Reverb(48000, **ombrel.presets["hall"].settings)`.
- `batch`: a corpus of files on a Dask cluster or any executor.
- `SampleWarning`: what a call changed of the samples, counted.
"""
import sys
from dataclasses import dataclass
from typing import Any, Mapping, NamedTuple, Optional, TypedDict, Union

import numpy

from . import _ombrel

__all__ = ["Reverb", "render", "impulse", "ImpulseResponse", "Parameter", "parameters",
           "Preset", "presets", "Settings", "SampleWarning", "batch"]
__version__ = "@PROJECT_VERSION@"

#: What `dtype` takes: None (float32), or a name or type numpy reads as
#: float32, float64, int16 or int32.
DType = Union[None, str, type, numpy.dtype]


class SampleWarning(UserWarning):
    """A call changed samples on their way, as `ombrel render` says of a file.

    Float input samples beyond what the host mixer holds (+-256 full scale)
    are rendered at +-256, NaN and infinities as 0; integer outputs clip at
    full scale. The message counts them. Filter the category as any other,
    or make it an error, which is raised once the call has done its work (a
    Reverb has then taken the block):

        import warnings
        warnings.simplefilter("error", ombrel.SampleWarning)
    """


class Settings(TypedDict):
    """The three parameters by keyword, as `Reverb` and `render` take them."""

    time_ms: float
    predelay_ms: float
    mix: float


class Parameter(NamedTuple):
    """One reverb parameter as the filter's table has it.

    Attributes:
        name: The filter's entry name, such as "Reverb Time".
        unit: "ms", or "share" for a share between 0 and 1.
        lower: The lowest value taken.
        upper: The highest value taken.
        default: The value when none is given.
    """

    name: str
    unit: str
    lower: float
    upper: float
    default: float


#: The three parameters by keyword: time_ms, predelay_ms, mix.
parameters: Mapping[str, Parameter] = dict(
    zip(("time_ms", "predelay_ms", "mix"), (Parameter(*row) for row in _ombrel.parameters)))


class Preset(NamedTuple):
    """Settings a sound designer reaches for first.

    Attributes:
        label: What a user reads, such as "Concert Hall".
        time_ms: Reverb Time in ms.
        predelay_ms: Reverb PreDelay in ms.
        mix: Reverb Mix, the share of reverberated sound.
    """

    label: str
    time_ms: float
    predelay_ms: float
    mix: float

    @property
    def settings(self) -> Settings:
        """The keywords for `Reverb` and `render`: `**preset.settings`."""
        return Settings(time_ms=self.time_ms, predelay_ms=self.predelay_ms, mix=self.mix)


#: The presets by key ("small-room", "hall", "cathedral", "slapback").
presets: Mapping[str, Preset] = {key: Preset(label, time_ms, predelay_ms, mix)
                                 for key, label, time_ms, predelay_ms, mix in _ombrel.presets}


def _as_input(samples: Any, out: numpy.ndarray) -> Any:
    """`out` as the kind of array `samples` was: a torch tensor for a tensor
    (on the CPU, sharing the array's memory), else the numpy array."""
    if type(samples) is numpy.ndarray:
        return out
    torch = sys.modules.get("torch")
    if torch is not None and isinstance(samples, torch.Tensor):
        return torch.from_numpy(out)
    return out


def _is_tensor(samples: Any) -> bool:
    torch = sys.modules.get("torch")
    return torch is not None and isinstance(samples, torch.Tensor)


def render(samples: numpy.ndarray, rate: float,
           time_ms: float = parameters["time_ms"].default,
           predelay_ms: float = parameters["predelay_ms"].default,
           mix: float = parameters["mix"].default, tail: Optional[float] = None,
           stereo: bool = False, *, dtype: DType = None, dither: bool = True,
           channels_first: Optional[bool] = None) -> numpy.ndarray:
    """Reverberates a whole signal in one call, as `ombrel render` does a file.

    Each channel gets its own reverb, as in the program. The GIL is released
    while the reverb runs; calls on several threads run at once, and Ctrl-C
    ends a long call within about a tenth of a second.

    Args:
        samples: Shape (frames,) or (frames, channels), as soundfile reads
            it, or (channels, frames) with `channels_first=True`, as
            torchaudio loads it. float32 or float64 (full scale 1.0) or int16
            or int32 (full scale as in files); any strides, read-only is
            fine. A numpy array, anything numpy takes as one, or a torch
            tensor on the CPU.
        rate: The sample rate in Hz, a whole number from 1 to 2,147,483,647.
        time_ms: Reverb Time, the decay to -60 dB, in ms (`parameters`).
        predelay_ms: Reverb PreDelay in ms.
        mix: Reverb Mix, the share of reverberated sound.
        tail: None rings out as `ombrel render` does: until the output has
            stayed below its resolution for PreDelay + 0.1 s, at most 30 s
            after the input. A number of seconds (0 to 3600) appends exactly
            that long; with 0 the output has the input's frames.
        stereo: Sends a mono input through the filter's stereo path: two
            output channels.
        dtype: The output's type: float32 (None), float64 (the float32
            values widened), int16 or int32, converted as the program writes
            16- and 32-bit files: clipped at full scale (a `SampleWarning`
            counts them).
        dither: 16-bit outputs take TPDF dither when Mix is above 0, as
            `ombrel render` writes them; False turns it off (the program's
            `-D`).
        channels_first: The layout of a 2-D input: None takes (frames,
            channels) and refuses more channels than frames, the mark of a
            channels-first array; True takes (channels, frames); False takes
            (frames, channels) whatever its shape.

    Returns:
        The reverberated signal in the input's layout ((frames, 2) or (2,
        frames) on the stereo path), a torch tensor for a tensor. An empty
        input gives an empty output, or just the tail.

    Raises:
        TypeError: A dtype, rate or tail that is not a number, an array of
            another dtype, a misspelled keyword.
        ValueError: A wrong number of dimensions, no channels, more than 1024
            channels, more channels than frames (see `channels_first`),
            stereo=True on more than one channel, a rate or tail outside its
            range, a parameter outside its range (`time_ms: 9000 is outside
            0.01 to 8000 ms`), NaN or an infinity.
        MemoryError: The reverb's lines or the output do not fit; the
            message says which and how much.
        KeyboardInterrupt: Ctrl-C during the call.
    """
    out = _ombrel.render(samples, rate, time_ms, predelay_ms, mix, tail, stereo, dtype, dither,
                         channels_first)
    return _as_input(samples, out)


_process_block = _ombrel.process_block


class Reverb:
    """A streaming reverb: one filter instance per channel, kept across calls.

    A Reverb keeps its state from one call to the next until `reset()`: a
    long signal fed in blocks of any sizes gives exactly the samples of one
    call, and what one block leaves ringing comes out in the next. (Effects in
    pedalboard start afresh on every call unless given `reset=False`; here a
    call starts afresh only with `reset=True`.) `tail()` gives the ring-out
    after the last block, so that a stream and its tail are the samples of
    `render()`.

    `copy.deepcopy(reverb)` copies the state too: the copy goes on as the
    original would, so a stream can be forked to compare settings.

    Each Reverb runs reverb instances and buffers of its own with the GIL
    released and takes no lock shared with any other: threads with their own
    Reverb run at once. Two threads feeding one Reverb take turns.

    Args:
        rate: The sample rate in Hz, a whole number from 1 to 2,147,483,647.
        time_ms: Reverb Time, the decay to -60 dB, in ms (`parameters`).
        predelay_ms: Reverb PreDelay in ms.
        mix: Reverb Mix, the share of reverberated sound.
        stereo: Runs a mono input through the filter's stereo path: two
            output channels.

    Raises:
        ValueError: A value outside its range, naming the range.
        MemoryError: The reverb's lines do not fit at this rate.
    """

    __slots__ = ("_core", "_tensor")

    def __init__(self, rate: float, time_ms: float = parameters["time_ms"].default,
                 predelay_ms: float = parameters["predelay_ms"].default,
                 mix: float = parameters["mix"].default, stereo: bool = False) -> None:
        self._core = _ombrel.ReverbCore(rate, time_ms, predelay_ms, mix, stereo)
        self._tensor = False  # the last block was a torch tensor

    def process(self, block: numpy.ndarray, *, dtype: DType = None, dither: bool = True,
                channels_first: Optional[bool] = None) -> numpy.ndarray:
        """Reverberates the next block and returns as many frames.

        The channels are those of the first block until `reset()`; once they
        are known, a block of that many channels is taken whatever its
        length. Ctrl-C ends a long call within about a tenth of a second;
        the Reverb has then taken the block's first pieces of 16,384 frames
        and goes on from there.

        Args:
            block: As `render`'s `samples`.
            dtype: As in `render`.
            dither: As in `render`; the noise is keyed on the frame's place
                in the stream, so a stream in blocks is dithered as one call.
            channels_first: As in `render`.

        Returns:
            The block reverberated, in its layout, a torch tensor for a tensor.

        Raises:
            ValueError: As `render`, and a block with other channels than
                the stream's.
        """
        out = _process_block(self._core, block, dtype, dither, channels_first)
        if type(block) is numpy.ndarray:
            self._tensor = False
            return out
        self._tensor = _is_tensor(block)
        return _as_input(block, out)

    def __call__(self, block: numpy.ndarray, sample_rate: float, *, dtype: DType = None,
                 dither: bool = True, channels_first: Optional[bool] = None,
                 reset: bool = False) -> numpy.ndarray:
        """`process(block)`, checking the rate, as pedalboard's effects are called.

        Args:
            block: As in `process`.
            sample_rate: The block's rate in Hz: the Reverb's own, or
                ValueError.
            dtype: As in `process`.
            dither: As in `process`.
            channels_first: As in `process`.
            reset: `reset()` first, so that the call starts afresh; the
                state is kept otherwise.

        Returns:
            As `process`.
        """
        if sample_rate != self.rate:
            raise ValueError(f"sample_rate {sample_rate!r} is not this Reverb's rate of "
                             f"{self.rate} Hz; make a Reverb({sample_rate!r}, ...) for it")
        if reset:
            self.reset()
        return self.process(block, dtype=dtype, dither=dither, channels_first=channels_first)

    def tail(self, seconds: Optional[float] = None, *, dtype: DType = None,
             dither: bool = True) -> numpy.ndarray:
        """The ring-out of the stream so far, so that no zeros need feeding.

        The blocks so far and their tail are the samples that `render()` of
        the whole signal gives with the same `tail`, bit for bit. The stream
        goes on after it as after silence.

        Args:
            seconds: None rings out as `render` does: until the output has
                stayed below its resolution for PreDelay + 0.1 s, at most
                30 s after the last block; none at all for a stream with no
                frames yet. A number of seconds (0 to 3600) gives exactly that
                long.
            dtype: As in `process`; the tail rule ends at that output's
                resolution.
            dither: As in `process`.

        Returns:
            The tail in the last block's layout, a torch tensor if that was one.
        """
        out = self._core.tail(seconds, dtype, dither)
        if self._tensor:
            return sys.modules["torch"].from_numpy(out)
        return out

    def reset(self) -> None:
        """Silences the reverb: the state is cleared, the settings kept."""
        self._core.reset()

    @property
    def time_ms(self) -> float:
        """Reverb Time in ms as the filter stores it; a new value applies from
        the next block."""
        return self._core.time_ms

    @time_ms.setter
    def time_ms(self, value: float) -> None:
        self._core.time_ms = value

    @property
    def predelay_ms(self) -> float:
        """Reverb PreDelay in ms as the filter stores it; a new value applies
        from the next block."""
        return self._core.predelay_ms

    @predelay_ms.setter
    def predelay_ms(self, value: float) -> None:
        self._core.predelay_ms = value

    @property
    def mix(self) -> float:
        """Reverb Mix as the filter stores it (0.3 reads as
        0.30000001192092896); a new value applies from the next block."""
        return self._core.mix

    @mix.setter
    def mix(self, value: float) -> None:
        self._core.mix = value

    @property
    def rate(self) -> int:
        """The sample rate in Hz."""
        return self._core.rate

    @property
    def stereo(self) -> bool:
        """Whether a mono input runs through the stereo path."""
        return self._core.stereo

    def __repr__(self) -> str:
        return repr(self._core)

    def __copy__(self) -> "Reverb":
        """A Reverb going on from where this one is: see `__deepcopy__`."""
        copied = Reverb.__new__(Reverb)
        copied._core = self._core.copy()
        copied._tensor = self._tensor
        return copied

    def __deepcopy__(self, memo: Any) -> "Reverb":
        """A Reverb with this one's settings and state (its lines' contents and
        its place in the stream): it goes on as this one would."""
        return self.__copy__()


@dataclass(frozen=True)
class ImpulseResponse:
    """An impulse response and its decay figures, as `ombrel impulse` gives them.

    The figures are measured on the reverberated part alone, from its first
    arrival (PreDelay + 29.7 ms), on the energy decay curve (ISO 3382-1): EDT
    from 0 to -10 dB, T20 from -5 to -25 dB, T30 from -5 to -35 dB, each
    scaled to a fall of 60 dB. A figure the curve does not reach is None.

    Attributes:
        response: The impulse's response, float32, frame 0 first.
        rate: The sample rate in Hz.
        time_ms: Reverb Time as the filter stored it.
        predelay_ms: Reverb PreDelay as the filter stored it.
        mix: Reverb Mix as the filter stored it.
        first_arrival_ms: When the reverberated part starts; None when it is
            silent.
        edt_ms: The early decay time.
        t20_ms: The reverberation time from T20.
        t30_ms: The reverberation time from T30.
        edc_db: The decay curve from the first arrival, 0 dB there.
    """

    response: numpy.ndarray
    rate: int
    time_ms: float
    predelay_ms: float
    mix: float
    first_arrival_ms: Optional[float]
    edt_ms: Optional[float]
    t20_ms: Optional[float]
    t30_ms: Optional[float]
    edc_db: numpy.ndarray


def impulse(rate: float, time_ms: float = parameters["time_ms"].default,
            predelay_ms: float = parameters["predelay_ms"].default,
            mix: float = _ombrel.impulse_mix) -> ImpulseResponse:
    """The response to a full-scale impulse, rendered until it rings out.

    The same rendering and the same figures as `ombrel impulse OUTPUT --rate
    RATE --time MS --predelay MS --mix X --json`.

    Args:
        rate: The sample rate in Hz, a whole number from 1 to 2,147,483,647.
        time_ms: Reverb Time in ms.
        predelay_ms: Reverb PreDelay in ms.
        mix: Reverb Mix; 1 unless given, the reverberated part alone.

    Returns:
        The response (mono, a 1-D float32 array) and its figures.
    """
    return ImpulseResponse(**_ombrel.impulse(rate, time_ms, predelay_ms, mix))


# Last: the corpus runner takes the names above.
from . import batch  # noqa: E402
