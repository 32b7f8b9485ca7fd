"""A process forked while another thread renders, as a DataLoader's workers are
forked beside a rendering thread, renders too: nothing the package or the host
stand-in holds while it renders stays locked in the child."""
import os
import threading

import numpy
import pytest

import ombrel
from conftest import noise


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="GCC 12's AddressSanitizer holds its own allocator's locks across "
                           "fork: a child can hang in its malloc, whatever the package does")
def test_children_forked_while_another_thread_renders_render_too():
    samples = noise(2000, seed=7)
    expected = ombrel.render(samples, 48000, tail=0)
    expected_response = ombrel.impulse(8000, time_ms=50).response
    stop, running = threading.Event(), threading.Event()

    def keep_rendering():
        # Each call opens its reverb and gives its memory back: the fork lands
        # anywhere in render, impulse and the stand-in's allocator.
        while not stop.is_set():
            ombrel.render(samples, 48000, tail=0)
            ombrel.impulse(8000, time_ms=50)
            running.set()

    worker = threading.Thread(target=keep_rendering)
    worker.start()
    try:
        running.wait()
        for _ in range(200):
            pid = os.fork()
            if pid == 0:
                status = 1
                try:
                    same = numpy.array_equal(ombrel.render(samples, 48000, tail=0), expected)
                    response = ombrel.impulse(8000, time_ms=50).response
                    status = 0 if same and numpy.array_equal(response, expected_response) else 1
                finally:
                    os._exit(status)
            assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
    finally:
        stop.set()
        worker.join()
