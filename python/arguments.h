// The arguments of the package's calls, checked as the program checks its
// options: numbers, parameter values within the table's ranges, rates and
// tails.
#ifndef OMBREL_PYTHON_ARGUMENTS_H
#define OMBREL_PYTHON_ARGUMENTS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "reverb/reverb_parameters.h"

namespace py = pybind11;

const reverb_parameter &parameter_of(int32_t token);

std::string range_text(const reverb_parameter &parameter);

// A number argument: a real number, not a bool or a text.
double number_of(const py::handle &value, const char *name);

// A parameter's value, finite and within the filter's range, as the program
// takes its options.
float parameter_argument(const py::handle &value, const char *name, int32_t token);

// A rate: a whole number of hertz from 1 to 2^31 - 1.
int32_t rate_value(const py::handle &value);

// A tail in seconds, 0 to the longest; None for the tail rule.
std::optional<double> tail_value(const py::handle &value, const char *name = "tail");

// A table's figure as written (0.01, not the single-precision value widened):
// its shortest text read back as a double.
py::float_ figure(float value);

#endif
