// Failures of the render engine as Python exceptions.
#ifndef OMBREL_PYTHON_EXCEPTIONS_H
#define OMBREL_PYTHON_EXCEPTIONS_H

#include <stdexcept>

#include "engine/errors.h"

// The filter had no memory for its lines (at a very high rate, most likely):
// MemoryError in Python.
struct out_of_memory : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void rethrow_open_failure(const failure &error);

// Makes out_of_memory a MemoryError.
void register_exceptions();

#endif
