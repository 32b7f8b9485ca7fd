// The automation of a plugin instance: Reverb Time and Reverb Mix glide to a
// new value, a new Reverb PreDelay is crossfaded in from the history of what
// entered the pre-delay.
#ifndef OMBREL_PLUGIN_AUTOMATION_H
#define OMBREL_PLUGIN_AUTOMATION_H

#include <stddef.h>
#include <stdint.h>

#include "plugin/plugin_instance.h"

// A moving Reverb Mix or Reverb Time glides to a new value over glide_s, set
// anew every glide_step_frames frames of the glide (Reverb Time in equal
// ratios, since its range spans six decades).
constexpr double glide_s = 0.02;
constexpr size_t glide_step_frames = 2;
// A new Reverb PreDelay is crossfaded in over this time.
constexpr double fade_s = 0.015;

inline bool gliding(const glide &g) { return g.done < g.length; }
inline bool fading(const predelay_fade &f) { return f.done < f.length; }

// The parameter i (in the order of the parameter table) as the voices run it,
// and as the controls ask for it.
float current_value(const plugin_state *p, uint32_t i);
float target_value(const plugin_state *p, uint32_t i);
// Sets parameter i on every voice.
void set_on_voices(plugin_state *p, uint32_t i, float value);

void read_controls(plugin_state *p);
// A glide moves in steps of glide_step_frames frames from its start, whatever
// the pieces a run is cut into: where the step under way ends (in frames of the
// glide), and the value for its frames, that of its end.
size_t glide_step_end(const glide &g);
float glide_value(const glide &g, int32_t token);
void start_fade(plugin_state *p);
void fill_fade_piece(plugin_state *p, voice &v, size_t frames);
void end_fade(plugin_state *p, voice &v);
void record_history(voice &v, const int32_t *rendered, size_t frames, size_t stride);

#endif
