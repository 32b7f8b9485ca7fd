// The block kernel for a vector lane type (lane_avx2.h, lane_avx512.h): its
// runs take `width` steps per iteration and what does not fill a vector in the
// narrower lane types. The stages are arranged for a vector unit: the combs
// take the pre-delay with them (a one-slot pre-delay is the input one step
// back, a long ring is read and filled in place), the all-passes run in two
// short passes (the first all-pass output kept in double precision between
// them), and a second all-pass line shorter than the block is laid out flat for
// the block so that its wraps cut no run. Conversions between single and
// double precision bound these loops: every slot read or written, and every
// single() of the equations, is one. Included by one source file per width,
// which that width's instruction set builds.
#ifndef OMBREL_VECTOR_KERNEL_H
#define OMBREL_VECTOR_KERNEL_H

#include "block.h"

namespace {

// From this many slots on, the combs read and fill the pre-delay ring in place,
// in runs cut where it wraps; a shorter one has a pass of its own.
constexpr uint32_t shortest_kernel_ring = 64;

// The first all-pass over steps i .. n - 1 of a run in which its line does not
// wrap: its slots take single(w4), and `out` the all-pass output o4 in double
// precision for the second pass.
template <lane lanes>
OMBREL_INLINE void allpass_1_lanes(float *__restrict slots, const float *__restrict comb_sum,
                                   double *__restrict out, double gain, size_t i, size_t n) {
    const lanes g = lanes::splat(gain);
    for (; i + lanes::width <= n; i += lanes::width) {
        const allpass_result<lanes> first =
            allpass_step(lanes::load(comb_sum + i), g, lanes::load(slots + i));
        lanes::store(slots + i, first.w);
        lanes::store(out + i, first.out);
    }
    if constexpr (lanes::width > 1)
        allpass_1_lanes<typename lanes::narrower>(slots, comb_sum, out, gain, i, n);
}

// The second all-pass and the blend over steps i .. n - 1, from the first
// all-pass's outputs. The line's slots are read at read_5 and written at
// write_5: the same place, or, when the line is laid out flat, its length
// further on (at least a vector's width).
template <lane lanes, bool stereo>
OMBREL_INLINE void allpass_2_blend_lanes(const float *read_5, float *write_5,
                                         const double *__restrict allpass_1_out,
                                         const int32_t *__restrict input,
                                         const float *__restrict direct,
                                         unsigned char *__restrict accum,
                                         const blend_settings &settings, size_t i, size_t n) {
    const blend_lanes<lanes> b = lanes_of<lanes>(settings);
    for (; i + lanes::width <= n; i += lanes::width) {
        const lanes a5 = lanes::load(read_5 + i), o4 = lanes::load(allpass_1_out + i);
        if constexpr (stereo) {
            const blend_result<lanes> out =
                second_allpass_blend<lanes, true>(b, o4, a5, lanes::load(direct + i));
            lanes::store(write_5 + i, out.w5);
            lanes::add_nearest_pairs(accum + 8 * i, out.out_1, out.out_2);
        } else {
            const blend_result<lanes> out =
                second_allpass_blend<lanes, false>(b, o4, a5, lanes::template inputs<1>(input + i));
            lanes::store(write_5 + i, out.w5);
            lanes::add_nearest(accum + 4 * i, out.out_1);
        }
    }
    if constexpr (lanes::width > 1)
        allpass_2_blend_lanes<typename lanes::narrower, stereo>(
            read_5, write_5, allpass_1_out, input, direct, accum, settings, i, n);
}

// The dry part of steps i .. n - 1 in stereo: a pass of its own, which leaves
// the blend's iterations shorter.
template <lane lanes>
OMBREL_INLINE void direct_lanes(const int32_t *__restrict input, float *__restrict direct,
                                const blend_settings &settings, size_t i, size_t n) {
    const blend_lanes<lanes> b = lanes_of<lanes>(settings);
    for (; i + lanes::width <= n; i += lanes::width)
        lanes::store(direct + i, direct_part(b, lanes::template single_inputs<2>(input + 2 * i)));
    if constexpr (lanes::width > 1)
        direct_lanes<typename lanes::narrower>(input, direct, settings, i, n);
}

// The passes as functions of their own: the processor then holds enough
// iterations of each in flight.
template <lane lanes>
void allpass_1_run(float *slots, const float *comb_sum, double *out, double gain, uint32_t n) {
    allpass_1_lanes<lanes>(slots, comb_sum, out, gain, 0, n);
}

template <lane lanes, bool stereo>
void allpass_2_blend_run(const float *read_5, float *write_5, const double *allpass_1_out,
                         const int32_t *input, const float *direct, unsigned char *accum,
                         const blend_settings b, uint32_t n) {
    allpass_2_blend_lanes<lanes, stereo>(read_5, write_5, allpass_1_out, input, direct, accum, b, 0,
                                         n);
}

template <lane lanes>
void direct_run(const int32_t *input, float *direct, const blend_settings b, uint32_t n) {
    direct_lanes<lanes>(input, direct, b, 0, n);
}

template <lane lanes>
struct vector_kernel {
    // One comb run driven by the pre-delayed values from `source`.
    template <uint32_t stride, comb_source source>
    static void comb_run(float *__restrict b0, float *__restrict b1, float *__restrict b2,
                         float *__restrict b3, double g0, double g1, double g2, double g3,
                         float *__restrict predelayed, const int32_t *__restrict input,
                         float *__restrict comb_sum, uint32_t n) {
        comb_lanes<lanes, stride, source>(b0, b1, b2, b3, g0, g1, g2, g3, predelayed, input,
                                          comb_sum, 0, n);
    }

    // The pre-delay and the combs over n steps. A one-slot pre-delay (length 0
    // or 1, at its slot) needs no pass of its own: step 0 takes the slot, every
    // later step the input before its own, and the slot keeps the last input.
    // Nor does a long one: the combs read and fill its ring in place. Others,
    // and a position left beyond the length, take the pre-delay stage first.
    template <uint32_t stride>
    static OMBREL_INLINE void predelay_comb_stage(SAMPLE_STATE &state, const int32_t *input,
                                                  uint32_t n, block_arrays &block) {
        const uint32_t length = state.predelay_length;
        if (length >= shortest_kernel_ring && state.predelay_position < length)
            return comb_stage<vector_kernel, stride, comb_source::ring>(state, nullptr, input, 0, n,
                                                                        block.comb_sum);
        if (length > 1 || state.predelay_position != 0) {
            predelay_stage<stride>(state, input, n, block.predelayed);
            comb_stage<vector_kernel, stride>(state, block.predelayed, input, 0, n, block.comb_sum);
            return;
        }
        // The first vector's steps from a copy, so that the later runs fill
        // vectors.
        OMBREL_INVARIANT(predelay_within_buffer(state));
        float *const slot = state.predelay_buffer;
        const uint32_t head = min_of(n, lanes::width);
        float first[lanes::width] = {*slot};
        for (uint32_t k = 1; k < head; ++k) first[k] = static_cast<float>(input[stride * (k - 1)]);
        comb_stage<vector_kernel, stride>(state, first, input, 0, head, block.comb_sum);
        comb_stage<vector_kernel, stride, comb_source::previous>(state, nullptr, input, head, n,
                                                                 block.comb_sum);
        *slot = static_cast<float>(input[stride * size_t{n - 1}]);
    }

    // Both all-passes and the blend over n steps, in two passes. The first is
    // cut where its line wraps. A second all-pass line shorter than the block is
    // laid out flat for the block: history[k] holds what step k reads, the slots
    // in ring order from the position, and step k writes history[k + length],
    // which step k + length reads; the ring takes the last `length` values back
    // at the end, and its wraps cut no run. A longer line cuts the second pass's
    // runs where it wraps.
    template <bool stereo>
    static void allpass_blend_stage(SAMPLE_STATE &state, block_arrays &block, const int32_t *input,
                                    unsigned char *accum, const blend_settings &b, uint32_t n) {
        constexpr size_t stride = stereo ? 2 : 1;
        DELAY_LINE &line_4 = state.lines[allpass_1_line], &line_5 = state.lines[allpass_2_line];
        const float *const comb_sum = block.comb_sum;
        double allpass_1_out[block_frames];
        float direct[block_frames];
        if (stereo) direct_run<lanes>(input, direct, b, n);
        for (uint32_t t = 0; t < n;) {
            const uint32_t run = min_of(n - t, run_before_wrap(line_4.position, line_4.length));
            allpass_1_run<lanes>(line_4.buffer + line_4.position, comb_sum + t, allpass_1_out + t,
                                 b.g4, run);
            advance_by(line_4.position, line_4.length, run);
            t += run;
        }

        const uint32_t length_5 = line_5.length, position_5 = line_5.position;
        if (length_5 < n && position_5 < length_5) {
            float history[2 * block_frames];
            OMBREL_INVARIANT(length_5 >= lanes::width && length_5 + n <= 2 * block_frames);
            copy_floats(history, line_5.buffer + position_5, length_5 - position_5);
            copy_floats(history + (length_5 - position_5), line_5.buffer, position_5);
            allpass_2_blend_run<lanes, stereo>(history, history + length_5, allpass_1_out, input,
                                               direct, accum, b, n);
            const uint32_t position = (position_5 + n) % length_5;
            copy_floats(line_5.buffer + position, history + n, length_5 - position);
            copy_floats(line_5.buffer, history + n + (length_5 - position), position);
            line_5.position = position;
            return;
        }
        for (uint32_t t = 0; t < n;) {
            const uint32_t run = min_of(n - t, run_before_wrap(line_5.position, length_5));
            float *const slots = line_5.buffer + line_5.position;
            allpass_2_blend_run<lanes, stereo>(slots, slots, allpass_1_out + t, input + stride * t,
                                               direct + t, accum + 4 * stride * t, b, run);
            advance_by(line_5.position, length_5, run);
            t += run;
        }
    }
};

}  // namespace

#endif
