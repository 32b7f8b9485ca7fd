// One reverberator step in scalar code: the equations at the top of reverb.h,
// each written once. The plain loop runs whole steps of them, the generic
// runs of the block kernel loop over them, and the AVX2 runs take them for the
// steps that do not fill a vector.
#ifndef OMBREL_STEP_H
#define OMBREL_STEP_H

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "reverb.h"

#define OMBREL_INLINE inline __attribute__((always_inline))

namespace {

// The second all-pass passes this share of the first one's output; in stereo
// the second value of a pair passes second_allpass_share_right instead. 0.25
// is exact; 0.15 is taken as its single-precision value (0.15000000596046448,
// bit pattern 0x3E19999A), deliberately: that is the constant the filter's
// outputs are defined with, so it must not be widened to the double 0.15.
constexpr double second_allpass_share = 0.25;
constexpr double second_allpass_share_right = 0.15f;

OMBREL_INLINE void advance(uint32_t &position, uint32_t length) {
    if (++position >= length) position = 0;
}

// The accumulation buffer as the host hands it: 32-bit values at any address.
OMBREL_INLINE uint32_t load_value(const void *accum, size_t index) {
    uint32_t value;
    std::memcpy(&value, static_cast<const unsigned char *>(accum) + 4 * index, sizeof value);
    return value;
}

OMBREL_INLINE void store_value(void *accum, size_t index, uint32_t value) {
    std::memcpy(static_cast<unsigned char *>(accum) + 4 * index, &value, sizeof value);
}

// The low 32 bits of nearest(value) as a signed 64-bit integer.
OMBREL_INLINE uint32_t nearest_low_bits(double value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::llrint(value)));
}

// Adds nearest(value) into one accumulation value, modulo 2^32: the host's
// accumulation buffer is never saturated or clipped.
OMBREL_INLINE void accumulate(void *accum, size_t index, double value) {
    store_value(accum, index, load_value(accum, index) + nearest_low_bits(value));
}

// The four combs at index i of their slots, driven by the pre-delayed value
// p: returns the comb sum s of the slots as read, each slot then overwritten
// with single(p + gain * slot).
OMBREL_INLINE float comb_step(float *__restrict b0, float *__restrict b1, float *__restrict b2,
                              float *__restrict b3, double g0, double g1, double g2, double g3,
                              double p, size_t i) {
    const double c0 = b0[i], c1 = b1[i], c2 = b2[i], c3 = b3[i];
    b0[i] = static_cast<float>(p + g0 * c0);
    b1[i] = static_cast<float>(p + g1 * c1);
    b2[i] = static_cast<float>(p + g2 * c2);
    b3[i] = static_cast<float>(p + g3 * c3);
    return static_cast<float>(((c3 + c1) + c2) + c0);
}

// One all-pass from what drives it and its slot as read: w goes into the slot
// as single(w), `out` is the all-pass output. For the first all-pass the
// drive is the comb sum, for the second a share of the first one's output.
struct allpass_result {
    double w, out;
};

OMBREL_INLINE allpass_result allpass_step(double drive, double gain, double slot) {
    const double w = drive + gain * slot;
    return {w, slot - gain * w};
}

// What the all-passes and the blend take once per call: the two all-pass
// gains, mix and the dry share single(1 - mix).
struct blend_settings {
    double g4, g5, mix, dry;
};

OMBREL_INLINE blend_settings blend_of(const SAMPLE_STATE &state) {
    const double mix = state.mix;
    return {state.lines[allpass_1_line].gain, state.lines[allpass_2_line].gain, mix,
            static_cast<float>(1.0 - mix)};
}

// The mono output, whose nearest integer is added.
OMBREL_INLINE double mono_output(const blend_settings &b, double wet, int32_t x) {
    return b.mix * wet + b.dry * x;
}

// The dry part of both stereo outputs.
OMBREL_INLINE float direct_part(int32_t x, double dry) {
    return static_cast<float>(static_cast<float>(x) * dry);
}

// The first stereo output, single() before its nearest integer is added.
OMBREL_INLINE float stereo_output_1(const blend_settings &b, double wet, double direct) {
    return static_cast<float>(b.mix * wet + direct);
}

// The second stereo output, from the second all-pass's output with the
// smaller share.
OMBREL_INLINE double stereo_output_2(const blend_settings &b, double wet_2, double direct) {
    return b.mix * wet_2 + direct;
}

// What one step makes of the comb sum s, the all-pass slots a4 and a5 as read
// and the input x: what goes into the two all-pass slots and the one or two
// values whose nearest integers are added.
struct step_outputs {
    float slot_4, slot_5;
    double out_1, out_2;
};

template <bool stereo>
OMBREL_INLINE step_outputs allpass_blend_step(const blend_settings &b, double comb_sum, double a4,
                                              double a5, int32_t x) {
    const allpass_result first = allpass_step(comb_sum, b.g4, a4);
    const allpass_result second = allpass_step(second_allpass_share * first.out, b.g5, a5);
    const float slot_4 = static_cast<float>(first.w), slot_5 = static_cast<float>(second.w);
    if (!stereo) return {slot_4, slot_5, mono_output(b, second.out, x), 0};
    const double direct = direct_part(x, b.dry);
    const double wet_2 = allpass_step(second_allpass_share_right * first.out, b.g5, a5).out;
    return {slot_4, slot_5, stereo_output_1(b, second.out, direct),
            stereo_output_2(b, wet_2, direct)};
}

}  // namespace

#endif
