// The exact floor at one vector width: the step's work (step_work.h) and
// nothing else, as independent iterations of `width` frames over flat arrays
// that stay in L1, with no fused operation, every pointer held in a register
// across the loop. No exact code at this width does the step's work in fewer
// instructions of these kinds; the module's time beside it, in the same run,
// is what everything else costs: the lines' wraps, the blocks, the working
// arrays, the service and the host's mixer.
#ifndef OMBREL_BENCH_FLOOR_H
#define OMBREL_BENCH_FLOOR_H

#include "bench/step_work.h"

namespace {

template <lane lanes, bool stereo>
void floor_pass(const flat_arrays &a, uint32_t frames) {
    float *const ring = a.ring, *const b0 = a.b0, *const b1 = a.b1, *const b2 = a.b2,
                 *const b3 = a.b3, *const a4 = a.a4, *const a5 = a.a5;
    const int32_t *const input = a.input;
    unsigned char *const accum = a.accum;
    const comb_gains<lanes> g = flat_comb_gains<lanes>();
    const blend_lanes<lanes> b = lanes_of<lanes>({a.g4, a.g5, a.mix, a.dry});
    for (size_t i = 0; i + lanes::width <= frames; i += lanes::width)
        step_work<lanes, stereo>(ring, b0, b1, b2, b3, a4, a5, input, accum, g, b, i);
}

}  // namespace

#endif
