// Failures of the package's calls as Python exceptions.
#ifndef OMBREL_PYTHON_EXCEPTIONS_H
#define OMBREL_PYTHON_EXCEPTIONS_H

#include <stdexcept>

// Memory that could not be had, its text saying what it was for: MemoryError
// in Python.
struct out_of_memory : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Makes out_of_memory a MemoryError.
void register_exceptions();

#endif
