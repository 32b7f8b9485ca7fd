// The block kernel for the baseline instruction set: its runs are plain loops
// over the step's equations in scalar lanes, which the compiler turns into
// vector code, with every rounding where the step has it. nearest() is a
// branch-free addition here, so that the loops stay vector code, with an exact
// pass over the block for values beyond its range.
#include <bit>

#include "reverb/block.h"
#include "reverb/kernels.h"

namespace {

// nearest() without a conversion instruction: for |v| < 2^51, v + 1.5 * 2^52
// lies in [2^52, 2^53), where doubles are the integers, so the addition rounds
// v to the nearest integer, ties to even (1.5 * 2^52 is even), and the low
// 32 bits of the sum's pattern are those of nearest(v). The sum's exponent
// field is 0x433 exactly then; any other exponent marks a value out of range.
constexpr double rounding_shift = 6755399441055744.0;  // 1.5 * 2^52
constexpr uint32_t rounding_exponent = 0x433;

OMBREL_INLINE uint64_t shifted_bits(double value) {
    return std::bit_cast<uint64_t>(value + rounding_shift);
}

OMBREL_INLINE uint64_t out_of_range(uint64_t bits) {
    return (bits >> 52) ^ rounding_exponent;  // on the whole lane: no packing to 32 bits
}

// The two all-passes and the blend over one run in which neither all-pass line
// wraps. The slots as read are kept for the exact fallback below. Returns
// non-zero when an output lay outside the rounding shortcut's range.
template <bool stereo>
OMBREL_INLINE uint64_t allpass_blend_run(float *__restrict slots_4, float *__restrict slots_5,
                                         const float *__restrict comb_sum, float *__restrict read_4,
                                         float *__restrict read_5, const int32_t *__restrict input,
                                         unsigned char *__restrict accum, const blend_settings b,
                                         uint32_t n) {
    constexpr size_t stride = stereo ? 2 : 1;
    uint64_t flagged = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const float a4 = slots_4[i], a5 = slots_5[i];
        read_4[i] = a4;
        read_5[i] = a5;
        const step_outputs out =
            allpass_blend_step<stereo>(b, comb_sum[i], a4, a5, input + stride * i);
        slots_4[i] = out.slot_4;
        slots_5[i] = out.slot_5;
        const uint64_t bits_1 = shifted_bits(out.out_1);
        flagged |= out_of_range(bits_1);
        store_value(accum, stride * i,
                    load_value(accum, stride * i) + static_cast<uint32_t>(bits_1));
        if (stereo) {
            const uint64_t bits_2 = shifted_bits(out.out_2);
            flagged |= out_of_range(bits_2);
            store_value(accum, stride * i + 1,
                        load_value(accum, stride * i + 1) + static_cast<uint32_t>(bits_2));
        }
    }
    return flagged;
}

// Takes back what the shortcut added for n steps and adds nearest() through the
// conversion instruction instead, from the slots as they were read. Only met
// when an output's magnitude reaches 2^51, which the outputs of 32-bit inputs
// never do.
template <bool stereo>
void blend_exactly(const float *comb_sum, const float *read_4, const float *read_5,
                   const int32_t *input, unsigned char *accum, const blend_settings b, uint32_t n) {
    constexpr size_t stride = stereo ? 2 : 1;
    for (uint32_t i = 0; i < n; ++i) {
        const step_outputs out =
            allpass_blend_step<stereo>(b, comb_sum[i], read_4[i], read_5[i], input + stride * i);
        store_value(accum, stride * i,
                    load_value(accum, stride * i) - static_cast<uint32_t>(shifted_bits(out.out_1)) +
                        nearest_low_bits(out.out_1));
        if (stereo)
            store_value(accum, stride * i + 1,
                        load_value(accum, stride * i + 1) -
                            static_cast<uint32_t>(shifted_bits(out.out_2)) +
                            nearest_low_bits(out.out_2));
    }
}

struct generic_kernel {
    using arrays = block_arrays;
    static OMBREL_INLINE void start_call(const SAMPLE_STATE &, arrays &, uint32_t) {}
    static OMBREL_INLINE void end_call(SAMPLE_STATE &, const arrays &, uint32_t) {}

    static OMBREL_INLINE void comb_run(float *__restrict b0, float *__restrict b1,
                                       float *__restrict b2, float *__restrict b3, double g0,
                                       double g1, double g2, double g3,
                                       float *__restrict predelayed, float *__restrict comb_sum,
                                       uint32_t n) {
        comb_lanes<scalar_lane>(b0, b1, b2, b3, g0, g1, g2, g3, predelayed, comb_sum, 0, n);
    }

    // The pre-delay stage, then the combs from its array.
    template <uint32_t stride>
    static OMBREL_INLINE void predelay_comb_stage(SAMPLE_STATE &state, const int32_t *input,
                                                  uint32_t n, block_arrays &block) {
        predelay_stage<stride>(state, input, n, block.predelayed);
        comb_stage<generic_kernel>(state, block.predelayed, n, block.comb_sum);
    }

    // Both all-passes and the blend over n steps, in runs cut where either
    // all-pass line wraps.
    template <bool stereo>
    static OMBREL_INLINE void allpass_blend_stage(SAMPLE_STATE &state, block_arrays &block,
                                                  const int32_t *input, unsigned char *accum,
                                                  const blend_settings &b, uint32_t n) {
        constexpr size_t stride = stereo ? 2 : 1;
        DELAY_LINE &line_4 = state.lines[allpass_1_line], &line_5 = state.lines[allpass_2_line];
        uint64_t flagged = 0;
        for (uint32_t t = 0; t < n;) {
            const uint32_t run =
                min_of(min_of(n - t, run_before_wrap(line_4.position, line_4.length)),
                       run_before_wrap(line_5.position, line_5.length));
            float *const slots_4 = line_4.buffer + line_4.position;
            float *const slots_5 = line_5.buffer + line_5.position;
            flagged |= allpass_blend_run<stereo>(
                slots_4, slots_5, block.comb_sum + t, block.read_4 + t, block.read_5 + t,
                input + stride * t, accum + 4 * stride * t, b, run);
            advance_by(line_4.position, line_4.length, run);
            advance_by(line_5.position, line_5.length, run);
            t += run;
        }
        if (flagged)
            blend_exactly<stereo>(block.comb_sum, block.read_4, block.read_5, input, accum, b, n);
    }
};

}  // namespace

void kernel_mono_generic(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count) {
    run_blocks<generic_kernel, false>(state, input, accum, count);
}

void kernel_stereo_generic(SAMPLE_STATE *state, const int32_t *input, void *accum,
                           uint32_t pair_count) {
    run_blocks<generic_kernel, true>(state, input, accum, pair_count);
}
