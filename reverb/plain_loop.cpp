// The plain loop: one whole step after the other, for lines too short for the
// block kernel's runs.
#include "invariant.h"
#include "kernels.h"
#include "step.h"

namespace {

float read_slot(const DELAY_LINE &line) { return line.buffer[line.position]; }

void write_slot(DELAY_LINE &line, float value) { line.buffer[line.position] = value; }

template <bool stereo>
void plain_loop(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t frames) {
    constexpr size_t stride = stereo ? 2 : 1;
    DELAY_LINE *const lines = state->lines;
    DELAY_LINE &allpass_1 = lines[allpass_1_line], &allpass_2 = lines[allpass_2_line];
    const blend_settings b = blend_of(*state);
    const comb_gains<scalar_lane> gains = comb_gains_of<scalar_lane>(*state);
    for (uint32_t j = 0; j < frames; ++j) {
        OMBREL_INVARIANT(state->predelay_position < state->predelay_size / 4);
        const int32_t x = input[stride * j];
        const float predelayed = state->predelay_buffer[state->predelay_position];
        state->predelay_buffer[state->predelay_position] = static_cast<float>(x);
        advance(state->predelay_position, state->predelay_length);

        float comb_sum;
        scalar_lane::store(
            &comb_sum,
            comb_step(lines[0].buffer + lines[0].position, lines[1].buffer + lines[1].position,
                      lines[2].buffer + lines[2].position, lines[3].buffer + lines[3].position,
                      gains, {predelayed}));
        for (uint32_t k = 0; k < comb_line_count; ++k) advance(lines[k].position, lines[k].length);

        const step_outputs out = allpass_blend_step<stereo>(
            b, comb_sum, read_slot(allpass_1), read_slot(allpass_2), input + stride * j);
        write_slot(allpass_1, out.slot_4);
        write_slot(allpass_2, out.slot_5);
        advance(allpass_1.position, allpass_1.length);
        advance(allpass_2.position, allpass_2.length);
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
