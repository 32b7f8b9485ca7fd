// The memory of a reverb instance, taken from the host's allocator: every
// host of the reverb (the module's open service, the plugins, the Python
// package) sizes and takes it here, so that all of them make an instance alike.
#ifndef OMBREL_REVERB_MEMORY_H
#define OMBREL_REVERB_MEMORY_H

#include "reverb/reverb.h"

// Takes a silent buffer for every line of `state` and then its pre-delay
// ring, each sized for rate_hz, and derives the lengths and gains from the
// parameters; false as soon as one cannot be taken (those taken stay in
// `state` for give_back_reverb_buffers).
bool take_reverb_buffers(SAMPLE_STATE *state, float rate_hz);

// Gives back whatever buffers `state` holds.
void give_back_reverb_buffers(SAMPLE_STATE *state);

#endif
