"""Ombrel: the Ombrel reverberation filter for numpy arrays.

The filter runs in this process, through the same host code as the `ombrel`
program, so the samples are bit-identical to `ombrel render` and the figures
to `ombrel impulse`.

    import soundfile, ombrel
    dry, rate = soundfile.read("dry.wav", dtype="float32")
    wet = ombrel.render(dry, rate, time_ms=1500, predelay_ms=20, mix=0.4)
    soundfile.write("wet.wav", wet, rate, subtype="FLOAT")

Reverb      a streaming reverb: process() block by block, reset()
render      one call over a whole signal, with the program's tail rule
impulse     the impulse response and its EDT, T20 and T30 figures
parameters  each parameter's name, unit, range and default
presets     named settings: ombrel.Reverb(48000, **ombrel.presets["hall"].settings)
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Mapping, NamedTuple, Optional

import numpy

from ._ombrel import Reverb, render
from . import _ombrel

__all__ = ["Reverb", "render", "impulse", "ImpulseResponse", "Parameter", "parameters",
           "Preset", "presets"]
__version__ = "@PROJECT_VERSION@"


class Parameter(NamedTuple):
    """One reverb parameter as the filter's table has it."""
    name: str           # the filter's entry name, e.g. "Reverb Time"
    unit: str           # "ms", or "" for a share
    lower: float
    upper: float
    default: float


#: The three parameters by keyword: time_ms, predelay_ms, mix.
parameters: Mapping[str, Parameter] = dict(
    zip(("time_ms", "predelay_ms", "mix"), (Parameter(*row) for row in _ombrel._parameters)))


class Preset(NamedTuple):
    """Settings a sound designer reaches for first."""
    label: str
    time_ms: float
    predelay_ms: float
    mix: float

    @property
    def settings(self) -> Dict[str, float]:
        """The keywords for Reverb and render: time_ms, predelay_ms, mix."""
        return {"time_ms": self.time_ms, "predelay_ms": self.predelay_ms, "mix": self.mix}


#: The presets by key ("small-room", "hall", "cathedral", "slapback").
presets: Mapping[str, Preset] = {key: Preset(label, time_ms, predelay_ms, mix)
                                 for key, label, time_ms, predelay_ms, mix in _ombrel._presets}


@dataclass(frozen=True)
class ImpulseResponse:
    """An impulse response and its decay figures, as `ombrel impulse` gives them.

    The figures are measured on the reverberated part alone, from its first
    arrival (PreDelay + 29.7 ms), on the energy decay curve (ISO 3382-1): EDT
    from 0 to -10 dB, T20 from -5 to -25 dB, T30 from -5 to -35 dB, each
    scaled to a fall of 60 dB. A figure the curve does not reach is None.
    """
    response: numpy.ndarray           # float32, the impulse's response, frame 0 first
    rate: int                         # Hz
    time_ms: float                    # the settings as the filter stored them
    predelay_ms: float
    mix: float
    first_arrival_ms: Optional[float]  # None when the reverberated part is silent
    edt_ms: Optional[float]
    t20_ms: Optional[float]
    t30_ms: Optional[float]
    edc_db: numpy.ndarray             # the decay curve from the first arrival, 0 dB there


def impulse(rate: int, time_ms: float = parameters["time_ms"].default,
            predelay_ms: float = parameters["predelay_ms"].default,
            mix: float = _ombrel._impulse_mix) -> ImpulseResponse:
    """The response to a full-scale impulse, rendered until it rings out.

    The same rendering and the same figures as `ombrel impulse OUTPUT --rate
    RATE --time MS --predelay MS --mix X --json`; Mix is 1 unless given.
    """
    return ImpulseResponse(**_ombrel._impulse(rate, time_ms, predelay_ms, mix))
