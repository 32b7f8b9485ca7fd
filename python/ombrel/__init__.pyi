from dataclasses import dataclass
from typing import Any, Mapping, NamedTuple, Optional, Protocol, TypeVar, TypedDict, Union, overload

import numpy
import numpy.typing

from . import batch as batch


__version__: str

_Samples = numpy.typing.ArrayLike
_Array = numpy.typing.NDArray[Any]
DType = Union[None, str, type, numpy.dtype]

class _TensorLike(Protocol):
    # What a torch tensor has and a numpy array has not: a tensor in gives a
    # tensor out, without the stubs importing torch.
    def detach(self) -> Any: ...
    def numpy(self) -> Any: ...

_Tensor = TypeVar("_Tensor", bound=_TensorLike)

class SampleWarning(UserWarning): ...

class Settings(TypedDict):
    time_ms: float
    predelay_ms: float
    mix: float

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
    def settings(self) -> Settings: ...

presets: Mapping[str, Preset]

@overload
def render(samples: _Tensor, rate: float, time_ms: float = ..., predelay_ms: float = ...,
           mix: float = ..., tail: Optional[float] = None, stereo: bool = False, *,
           dtype: DType = None, dither: bool = True,
           channels_first: Optional[bool] = None) -> _Tensor: ...
@overload
def render(samples: _Samples, rate: float, time_ms: float = ..., predelay_ms: float = ...,
           mix: float = ..., tail: Optional[float] = None, stereo: bool = False, *,
           dtype: DType = None, dither: bool = True,
           channels_first: Optional[bool] = None) -> _Array: ...

class Reverb:
    def __init__(self, rate: float, time_ms: float = ..., predelay_ms: float = ...,
                 mix: float = ..., stereo: bool = False) -> None: ...
    @overload
    def process(self, block: _Tensor, *, dtype: DType = None, dither: bool = True,
                channels_first: Optional[bool] = None) -> _Tensor: ...
    @overload
    def process(self, block: _Samples, *, dtype: DType = None, dither: bool = True,
                channels_first: Optional[bool] = None) -> _Array: ...
    @overload
    def __call__(self, block: _Tensor, sample_rate: float, *, dtype: DType = None,
                 dither: bool = True, channels_first: Optional[bool] = None,
                 reset: bool = False) -> _Tensor: ...
    @overload
    def __call__(self, block: _Samples, sample_rate: float, *, dtype: DType = None,
                 dither: bool = True, channels_first: Optional[bool] = None,
                 reset: bool = False) -> _Array: ...
    def tail(self, seconds: Optional[float] = None, *, dtype: DType = None,
             dither: bool = True) -> Any: ...
    def reset(self) -> None: ...
    @property
    def time_ms(self) -> float: ...
    @time_ms.setter
    def time_ms(self, value: float) -> None: ...
    @property
    def predelay_ms(self) -> float: ...
    @predelay_ms.setter
    def predelay_ms(self, value: float) -> None: ...
    @property
    def mix(self) -> float: ...
    @mix.setter
    def mix(self, value: float) -> None: ...
    @property
    def rate(self) -> int: ...
    @property
    def stereo(self) -> bool: ...
    def __copy__(self) -> Reverb: ...
    def __deepcopy__(self, memo: Any) -> Reverb: ...

@dataclass(frozen=True)
class ImpulseResponse:
    response: _Array
    rate: int
    time_ms: float
    predelay_ms: float
    mix: float
    first_arrival_ms: Optional[float]
    edt_ms: Optional[float]
    t20_ms: Optional[float]
    t30_ms: Optional[float]
    edc_db: _Array

def impulse(rate: float, time_ms: float = ..., predelay_ms: float = ...,
            mix: float = ...) -> ImpulseResponse: ...
