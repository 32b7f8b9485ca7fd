// The package's Reverb: a streaming reverb over the reverb core run per object
// (instance_reverb.h), keeping its state across process() calls.
#ifndef OMBREL_PYTHON_STREAMING_REVERB_H
#define OMBREL_PYTHON_STREAMING_REVERB_H

#include <pybind11/pybind11.h>

// Adds the class ReverbCore, behind the package's Reverb, to the module.
void bind_reverb(pybind11::module_ &m);

#endif
