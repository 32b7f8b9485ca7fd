// The tables the package offers: each parameter's name, unit, bounds and
// default, and the presets, from the filter's own tables.
#ifndef OMBREL_PYTHON_TABLES_H
#define OMBREL_PYTHON_TABLES_H

#include <pybind11/pybind11.h>

// Adds _parameters, _presets and _impulse_mix to the module.
void bind_tables(pybind11::module_ &m);

#endif
