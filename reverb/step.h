// The reverberator's step: the equations at the top of reverb.h, each written
// once, over a lane type (lane.h), so that the plain loop, the generic block
// kernel and the vector kernels all run these same lines. A value that the
// equations round to single precision is rounded where it is kept: in a float
// slot or array, or by single() where a step uses it at once.
#ifndef OMBREL_STEP_H
#define OMBREL_STEP_H

#include "reverb/lane.h"
#include "reverb/reverb.h"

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
template <lane lanes>
OMBREL_INLINE lanes comb_feed(lanes predelayed, lanes gain, lanes slot) {
    return predelayed + gain * slot;
}

// The comb sum s of the four slots as read, kept as single(s).
template <lane lanes>
OMBREL_INLINE lanes comb_sum_of(lanes c0, lanes c1, lanes c2, lanes c3) {
    return ((c3 + c1) + c2) + c0;
}

template <lane lanes>
struct comb_gains {
    lanes g0, g1, g2, g3;
};

template <lane lanes>
OMBREL_INLINE comb_gains<lanes> comb_gains_of(const SAMPLE_STATE &state) {
    return {lanes::splat(state.lines[0].gain), lanes::splat(state.lines[1].gain),
            lanes::splat(state.lines[2].gain), lanes::splat(state.lines[3].gain)};
}

// The four combs at their slots b0 .. b3, driven by the pre-delayed value:
// returns the comb sum of the slots as read, each slot then overwritten. The
// slots are addressed as the lane type loads and stores them: by pointer, or
// as a partial vector's lanes (lane.h).
template <lane lanes, typename slots = float *__restrict>
OMBREL_INLINE lanes comb_step(slots b0, slots b1, slots b2, slots b3, const comb_gains<lanes> &g,
                              lanes predelayed) {
    const lanes c0 = lanes::load(b0), c1 = lanes::load(b1), c2 = lanes::load(b2),
                c3 = lanes::load(b3);
    lanes::store(b0, comb_feed(predelayed, g.g0, c0));
    lanes::store(b1, comb_feed(predelayed, g.g1, c1));
    lanes::store(b2, comb_feed(predelayed, g.g2, c2));
    lanes::store(b3, comb_feed(predelayed, g.g3, c3));
    return comb_sum_of(c0, c1, c2, c3);
}

// One all-pass from what drives it and its slot as read: w goes into the slot
// as single(w), `out` is the all-pass output. The first all-pass is driven by
// the comb sum, the second by a share of the first one's output.
template <lane lanes>
struct allpass_result {
    lanes w, out;
};

template <lane lanes>
OMBREL_INLINE allpass_result<lanes> allpass_step(lanes drive, lanes gain, lanes slot) {
    const lanes w = drive + gain * slot;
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

template <lane lanes>
struct blend_lanes {
    lanes g4, g5, mix, dry;
};

template <lane lanes>
OMBREL_INLINE blend_lanes<lanes> lanes_of(const blend_settings &b) {
    return {lanes::splat(b.g4), lanes::splat(b.g5), lanes::splat(b.mix), lanes::splat(b.dry)};
}

// The dry part of both stereo outputs from single(x), kept as single().
template <lane lanes>
OMBREL_INLINE lanes direct_part(const blend_lanes<lanes> &b, lanes x_single) {
    return x_single * b.dry;
}

// The second all-pass and the blend, from the first all-pass's output o4, the
// second all-pass's slot as read and, in mono, the input x, in stereo the
// direct part: w5 for the slot and the one or two outputs whose nearest
// integers are added. In stereo the first output is single() before that
// (add_nearest_pairs() rounds it), and the second value's wet part passes the
// smaller share.
template <lane lanes>
struct blend_result {
    lanes w5, out_1, out_2;
};

template <lane lanes, bool stereo>
OMBREL_INLINE blend_result<lanes> second_allpass_blend(const blend_lanes<lanes> &b, lanes o4,
                                                       lanes a5, lanes x_or_direct) {
    const allpass_result<lanes> second =
        allpass_step(lanes::splat(second_allpass_share) * o4, b.g5, a5);
    if constexpr (!stereo) {
        return {second.w, b.mix * second.out + b.dry * x_or_direct, x_or_direct};  // no out_2
    } else {
        const lanes wet_2 =
            allpass_step(lanes::splat(second_allpass_share_right) * o4, b.g5, a5).out;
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
    using lanes = scalar_lane;
    const blend_lanes<lanes> b = lanes_of<lanes>(settings);
    const allpass_result<lanes> first = allpass_step(lanes{comb_sum}, b.g4, lanes{a4});
    const lanes x_or_direct =
        stereo ? lanes::single(direct_part(b, lanes::single_inputs<1>(x))) : lanes::inputs<1>(x);
    const blend_result<lanes> out =
        second_allpass_blend<lanes, stereo>(b, first.out, lanes{a5}, x_or_direct);
    return {static_cast<float>(first.w.value), static_cast<float>(out.w5.value),
            stereo ? lanes::single(out.out_1).value : out.out_1.value, out.out_2.value};
}

// The settings a whole scalar step takes from the instance, taken once for
// any number of steps (they change only with the parameters).
struct plain_settings {
    blend_settings blend;
    comb_gains<scalar_lane> gains;
};

OMBREL_INLINE plain_settings plain_settings_of(const SAMPLE_STATE &state) {
    return {blend_of(state), comb_gains_of<scalar_lane>(state)};
}

OMBREL_INLINE float read_slot(const DELAY_LINE &line) { return line.buffer[line.position]; }

OMBREL_INLINE void write_slot(DELAY_LINE &line, float value) { line.buffer[line.position] = value; }

// One whole step of the instance from the input x (in stereo the pair's first
// value): every line read, written and moved on; returns the one or two
// values whose nearest integers are added.
template <bool stereo>
OMBREL_INLINE step_outputs plain_step(SAMPLE_STATE &state, const plain_settings &settings,
                                      const int32_t *x) {
    DELAY_LINE *const lines = state.lines;
    DELAY_LINE &allpass_1 = lines[allpass_1_line], &allpass_2 = lines[allpass_2_line];
    OMBREL_INVARIANT(state.predelay_position < state.predelay_size / 4);
    const float predelayed = state.predelay_buffer[state.predelay_position];
    state.predelay_buffer[state.predelay_position] = static_cast<float>(*x);
    advance(state.predelay_position, state.predelay_length);

    float comb_sum;
    scalar_lane::store(
        &comb_sum,
        comb_step(lines[0].buffer + lines[0].position, lines[1].buffer + lines[1].position,
                  lines[2].buffer + lines[2].position, lines[3].buffer + lines[3].position,
                  settings.gains, {predelayed}));
#pragma GCC unroll 4
    for (uint32_t k = 0; k < comb_line_count; ++k) advance(lines[k].position, lines[k].length);

    const step_outputs out = allpass_blend_step<stereo>(
        settings.blend, comb_sum, read_slot(allpass_1), read_slot(allpass_2), x);
    write_slot(allpass_1, out.slot_4);
    write_slot(allpass_2, out.slot_5);
    advance(allpass_1.position, allpass_1.length);
    advance(allpass_2.position, allpass_2.length);
    return out;
}

}  // namespace

#endif
