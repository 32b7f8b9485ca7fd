/*
 * Turns the counts a render leaves behind into Python warnings: input beyond the mixer's range
 * first, then clipped output, each said only when its count is not zero.
 */
#include "python/sample_warnings.h"

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace {

// Tells int16 from everything else, so a float type would be named int32.
const char *type_name(sample_type type) { return type == sample_type::int16 ? "int16" : "int32"; }

void warn(const std::string &text) {
    const py::object category = py::module_::import("ombrel").attr("SampleWarning");
    // Said of the caller's line: the package's own Python function is the
    // first frame up.
    if (PyErr_WarnEx(category.ptr(), text.c_str(), 2) != 0) throw py::error_already_set();
}

}  // namespace

void warn_of_changes(const out_of_range_count &input, size_t clipped, sample_type output) {
    // When this warning is raised as an error, warn throws and the clipping goes unsaid.
    if (input.beyond) warn(out_of_range_text(input, "the input"));
    if (clipped)
        warn(std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") +
             " clipped at full scale in the " + type_name(output) +
             " output; a float dtype or a lower mix keeps them");
}
