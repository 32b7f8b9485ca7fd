// The package's one-call functions: render() of a whole signal with the
// program's tail rule, and the impulse response with its decay figures.
#ifndef OMBREL_PYTHON_RENDER_CALLS_H
#define OMBREL_PYTHON_RENDER_CALLS_H

#include <pybind11/pybind11.h>

// Adds render and impulse to the module.
void bind_render_calls(pybind11::module_ &m);

#endif
