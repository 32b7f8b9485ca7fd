// The block kernel for a vector lane type that works on partial vectors
// (lane_avx2.h, lane_avx512.h): every pass takes `width` steps an iteration,
// and a partial vector where a line wraps or the steps end (vector_pass.h), so
// that no pass is cut at a wrap and no step is left to narrower code. The
// stages are arranged for a vector unit: the combs take the pre-delay with
// them (a one-slot pre-delay is the input one step back, a long ring is read
// and filled in place); the all-passes run in two short passes, the first
// all-pass output kept in double precision between them, and in stereo the
// dry part has a pass of its own; an all-pass line shorter than the block and
// than half the call lies flat for the whole call. Conversions between single
// and double precision bound these loops: every slot read or written, and
// every single() of the equations, is one. Included by one source file per
// width, which that width's instruction set builds.
#ifndef OMBREL_VECTOR_KERNEL_H
#define OMBREL_VECTOR_KERNEL_H

#include <type_traits>

#include "reverb/vector_pass.h"

namespace {

// From this many slots on, the combs read and fill the pre-delay ring in place;
// a shorter one has a pass of its own.
constexpr uint32_t shortest_kernel_ring = 64;

// Where the combs take the pre-delayed values from.
enum class comb_source {
    array,     // the block's array, filled by the pre-delay stage
    previous,  // a one-slot pre-delay: the input one step back, single()
    ring,      // the pre-delay ring itself, which takes single() of the inputs
};

// An all-pass line shorter than the block and than half the call lies flat
// for the whole call, so that its wraps cut nothing: history[k] holds what
// the block's step k reads, the slots in ring order from the block's first
// position, and step k writes history[k + length], which step k + length
// reads. The next block starts from the last `length` values, moved to the
// front when its pass begins, long after the stores that wrote them; the ring
// takes them back at the end of the call. A longer line, which wraps at most
// twice in the call, stays in place: that costs less than copying it out and
// back.
struct flat_all_pass {
    float history[2 * block_frames];
    uint32_t steps_before;  // of the block before, 0 at the start of a call
    bool in_use;
};

OMBREL_INLINE void lay_flat(const DELAY_LINE &line, flat_all_pass &flat, uint32_t frames) {
    flat.in_use = line.length < block_frames && line.length < frames / 2;
    flat.steps_before = 0;
    if (!flat.in_use) return;
    OMBREL_INVARIANT(line.position < line.length);
    copy_floats(flat.history, line.buffer + line.position, line.length - line.position);
    copy_floats(flat.history + (line.length - line.position), line.buffer, line.position);
}

// The line for a pass over n steps: flat, or in place.
OMBREL_INLINE line_run all_pass_run(const DELAY_LINE &line, flat_all_pass &flat, uint32_t n) {
    if (!flat.in_use) return in_place(line.buffer, line.position, line.length);
    if (flat.steps_before) {
        OMBREL_INVARIANT(flat.steps_before >= line.length);  // only a call's last block is short
        copy_floats(flat.history, flat.history + flat.steps_before, line.length);
    }
    OMBREL_INVARIANT(line.length + n <= 2 * block_frames);
    flat.steps_before = n;
    return laid_flat(flat.history, line.length);
}

// After the pass: a line in place moves on.
OMBREL_INLINE void end_all_pass_run(DELAY_LINE &line, const flat_all_pass &flat,
                                    const line_run &run, uint32_t n) {
    if (!flat.in_use) line.position = position_after(run, n);
}

// At the end of a call of `frames` steps, a line laid flat goes back into its
// ring, and its position moves on.
OMBREL_INLINE void put_back(DELAY_LINE &line, const flat_all_pass &flat, uint32_t frames) {
    if (!flat.in_use || !flat.steps_before) return;
    const uint32_t length = line.length;
    const auto position = static_cast<uint32_t>((uint64_t{line.position} + frames) % length);
    const float *const last = flat.history + flat.steps_before;
    copy_floats(line.buffer + position, last, length - position);
    copy_floats(line.buffer, last + (length - position), position);
    line.position = position;
}

// The inputs one step back of a vector's steps, every `stride`-th value:
// before a block's first step lies the block before's last.
template <uint32_t stride>
OMBREL_INLINE const int32_t *earlier(const whole_vector &v, const int32_t *input) {
    return v.at(input, stride) - stride;
}

template <uint32_t stride, partial_lane lanes>
OMBREL_INLINE some_lanes<const int32_t, typename lanes::part> earlier(
    const partial_vector<lanes> &v, const int32_t *input) {
    const some_lanes<const int32_t, typename lanes::part> here = v.at(input, stride);
    return {here.at - stride, here.lanes};
}

// The inputs one step back of the first vector's lanes from 1 on, every
// `stride`-th value: the address lies before the inputs, and is formed as an
// integer, but only the lanes from 1 on are read.
template <uint32_t stride, typename part>
OMBREL_INLINE some_lanes<const int32_t, part> before_first(const int32_t *input, part lanes) {
    return {reinterpret_cast<const int32_t *>(reinterpret_cast<uintptr_t>(input) -
                                              sizeof(int32_t) * stride),
            lanes};
}

template <partial_lane lanes>
struct vector_kernel {
    // A block's working arrays, and the all-pass lines laid flat for a call.
    struct arrays {
        alignas(64) float predelayed[block_frames];
        alignas(64) float comb_sum[block_frames];
        alignas(64) double allpass_1_out[block_frames];
        alignas(64) float direct[block_frames];  // stereo
        alignas(64) flat_all_pass flat_4;
        alignas(64) flat_all_pass flat_5;
        bool first_block;  // of the call: a one-slot pre-delay takes its slot
    };

    static OMBREL_INLINE void start_call(const SAMPLE_STATE &state, arrays &a, uint32_t frames) {
        a.first_block = true;
        lay_flat(state.lines[allpass_1_line], a.flat_4, frames);
        lay_flat(state.lines[allpass_2_line], a.flat_5, frames);
    }

    static OMBREL_INLINE void end_call(SAMPLE_STATE &state, const arrays &a, uint32_t frames) {
        put_back(state.lines[allpass_1_line], a.flat_4, frames);
        put_back(state.lines[allpass_2_line], a.flat_5, frames);
    }

    // The four combs over n steps, each line in place, driven by the
    // pre-delayed values from `source`: the floats `predelayed`; single() of
    // the inputs one step back, step 0's with `from_slot` the one-slot
    // pre-delay's slot; or the pre-delay ring in place, which takes single()
    // of the inputs as it goes.
    template <uint32_t stride, comb_source source>
    static OMBREL_INLINE void comb_pass(SAMPLE_STATE &state, float *predelayed,
                                        const int32_t *input, float *comb_sum, uint32_t n,
                                        bool from_slot = false) {
        constexpr bool ring = source == comb_source::ring;
        DELAY_LINE *const lines = state.lines;
        std::array<line_run, ring ? comb_line_count + 1 : comb_line_count> runs;
        for (uint32_t k = 0; k < comb_line_count; ++k)
            runs[k] = in_place(lines[k].buffer, lines[k].position, lines[k].length);
        if constexpr (ring)
            runs[comb_line_count] =
                in_place(state.predelay_buffer, state.predelay_position, state.predelay_length);
        const comb_gains<lanes> g = comb_gains_of<lanes>(state);
        const lanes slot = lanes::splat(*state.predelay_buffer);
        const auto step = [=](const auto &v, const auto &run) OMBREL_STEP {
            constexpr bool whole = std::is_same_v<decltype(v), const whole_vector &>;
            const lanes p = [&] {
                if constexpr (ring) {
                    const lanes slots = lanes::load(v.read(run[comb_line_count]));
                    lanes::template store_inputs<stride>(v.write(run[comb_line_count]),
                                                         v.at(input, stride));
                    return slots;
                } else if constexpr (source == comb_source::array) {
                    return lanes::load(v.at(predelayed));
                } else {
                    if (v.i != 0 || !from_slot) [[likely]]
                        return lanes::template single_inputs<stride>(earlier<stride>(v, input));
                    uint32_t count = lanes::width;
                    if constexpr (!whole) count = v.count;
                    return lanes::merge(lanes::template single_inputs<stride>(before_first<stride>(
                                            input, lanes::lanes_between(1, count))),
                                        slot, lanes::lanes_between(0, 1));
                }
            }();
            lanes::store(v.at(comb_sum), comb_step<lanes>(v.read(run[0]), v.read(run[1]),
                                                          v.read(run[2]), v.read(run[3]), g, p));
        };
        run_pass<lanes>(runs, n, step);
        for (uint32_t k = 0; k < comb_line_count; ++k)
            lines[k].position = position_after(runs[k], n);
        if constexpr (ring) state.predelay_position = position_after(runs[comb_line_count], n);
    }

    // The pre-delay and the combs over n steps. A one-slot pre-delay (length 0
    // or 1, at its slot) needs no pass of its own: step 0 takes the slot, every
    // later step the input before its own, and the slot keeps the last input;
    // after the first block of a call, step 0's input before is the block
    // before's last. Nor does a long one: the
    // combs read and fill its ring in place. Others, and a position left
    // beyond the length, take the pre-delay stage first.
    template <uint32_t stride>
    static OMBREL_INLINE void predelay_comb_stage(SAMPLE_STATE &state, const int32_t *input,
                                                  uint32_t n, arrays &a) {
        const uint32_t length = state.predelay_length;
        if (length >= shortest_kernel_ring && state.predelay_position < length) {
            a.first_block = false;
            OMBREL_INVARIANT(predelay_within_buffer(state));
            return comb_pass<stride, comb_source::ring>(state, nullptr, input, a.comb_sum, n);
        }
        if (length > 1 || state.predelay_position != 0) {
            a.first_block = false;
            predelay_stage<stride>(state, input, n, a.predelayed);
            return comb_pass<stride, comb_source::array>(state, a.predelayed, input, a.comb_sum, n);
        }
        OMBREL_INVARIANT(predelay_within_buffer(state));
        float *const slot = state.predelay_buffer;
        comb_pass<stride, comb_source::previous>(state, nullptr, input, a.comb_sum, n,
                                                 a.first_block);
        a.first_block = false;
        *slot = static_cast<float>(input[stride * size_t{n - 1}]);
    }

    // In stereo the dry part, then both all-passes and the blend over n steps,
    // in two passes.
    template <bool stereo>
    static void allpass_blend_stage(SAMPLE_STATE &state, arrays &a, const int32_t *input,
                                    unsigned char *accum, const blend_settings &b, uint32_t n) {
        DELAY_LINE &line_4 = state.lines[allpass_1_line], &line_5 = state.lines[allpass_2_line];
        const blend_lanes<lanes> blend = lanes_of<lanes>(b);
        float *const direct = a.direct;
        std::array<line_run, 0> no_lines;
        if constexpr (stereo)
            run_pass<lanes>(no_lines, n, [=](const auto &v, const auto &) OMBREL_STEP {
                lanes::store(v.at(direct),
                             direct_part(blend, lanes::template single_inputs<2>(v.at(input, 2))));
            });
        std::array<line_run, 1> run_4 = {all_pass_run(line_4, a.flat_4, n)};
        float *const comb_sum = a.comb_sum;
        double *const allpass_1_out = a.allpass_1_out;
        const lanes g4 = lanes::splat(b.g4);
        run_pass<lanes>(run_4, n, [=](const auto &v, const auto &run) OMBREL_STEP {
            const allpass_result<lanes> first =
                allpass_step(lanes::load(v.at(comb_sum)), g4, lanes::load(v.read(run[0])));
            lanes::store(v.write(run[0]), first.w);
            lanes::store(v.at(allpass_1_out), first.out);
        });
        end_all_pass_run(line_4, a.flat_4, run_4[0], n);

        std::array<line_run, 1> run_5 = {all_pass_run(line_5, a.flat_5, n)};
        run_pass<lanes>(run_5, n, [=](const auto &v, const auto &run) OMBREL_STEP {
            const lanes a5 = lanes::load(v.read(run[0])), o4 = lanes::load(v.at(allpass_1_out));
            if constexpr (stereo) {
                const blend_result<lanes> out =
                    second_allpass_blend<lanes, true>(blend, o4, a5, lanes::load(v.at(direct)));
                lanes::store(v.write(run[0]), out.w5);
                lanes::add_nearest_pairs(v.at(accum, 8), out.out_1, out.out_2);
            } else {
                const blend_result<lanes> out = second_allpass_blend<lanes, false>(
                    blend, o4, a5, lanes::template inputs<1>(v.at(input)));
                lanes::store(v.write(run[0]), out.w5);
                lanes::add_nearest(v.at(accum, 4), out.out_1);
            }
        });
        end_all_pass_run(line_5, a.flat_5, run_5[0], n);
    }
};

}  // namespace

#endif
