// The block kernel for x86 processors with AVX2, taken when the processor has
// it. Its runs are written out in 256-bit operations, four steps per
// iteration, each double value in one 256-bit register and each float quartet
// in one 128-bit one, so that no value is split or joined; the steps that do
// not fill a vector run the scalar step. The stages are arranged for that unit:
// the combs take the pre-delay with them (a one-slot pre-delay is the input one
// step back, a long ring is read and filled in place), the all-passes run in
// two short passes (the first all-pass output kept in double precision between
// them), the 75-slot second all-pass line is laid out flat for the block so that
// its wraps cut no run, and nearest() comes from the 32-bit conversion with the
// 64-bit one for the rare value outside its range. Conversions between single
// and double precision bound these loops: every slot read or written, and
// every single() of the equations, is one.
#include "kernels.h"

#ifdef OMBREL_KERNEL_AVX2
#include <immintrin.h>

#include "block.h"

#define OMBREL_AVX2 __attribute__((target("avx2")))

namespace {

// From this many slots on, the combs read and fill the pre-delay ring in place,
// in runs cut where it wraps; a shorter one has a pass of its own.
constexpr uint32_t shortest_kernel_ring = 64;

OMBREL_AVX2 OMBREL_INLINE __m256d load_floats(const float *from) {
    return _mm256_cvtps_pd(_mm_loadu_ps(from));
}

OMBREL_AVX2 OMBREL_INLINE void store_floats(float *to, __m256d value) {
    _mm_storeu_ps(to, _mm256_cvtpd_ps(value));
}

// Four single() inputs, every `stride`-th value from `from`.
template <uint32_t stride>
OMBREL_AVX2 OMBREL_INLINE __m128 input_floats(const int32_t *from) {
    if (stride == 1)
        return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
    const __m128 low = _mm_loadu_ps(reinterpret_cast<const float *>(from));
    const __m128 high = _mm_loadu_ps(reinterpret_cast<const float *>(from + 4));
    return _mm_cvtepi32_ps(_mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))));
}

// Adds nearest() of each lane of `value` into accum[stride * k + offset]
// through the 64-bit conversion instruction: for four steps of which one lies
// outside the range of the 32-bit conversion (2^31), far beyond the outputs of
// a full-scale sample (2^23).
OMBREL_AVX2 __attribute__((noinline)) void accumulate_lanes(unsigned char *accum, size_t stride,
                                                            size_t offset, __m256d value) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, value);
    for (size_t k = 0; k < 4; ++k) accumulate(accum, stride * k + offset, lanes[k]);
}

// The first all-pass over one run in which its line does not wrap, four steps
// per iteration: its slots take single(w4), and `out` the all-pass output o4
// in double precision for the second pass. Two short passes in place of one
// long one: the processor then holds enough iterations of each in flight.
OMBREL_AVX2 void allpass_1_run(float *__restrict slots, const float *__restrict comb_sum,
                               double *__restrict out, double gain, uint32_t n) {
    const __m256d g = _mm256_set1_pd(gain);
    const uint32_t whole = n & ~3u;
    for (size_t i = 0; i < whole; i += 4) {
        const __m256d a4 = load_floats(slots + i);
        const __m256d w4 = _mm256_add_pd(load_floats(comb_sum + i), _mm256_mul_pd(g, a4));
        store_floats(slots + i, w4);
        _mm256_storeu_pd(out + i, _mm256_sub_pd(a4, _mm256_mul_pd(g, w4)));
    }
    for (size_t i = whole; i < n; ++i) {
        const allpass_result first = allpass_step(comb_sum[i], gain, slots[i]);
        slots[i] = static_cast<float>(first.w);
        out[i] = first.out;
    }
}

// The second all-pass and the blend over one run, four steps per iteration,
// from the first all-pass's outputs. The line's slots are read at read_5 and
// written at write_5: the same place, or, when the line is laid out flat, its
// length further on. nearest() comes from the 32-bit conversions, which round
// to nearest-even as the floating-point environment stands; their out-of-range
// answer 0x80000000 (also nearest(-2^31)) sends the four steps to the 64-bit
// conversion.
template <bool stereo>
OMBREL_AVX2 void allpass_2_blend_run(const float *read_5, float *write_5,
                                     const double *__restrict allpass_1_out,
                                     const int32_t *__restrict input,
                                     const float *__restrict direct_part_of,
                                     unsigned char *__restrict accum, const blend_settings b,
                                     uint32_t n) {
    constexpr size_t stride = stereo ? 2 : 1;
    const __m256d g5 = _mm256_set1_pd(b.g5);
    const __m256d mix = _mm256_set1_pd(b.mix), dry = _mm256_set1_pd(b.dry);
    const __m256d share = _mm256_set1_pd(second_allpass_share);
    const __m256d share_right = _mm256_set1_pd(second_allpass_share_right);
    const __m128i invalid = _mm_set1_epi32(INT32_MIN);
    const uint32_t whole = n & ~3u;
    for (size_t i = 0; i < whole; i += 4) {
        const __m256d a5 = load_floats(read_5 + i), o4 = _mm256_loadu_pd(allpass_1_out + i);
        const __m256d w5 = _mm256_add_pd(_mm256_mul_pd(share, o4), _mm256_mul_pd(g5, a5));
        const __m256d wet = _mm256_sub_pd(a5, _mm256_mul_pd(g5, w5));
        store_floats(write_5 + i, w5);
        unsigned char *const out = accum + 4 * stride * i;
        __m128i *const to = reinterpret_cast<__m128i *>(out);
        if (!stereo) {
            const __m256d x =
                _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(input + i)));
            const __m256d value = _mm256_add_pd(_mm256_mul_pd(mix, wet), _mm256_mul_pd(dry, x));
            const __m128i nearest = _mm256_cvtpd_epi32(value);
            if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(nearest, invalid)))) [[unlikely]]
                accumulate_lanes(out, 1, 0, value);
            else
                _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), nearest));
        } else {
            const __m256d direct = load_floats(direct_part_of + i);
            // out_1 is single(): nearest() of the single value itself.
            const __m128 out_1 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(mix, wet), direct));
            const __m256d wet_2 = _mm256_sub_pd(
                a5, _mm256_mul_pd(
                        g5, _mm256_add_pd(_mm256_mul_pd(share_right, o4), _mm256_mul_pd(g5, a5))));
            const __m256d out_2 = _mm256_add_pd(_mm256_mul_pd(mix, wet_2), direct);
            const __m128i nearest_1 = _mm_cvtps_epi32(out_1);
            const __m128i nearest_2 = _mm256_cvtpd_epi32(out_2);
            const __m128i bad = _mm_or_si128(_mm_cmpeq_epi32(nearest_1, invalid),
                                             _mm_cmpeq_epi32(nearest_2, invalid));
            if (_mm_movemask_ps(_mm_castsi128_ps(bad))) [[unlikely]] {
                accumulate_lanes(out, 2, 0, _mm256_cvtps_pd(out_1));
                accumulate_lanes(out, 2, 1, out_2);
            } else {
                _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to),
                                                   _mm_unpacklo_epi32(nearest_1, nearest_2)));
                _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1),
                                                       _mm_unpackhi_epi32(nearest_1, nearest_2)));
            }
        }
    }
    for (size_t i = whole; i < n; ++i) {
        const double a5 = read_5[i], o4 = allpass_1_out[i];
        const allpass_result second = allpass_step(second_allpass_share * o4, b.g5, a5);
        write_5[i] = static_cast<float>(second.w);
        if (!stereo) {
            accumulate(accum, i, mono_output(b, second.out, input[i]));
        } else {
            const double direct = direct_part_of[i];
            const double wet_2 = allpass_step(second_allpass_share_right * o4, b.g5, a5).out;
            accumulate(accum, 2 * i, stereo_output_1(b, second.out, direct));
            accumulate(accum, 2 * i + 1, stereo_output_2(b, wet_2, direct));
        }
    }
}

// The dry part of n stereo steps: a pass of its own, which leaves the blend's
// iterations shorter.
OMBREL_AVX2 void direct_run(const int32_t *__restrict input, float *__restrict direct,
                            double dry_share, uint32_t n) {
    const __m256d dry = _mm256_set1_pd(dry_share);
    const uint32_t whole = n & ~3u;
    for (size_t i = 0; i < whole; i += 4)
        store_floats(direct + i,
                     _mm256_mul_pd(_mm256_cvtps_pd(input_floats<2>(input + 2 * i)), dry));
    for (size_t i = whole; i < n; ++i) direct[i] = direct_part(input[2 * i], dry_share);
}

struct avx2_kernel {
    // One comb run, four steps per iteration, driven by the pre-delayed values
    // from `source`.
    template <uint32_t stride, comb_source source>
    static OMBREL_AVX2 void comb_run(float *__restrict b0, float *__restrict b1,
                                     float *__restrict b2, float *__restrict b3, double g0,
                                     double g1, double g2, double g3, float *__restrict predelayed,
                                     const int32_t *__restrict input, float *__restrict comb_sum,
                                     uint32_t n) {
        const __m256d gain_0 = _mm256_set1_pd(g0), gain_1 = _mm256_set1_pd(g1);
        const __m256d gain_2 = _mm256_set1_pd(g2), gain_3 = _mm256_set1_pd(g3);
        const uint32_t whole = n & ~3u;
        // Each step's pre-delayed value is the input of the step before (the run
        // never starts at a block's first step).
        [[maybe_unused]] const int32_t *const previous_input =
            source == comb_source::previous ? input - stride : input;
        for (size_t i = 0; i < whole; i += 4) {
            __m256d p;
            if (source == comb_source::previous) {
                p = _mm256_cvtps_pd(input_floats<stride>(previous_input + stride * i));
            } else {
                p = load_floats(predelayed + i);
                if (source == comb_source::ring)
                    _mm_storeu_ps(predelayed + i, input_floats<stride>(input + stride * i));
            }
            const __m256d c0 = load_floats(b0 + i), c1 = load_floats(b1 + i);
            const __m256d c2 = load_floats(b2 + i), c3 = load_floats(b3 + i);
            store_floats(comb_sum + i, _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(c3, c1), c2), c0));
            store_floats(b0 + i, _mm256_add_pd(p, _mm256_mul_pd(gain_0, c0)));
            store_floats(b1 + i, _mm256_add_pd(p, _mm256_mul_pd(gain_1, c1)));
            store_floats(b2 + i, _mm256_add_pd(p, _mm256_mul_pd(gain_2, c2)));
            store_floats(b3 + i, _mm256_add_pd(p, _mm256_mul_pd(gain_3, c3)));
        }
        comb_steps<stride, source>(b0, b1, b2, b3, g0, g1, g2, g3, predelayed, input, comb_sum,
                                   whole, n);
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
            return comb_stage<avx2_kernel, stride, comb_source::ring>(state, nullptr, input, 0, n,
                                                                      block.comb_sum);
        if (length > 1 || state.predelay_position != 0) {
            predelay_stage<stride>(state, input, n, block.predelayed);
            comb_stage<avx2_kernel, stride>(state, block.predelayed, input, 0, n, block.comb_sum);
            return;
        }
        // The first four steps from a copy, so that the later runs fill vectors.
        OMBREL_INVARIANT(predelay_within_buffer(state));
        float *const slot = state.predelay_buffer;
        const uint32_t head = min_of(n, 4);
        float first[4] = {*slot};
        for (uint32_t k = 1; k < head; ++k) first[k] = static_cast<float>(input[stride * (k - 1)]);
        comb_stage<avx2_kernel, stride>(state, first, input, 0, head, block.comb_sum);
        comb_stage<avx2_kernel, stride, comb_source::previous>(state, nullptr, input, head, n,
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
    static OMBREL_AVX2 void allpass_blend_stage(SAMPLE_STATE &state, block_arrays &block,
                                                const int32_t *input, unsigned char *accum,
                                                const blend_settings &b, uint32_t n) {
        constexpr size_t stride = stereo ? 2 : 1;
        DELAY_LINE &line_4 = state.lines[allpass_1_line], &line_5 = state.lines[allpass_2_line];
        const float *const comb_sum = block.comb_sum;
        double allpass_1_out[block_frames];
        float direct[block_frames];
        if (stereo) direct_run(input, direct, b.dry, n);
        for (uint32_t t = 0; t < n;) {
            const uint32_t run = min_of(n - t, run_before_wrap(line_4.position, line_4.length));
            allpass_1_run(line_4.buffer + line_4.position, comb_sum + t, allpass_1_out + t, b.g4,
                          run);
            advance_by(line_4.position, line_4.length, run);
            t += run;
        }

        const uint32_t length_5 = line_5.length, position_5 = line_5.position;
        if (length_5 < n && position_5 < length_5) {
            float history[2 * block_frames];
            OMBREL_INVARIANT(length_5 + n <= 2 * block_frames);
            copy_floats(history, line_5.buffer + position_5, length_5 - position_5);
            copy_floats(history + (length_5 - position_5), line_5.buffer, position_5);
            allpass_2_blend_run<stereo>(history, history + length_5, allpass_1_out, input, direct,
                                        accum, b, n);
            const uint32_t position = (position_5 + n) % length_5;
            copy_floats(line_5.buffer + position, history + n, length_5 - position);
            copy_floats(line_5.buffer, history + n + (length_5 - position), position);
            line_5.position = position;
            return;
        }
        for (uint32_t t = 0; t < n;) {
            const uint32_t run = min_of(n - t, run_before_wrap(line_5.position, length_5));
            float *const slots = line_5.buffer + line_5.position;
            allpass_2_blend_run<stereo>(slots, slots, allpass_1_out + t, input + stride * t,
                                        direct + t, accum + 4 * stride * t, b, run);
            advance_by(line_5.position, length_5, run);
            t += run;
        }
    }
};

}  // namespace

OMBREL_AVX2 void kernel_mono_avx2(SAMPLE_STATE *state, const int32_t *input, void *accum,
                                  uint32_t count) {
    run_blocks<avx2_kernel, false>(state, input, accum, count);
}

OMBREL_AVX2 void kernel_stereo_avx2(SAMPLE_STATE *state, const int32_t *input, void *accum,
                                    uint32_t pair_count) {
    run_blocks<avx2_kernel, true>(state, input, accum, pair_count);
}
#endif
