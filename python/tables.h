// The tables the package offers: each parameter's name, unit, bounds and
// default, and the presets, from the filter's own tables.
#ifndef OMBREL_PYTHON_TABLES_H
#define OMBREL_PYTHON_TABLES_H

#include <pybind11/pybind11.h>

// Adds parameters, presets, impulse_mix and the tail's figures to the module.
void bind_tables(pybind11::module_ &m);

#endif
