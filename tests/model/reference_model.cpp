// The reference model, written line by line from the description of the
// filter: every product and sum in double precision from single-precision
// values, rounded to single precision only where a float is stored or named.
#include "tests/model/reference_model.h"

#include <cmath>
#include <cstring>

#include "tests/model/filter_constants.h"

namespace reference {
namespace {

const float time_lower = parameter_lower[token_reverb_time];
const float time_upper = parameter_upper[token_reverb_time];
const float time_default = parameter_default[token_reverb_time];
const float predelay_lower = parameter_lower[token_reverb_predelay];
const float predelay_upper = parameter_upper[token_reverb_predelay];
const float predelay_default = parameter_default[token_reverb_predelay];
const float mix_lower = parameter_lower[token_reverb_mix];
const float mix_upper = parameter_upper[token_reverb_mix];
const float mix_default = parameter_default[token_reverb_mix];

uint32_t bits(float value) {
    uint32_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

// The nearest integer, ties to even (the default rounding mode).
double nearest(double value) { return std::nearbyint(value); }

// A count derived from a product: the nearest integer, 0 when not positive.
uint32_t nearest_count(double value) {
    double n = nearest(value);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// A line's slots at this rate: the nearest integer, at least one slot.
uint32_t line_length(float rate, float delay) {
    uint32_t n = nearest_count(double(rate) * double(delay));
    return n == 0 ? 1 : n;
}

uint32_t predelay_length_for(float predelay_ms, float rate) {
    return nearest_count(double(predelay_ms) * double(thousandth) * double(rate));
}

void derive(model_instance &s) {
    float decay = float(double(s.reverb_time_ms) * double(thousandth));
    for (int k = 0; k < 6; ++k) {
        s.lines[k].length = line_length(s.rate_hz, delay_times[k]);
        s.lines[k].gain = line_gain(delay_times[k], k < 4 ? decay : allpass_decays[k - 4]);
    }
    s.predelay_length = predelay_length_for(s.predelay_ms, s.rate_hz);
}

float clamp(float v, float lower, float upper) {
    if (v > upper) return upper;
    if (!(v >= lower)) return lower;
    return v;
}

// Adds nearest(out), as a 64-bit integer, into a 32-bit value with wrap-around.
void add_into(int32_t &accum, double out) {
    int64_t n = static_cast<int64_t>(nearest(out));
    accum = static_cast<int32_t>(static_cast<uint32_t>(accum) + static_cast<uint32_t>(n));
}

void advance(uint32_t &position, uint32_t length) {
    position = position + 1;
    if (!(position < length)) position = 0;
}

}  // namespace

slot_counts buffer_slots(int32_t rate_hz) {
    const float rate = float(rate_hz);
    slot_counts slots{};
    for (int k = 0; k < 6; ++k) slots.lines[k] = line_length(rate, delay_times[k]);
    // A quarter of a second of bytes, widened to whole slots and to the longest
    // pre-delay that can be derived; at least one slot.
    uint32_t quarter_bytes = nearest_count(double(rate) * 0.25 * 4);
    uint32_t predelay = quarter_bytes / 4 + (quarter_bytes % 4 != 0);
    uint32_t longest = predelay_length_for(predelay_upper, rate);
    if (predelay < longest) predelay = longest;
    if (predelay == 0) predelay = 1;
    slots.predelay = predelay;
    return slots;
}

model_instance open_instance(int32_t rate_hz) {
    model_instance s{};
    s.rate_hz = float(rate_hz);
    s.reverb_time_ms = time_default;
    s.predelay_ms = predelay_default;
    s.mix = mix_default;
    derive(s);
    const slot_counts slots = buffer_slots(rate_hz);
    for (int k = 0; k < 6; ++k) s.lines[k].slots.assign(slots.lines[k], 0.0f);
    s.predelay_slots.assign(slots.predelay, 0.0f);
    return s;
}

uint32_t attribute(const model_instance &s, int32_t token) {
    switch (token) {
        case token_reverb_time: return bits(s.reverb_time_ms);
        case token_reverb_predelay: return bits(s.predelay_ms);
        case token_reverb_mix: return bits(s.mix);
        default: return unknown_token;
    }
}

uint32_t set_preference(model_instance &s, int32_t token, float value) {
    uint32_t previous = attribute(s, token);
    switch (token) {
        case token_reverb_time:
            s.reverb_time_ms = clamp(value, time_lower, time_upper);
            derive(s);
            break;
        case token_reverb_predelay:
            s.predelay_ms = clamp(value, predelay_lower, predelay_upper);
            derive(s);
            break;
        case token_reverb_mix: s.mix = clamp(value, mix_lower, mix_upper); break;
        default: return unknown_token;
    }
    return previous;
}

uint32_t values_consumed(int64_t span_bytes, int64_t cursor_moved_bytes, bool stereo) {
    int64_t span = span_bytes < 0 ? 0 : span_bytes;
    if (span > scratch_bytes) span = scratch_bytes;
    int64_t count = cursor_moved_bytes < 0 ? 0 : cursor_moved_bytes / 4;
    if (cursor_moved_bytes > span) count = span / 4;
    if (stereo) count -= count % 2;
    return static_cast<uint32_t>(count);
}

step_result step(model_instance &s, int32_t x) {
    // Pre-delay: read the slot, then store the input there.
    float p = s.predelay_slots[s.predelay_position];
    s.predelay_slots[s.predelay_position] = float(x);
    advance(s.predelay_position, s.predelay_length);

    // Four parallel combs, summed 3, 1, 2, 0, each fed with p.
    float c[4];
    for (int k = 0; k < 4; ++k) c[k] = s.lines[k].slots[s.lines[k].position];
    float sum = float(((double(c[3]) + double(c[1])) + double(c[2])) + double(c[0]));
    for (int k = 0; k < 4; ++k) {
        line_state &line = s.lines[k];
        line.slots[line.position] = float(double(p) + double(line.gain) * double(c[k]));
        advance(line.position, line.length);
    }

    // First all-pass.
    line_state &l4 = s.lines[4];
    double a4 = l4.slots[l4.position];
    double g4 = l4.gain;
    double w4 = double(sum) + g4 * a4;
    l4.slots[l4.position] = float(w4);
    double o4 = a4 - g4 * w4;
    advance(l4.position, l4.length);

    // Second all-pass, fed with a quarter of the first one's output.
    line_state &l5 = s.lines[5];
    double a5 = l5.slots[l5.position];
    double g5 = l5.gain;
    double w5 = second_allpass_share * o4 + g5 * a5;
    l5.slots[l5.position] = float(w5);
    double o5 = a5 - g5 * w5;
    advance(l5.position, l5.length);

    return {o4, a5, o5};
}

void process(model_instance &s, const int32_t *rendered, uint32_t count, bool stereo,
             int32_t *accum) {
    double mix = s.mix;
    double dry = float(1.0 - mix);
    if (!stereo) {
        for (uint32_t i = 0; i < count; ++i) {
            int32_t x = rendered[i];
            step_result r = step(s, x);
            double out = mix * r.o5 + dry * double(x);
            add_into(accum[i], out);
        }
        return;
    }
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        int32_t x = rendered[i];
        step_result r = step(s, x);
        double g5 = s.lines[5].gain;
        float d = float(double(float(x)) * dry);
        float out1 = float(mix * r.o5 + double(d));
        double o5_second = r.a5 - g5 * (second_allpass_share_right * r.o4 + g5 * r.a5);
        double out2 = mix * o5_second + double(d);
        add_into(accum[i], out1);
        add_into(accum[i + 1], out2);
    }
}

}  // namespace reference
