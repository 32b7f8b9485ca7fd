// The plain loop: one whole step after the other, for lines too short for the
// block kernel's runs.
#include "reverb/invariant.h"
#include "reverb/kernels.h"
#include "reverb/step.h"

namespace {

template <bool stereo>
void plain_loop(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t frames) {
    constexpr size_t stride = stereo ? 2 : 1;
    const plain_settings settings = plain_settings_of(*state);
    for (uint32_t j = 0; j < frames; ++j) {
        const step_outputs out = plain_step<stereo>(*state, settings, input + stride * j);
        accumulate(accum, stride * j, out.out_1);
        if (stereo) accumulate(accum, stride * j + 1, out.out_2);
    }
}

}  // namespace

void plain_loop_mono(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count) {
    plain_loop<false>(state, input, accum, count);
}

void plain_loop_stereo(SAMPLE_STATE *state, const int32_t *input, void *accum,
                       uint32_t pair_count) {
    plain_loop<true>(state, input, accum, pair_count);
}
