// libombrel-plugin.so: the host of the reverb that the LADSPA and the LV2
// plugins share. Each plugin instance owns its reverb instances (one per
// channel it reverberates) and its own scratch and accumulation buffers, so
// instances never share mutable state and may run on as many threads as the
// host likes. The reverb is the filter's own code (reverb/), and each input
// block is rendered by the host stand-in's mixer at the program's scaling (a
// float share f becomes nearest(f x 2^23)) and goes back as floats through
// zun32_value_shares, unclipped: at constant settings the output is that of
// the module ombrel.so, bit for bit.
//
// Threads: open and close take memory from the host stand-in's allocator;
// connect, activate and run take no lock, allocate nothing and make no system
// call, so the plugins are hard real-time capable.
//
// Automation: a moving Reverb Mix or Reverb Time glides to each new value over
// a few milliseconds, set anew every few frames; a new Reverb PreDelay is
// reached by a short crossfade of what enters the combs from the old delay to
// the new one. A value set before the first run (or the first after activate)
// applies at once.
//
// The functions follow the plugin formats' own contract: open from the host's
// instantiation, connect at any time, activate before the first run or to
// start again, run with every audio port connected, close once.
#ifndef OMBREL_PLUGIN_HOST_H
#define OMBREL_PLUGIN_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "plugin/plugin_layouts.h"

struct plugin_instance;

extern "C" {

// A new instance of the plugin `layout` at rate_hz, or null with a message on
// stderr, prefixed with `reporter` ("ombrel-ladspa"), when the rate is not a
// whole number of hertz from 1 to reverb_highest_rate_hz or memory runs out.
// `layout` and `reporter` must outlive the instance.
__attribute__((visibility("default"))) plugin_instance *plugin_open(const plugin_layout *layout,
                                                                    double rate_hz,
                                                                    const char *reporter);

// Connects a port (numbered as in plugin_layouts.h) to a buffer; a control
// port reads one float. Port numbers beyond the layout are ignored.
__attribute__((visibility("default"))) void plugin_connect(plugin_instance *instance, uint32_t port,
                                                           float *location);

// Makes every reverb instance silent again, as just opened.
__attribute__((visibility("default"))) void plugin_activate(plugin_instance *instance);

// Reverberates `frames` frames from the inputs into the outputs, which may be
// the inputs' buffers. Control values that changed since the last run reach
// the reverb, clamped by it (a NaN goes to the lower bound); an unconnected
// control port counts as the parameter's default. Does nothing while an audio
// port is unconnected.
__attribute__((visibility("default"))) void plugin_run(plugin_instance *instance, size_t frames);

// Frees the instance and everything it took.
__attribute__((visibility("default"))) void plugin_close(plugin_instance *instance);
}

#endif
