// libombrel-plugin.so: the host of the filter that the LADSPA and the LV2
// plugins share, one copy per process whichever plugin libraries a host loads.
// It loads ombrel.so from its own folder (or $OMBREL_FILTER) through the host
// stand-in, opens one driver per plugin instance at the host's rate and one
// filter instance per channel it reverberates, and lets the host mixer render
// each input block at the program's scaling (a float share f becomes
// nearest(f x 2^23)); the accumulation goes back as floats through
// zun32_value_share, unclipped.
//
// Calls into the filter must never overlap (one scratch buffer serves every
// instance), while hosts may run instances on several threads: every call into
// the filter or the stand-in is made under one process-wide lock, which is
// never held while waiting for anything else. The plugins are therefore not
// hard real-time capable.
//
// The functions follow the plugin formats' own contract: open from the host's
// instantiation, connect at any time, activate before the first run or to
// start again, run with every audio port connected, close once.
#ifndef OMBREL_PLUGIN_HOST_H
#define OMBREL_PLUGIN_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "plugin_layouts.h"

struct plugin_instance;

extern "C" {

// A new instance of the plugin `layout` at rate_hz, or null with a message on
// stderr, prefixed with `reporter` ("ombrel-ladspa"), when the rate is not a
// whole number of hertz from 1 to INT32_MAX, the filter cannot be loaded or its
// driver or instances cannot be opened. `layout` and `reporter` must outlive
// the instance.
__attribute__((visibility("default"))) plugin_instance *plugin_open(const plugin_layout *layout,
                                                                    double rate_hz,
                                                                    const char *reporter);

// Connects a port (numbered as in plugin_layouts.h) to a buffer; a control
// port reads one float. Port numbers beyond the layout are ignored.
__attribute__((visibility("default"))) void plugin_connect(plugin_instance *instance, uint32_t port,
                                                           float *location);

// Makes every filter instance silent again: instances that have processed
// sound are closed and opened anew. Should the new open fail, the instance
// says so and outputs silence.
__attribute__((visibility("default"))) void plugin_activate(plugin_instance *instance);

// Reverberates `frames` frames from the inputs into the outputs, which may be
// the inputs' buffers. Control values that changed since the last run reach
// the filter first, as they are (it clamps them); an unconnected control port
// counts as the parameter's default. Does nothing while an audio port is
// unconnected.
__attribute__((visibility("default"))) void plugin_run(plugin_instance *instance, size_t frames);

// Closes what plugin_open and plugin_activate opened and frees the instance.
__attribute__((visibility("default"))) void plugin_close(plugin_instance *instance);
}

#endif
