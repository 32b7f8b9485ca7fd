// The memory of a reverb instance: see reverb_memory.h.
#include "provider/reverb_memory.h"

#include <cstring>

#include "host/host_api.h"

namespace {

// Takes, zeroes and gives back an instance's delay line and pre-delay buffers; a null from the
// allocator is passed on unzeroed and ends the taking.
float *take_silent_floats(size_t bytes) {
    auto *block = static_cast<float *>(TAM_mem_alloc_lock(bytes));
    if (block) std::memset(block, 0, bytes);
    return block;
}

}  // namespace

bool take_reverb_buffers(SAMPLE_STATE *state, float rate_hz) {
    for (uint32_t k = 0; k < line_count; ++k) {
        const size_t bytes = size_t{line_length_for(rate_hz, line_delay_times[k])} * 4;
        state->lines[k].buffer = take_silent_floats(bytes);
        // Later pointers keep their old values, so `state` must arrive with null buffers for the
        // give-back to skip them.
        if (!state->lines[k].buffer) return false;
    }
    state->predelay_size = predelay_buffer_bytes_for(rate_hz);
    state->predelay_buffer = take_silent_floats(state->predelay_size);
    if (!state->predelay_buffer) return false;
    recompute_reverb(state, rate_hz);
    return true;
}

// The pointers are not cleared, so a second call would free them again.
void give_back_reverb_buffers(SAMPLE_STATE *state) {
    for (DELAY_LINE &line : state->lines)
        if (line.buffer) TAM_mem_free_lock(line.buffer);
    if (state->predelay_buffer) TAM_mem_free_lock(state->predelay_buffer);
}
