// The reverberator's step: the equations at the top of reverb.h, each written
// once, over a lane type (lane.h), so that the plain loop, the generic block
// kernel and the vector kernels all run these same lines. A value that the
// equations round to single precision is rounded where it is kept: in a float
// slot or array, or by single() where a scalar step uses it at once.
#ifndef OMBREL_STEP_H
#define OMBREL_STEP_H

#include "lane.h"
#include "reverb.h"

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

// What a comb slot takes: single(p + gain * slot), from the pre-delayed value.
template <lane L>
OMBREL_INLINE L comb_feed(L predelayed, L gain, L slot) {
    return predelayed + gain * slot;
}

// The comb sum s of the four slots as read, kept as single(s).
template <lane L>
OMBREL_INLINE L comb_sum_of(L c0, L c1, L c2, L c3) {
    return ((c3 + c1) + c2) + c0;
}

template <lane L>
struct comb_gains {
    L g0, g1, g2, g3;
};

template <lane L>
OMBREL_INLINE comb_gains<L> comb_gains_of(const SAMPLE_STATE &state) {
    return {L::splat(state.lines[0].gain), L::splat(state.lines[1].gain),
            L::splat(state.lines[2].gain), L::splat(state.lines[3].gain)};
}

// The four combs at their slots b0 .. b3, driven by the pre-delayed value:
// returns the comb sum of the slots as read, each slot then overwritten.
template <lane L>
OMBREL_INLINE L comb_step(float *__restrict b0, float *__restrict b1, float *__restrict b2,
                          float *__restrict b3, const comb_gains<L> &g, L predelayed) {
    const L c0 = L::load(b0), c1 = L::load(b1), c2 = L::load(b2), c3 = L::load(b3);
    L::store(b0, comb_feed(predelayed, g.g0, c0));
    L::store(b1, comb_feed(predelayed, g.g1, c1));
    L::store(b2, comb_feed(predelayed, g.g2, c2));
    L::store(b3, comb_feed(predelayed, g.g3, c3));
    return comb_sum_of(c0, c1, c2, c3);
}

// One all-pass from what drives it and its slot as read: w goes into the slot
// as single(w), `out` is the all-pass output. The first all-pass is driven by
// the comb sum, the second by a share of the first one's output.
template <lane L>
struct allpass_result {
    L w, out;
};

template <lane L>
OMBREL_INLINE allpass_result<L> allpass_step(L drive, L gain, L slot) {
    const L w = drive + gain * slot;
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

template <lane L>
struct blend_lanes {
    L g4, g5, mix, dry;
};

template <lane L>
OMBREL_INLINE blend_lanes<L> lanes_of(const blend_settings &b) {
    return {L::splat(b.g4), L::splat(b.g5), L::splat(b.mix), L::splat(b.dry)};
}

// The dry part of both stereo outputs from single(x), kept as single().
template <lane L>
OMBREL_INLINE L direct_part(const blend_lanes<L> &b, L x_single) {
    return x_single * b.dry;
}

// The second all-pass and the blend, from the first all-pass's output o4, the
// second all-pass's slot as read and, in mono, the input x, in stereo the
// direct part: w5 for the slot and the one or two outputs whose nearest
// integers are added. In stereo the first output is single() before that
// (add_nearest_pairs() rounds it), and the second value's wet part passes the
// smaller share.
template <lane L>
struct blend_result {
    L w5, out_1, out_2;
};

template <lane L, bool stereo>
OMBREL_INLINE blend_result<L> second_allpass_blend(const blend_lanes<L> &b, L o4, L a5,
                                                   L x_or_direct) {
    const allpass_result<L> second = allpass_step(L::splat(second_allpass_share) * o4, b.g5, a5);
    if constexpr (!stereo) {
        return {second.w, b.mix * second.out + b.dry * x_or_direct, x_or_direct};  // no out_2
    } else {
        const L wet_2 = allpass_step(L::splat(second_allpass_share_right) * o4, b.g5, a5).out;
        return {second.w, b.mix * second.out + x_or_direct, b.mix * wet_2 + x_or_direct};
    }
}

// One whole scalar step after the combs, from the comb sum s, the all-pass
// slots a4 and a5 as read and the input x: what goes into the two all-pass
// slots and the one or two values whose nearest integers are added (the first
// stereo one already single()).
struct step_outputs {
    float slot_4, slot_5;
    double out_1, out_2;
};

template <bool stereo>
OMBREL_INLINE step_outputs allpass_blend_step(const blend_settings &settings, double comb_sum,
                                              double a4, double a5, const int32_t *x) {
    using L = scalar_lane;
    const blend_lanes<L> b = lanes_of<L>(settings);
    const allpass_result<L> first = allpass_step(L{comb_sum}, b.g4, L{a4});
    const L x_or_direct =
        stereo ? direct_part(b, L::single_inputs<1>(x)).single() : L::inputs<1>(x);
    const blend_result<L> out = second_allpass_blend<L, stereo>(b, first.out, L{a5}, x_or_direct);
    return {static_cast<float>(first.w.value), static_cast<float>(out.w5.value),
            stereo ? out.out_1.single().value : out.out_1.value, out.out_2.value};
}

}  // namespace

#endif
