// Settings a sound designer reaches for first: the one table the front ends
// offer by name (the LV2 bundle's presets, the program's and the pages'
// choices). Data only; the filter itself knows nothing of them.
#ifndef OMBREL_REVERB_PRESETS_H
#define OMBREL_REVERB_PRESETS_H

#include "reverb/reverb_parameters.h"

struct reverb_preset {
    const char *key;                       // a short name: the last part of the LV2 preset URI
    const char *label;                     // what a user reads
    float values[reverb_parameter_count];  // in the order of reverb_parameters
};

inline constexpr reverb_preset reverb_presets[] = {
    {"small-room", "Small Room", {450.0f, 4.0f, 0.2f}},
    {"hall", "Concert Hall", {2400.0f, 22.0f, 0.3f}},
    {"cathedral", "Cathedral", {7000.0f, 45.0f, 0.4f}},
    {"slapback", "Slapback", {120.0f, 90.0f, 0.35f}},
};

// The preset with this key, or null.
inline constexpr const reverb_preset *find_reverb_preset(const char *key) {
    for (const reverb_preset &preset : reverb_presets) {
        const char *a = preset.key;
        const char *b = key;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == *b) return &preset;
    }
    return nullptr;
}

inline constexpr bool reverb_presets_within_bounds() {
    for (const reverb_preset &preset : reverb_presets)
        for (int32_t i = 0; i < reverb_parameter_count; ++i)
            if (!(preset.values[i] >= reverb_parameters[i].lower &&
                  preset.values[i] <= reverb_parameters[i].upper))
                return false;
    return true;
}
static_assert(reverb_presets_within_bounds(), "every preset lies within the parameters' bounds");

#endif
