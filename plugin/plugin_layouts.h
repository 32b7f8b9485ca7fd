// The three plugins that both plugin formats publish: their channels, names
// and port order. The control ports come first, in the order of the filter's
// parameter table, so that hosts taking control values in port order (sox,
// applyplugin, ecasound) read them as time, pre-delay, mix; the audio inputs
// follow, then the audio outputs.
#ifndef OMBREL_PLUGIN_LAYOUTS_H
#define OMBREL_PLUGIN_LAYOUTS_H

#include <stdint.h>

#include "reverb/reverb_parameters.h"

struct plugin_layout {
    const char *lv2_uri;       // "urn:ombrel:mono"
    const char *ladspa_label;  // "ombrel_mono"
    unsigned long ladspa_id;   // in the range 1 to 1000 that LADSPA leaves for private use
    const char *name;          // "Ombrel Reverb (Mono)"
    uint32_t inputs;           // audio inputs, each with a filter instance of its own
    uint32_t outputs;          // audio outputs
    uint32_t flags;            // operation flags of each processing call (bit 0: stereo path)
    const char *input_names[2];
    const char *output_names[2];
    const char *input_symbols[2];  // LV2 port symbols
    const char *output_symbols[2];
};

inline constexpr uint32_t plugin_control_count = reverb_parameter_count;

// A control whose range spans three decades or more is offered on a
// logarithmic scale (Reverb Time: 0.01 to 8000 ms).
inline constexpr bool plugin_control_logarithmic(const reverb_parameter &p) {
    return p.lower > 0.0f && p.upper / p.lower >= 1000.0f;
}

// Who makes the plugins (LADSPA's Maker, LV2's doap:maintainer, which lilv
// hosts such as Ardour show as the author), as the licence names them.
inline constexpr const char *plugin_maker = "The Ombrel developers";

// The licence the plugins declare (LADSPA's Copyright, LV2's doap:license).
inline constexpr const char *plugin_licence = "MIT";
inline constexpr const char *plugin_licence_uri = "http://opensource.org/licenses/MIT";

// Mono; stereo as `ombrel render` treats a stereo file (one filter instance per
// channel); mono to stereo through the filter's stereo path.
inline constexpr plugin_layout plugin_layouts[] = {
    {"urn:ombrel:mono",
     "ombrel_mono",
     901,
     "Ombrel Reverb (Mono)",
     1,
     1,
     0,
     {"Input"},
     {"Output"},
     {"in"},
     {"out"}},
    {"urn:ombrel:stereo",
     "ombrel_stereo",
     902,
     "Ombrel Reverb (Stereo)",
     2,
     2,
     0,
     {"Input (Left)", "Input (Right)"},
     {"Output (Left)", "Output (Right)"},
     {"in_left", "in_right"},
     {"out_left", "out_right"}},
    {"urn:ombrel:mono-to-stereo",
     "ombrel_mono_to_stereo",
     903,
     "Ombrel Reverb (Mono to Stereo)",
     1,
     2,
     1,
     {"Input"},
     {"Output (Left)", "Output (Right)"},
     {"in"},
     {"out_left", "out_right"}},
};

inline constexpr uint32_t plugin_layout_count = sizeof plugin_layouts / sizeof plugin_layouts[0];

inline constexpr uint32_t plugin_port_count(const plugin_layout &layout) {
    return plugin_control_count + layout.inputs + layout.outputs;
}
inline constexpr uint32_t plugin_first_input_port = plugin_control_count;
inline constexpr uint32_t plugin_first_output_port(const plugin_layout &layout) {
    return plugin_first_input_port + layout.inputs;
}

#endif
