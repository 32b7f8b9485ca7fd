// The step's work at one vector width in one pass over flat arrays: for every
// frame the loads and stores of the six lines, the pre-delay slot, the input
// and the accumulation, and the conversions and double operations of the step
// (the same equations, step.h; each single() of a value used at once is its
// two conversions), with no line structure, no wraps, no blocks and no
// dependency from one frame to the next. It is no floor: its one loop holds
// every stream and reloads its pointers from the record each iteration, and
// the kernel's own shorter passes over flat arrays run faster. Beside a
// kernel, in the same run, it shows what the lines' organisation costs beyond
// the step's equations done flat.
#ifndef OMBREL_BENCH_FLAT_PASS_H
#define OMBREL_BENCH_FLAT_PASS_H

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

template <lane lanes, bool stereo>
void flat_pass(const flat_arrays &a, uint32_t frames) {
    constexpr uint32_t stride = stereo ? 2 : 1;
    const comb_gains<lanes> g = {lanes::splat(0.7), lanes::splat(0.72), lanes::splat(0.74),
                                 lanes::splat(0.76)};
    const blend_lanes<lanes> b = lanes_of<lanes>({a.g4, a.g5, a.mix, a.dry});
    for (uint32_t i = 0; i + lanes::width <= frames; i += lanes::width) {
        const int32_t *const x = a.input + stride * i;
        const lanes p = lanes::load(a.ring + i);
        lanes::template store_inputs<stride>(a.ring + i, x);
        const lanes comb_sum =
            lanes::single(comb_step(a.b0 + i, a.b1 + i, a.b2 + i, a.b3 + i, g, p));
        const allpass_result<lanes> first = allpass_step(comb_sum, b.g4, lanes::load(a.a4 + i));
        lanes::store(a.a4 + i, first.w);
        if constexpr (stereo) {
            const lanes direct = lanes::single(direct_part(b, lanes::template single_inputs<2>(x)));
            const blend_result<lanes> out =
                second_allpass_blend<lanes, true>(b, first.out, lanes::load(a.a5 + i), direct);
            lanes::store(a.a5 + i, out.w5);
            lanes::add_nearest_pairs(a.accum + 8 * i, out.out_1, out.out_2);
        } else {
            const blend_result<lanes> out = second_allpass_blend<lanes, false>(
                b, first.out, lanes::load(a.a5 + i), lanes::template inputs<1>(x));
            lanes::store(a.a5 + i, out.w5);
            lanes::add_nearest(a.accum + 4 * i, out.out_1);
        }
    }
}

}  // namespace

#endif
