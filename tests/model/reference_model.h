// A plain, step-by-step model of one reverb instance: its derivations, its
// parameter services and its processing loops, written for clarity rather than
// speed. Tests, the fuzz target and the benchmarks compare the filter module
// with it value by value; it shares no code with the module.
#ifndef OMBREL_REFERENCE_MODEL_H
#define OMBREL_REFERENCE_MODEL_H

#include <array>
#include <cstdint>
#include <vector>

namespace reference {

// One circular delay line: `slots` holds `length` floats (at least one).
struct line_state {
    std::vector<float> slots;
    uint32_t position = 0;
    uint32_t length = 0;
    float gain = 0;
};

// One reverb instance, as opened on a driver of this rate.
struct model_instance {
    float rate_hz;
    float reverb_time_ms, predelay_ms, mix;
    std::array<line_state, 6> lines;
    std::vector<float> predelay_slots;
    uint32_t predelay_position = 0, predelay_length = 0;
};

// The size of the scratch buffer the mixer renders into, in bytes.
inline constexpr int64_t scratch_bytes = 512000;

// Parameter tokens.
inline constexpr int32_t token_reverb_time = 0;
inline constexpr int32_t token_reverb_predelay = 1;
inline constexpr int32_t token_reverb_mix = 2;

// The answer to a token that is not a parameter.
inline constexpr uint32_t unknown_token = 0xFFFFFFFFu;

// A fresh instance: default parameters, lengths and gains derived, all silent.
model_instance open_instance(int32_t rate_hz);

// The slots of the six lines and of the pre-delay ring that an instance opened
// at this rate holds, known before anything is allocated.
struct slot_counts {
    uint32_t lines[6];
    uint32_t predelay;
};
slot_counts buffer_slots(int32_t rate_hz);

// The parameter's bit pattern, or 0xFFFFFFFF for another token.
uint32_t attribute(const model_instance &instance, int32_t token);

// Stores the value clamped to the parameter's range (a NaN takes the lower
// bound), re-derives for Reverb Time and Reverb PreDelay, and returns the
// previous bit pattern; 0xFFFFFFFF for another token, with nothing changed.
uint32_t set_preference(model_instance &instance, int32_t token, float value);

// How many values a processing call consumes, given span = accum_end - dest in
// bytes (may be negative or above 512,000) and how far the mixer moved its
// scratch cursor in bytes (may be negative or beyond the span): the span is 0
// when negative and at most the scratch size; whole values rendered, 0 when the
// cursor went backwards, at most span / 4; even in stereo.
uint32_t values_consumed(int64_t span_bytes, int64_t cursor_moved_bytes, bool stereo);

// Runs `count` rendered values (count from values_consumed; even in stereo)
// through the instance and adds the outputs into accum[0 .. count - 1] with
// 32-bit wrap-around.
void process(model_instance &instance, const int32_t *rendered, uint32_t count, bool stereo,
             int32_t *accum);

// One reverberator step for input x; gives the first all-pass output o4 and the
// second all-pass input a5 as well as its output o5, for the stereo second value.
struct step_result {
    double o4, a5, o5;
};
step_result step(model_instance &instance, int32_t x);

}  // namespace reference

#endif
