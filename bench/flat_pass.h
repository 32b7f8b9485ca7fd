// The step's work at one vector width in one pass over flat arrays
// (step_work.h), its pointers read from the record in every iteration: a
// store into the accumulation bytes may alias the record, so the compiler
// loads them again each time. It is no floor (floor.h is); beside a kernel,
// in the same run, it shows what the lines' organisation costs beyond the
// step's equations done flat in such a loop.
#ifndef OMBREL_BENCH_FLAT_PASS_H
#define OMBREL_BENCH_FLAT_PASS_H

#include "bench/step_work.h"

namespace {

template <lane lanes, bool stereo>
void flat_pass(const flat_arrays &a, uint32_t frames) {
    const comb_gains<lanes> g = flat_comb_gains<lanes>();
    const blend_lanes<lanes> b = lanes_of<lanes>({a.g4, a.g5, a.mix, a.dry});
    for (uint32_t i = 0; i + lanes::width <= frames; i += lanes::width)
        step_work<lanes, stereo>(a.ring, a.b0, a.b1, a.b2, a.b3, a.a4, a.a5, a.input, a.accum, g, b,
                                 i);
}

}  // namespace

#endif
