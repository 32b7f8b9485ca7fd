// The reverb core run by a front end on instances of its own (the plugins'
// host, the Python package's Reverb): the steps of the module's open and
// processing services on the filter's own code (reverb/), with the lines and
// buffers of each caller instead of the module's one process-wide scratch
// buffer, so that instances on different threads need no lock. At the same
// settings the output is the module's, bit for bit.
#ifndef OMBREL_ENGINE_REVERB_INSTANCE_H
#define OMBREL_ENGINE_REVERB_INSTANCE_H

#include <cstddef>
#include <cstdint>

#include "reverb/reverb.h"

// Opens `state` as the module's open service opens an instance, without a
// driver record: `sample` stored, the default parameters, every line and the
// pre-delay ring sized for rate_hz and silent, the lengths and gains derived.
// False when the host's allocator has no room; close_reverb_instance() then
// gives back what was taken.
bool open_reverb_instance(SAMPLE_STATE *state, uintptr_t sample, float rate_hz);

// Gives back every buffer of an instance opened (or not quite opened) above.
void close_reverb_instance(SAMPLE_STATE *state);

// One processing call's steps on `frames` frames of one channel (`format`, a
// ZUN_FORMAT_*, at `source`): the host stand-in's mixer renders them into
// `rendered`, cleared first, with the operation flags `flags` (bit 0: the
// stereo path, which renders a pair per frame), and the reverb adds its blend
// into `accum`, which holds zeros (a take of the output, such as
// zun32_take_value_shares, leaves it so). Both hold 2 x frames values.
// Returns the values rendered: frames, or 2 x frames on the stereo path.
uint32_t reverberate_piece(SAMPLE_STATE *state, int32_t format, const void *source, size_t frames,
                           uint32_t flags, int32_t *rendered, int32_t *accum);

#endif
