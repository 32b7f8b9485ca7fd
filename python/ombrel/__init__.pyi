from dataclasses import dataclass
from typing import Dict, Mapping, NamedTuple, Optional, Union

import numpy
import numpy.typing

__version__: str

_Number = Union[int, float]
_Samples = numpy.typing.ArrayLike
_DType = Union[None, str, type, numpy.dtype]

class Reverb:
    """A streaming reverb that keeps its state across process() calls."""
    def __init__(self, rate: _Number, time_ms: _Number = ..., predelay_ms: _Number = ...,
                 mix: _Number = ..., stereo: bool = False) -> None: ...
    def process(self, block: _Samples, *, dtype: _DType = None,
                dither: bool = True) -> numpy.ndarray: ...
    def reset(self) -> None: ...
    time_ms: float
    predelay_ms: float
    mix: float
    @property
    def rate(self) -> int: ...
    @property
    def stereo(self) -> bool: ...

def render(samples: _Samples, rate: _Number, time_ms: _Number = ...,
           predelay_ms: _Number = ..., mix: _Number = ..., tail: Optional[_Number] = None,
           stereo: bool = False, *, dtype: _DType = None,
           dither: bool = True) -> numpy.ndarray: ...

@dataclass(frozen=True)
class ImpulseResponse:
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

def impulse(rate: _Number, time_ms: _Number = ..., predelay_ms: _Number = ...,
            mix: _Number = ...) -> ImpulseResponse: ...

class Parameter(NamedTuple):
    name: str
    unit: str
    lower: float
    upper: float
    default: float

parameters: Mapping[str, Parameter]

class Preset(NamedTuple):
    label: str
    time_ms: float
    predelay_ms: float
    mix: float
    @property
    def settings(self) -> Dict[str, float]: ...

presets: Mapping[str, Preset]
