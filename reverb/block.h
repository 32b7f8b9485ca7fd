// What the builds of the block kernel share: the working arrays of a block,
// the runs of steps between the wraps of the lines, the pre-delay stage, the
// comb stage and the block loop. A kernel is a struct of stages with the same
// signatures (kernel_generic.cpp, vector_kernel.h):
//
//   template <uint32_t stride, comb_source source>
//   static void comb_run(b0, b1, b2, b3, g0, g1, g2, g3, predelayed, input, comb_sum, n);
//   template <uint32_t stride> static void predelay_comb_stage(state, input, n, block);
//   template <bool stereo> static void allpass_blend_stage(state, block, input, accum, b, n);
//
// The kernel runs up to block_frames steps stage by stage: the pre-delay for
// every step of the block, then the four combs for every step, then both
// all-passes with the output blend. That order is exact because every stage
// depends only on its own lines and on the earlier stage's output for the same
// step. Within a stage a run of steps is cut where one of its lines wraps, so
// that a run touches consecutive slots, each once, and reads only slots written
// before the run: each run is a plain loop over arrays.
#ifndef OMBREL_BLOCK_H
#define OMBREL_BLOCK_H

#include "invariant.h"
#include "step.h"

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
// string instruction or a call, which start slowly at these sizes.
OMBREL_INLINE void copy_floats(float *__restrict to, const float *__restrict from, uint32_t n) {
    typedef float piece_8 __attribute__((vector_size(32), aligned(4), may_alias));
    typedef float piece_4 __attribute__((vector_size(16), aligned(4), may_alias));
    if (n >= 8) {
        for (uint32_t i = 0; i + 8 < n; i += 8)
            *reinterpret_cast<piece_8 *>(to + i) = *reinterpret_cast<const piece_8 *>(from + i);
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

// Where the combs take the pre-delayed values from.
enum class comb_source {
    array,     // the block's array, filled by the pre-delay stage
    previous,  // a one-slot pre-delay: the input one step back, single()
    ring,      // the pre-delay ring itself, which takes single() of the inputs
};

// The pre-delayed values of steps i .. i + width - 1 of a comb run.
// `predelayed` and `input` are addressed from the run's first step; a run that
// reads the input one step back never starts at a block's first step.
template <lane lanes, uint32_t stride, comb_source source>
OMBREL_INLINE lanes predelayed_lanes(float *__restrict predelayed, const int32_t *__restrict input,
                                     size_t i) {
    if constexpr (source == comb_source::previous) {
        return lanes::template single_inputs<stride>(input - stride + stride * i);
    } else {
        const lanes p = lanes::load(predelayed + i);
        if constexpr (source == comb_source::ring)
            lanes::template store_inputs<stride>(predelayed + i, input + stride * i);
        return p;
    }
}

// Steps i .. n - 1 of a comb run, `width` at a time; what does not fill a vector
// takes the narrower lane types.
template <lane lanes, uint32_t stride, comb_source source>
OMBREL_INLINE void comb_lanes(float *__restrict b0, float *__restrict b1, float *__restrict b2,
                              float *__restrict b3, double g0, double g1, double g2, double g3,
                              float *__restrict predelayed, const int32_t *__restrict input,
                              float *__restrict comb_sum, size_t i, size_t n) {
    const comb_gains<lanes> g = {lanes::splat(g0), lanes::splat(g1), lanes::splat(g2),
                                 lanes::splat(g3)};
    for (; i + lanes::width <= n; i += lanes::width)
        lanes::store(comb_sum + i,
                     comb_step(b0 + i, b1 + i, b2 + i, b3 + i, g,
                               predelayed_lanes<lanes, stride, source>(predelayed, input, i)));
    if constexpr (lanes::width > 1)
        comb_lanes<typename lanes::narrower, stride, source>(b0, b1, b2, b3, g0, g1, g2, g3,
                                                             predelayed, input, comb_sum, i, n);
}

// The four combs over steps first .. n - 1, in runs of `kernel`, cut where
// any comb line wraps, or the pre-delay ring when they read it. Inputs are
// every `stride`-th value.
template <typename kernel, uint32_t stride, comb_source source = comb_source::array>
OMBREL_INLINE void comb_stage(SAMPLE_STATE &state, float *predelayed, const int32_t *input,
                              uint32_t first, uint32_t n, float *comb_sum) {
    OMBREL_INVARIANT(source != comb_source::previous || first > 0);
    OMBREL_INVARIANT(
        source != comb_source::ring ||
        (predelay_within_buffer(state) && state.predelay_position < state.predelay_length));
    DELAY_LINE *const lines = state.lines;
    const double g0 = lines[0].gain, g1 = lines[1].gain, g2 = lines[2].gain, g3 = lines[3].gain;
    for (uint32_t t = first; t < n;) {
        uint32_t run = n - t;
        for (uint32_t k = 0; k < comb_line_count; ++k)
            run = min_of(run, run_before_wrap(lines[k].position, lines[k].length));
        if (source == comb_source::ring)
            run = min_of(run, run_before_wrap(state.predelay_position, state.predelay_length));
        float *const from = source == comb_source::ring
                                ? state.predelay_buffer + state.predelay_position
                            : source == comb_source::previous ? nullptr
                                                              : predelayed + t;
        kernel::template comb_run<stride, source>(
            lines[0].buffer + lines[0].position, lines[1].buffer + lines[1].position,
            lines[2].buffer + lines[2].position, lines[3].buffer + lines[3].position, g0, g1, g2,
            g3, from, input + stride * size_t{t}, comb_sum + t, run);
        for (uint32_t k = 0; k < comb_line_count; ++k)
            advance_by(lines[k].position, lines[k].length, run);
        if (source == comb_source::ring)
            advance_by(state.predelay_position, state.predelay_length, run);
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
    block_arrays block;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = min_of(frames - done, block_frames);
        const int32_t *const block_input = input + stride * done;
        kernel::template predelay_comb_stage<stride>(*state, block_input, n, block);
        unsigned char *const block_accum = static_cast<unsigned char *>(accum) + 4 * stride * done;
        kernel::template allpass_blend_stage<stereo>(*state, block, block_input, block_accum, b, n);
        done += n;
    }
}

}  // namespace

#endif
