// What the builds of the block kernel share: the pre-delay stage, the runs of
// steps between the wraps of the lines and the comb stage over them (the
// baseline kernel's), and the block loop. A kernel is a struct of stages with
// these signatures (kernel_generic.cpp, vector_kernel.h):
//
//   struct arrays;  // the working arrays of a block, kept for a whole call
//   static void start_call(state, arrays, frames);
//   template <uint32_t stride> static void predelay_comb_stage(state, input, n, arrays);
//   template <bool stereo> static void allpass_blend_stage(state, arrays, input, accum, b, n);
//   static void end_call(state, arrays, frames);
//
// The kernel runs up to block_frames steps stage by stage: the pre-delay for
// every step of the block, then the four combs for every step, then both
// all-passes with the output blend. That order is exact because every stage
// depends only on its own lines and on the earlier stage's output for the same
// step. The baseline kernel cuts a stage's run of steps where one of its lines
// wraps, so that a run touches consecutive slots, each once, and reads only
// slots written before the run: each run is a plain loop over arrays.
#ifndef OMBREL_BLOCK_H
#define OMBREL_BLOCK_H

#include "reverb/invariant.h"
#include "reverb/step.h"

namespace {

// Steps per block of the kernel: its working arrays live on the stack.
constexpr uint32_t block_frames = 512;

// Working arrays of one block, one value per step.
struct block_arrays {
    float predelayed[block_frames];  // p
    float comb_sum[block_frames];    // s
    float read_4[block_frames];      // a4, the all-pass slots as read
    float read_5[block_frames];      // a5
};

OMBREL_INLINE uint32_t min_of(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Steps a line can take from its position before it wraps: one when the
// position lies at or beyond the length, which the next step still uses.
OMBREL_INLINE uint32_t run_before_wrap(uint32_t position, uint32_t length) {
    return position < length ? length - position : 1;
}

// Moves a position on by `steps`, at most run_before_wrap() of them.
OMBREL_INLINE void advance_by(uint32_t &position, uint32_t length, uint32_t steps) {
    OMBREL_INVARIANT(steps >= 1 && steps <= run_before_wrap(position, length));
    position += steps;
    if (position >= length) position = 0;
}

// Copies in pieces of eight or four floats, the last piece overlapping the one
// before: as a plain loop or a memcpy() the compiler expands this into a
// string instruction or a call, which start slowly at these sizes. The empty
// statement on the index keeps the compiler from taking the pieces' loop for
// a memcpy() or memmove() all the same.
OMBREL_INLINE void copy_floats(float *__restrict to, const float *__restrict from, uint32_t n) {
    typedef float piece_8 __attribute__((vector_size(32), aligned(4), may_alias));
    typedef float piece_4 __attribute__((vector_size(16), aligned(4), may_alias));
    if (n >= 8) {
        for (uint32_t i = 0; i + 8 < n; i += 8) {
            __asm__("" : "+r"(i));
            *reinterpret_cast<piece_8 *>(to + i) = *reinterpret_cast<const piece_8 *>(from + i);
        }
        *reinterpret_cast<piece_8 *>(to + n - 8) = *reinterpret_cast<const piece_8 *>(from + n - 8);
    } else if (n >= 4) {
        *reinterpret_cast<piece_4 *>(to) = *reinterpret_cast<const piece_4 *>(from);
        *reinterpret_cast<piece_4 *>(to + n - 4) = *reinterpret_cast<const piece_4 *>(from + n - 4);
    } else {
        if (n > 0) to[0] = from[0];
        if (n > 1) to[1] = from[1];
        if (n > 2) to[2] = from[2];
    }
}

// single() of every `stride`-th input.
template <uint32_t stride>
OMBREL_INLINE void convert_inputs(float *__restrict to, const int32_t *__restrict input,
                                  uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) to[i] = static_cast<float>(input[stride * size_t{i}]);
}

// The pre-delay ring as the kernel may use it: its length within the buffer,
// and a position within the buffer (a position left beyond the length by a
// shorter pre-delay is used once more, then wraps).
OMBREL_INLINE bool predelay_within_buffer(const SAMPLE_STATE &state) {
    const uint32_t capacity = state.predelay_size / 4;
    return state.predelay_length <= capacity && state.predelay_position < capacity;
}

// The pre-delay over n steps. With a length of 0 or 1 it holds one slot, so it
// acts as a ring of `ring_length` >= 1 slots: the first ring_length outputs are
// the slots as they stand, oldest first, and every later output is the input
// ring_length steps back; the ring ends holding the last inputs. Inputs are
// every `stride`-th value.
template <uint32_t stride>
OMBREL_INLINE void predelay_stage(SAMPLE_STATE &state, const int32_t *__restrict input, uint32_t n,
                                  float *__restrict out) {
    OMBREL_INVARIANT(n >= 1 && n <= block_frames && predelay_within_buffer(state));
    float *__restrict ring = state.predelay_buffer;
    const uint32_t ring_length = state.predelay_length > 1 ? state.predelay_length : 1;
    uint32_t position = state.predelay_position;
    if (position >= ring_length) {  // left over from a longer pre-delay: once more, then slot 0
        *out++ = ring[position];
        ring[position] = static_cast<float>(*input);
        input += stride;
        position = 0;
        --n;
    }
    const uint32_t from_ring = min_of(n, ring_length);
    const uint32_t before_wrap = min_of(from_ring, ring_length - position);
    copy_floats(out, ring + position, before_wrap);
    copy_floats(out + before_wrap, ring, from_ring - before_wrap);
    convert_inputs<stride>(out + from_ring, input, n - from_ring);  // from_ring == ring_length

    // The last from_ring inputs overwrite the slots they were read from.
    const uint32_t first_kept = n - from_ring;
    uint32_t slot = position + first_kept;
    if (slot >= ring_length) slot %= ring_length;
    const uint32_t kept_before_wrap = min_of(from_ring, ring_length - slot);
    OMBREL_INVARIANT(slot < ring_length && kept_before_wrap <= from_ring);
    const int32_t *const kept = input + stride * size_t{first_kept};
    convert_inputs<stride>(ring + slot, kept, kept_before_wrap);
    convert_inputs<stride>(ring, kept + stride * size_t{kept_before_wrap},
                           from_ring - kept_before_wrap);

    position += n;
    if (position >= ring_length) position %= ring_length;
    state.predelay_position = position;
}

// Steps i .. n - 1 of a comb run from the pre-delayed values, `width` at a
// time.
template <lane lanes>
OMBREL_INLINE void comb_lanes(float *__restrict b0, float *__restrict b1, float *__restrict b2,
                              float *__restrict b3, double g0, double g1, double g2, double g3,
                              float *__restrict predelayed, float *__restrict comb_sum, size_t i,
                              size_t n) {
    const comb_gains<lanes> g = {lanes::splat(g0), lanes::splat(g1), lanes::splat(g2),
                                 lanes::splat(g3)};
    for (; i + lanes::width <= n; i += lanes::width)
        lanes::store(comb_sum + i,
                     comb_step<lanes, float *__restrict>(b0 + i, b1 + i, b2 + i, b3 + i, g,
                                                         lanes::load(predelayed + i)));
}

// The four combs over n steps from the pre-delayed values, in runs of
// `kernel`, cut where any comb line wraps.
template <typename kernel>
OMBREL_INLINE void comb_stage(SAMPLE_STATE &state, float *predelayed, uint32_t n, float *comb_sum) {
    DELAY_LINE *const lines = state.lines;
    const double g0 = lines[0].gain, g1 = lines[1].gain, g2 = lines[2].gain, g3 = lines[3].gain;
    for (uint32_t t = 0; t < n;) {
        uint32_t run = n - t;
        for (uint32_t k = 0; k < comb_line_count; ++k)
            run = min_of(run, run_before_wrap(lines[k].position, lines[k].length));
        kernel::comb_run(lines[0].buffer + lines[0].position, lines[1].buffer + lines[1].position,
                         lines[2].buffer + lines[2].position, lines[3].buffer + lines[3].position,
                         g0, g1, g2, g3, predelayed + t, comb_sum + t, run);
        for (uint32_t k = 0; k < comb_line_count; ++k)
            advance_by(lines[k].position, lines[k].length, run);
        t += run;
    }
}

// Every block of `frames` steps through the stages of `kernel`; adds into
// accum, `stride` values per step.
template <typename kernel, bool stereo>
OMBREL_INLINE void run_blocks(SAMPLE_STATE *state, const int32_t *input, void *accum,
                              uint32_t frames) {
    constexpr size_t stride = stereo ? 2 : 1;
    const blend_settings b = blend_of(*state);
    typename kernel::arrays block;
    kernel::start_call(*state, block, frames);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = min_of(frames - done, block_frames);
        const int32_t *const block_input = input + stride * done;
        kernel::template predelay_comb_stage<stride>(*state, block_input, n, block);
        unsigned char *const block_accum = static_cast<unsigned char *>(accum) + 4 * stride * done;
        kernel::template allpass_blend_stage<stereo>(*state, block, block_input, block_accum, b, n);
        done += n;
    }
    kernel::end_call(*state, block, frames);
}

}  // namespace

#endif
