// ombrel._ombrel: the filter for Python, numpy arrays in and out. A thin layer
// over the program's own host of the filter (engine/filter_host.h), render loop
// and tail rule (engine/render_loop.h), sample conversion (engine/sample_encoder.h)
// and decay figures (engine/decay.h): the same code, so the same samples and
// figures as `ombrel render` and `ombrel impulse`.
//
// Calls into the filter module must never overlap (one scratch buffer serves
// every instance), while Python code may run on several threads: render() and
// impulse() call it under one process-wide lock, taken with the GIL released.
// A Reverb runs the reverb core itself, instances of its own with buffers of
// its own (instance_reverb.h), and takes no process-wide lock: Reverb objects
// on several threads run at once. Each has a lock of its own, so that two
// threads feeding the same object take turns.
#include <pybind11/pybind11.h>

#include "exceptions.h"
#include "render_calls.h"
#include "streaming_reverb.h"
#include "tables.h"

PYBIND11_MODULE(_ombrel, m) {
    register_exceptions();
    m.doc() = "The Ombrel reverberation filter, run in this process through its host.";

    bind_reverb(m);
    bind_render_calls(m);
    bind_tables(m);
}
