// The reverberator step and the mono and stereo block loops. Arithmetic is in
// double precision on single-precision values; what goes into a slot, and the
// values the equations name single(), are rounded to single precision.
#include <cmath>
#include <cstring>

#include "reverb.h"

namespace {

constexpr double second_allpass_share = 0.25;         // mono and first stereo value
constexpr double second_allpass_share_right = 0.15f;  // second stereo value

float read_slot(const DELAY_LINE &line) { return line.buffer[line.position]; }

void write_slot(DELAY_LINE &line, float value) { line.buffer[line.position] = value; }

void advance(uint32_t &position, uint32_t length) {
    if (++position >= length) position = 0;
}

// Adds nearest(value) into one accumulation value, modulo 2^32: the host's
// accumulation buffer is never saturated or clipped.
void accumulate(void *accum, uint32_t index, double value) {
    unsigned char *slot = static_cast<unsigned char *>(accum) + 4 * static_cast<size_t>(index);
    uint32_t sum;
    std::memcpy(&sum, slot, sizeof sum);
    sum += static_cast<uint32_t>(static_cast<uint64_t>(std::llrint(value)));
    std::memcpy(slot, &sum, sizeof sum);
}

struct STEP_OUTPUT {
    double allpass_1_out;  // o4
    double allpass_2_in;   // a5, the slot the second all-pass read
    double wet;            // o5
};

STEP_OUTPUT reverberate(SAMPLE_STATE &state, double input) {
    const float predelayed = state.predelay_buffer[state.predelay_position];
    state.predelay_buffer[state.predelay_position] = static_cast<float>(input);
    advance(state.predelay_position, state.predelay_length);

    DELAY_LINE *const lines = state.lines;
    const double c0 = read_slot(lines[0]), c1 = read_slot(lines[1]);
    const double c2 = read_slot(lines[2]), c3 = read_slot(lines[3]);
    const float comb_sum = static_cast<float>(((c3 + c1) + c2) + c0);
    const double comb_out[COMB_LINE_COUNT] = {c0, c1, c2, c3};
    for (uint32_t k = 0; k < COMB_LINE_COUNT; ++k) {
        write_slot(lines[k], static_cast<float>(predelayed +
                                                static_cast<double>(lines[k].gain) * comb_out[k]));
        advance(lines[k].position, lines[k].length);
    }

    const double g4 = lines[4].gain, a4 = read_slot(lines[4]);
    const double w4 = comb_sum + g4 * a4;
    write_slot(lines[4], static_cast<float>(w4));
    const double allpass_1_out = a4 - g4 * w4;
    advance(lines[4].position, lines[4].length);

    const double g5 = lines[5].gain, a5 = read_slot(lines[5]);
    const double w5 = second_allpass_share * allpass_1_out + g5 * a5;
    write_slot(lines[5], static_cast<float>(w5));
    const double wet = a5 - g5 * w5;
    advance(lines[5].position, lines[5].length);

    return {allpass_1_out, a5, wet};
}

}  // namespace

void reverb_process_mono(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count) {
    const double mix = state->mix;
    const double dry = static_cast<float>(1.0 - mix);
    for (uint32_t i = 0; i < count; ++i) {
        const double x = input[i];
        const double wet = reverberate(*state, x).wet;
        accumulate(accum, i, mix * wet + dry * x);
    }
}

void reverb_process_stereo(SAMPLE_STATE *state, const int32_t *input, void *accum,
                           uint32_t pair_count) {
    const double mix = state->mix;
    const double dry = static_cast<float>(1.0 - mix);
    const double g5 = state->lines[5].gain;
    for (uint32_t j = 0; j < pair_count; ++j) {
        const float x = static_cast<float>(input[2 * j]);
        const STEP_OUTPUT step = reverberate(*state, input[2 * j]);
        const double direct = static_cast<float>(x * dry);
        const float out_1 = static_cast<float>(mix * step.wet + direct);
        const double wet_2 =
            step.allpass_2_in -
            g5 * (second_allpass_share_right * step.allpass_1_out + g5 * step.allpass_2_in);
        accumulate(accum, 2 * j, out_1);
        accumulate(accum, 2 * j + 1, mix * wet_2 + direct);
    }
}
