/*
 * Publishes the parameter table, the presets and the engine's limits as attributes of the Python
 * module, read from the same definitions the C++ code uses.
 */
#include "python/tables.h"

#include <string>

#include "engine/json.h"
#include "engine/render_loop.h"
#include "engine/tail_rule.h"
#include "python/arguments.h"
#include "python/sample_arrays.h"
#include "reverb/reverb_parameters.h"
#include "reverb/reverb_presets.h"

namespace py = pybind11;

void bind_tables(py::module_ &m) {
    py::list parameters;
    // Python reads these tuples by position, so a change of order here changes what its readers
    // get.
    for (const reverb_parameter &parameter : reverb_parameters)
        parameters.append(py::make_tuple(parameter.name, reverb_unit_text(parameter),
                                         figure(parameter.lower), figure(parameter.upper),
                                         figure(parameter.default_value)));
    m.attr("parameters") = parameters;
    py::list presets;
    for (const reverb_preset &preset : reverb_presets)
        presets.append(py::make_tuple(preset.key, preset.label, figure(preset.values[0]),
                                      figure(preset.values[1]), figure(preset.values[2])));
    // A list built for Python: changing it there leaves the C++ presets as they are.
    m.attr("presets") = presets;
    m.attr("impulse_mix") = impulse_mix_default;
    // The figures the docstrings state.
    m.attr("tail_hold_margin_s") = tail_hold_margin_s;
    m.attr("tail_cap_s") = tail_cap_s;
    m.attr("tail_limit_s") = tail_limit_s;
    // The largest value of the int32_t that holds a Reverb's rate.
    m.attr("highest_rate_hz") = INT32_MAX;
    m.attr("highest_channel_count") = highest_channel_count;
}
