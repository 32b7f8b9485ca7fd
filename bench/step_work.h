// The step's work for `width` consecutive frames of flat arrays, and nothing
// else: the loads and stores of the six lines, the pre-delay slot, the input
// and the accumulation, and the conversions and double operations of the step
// (the same equations, step.h; each single() of a value used at once is its
// two conversions), with no line structure, no wraps and no dependency from
// one frame to the next. The floor (floor.h) and the flat pass (flat_pass.h)
// are loops over it.
#ifndef OMBREL_BENCH_STEP_WORK_H
#define OMBREL_BENCH_STEP_WORK_H

#include <cstdint>

#include "reverb/step.h"

// One array per line and for the pre-delay, the input and the accumulation,
// `frames` long (in stereo the input and the accumulation twice that), and the
// all-pass gains, mix and dry share.
struct flat_arrays {
    float *ring, *b0, *b1, *b2, *b3, *a4, *a5;
    const int32_t *input;
    unsigned char *accum;
    double g4, g5, mix, dry;
};

namespace {

// Comb gains of the passes: any four below 1.
template <lane lanes>
OMBREL_INLINE comb_gains<lanes> flat_comb_gains() {
    return {lanes::splat(0.7), lanes::splat(0.72), lanes::splat(0.74), lanes::splat(0.76)};
}

// Frames i .. i + width - 1.
template <lane lanes, bool stereo>
OMBREL_INLINE void step_work(float *__restrict ring, float *__restrict b0, float *__restrict b1,
                             float *__restrict b2, float *__restrict b3, float *__restrict a4,
                             float *__restrict a5, const int32_t *__restrict input,
                             unsigned char *__restrict accum, const comb_gains<lanes> &g,
                             const blend_lanes<lanes> &b, size_t i) {
    constexpr uint32_t stride = stereo ? 2 : 1;
    const int32_t *const x = input + stride * i;
    const lanes p = lanes::load(ring + i);
    lanes::template store_inputs<stride>(ring + i, x);
    const lanes comb_sum = lanes::single(comb_step(b0 + i, b1 + i, b2 + i, b3 + i, g, p));
    const allpass_result<lanes> first = allpass_step(comb_sum, b.g4, lanes::load(a4 + i));
    lanes::store(a4 + i, first.w);
    if constexpr (stereo) {
        const lanes direct = lanes::single(direct_part(b, lanes::template single_inputs<2>(x)));
        const blend_result<lanes> out =
            second_allpass_blend<lanes, true>(b, first.out, lanes::load(a5 + i), direct);
        lanes::store(a5 + i, out.w5);
        lanes::add_nearest_pairs(accum + 8 * i, out.out_1, out.out_2);
    } else {
        const blend_result<lanes> out = second_allpass_blend<lanes, false>(
            b, first.out, lanes::load(a5 + i), lanes::template inputs<1>(x));
        lanes::store(a5 + i, out.w5);
        lanes::add_nearest(accum + 4 * i, out.out_1);
    }
}

}  // namespace

#endif
