// Parameters of a reverb instance and the delay-network settings derived from
// them. Products and quotients are formed in double precision from the
// single-precision values, left to right; results stored in float fields are
// rounded to single precision, and integers are taken to the nearest, ties to
// even (the default rounding mode, which nothing here changes).
#include <bit>
#include <cmath>

#include "reverb/reverb.h"

namespace {

constexpr float thousandth = 0.001f;  // also the base of the gain power

uint32_t nearest_slot_count(double value) {
    if (!(value > 0.0)) return 0;
    const double rounded = std::nearbyint(value);
    return rounded >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(rounded);
}

// Gain that lets a signal circulating with this delay fall to 0.001 of its level
// in `decay_s`.
float decay_gain(float delay_s, float decay_s) {
    return static_cast<float>(
        std::pow(static_cast<double>(thousandth), static_cast<double>(delay_s) / decay_s));
}

float *parameter_field(SAMPLE_STATE *state, int32_t token) {
    switch (token) {
        case TOKEN_REVERB_TIME: return &state->reverb_time;
        case TOKEN_REVERB_PREDELAY: return &state->predelay;
        case TOKEN_REVERB_MIX: return &state->mix;
        default: return nullptr;
    }
}

}  // namespace

uint32_t line_length_for(float rate_hz, float delay_s) {
    const uint32_t length = nearest_slot_count(static_cast<double>(rate_hz) * delay_s);
    return length == 0 ? 1 : length;
}

uint32_t predelay_length_for(float predelay_ms, float rate_hz) {
    return nearest_slot_count(static_cast<double>(predelay_ms) * thousandth * rate_hz);
}

uint32_t predelay_buffer_bytes_for(float rate_hz) {
    const uint32_t quarter_second_bytes =
        nearest_slot_count(static_cast<double>(rate_hz) * 0.25 * 4.0);
    uint32_t slots = quarter_second_bytes / 4 + (quarter_second_bytes % 4 != 0);
    const uint32_t longest =
        predelay_length_for(reverb_parameters[TOKEN_REVERB_PREDELAY].upper, rate_hz);
    if (slots < longest) slots = longest;
    if (slots == 0) slots = 1;
    return slots * 4;
}

void reset_reverb_parameters(SAMPLE_STATE *state) {
    state->reverb_time = find_reverb_parameter(TOKEN_REVERB_TIME)->default_value;
    state->predelay = find_reverb_parameter(TOKEN_REVERB_PREDELAY)->default_value;
    state->mix = find_reverb_parameter(TOKEN_REVERB_MIX)->default_value;
    for (DELAY_LINE &line : state->lines) line.position = 0;
    state->predelay_position = 0;
}

namespace {

// The pre-delay length at this rate, at most the slots of the pre-delay
// buffer: a length beyond them would send the ring past the buffer's end.
uint32_t capped_predelay_length(const SAMPLE_STATE *state, float rate_hz) {
    const uint32_t length = predelay_length_for(state->predelay, rate_hz);
    const uint32_t capacity = state->predelay_size / 4;
    return length < capacity ? length : capacity;
}

// The four comb gains, from the reverb time alone: their decay to 0.001 takes
// reverb_time milliseconds.
void derive_comb_gains(SAMPLE_STATE *state) {
    const float decay_s = static_cast<float>(static_cast<double>(state->reverb_time) * thousandth);
    for (uint32_t k = 0; k < comb_line_count; ++k)
        state->lines[k].gain = decay_gain(line_delay_times[k], decay_s);
}

}  // namespace

void recompute_reverb(SAMPLE_STATE *state, float rate_hz) {
    for (uint32_t k = 0; k < line_count; ++k)
        state->lines[k].length = line_length_for(rate_hz, line_delay_times[k]);
    derive_comb_gains(state);
    for (uint32_t k = comb_line_count; k < line_count; ++k)
        state->lines[k].gain =
            decay_gain(line_delay_times[k], allpass_decay_times[k - comb_line_count]);
    state->predelay_length = capped_predelay_length(state, rate_hz);
}

uint32_t reverb_attribute(const SAMPLE_STATE *state, int32_t token) {
    float *field = parameter_field(const_cast<SAMPLE_STATE *>(state), token);
    return field ? std::bit_cast<uint32_t>(*field) : 0xFFFFFFFFu;
}

uint32_t set_reverb_parameter(SAMPLE_STATE *state, int32_t token, const float *value,
                              float rate_hz) {
    const reverb_parameter *parameter = find_reverb_parameter(token);
    float *field = parameter_field(state, token);
    if (!parameter || !field) return 0xFFFFFFFFu;

    const uint32_t previous = std::bit_cast<uint32_t>(*field);
    const float requested = *value;
    if (requested > parameter->upper)
        *field = parameter->upper;
    else if (!(requested >= parameter->lower))  // below the range, or NaN
        *field = parameter->lower;
    else
        *field = requested;

    // Each sets only what derives from it (hosts change them while they play,
    // and the powers are dear): the pre-delay its length, the reverb time the
    // comb gains. The lengths of the lines depend on the rate alone.
    if (token == TOKEN_REVERB_PREDELAY)
        state->predelay_length = capped_predelay_length(state, rate_hz);
    else if (token == TOKEN_REVERB_TIME)
        derive_comb_gains(state);
    return previous;
}
