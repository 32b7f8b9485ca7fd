#include "tables.h"

#include "arguments.h"
#include "engine/render_loop.h"
#include "reverb/reverb_parameters.h"
#include "reverb/reverb_presets.h"

namespace py = pybind11;

void bind_tables(py::module_ &m) {
    py::list parameters;
    for (const reverb_parameter &parameter : reverb_parameters)
        parameters.append(py::make_tuple(parameter.name, parameter.unit, figure(parameter.lower),
                                         figure(parameter.upper), figure(parameter.default_value)));
    m.attr("_parameters") = parameters;
    py::list presets;
    for (const reverb_preset &preset : reverb_presets)
        presets.append(py::make_tuple(preset.key, preset.label, figure(preset.values[0]),
                                      figure(preset.values[1]), figure(preset.values[2])));
    m.attr("_presets") = presets;
    m.attr("_impulse_mix") = impulse_mix_default;
}
