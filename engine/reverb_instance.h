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

// Bytes that the lines and the pre-delay ring of an instance at rate_hz take
// in place_reverb_instance(), each a whole number of cache lines from the
// start.
uint64_t reverb_instance_bytes(float rate_hz);

// Makes `state` an instance as the module's open service makes one, without a
// driver record: `sample` stored, the default parameters, every line and the
// pre-delay ring sized for rate_hz, silent, in `memory`
// (reverb_instance_bytes() long; on a cache line's start, each buffer starts
// on one of its own), the lengths and gains derived.
void place_reverb_instance(SAMPLE_STATE *state, uintptr_t sample, float rate_hz, void *memory);

// place_reverb_instance() in one block from the host's allocator, so that an
// instance's buffers lie together, beside nothing of another instance's but
// at the block's two ends. False, with no block taken, when the allocator has
// no room.
bool open_reverb_instance(SAMPLE_STATE *state, uintptr_t sample, float rate_hz);

// Gives back the block of an instance opened above (nothing when the open
// failed).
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
