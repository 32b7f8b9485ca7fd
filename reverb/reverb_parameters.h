// The reverb's three parameters: token, entry name, symbol, unit, bounds and
// default.
// The one place these numbers live: the preference service clamps with them,
// and hosts (the command-line program, the LADSPA plugin) read them for their
// help texts and range hints.
#ifndef OMBREL_REVERB_PARAMETERS_H
#define OMBREL_REVERB_PARAMETERS_H

#include <stdint.h>

enum : int32_t {
    TOKEN_REVERB_TIME = 0,
    TOKEN_REVERB_PREDELAY = 1,
    TOKEN_REVERB_MIX = 2,
};

struct reverb_parameter {
    int32_t token;
    const char *name;    // the entry name in "Pipeline filter sample services"
    const char *symbol;  // a short name for machines: the LV2 port symbol
    const char *unit;    // "ms", or "" for a share
    float lower;
    float upper;
    float default_value;
};

inline constexpr reverb_parameter reverb_parameters[] = {
    {TOKEN_REVERB_TIME, "Reverb Time", "time", "ms", 0.01f, 8000.0f, 3000.0f},
    {TOKEN_REVERB_PREDELAY, "Reverb PreDelay", "predelay", "ms", 0.0f, 250.0f, 0.0f},
    {TOKEN_REVERB_MIX, "Reverb Mix", "mix", "", 0.0f, 1.0f, 0.3f},
};

inline constexpr int32_t reverb_parameter_count =
    static_cast<int32_t>(sizeof reverb_parameters / sizeof reverb_parameters[0]);

// The highest output rate, in hertz, that the front ends open the reverb at:
// above it the lines would take gigabytes and their opening seconds.
inline constexpr int32_t reverb_highest_rate_hz = 1000000;

// The unit as a reader reads it: "ms", or "share" for a parameter without one.
inline constexpr const char *reverb_unit_text(const reverb_parameter &parameter) {
    return parameter.unit[0] ? parameter.unit : "share";
}

// The parameter with this token, or null for a token the reverb does not know.
inline constexpr const reverb_parameter *find_reverb_parameter(int32_t token) {
    for (const reverb_parameter &parameter : reverb_parameters)
        if (parameter.token == token) return &parameter;
    return nullptr;
}

#endif
