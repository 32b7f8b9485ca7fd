// The floor of a kernel at one vector width: one pass over contiguous arrays
// that does, for every frame, exactly the loads, stores, conversions and
// double operations of the step (the same equations, step.h), with no line
// structure, no runs, no blocks and no dependency from one frame to the next.
// A kernel cannot do the step's work faster in that width; its time beside
// this one's, in the same run, is what its organisation costs.
#ifndef OMBREL_BENCH_FLOOR_H
#define OMBREL_BENCH_FLOOR_H

#include <cstdint>

#include "../reverb/step.h"

// One array per line, the input, the comb sums, the direct parts and the
// accumulation, `frames` long (in stereo the input and the accumulation
// twice that), and the all-pass gains, mix and dry share.
struct floor_arrays {
    float *ring, *b0, *b1, *b2, *b3, *a4, *a5, *comb_sum, *direct;
    const int32_t *input;
    unsigned char *accum;
    double g4, g5, mix, dry;
};

namespace {

template <lane L, bool stereo>
void floor_pass(const floor_arrays &a, uint32_t frames) {
    constexpr uint32_t stride = stereo ? 2 : 1;
    const comb_gains<L> g = {L::splat(0.7), L::splat(0.72), L::splat(0.74), L::splat(0.76)};
    const blend_lanes<L> b = lanes_of<L>({a.g4, a.g5, a.mix, a.dry});
    for (uint32_t i = 0; i + L::width <= frames; i += L::width) {
        const int32_t *const x = a.input + stride * i;
        const L p = L::load(a.ring + i);
        L::template store_inputs<stride>(a.ring + i, x);
        L::store(a.comb_sum + i, comb_step(a.b0 + i, a.b1 + i, a.b2 + i, a.b3 + i, g, p));
        const allpass_result<L> first =
            allpass_step(L::load(a.comb_sum + i), b.g4, L::load(a.a4 + i));
        L::store(a.a4 + i, first.w);
        if constexpr (stereo) {
            L::store(a.direct + i, direct_part(b, L::template single_inputs<2>(x)));
            const blend_result<L> out = second_allpass_blend<L, true>(
                b, first.out, L::load(a.a5 + i), L::load(a.direct + i));
            L::store(a.a5 + i, out.w5);
            L::add_nearest_pairs(a.accum + 8 * i, out.out_1, out.out_2);
        } else {
            const blend_result<L> out = second_allpass_blend<L, false>(
                b, first.out, L::load(a.a5 + i), L::template inputs<1>(x));
            L::store(a.a5 + i, out.w5);
            L::add_nearest(a.accum + 4 * i, out.out_1);
        }
    }
}

}  // namespace

#endif
