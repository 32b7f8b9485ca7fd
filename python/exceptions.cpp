#include "exceptions.h"

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

[[noreturn]] void rethrow_open_failure(const failure &error) {
    const std::string text = error.what();
    if (text.find("Out of memory") != std::string::npos) throw out_of_memory(text);
    throw;
}

void register_exceptions() {
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const out_of_memory &error) {
            PyErr_SetString(PyExc_MemoryError, error.what());
        }
    });
}
