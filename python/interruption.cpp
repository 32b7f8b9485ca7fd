/*
 * Limits signal checks by a steady clock: the first call only sets a deadline, and a later call
 * past it takes the GIL.
 */
#include "python/interruption.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

void interruption_check::operator()() {
    const auto now = std::chrono::steady_clock::now();
    const bool first = next_ == std::chrono::steady_clock::time_point{};
    if (!first && now < next_) return;
    next_ = now + interval;
    if (first) return;
    const py::gil_scoped_acquire held;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}
