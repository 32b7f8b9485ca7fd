// The reverb instance: its record, its parameters, the delay-line settings
// derived from them and the per-block processing. Pure signal processing: no
// host call and no allocation happens here; the provider shell owns both.
//
// One step (one frame) of the reverberator, from the input x (in stereo the
// pair's first value). Arithmetic is in double precision on single-precision
// values; single() rounds to single precision, nearest() to the nearest
// integer, ties to even; g0 to g5 are the lines' gains.
//
//   predelayed  p  = the pre-delay slot as read; the slot takes single(x)
//   comb k      c_k = its slot as read (k = 0 .. 3); the slot takes single(p + g_k * c_k)
//   comb_sum    s  = single(((c3 + c1) + c2) + c0)
//   all-pass 1  a4 = its slot as read; w4 = s + g4 * a4; the slot takes single(w4);
//               o4 = a4 - g4 * w4
//   all-pass 2  a5 = its slot as read; w5 = 0.25 * o4 + g5 * a5; the slot takes single(w5);
//               wet o5 = a5 - g5 * w5
//   dry share   dry = single(1 - mix)
//   mono        adds nearest(mix * o5 + dry * x)
//   stereo      direct d = single(single(x) * dry); o5' = a5 - g5 * (0.15f * o4 + g5 * a5);
//               adds nearest(single(mix * o5 + d)) to the first value of the pair and
//               nearest(mix * o5' + d) to the second
//
// Every addition into the accumulation buffer wraps around modulo 2^32. Each
// line's position then moves on by one, back to 0 at its length.
#ifndef OMBREL_REVERB_H
#define OMBREL_REVERB_H

#include <stdint.h>

#include "reverb/reverb_parameters.h"

struct DRIVER_STATE;  // the provider's per-driver record; opaque to the reverb

// One circular delay line of 32-bit floats.
struct DELAY_LINE {
    float *buffer;      // `length` slots, owned by the instance
    uint32_t position;  // slot that the next step reads and then overwrites
    uint32_t length;    // the delay in steps (frames)
    float gain;         // feedback gain
};

// The lines of an instance: lines[0] to lines[3] are the combs, then come the
// two all-passes.
inline constexpr uint32_t comb_line_count = 4;
inline constexpr uint32_t allpass_1_line = 4;
inline constexpr uint32_t allpass_2_line = 5;
inline constexpr uint32_t line_count = 6;

// One reverb instance.
struct SAMPLE_STATE {
    uintptr_t sample;      // the host's sample handle, stored only
    DRIVER_STATE *driver;  // its output rate sizes and places the lines
    float reverb_time;     // ms, decay of the combs to 0.001
    float predelay;        // ms
    DELAY_LINE lines[line_count];
    uint32_t predelay_size;  // bytes in predelay_buffer
    float *predelay_buffer;
    uint32_t predelay_position;
    uint32_t predelay_length;  // steps
    float mix;                 // share of reverberated sound
};

// Delay time of each line in seconds, single precision.
inline constexpr float line_delay_times[line_count] = {0.0297f, 0.0371f, 0.0411f,
                                                       0.0437f, 0.005f,  0.0017f};
// Fixed decay times (to 0.001) of the two all-pass lines, in seconds.
inline constexpr float allpass_decay_times[line_count - comb_line_count] = {0.0968535f, 0.032924f};

// The derivations take their arguments in the order of the factors of the
// product they form, left to right: rate_hz * delay_s, and predelay_ms * 0.001f
// * rate_hz, whose rounding depends on that order.

// Slots of a line with this delay at this rate: the nearest integer, and at
// least one, since a step reads and writes one slot of every line. Rates that
// are zero or negative thus give one-slot lines.
uint32_t line_length_for(float rate_hz, float delay_s);

// Steps of pre-delay for `predelay_ms` at this rate (nearest integer, 0 when
// the product is not positive).
uint32_t predelay_length_for(float predelay_ms, float rate_hz);

// Bytes of the pre-delay ring: a quarter second of frames taken to the nearest
// byte, widened to whole slots that hold the longest pre-delay derivable at this
// rate (at least one slot).
uint32_t predelay_buffer_bytes_for(float rate_hz);

// Sets the parameters to their defaults and every position to 0. Leaves the
// buffers alone.
void reset_reverb_parameters(SAMPLE_STATE *state);

// Derives every line's length and gain and the pre-delay length from the
// parameters and `rate_hz`. Touches no buffer and no position. The pre-delay
// length is capped at what predelay_size holds, whatever the rate.
void recompute_reverb(SAMPLE_STATE *state, float rate_hz);

// The bit pattern of the parameter with `token`, or 0xFFFFFFFF for a token the
// reverb does not know.
uint32_t reverb_attribute(const SAMPLE_STATE *state, int32_t token);

// Stores *value, clamped to the parameter's range (NaN goes to the lower
// bound), and re-derives what it sets: the comb gains for Reverb Time, the
// pre-delay length at `rate_hz` for Reverb PreDelay, capped as in
// recompute_reverb() (the line lengths, which
// depend on the rate alone, stay as recompute_reverb() left them). Returns
// the previous bit pattern, or 0xFFFFFFFF without reading `value` for a token
// the reverb does not know.
uint32_t set_reverb_parameter(SAMPLE_STATE *state, int32_t token, const float *value,
                              float rate_hz);

// Runs `count` values of `input` through the reverberator, one step each, and
// adds the blend into accum[0 .. count - 1] with 32-bit wrap-around.
void reverb_process_mono(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count);

// Runs `pair_count` interleaved pairs: one step per pair from its first value,
// two outputs added into the pair's two accumulation values.
void reverb_process_stereo(SAMPLE_STATE *state, const int32_t *input, void *accum,
                           uint32_t pair_count);

#endif
