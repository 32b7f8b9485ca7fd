/*
 * Turns Python arguments into checked C++ values, raising TypeError for the wrong kind of object
 * and ValueError for a number out of range. Parameters, rates and tails all pass through number_of
 * first and then meet their own limits. The functions inspect Python objects, so they must run
 * with the GIL held.
 */
#include "python/arguments.h"

#include <charconv>
#include <cmath>

#include "engine/json.h"
#include "engine/tail_rule.h"

// The lookup is dereferenced without a test, so the token must be one the parameter table holds.
const reverb_parameter &parameter_of(int32_t token) { return *find_reverb_parameter(token); }

std::string range_text(const reverb_parameter &parameter) {
    return json_number(parameter.lower) + " to " + json_number(parameter.upper) +
           (parameter.unit[0] ? std::string(" ") + parameter.unit : "");
}

double number_of(const py::handle &value, const char *name) {
    // bool is a subclass of int and would pass PyNumber_Check, so it is turned away by name.
    if (py::isinstance<py::bool_>(value) || !PyNumber_Check(value.ptr()) ||
        py::isinstance<py::str>(value))
        throw py::type_error(std::string(name) + " must be a number, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(value)));
}

float parameter_argument(const py::handle &value, const char *name, int32_t token) {
    const reverb_parameter &parameter = parameter_of(token);
    const double number = number_of(value, name);
    // NaN compares false with both limits below, so it has to be caught here.
    if (!std::isfinite(number))
        throw py::value_error(std::string(name) + ": " + std::string(py::repr(value)) +
                              " is not a finite number");
    if (number < parameter.lower || number > parameter.upper)
        throw py::value_error(std::string(name) + ": " + std::string(py::repr(value)) +
                              " is outside " + range_text(parameter));
    return static_cast<float>(number);
}

int32_t rate_value(const py::handle &value) {
    const double rate = number_of(value, "rate");
    // Written as a negation so that NaN fails too; the limits also keep the cast below defined.
    // 44100.0 passes, 44100.5 does not.
    if (!(rate >= 1 && rate <= INT32_MAX) || rate != std::floor(rate))
        throw py::value_error("rate: " + std::string(py::repr(value)) +
                              " is not a whole number of hertz from 1 to " +
                              std::to_string(INT32_MAX));
    return static_cast<int32_t>(rate);
}

std::optional<double> tail_value(const py::handle &value, const char *name) {
    if (value.is_none()) return std::nullopt;
    const double tail = number_of(value, name);
    if (!(tail >= 0 && tail <= tail_limit_s))
        throw py::value_error(std::string(name) + ": " + std::string(py::repr(value)) +
                              " is outside 0 to " + json_number(tail_limit_s) + " s");
    return tail;
}

py::float_ figure(float value) {
    // Widening 0.01f directly would show as 0.009999999776...
    const std::string text = json_number(value);
    double number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return py::float_(number);
}
