// ombrel._ombrel: the filter for Python, numpy arrays in and out. A thin layer
// over the reverb core run per object (instance_reverb.h), the steps of the
// filter module's processing service, and over the render engine the program
// uses: its render loop and tail rule (engine/render_loop.h), sample
// conversion (engine/sample_encoder.h) and decay figures (engine/decay.h): so
// the same samples and figures as `ombrel render` and `ombrel impulse`.
//
// Every call, render() and impulse() as well as a Reverb, runs reverb
// instances of its own with buffers of its own and takes no process-wide lock:
// calls on several threads run at once, and a process forked while one runs
// renders too. Each Reverb has a lock of its own, so that two threads feeding
// the same object take turns.
#include <pybind11/pybind11.h>

#include "python/exceptions.h"
#include "python/render_calls.h"
#include "python/streaming_reverb.h"
#include "python/tables.h"

PYBIND11_MODULE(_ombrel, m) {
    register_exceptions();
    m.doc() =
        "The Ombrel reverberation filter: its reverb core, run in this process on each object's "
        "own instances; no filter module is loaded.";

    bind_reverb(m);
    bind_render_calls(m);
    bind_tables(m);
}
