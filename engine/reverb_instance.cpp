// The reverb core run on instances of a front end's own: see reverb_instance.h.
#include "reverb_instance.h"

#include <cstring>

#include "provider/reverb_memory.h"
#include "zun32/zun32.h"

bool open_reverb_instance(SAMPLE_STATE *state, uintptr_t sample, float rate_hz) {
    *state = {};
    state->sample = sample;
    reset_reverb_parameters(state);
    return take_reverb_buffers(state, rate_hz);
}

void close_reverb_instance(SAMPLE_STATE *state) { give_back_reverb_buffers(state); }

uint32_t reverberate_piece(SAMPLE_STATE *state, int32_t format, const void *source, size_t frames,
                           uint32_t flags, int32_t *rendered, int32_t *accum) {
    const bool stereo_path = flags & 1u;
    const size_t values = stereo_path ? 2 * frames : frames;
    std::memset(rendered, 0, values * sizeof(int32_t));
    ZUN_SAMPLE sample = {format, 1, source, frames, 0, 1.0f};
    void *cursor = rendered;
    zun32_mix(reinterpret_cast<uintptr_t>(&sample), 0, 0, &cursor, rendered + values, 0, 0, 0, 0, 0,
              flags, 0);
    const auto count = static_cast<uint32_t>(static_cast<int32_t *>(cursor) - rendered);
    if (stereo_path)
        reverb_process_stereo(state, rendered, accum, count / 2);
    else
        reverb_process_mono(state, rendered, accum, count);
    return count;
}
