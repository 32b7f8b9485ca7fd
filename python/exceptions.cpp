/*
 * Registers a pybind11 translator that raises out_of_memory as MemoryError; other exceptions leave
 * the lambda for the remaining translators.
 */
#include "python/exceptions.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

void register_exceptions() {
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const out_of_memory &error) {
            PyErr_SetString(PyExc_MemoryError, error.what());
        }
    });
}
