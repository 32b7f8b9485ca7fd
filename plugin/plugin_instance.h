// The record of a plugin instance and of its voices, glides and pre-delay
// crossfade, as the call paths (plugin_host.cpp) and the automation
// (automation.cpp) share it.
#ifndef OMBREL_PLUGIN_INSTANCE_H
#define OMBREL_PLUGIN_INSTANCE_H

#include <stddef.h>
#include <stdint.h>

#include "plugin/plugin_layouts.h"
#include "reverb/reverb.h"

// One reverberated channel: a reverb instance and the record of what entered
// its pre-delay, which the crossfade reads from.
struct voice {
    SAMPLE_STATE reverb;
    float *history;             // the last history_slots pre-delay inputs, single(x)
    uint32_t history_slots;     // the pre-delay buffer's slots
    uint32_t history_position;  // the next slot written, the oldest held
};

// A parameter gliding from `from` to `to`; idle once `done` reaches `length`.
struct glide {
    float from;
    float to;
    size_t done;
    size_t length;
};

// The crossfade of the combs' input from the delay of `from_steps` to that of
// `to_steps`, while done < length. to_length is the pre-delay length the
// reverb derived for the new value, restored when the fade ends.
struct predelay_fade {
    uint32_t from_steps;
    uint32_t to_steps;
    uint32_t to_length;
    size_t done;
    size_t length;
};

// An instance of a plugin, as far as the automation reads and changes it;
// plugin_host.cpp adds what the call paths keep.
struct plugin_state {
    void *block;  // from the host's allocator; holds the record and every buffer
    const plugin_layout *layout;
    const char *reporter;
    float rate_hz;
    voice voices[2];                              // layout->inputs of them
    const float *controls[plugin_control_count];  // an unconnected one points into defaults
    float defaults[plugin_control_count];
    const float *inputs[2];
    float *outputs[2];
    bool audio_connected;                  // every audio port of the layout is connected
    uint32_t given[plugin_control_count];  // bit patterns last read from the control ports
    bool given_valid;                      // false: read every control afresh
    bool fresh;                            // nothing run since open or activate
    bool predelay_pending;  // Reverb PreDelay's target changed, no fade started for it yet
    bool moving;            // a glide is under way
    SAMPLE_STATE targets;   // the values the reverb makes of the given ones (no buffers)
    glide glides[plugin_control_count];  // Reverb Time and Reverb Mix
    predelay_fade fade;
    int32_t *rendered;  // piece_values values the host mixer renders into
    int32_t *accum;     // piece_values values the reverb adds into; zero between pieces
};

inline uint32_t voice_count(const plugin_state *p) { return p->layout->inputs; }

#endif
