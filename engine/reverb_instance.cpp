// The reverb core run on instances of a front end's own: see reverb_instance.h.
#include "engine/reverb_instance.h"

#include <cstring>

#include "host/host_api.h"
#include "zun32/zun32.h"

namespace {

constexpr uint64_t cache_line_bytes = 64;

// Rounds up to the next multiple of 64: 65 bytes become 128, while 64 stay 64 and 0 stays 0.
uint64_t whole_cache_lines(uint64_t bytes) {
    return (bytes + cache_line_bytes - 1) / cache_line_bytes * cache_line_bytes;
}

// Bytes of a line's buffer, in line order, then of the pre-delay ring.
uint64_t buffer_bytes(float rate_hz, uint32_t k) {
    // The length is widened before the multiplication by 4, the bytes of a float, so the product
    // is formed in 64 bits.
    return k < line_count ? uint64_t{line_length_for(rate_hz, line_delay_times[k])} * 4
                          : predelay_buffer_bytes_for(rate_hz);
}

}  // namespace

uint64_t reverb_instance_bytes(float rate_hz) {
    uint64_t bytes = 0;
    // The bound is inclusive: the last step, k == line_count, adds the pre-delay ring.
    for (uint32_t k = 0; k <= line_count; ++k) bytes += whole_cache_lines(buffer_bytes(rate_hz, k));
    return bytes;
}

void place_reverb_instance(SAMPLE_STATE *state, uintptr_t sample, float rate_hz, void *memory) {
    *state = {};
    state->sample = sample;
    reset_reverb_parameters(state);
    auto *next = static_cast<unsigned char *>(memory);
    std::memset(next, 0, reverb_instance_bytes(rate_hz));
    // Walks the block in the order and with the rounding that reverb_instance_bytes() sums, so the
    // ring's start is what remains after the last line; a change to one must be made in both.
    for (DELAY_LINE &line : state->lines) {
        line.buffer = reinterpret_cast<float *>(next);
        next +=
            whole_cache_lines(buffer_bytes(rate_hz, static_cast<uint32_t>(&line - state->lines)));
    }
    state->predelay_size = predelay_buffer_bytes_for(rate_hz);
    state->predelay_buffer = reinterpret_cast<float *>(next);
    recompute_reverb(state, rate_hz);
}

bool open_reverb_instance(SAMPLE_STATE *state, uintptr_t sample, float rate_hz) {
    *state = {};
    const uint64_t bytes = reverb_instance_bytes(rate_hz);
    // Where size_t is 32 bits, a larger total would be cut short by the cast and the block would
    // be too small for the memset, so it counts as a failed allocation.
    void *block = bytes <= SIZE_MAX ? TAM_mem_alloc_lock(static_cast<size_t>(bytes)) : nullptr;
    // The state was cleared above, so after a failure lines[0].buffer is null and
    // close_reverb_instance() frees nothing.
    if (!block) return false;
    place_reverb_instance(state, sample, rate_hz, block);
    return true;
}

void close_reverb_instance(SAMPLE_STATE *state) {
    // The first line's buffer is the start of the whole block, so this one call releases every
    // line and the ring. The other pointers are left dangling; only this one is reset, which makes
    // a second close do nothing.
    if (state->lines[0].buffer) TAM_mem_free_lock(state->lines[0].buffer);
    state->lines[0].buffer = nullptr;
}

uint32_t reverberate_piece(SAMPLE_STATE *state, int32_t format, const void *source, size_t frames,
                           uint32_t flags, int32_t *rendered, int32_t *accum) {
    const bool stereo_path = flags & 1u;
    const size_t values = stereo_path ? 2 * frames : frames;
    std::memset(rendered, 0, values * sizeof(int32_t));
    ZUN_SAMPLE sample = {format, 1, source, frames, 0, 1.0f};
    void *cursor = rendered;
    zun32_mix(reinterpret_cast<uintptr_t>(&sample), 0, 0, &cursor, rendered + values, 0, 0, 0, 0, 0,
              flags, 0);
    // The mixer moves the cursor past what it wrote, so the distance counts values, not frames:
    // 256 stereo frames give 512 values, passed on as 256 pairs.
    const auto count = static_cast<uint32_t>(static_cast<int32_t *>(cursor) - rendered);
    if (stereo_path)
        reverb_process_stereo(state, rendered, accum, count / 2);
    else
        reverb_process_mono(state, rendered, accum, count);
    return count;
}
