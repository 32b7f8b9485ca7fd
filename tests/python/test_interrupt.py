"""Ctrl-C during a long call raises KeyboardInterrupt between blocks, long
before the call would end, and leaves a Reverb that goes on working.

Each case runs in a process of its own: a long call on its main thread, over a
signal that takes no memory (one sample, repeated), and a thread that sends
SIGINT once the call has taken its input and let the GIL go. Run to its end,
the call would write an output of half a gigabyte or more (render's past the
process's address-space limit: a MemoryError); interrupted, it has used a few
tens of megabytes."""
import json
import os
import subprocess
import sys

import pytest

CHILD = r"""
import json, os, resource, signal, sys, threading
import numpy, ombrel

resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31))
taken = threading.Event()

class Signal:
    # Read by numpy inside the call; then the thread gets the GIL only once
    # the call has let it go to render.
    def __init__(self, frames):
        self.frames = frames

    def __array__(self, dtype=None):
        taken.set()
        return numpy.broadcast_to(numpy.float32(0.25), (self.frames,))

def interrupt():
    taken.wait()
    os.kill(os.getpid(), signal.SIGINT)

reverb = ombrel.Reverb(48000)
calls = {
    "render": lambda: ombrel.render(Signal(1 << 30), 48000, tail=0, dtype="int16"),
    "process": lambda: reverb.process(Signal(1 << 28), dtype="int16"),
    "tail": lambda: (reverb.process(numpy.ones(16, numpy.float32)), taken.set(),
                     reverb.tail(3600)),
}
sender = threading.Thread(target=interrupt)
sender.start()
try:
    calls[sys.argv[1]]()
    ended = "returned"
except KeyboardInterrupt:
    ended = "KeyboardInterrupt"
except MemoryError:
    ended = "MemoryError"
try:
    sender.join()
except KeyboardInterrupt:  # the signal came once the call had ended
    ended += ", then KeyboardInterrupt"
# Still usable: a fresh stream after reset() gives a fresh Reverb's samples.
reverb.reset()
probe = numpy.linspace(-0.5, 0.5, 5000, dtype=numpy.float32)
usable = bool(numpy.array_equal(reverb.process(probe), ombrel.Reverb(48000).process(probe)))
print(json.dumps({"ended": ended, "usable": usable,
                  "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves more address space than the limit")
@pytest.mark.parametrize("call", ["render", "process", "tail"])
def test_ctrl_c_ends_a_long_call_between_blocks(call):
    result = json.loads(subprocess.run([sys.executable, "-c", CHILD, call], capture_output=True,
                                       text=True, check=True).stdout)
    assert result["ended"] == "KeyboardInterrupt"
    assert result["usable"]
    # Far below the gigabytes of the whole output: the call stopped early.
    assert result["peak_mb"] < 400, result
