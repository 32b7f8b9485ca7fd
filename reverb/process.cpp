// The reverberator step and the mono and stereo block loops. Arithmetic is in
// double precision on single-precision values; what goes into a slot, and the
// values the equations name single(), are rounded to single precision.
//
// Two ways to the same bits. The plain loop runs one whole step at a time; it
// serves lines too short for anything else. The block kernel runs up to
// block_frames steps stage by stage: the pre-delay for every step of the
// block, then the four combs for every step, then both all-passes with the
// output blend. That order is exact because every stage depends only on its
// own lines and on the earlier stage's output for the same step. Within a
// stage a run of steps is cut where one of its lines wraps, so that a run
// touches consecutive slots, each once, and reads only slots written before
// the run: each run is a plain loop over arrays that the compiler turns into
// vector code, with every rounding where the step has it.
//
// On x86 with AVX2 the runs are written out in 256-bit operations, four steps
// at a time, and the stages are arranged for that unit: the combs take the
// pre-delay with them (a one-slot pre-delay is the input one step back, a long
// ring is read and filled in place), the all-passes run in two short passes
// (the first all-pass output kept in double precision between them), the
// 75-slot line 5 is laid out flat for the block so that its wraps cut no run,
// and nearest() comes from the 32-bit conversion with the 64-bit one for the
// rare value outside its range. Conversions between single and double
// precision bound these loops: every slot read or written, and every single()
// of the equations, is one.
#include <cmath>
#include <cstring>

#include "reverb.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(OMBREL_BASELINE_KERNEL_ONLY)
#define OMBREL_KERNEL_AVX2 1
#include <immintrin.h>
#define OMBREL_AVX2 __attribute__((target("avx2")))
#endif

namespace {

constexpr double second_allpass_share = 0.25;         // mono and first stereo value
constexpr double second_allpass_share_right = 0.15f;  // second stereo value

// Steps per block of the kernel: its working arrays live on the stack.
constexpr uint32_t block_frames = 512;
// Below this many slots in the shortest line, runs are too short for the kernel
// to pay, and the plain loop runs instead.
constexpr uint32_t shortest_kernel_line = 8;
#ifdef OMBREL_KERNEL_AVX2
// From this many slots on, the AVX2 combs read and fill the pre-delay ring in
// place, in runs cut where it wraps; a shorter one has a pass of its own.
constexpr uint32_t shortest_kernel_ring = 64;
#endif

#define OMBREL_INLINE inline __attribute__((always_inline))

float read_slot(const DELAY_LINE &line) { return line.buffer[line.position]; }

void write_slot(DELAY_LINE &line, float value) { line.buffer[line.position] = value; }

void advance(uint32_t &position, uint32_t length) {
    if (++position >= length) position = 0;
}

uint32_t load_value(const void *accum, size_t index) {
    uint32_t value;
    std::memcpy(&value, static_cast<const unsigned char *>(accum) + 4 * index, sizeof value);
    return value;
}

void store_value(void *accum, size_t index, uint32_t value) {
    std::memcpy(static_cast<unsigned char *>(accum) + 4 * index, &value, sizeof value);
}

// The low 32 bits of nearest(value) as a signed 64-bit integer.
uint32_t nearest_low_bits(double value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::llrint(value)));
}

// Adds nearest(value) into one accumulation value, modulo 2^32: the host's
// accumulation buffer is never saturated or clipped.
void accumulate(void *accum, uint32_t index, double value) {
    store_value(accum, index, load_value(accum, index) + nearest_low_bits(value));
}

// ---- The block kernel -------------------------------------------------------

// Working arrays of one block, one value per step.
struct BLOCK {
    float predelayed[block_frames];  // p
    float comb_sum[block_frames];    // s
    float read_4[block_frames];      // a4, the all-pass slots as read
    float read_5[block_frames];      // a5
};

// Steps a line can take from its position before it wraps: one when the
// position lies at or beyond the length, which the next step still uses.
OMBREL_INLINE uint32_t run_before_wrap(uint32_t position, uint32_t length) {
    return position < length ? length - position : 1;
}

// Moves a position on by `steps`, at most run_before_wrap() of them.
OMBREL_INLINE void advance_by(uint32_t &position, uint32_t length, uint32_t steps) {
    position += steps;
    if (position >= length) position = 0;
}

OMBREL_INLINE uint32_t min_of(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Copies in pieces of eight or four floats, the last piece overlapping the one
// before: as a plain loop or a memcpy() the compiler expands this into a
// string instruction or a call, which start slowly at these sizes.
OMBREL_INLINE void copy_floats(float *__restrict to, const float *__restrict from, uint32_t n) {
    typedef float piece_8 __attribute__((vector_size(32), aligned(4), may_alias));
    typedef float piece_4 __attribute__((vector_size(16), aligned(4), may_alias));
    if (n >= 8) {
        for (uint32_t i = 0; i + 8 < n; i += 8)
            *reinterpret_cast<piece_8 *>(to + i) = *reinterpret_cast<const piece_8 *>(from + i);
        *reinterpret_cast<piece_8 *>(to + n - 8) = *reinterpret_cast<const piece_8 *>(from + n - 8);
    } else if (n >= 4) {
        *reinterpret_cast<piece_4 *>(to) = *reinterpret_cast<const piece_4 *>(from);
        *reinterpret_cast<piece_4 *>(to + n - 4) = *reinterpret_cast<const piece_4 *>(from + n - 4);
    } else {
        if (n > 0) to[0] = from[0];
        if (n > 1) to[1] = from[1];
        if (n > 2) to[2] = from[2];
    }
}

// single() of every `stride`-th input.
template <uint32_t stride>
OMBREL_INLINE void convert_inputs(float *__restrict to, const int32_t *__restrict input,
                                  uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) to[i] = static_cast<float>(input[stride * size_t{i}]);
}

// The pre-delay over n steps. With a length of 0 or 1 it holds one slot, so it
// acts as a ring of `ring_length` >= 1 slots: the first ring_length outputs are
// the slots as they stand, oldest first, and every later output is the input
// ring_length steps back; the ring ends holding the last inputs. Inputs are
// every `stride`-th value.
template <uint32_t stride>
OMBREL_INLINE void predelay_stage(SAMPLE_STATE &state, const int32_t *__restrict input, uint32_t n,
                                  float *__restrict out) {
    float *__restrict ring = state.predelay_buffer;
    const uint32_t ring_length = state.predelay_length > 1 ? state.predelay_length : 1;
    uint32_t position = state.predelay_position;
    if (position >= ring_length) {  // left over from a longer pre-delay: once more, then slot 0
        *out++ = ring[position];
        ring[position] = static_cast<float>(*input);
        input += stride;
        position = 0;
        --n;
    }
    const uint32_t from_ring = min_of(n, ring_length);
    const uint32_t before_wrap = min_of(from_ring, ring_length - position);
    copy_floats(out, ring + position, before_wrap);
    copy_floats(out + before_wrap, ring, from_ring - before_wrap);
    convert_inputs<stride>(out + from_ring, input, n - from_ring);  // from_ring == ring_length

    // The last from_ring inputs overwrite the slots they were read from.
    const uint32_t first_kept = n - from_ring;
    uint32_t slot = position + first_kept;
    if (slot >= ring_length) slot %= ring_length;
    const uint32_t kept_before_wrap = min_of(from_ring, ring_length - slot);
    const int32_t *const kept = input + stride * size_t{first_kept};
    convert_inputs<stride>(ring + slot, kept, kept_before_wrap);
    convert_inputs<stride>(ring, kept + stride * size_t{kept_before_wrap},
                           from_ring - kept_before_wrap);

    position += n;
    if (position >= ring_length) position %= ring_length;
    state.predelay_position = position;
}

// One step of the four combs at index i of their slots, driven by the
// pre-delayed value p: the sum of the slots as read, each slot then overwritten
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

OMBREL_INLINE void comb_run(float *__restrict b0, float *__restrict b1, float *__restrict b2,
                            float *__restrict b3, double g0, double g1, double g2, double g3,
                            const float *__restrict predelayed, float *__restrict comb_sum,
                            uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        comb_sum[i] = comb_step(b0, b1, b2, b3, g0, g1, g2, g3, predelayed[i], i);
}

// Where the combs take the pre-delayed values from.
enum class SOURCE {
    array,     // the block's array, filled by the pre-delay stage
    previous,  // a one-slot pre-delay: the input one step back, single()
    ring,      // the pre-delay ring itself, which takes single() of the inputs
};

#ifdef OMBREL_KERNEL_AVX2
template <uint32_t stride, SOURCE source>
OMBREL_AVX2 void comb_run_avx2(float *__restrict b0, float *__restrict b1, float *__restrict b2,
                               float *__restrict b3, double g0, double g1, double g2, double g3,
                               float *__restrict predelayed, const int32_t *__restrict input,
                               float *__restrict comb_sum, uint32_t n);
#endif

// The four combs over steps first .. n - 1, in runs cut where any comb line
// wraps, or the pre-delay ring when they read it. Inputs are every
// `stride`-th value.
template <bool wide, uint32_t stride = 1, SOURCE source = SOURCE::array>
OMBREL_INLINE void comb_stage(SAMPLE_STATE &state, float *predelayed,
                              [[maybe_unused]] const int32_t *input, uint32_t first, uint32_t n,
                              float *comb_sum) {
    DELAY_LINE *const lines = state.lines;
    const double g0 = lines[0].gain, g1 = lines[1].gain, g2 = lines[2].gain, g3 = lines[3].gain;
    for (uint32_t t = first; t < n;) {
        uint32_t run = n - t;
        for (uint32_t k = 0; k < COMB_LINE_COUNT; ++k)
            run = min_of(run, run_before_wrap(lines[k].position, lines[k].length));
        if (source == SOURCE::ring)
            run = min_of(run, run_before_wrap(state.predelay_position, state.predelay_length));
        float *const from = source == SOURCE::ring ? state.predelay_buffer + state.predelay_position
                            : source == SOURCE::previous ? nullptr
                                                         : predelayed + t;
        float *const b0 = lines[0].buffer + lines[0].position;
        float *const b1 = lines[1].buffer + lines[1].position;
        float *const b2 = lines[2].buffer + lines[2].position;
        float *const b3 = lines[3].buffer + lines[3].position;
#ifdef OMBREL_KERNEL_AVX2
        if constexpr (wide) {
            comb_run_avx2<stride, source>(b0, b1, b2, b3, g0, g1, g2, g3, from,
                                          input + stride * size_t{t}, comb_sum + t, run);
        } else
#endif
            comb_run(b0, b1, b2, b3, g0, g1, g2, g3, from, comb_sum + t, run);
        for (uint32_t k = 0; k < COMB_LINE_COUNT; ++k)
            advance_by(lines[k].position, lines[k].length, run);
        if (source == SOURCE::ring) advance_by(state.predelay_position, state.predelay_length, run);
        t += run;
    }
}

// nearest() without a conversion instruction: for |v| < 2^51, v + 1.5 * 2^52
// lies in [2^52, 2^53), where doubles are the integers, so the addition rounds
// v to the nearest integer, ties to even (1.5 * 2^52 is even), and the low
// 32 bits of the sum's pattern are those of nearest(v). The sum's exponent
// field is 0x433 exactly then; any other exponent marks a value out of range.
constexpr double rounding_shift = 6755399441055744.0;  // 1.5 * 2^52
constexpr uint32_t rounding_exponent = 0x433;

OMBREL_INLINE uint64_t shifted_bits(double value) {
    uint64_t bits;
    const double shifted = value + rounding_shift;
    std::memcpy(&bits, &shifted, sizeof bits);
    return bits;
}

OMBREL_INLINE uint64_t out_of_range(uint64_t bits) {
    return (bits >> 52) ^ rounding_exponent;  // on the whole lane: no packing to 32 bits
}

// What the all-passes and the blend take once per call.
struct BLEND {
    double g4, g5, mix, dry;
};

OMBREL_INLINE BLEND blend_of(const SAMPLE_STATE &state) {
    const double mix = state.mix;
    return {state.lines[4].gain, state.lines[5].gain, mix, static_cast<float>(1.0 - mix)};
}

// The outputs of one step from the comb sum s, the all-pass slots a4 and a5 as
// read, and the input x: what goes into the two all-pass slots and the one or
// two values whose nearest integers are added.
struct STEP_TAIL {
    float slot_4, slot_5;
    double out_1, out_2;
};

template <bool stereo>
OMBREL_INLINE STEP_TAIL step_tail(const BLEND &b, double comb_sum, double a4, double a5,
                                  int32_t x) {
    const double w4 = comb_sum + b.g4 * a4;
    const double allpass_1_out = a4 - b.g4 * w4;
    const double w5 = second_allpass_share * allpass_1_out + b.g5 * a5;
    const double wet = a5 - b.g5 * w5;
    if (!stereo)
        return {static_cast<float>(w4), static_cast<float>(w5), b.mix * wet + b.dry * x, 0};
    const double direct = static_cast<float>(static_cast<float>(x) * b.dry);
    const double wet_2 = a5 - b.g5 * (second_allpass_share_right * allpass_1_out + b.g5 * a5);
    return {static_cast<float>(w4), static_cast<float>(w5),
            static_cast<float>(b.mix * wet + direct), b.mix * wet_2 + direct};
}

// The plain loop: one whole step after the other, for lines too short for the
// kernel's runs.
template <bool stereo>
void plain_loop(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t frames) {
    constexpr size_t stride = stereo ? 2 : 1;
    DELAY_LINE *const lines = state->lines;
    const BLEND b = blend_of(*state);
    for (uint32_t j = 0; j < frames; ++j) {
        const int32_t x = input[stride * j];
        const float predelayed = state->predelay_buffer[state->predelay_position];
        state->predelay_buffer[state->predelay_position] = static_cast<float>(x);
        advance(state->predelay_position, state->predelay_length);

        const float comb_sum =
            comb_step(lines[0].buffer + lines[0].position, lines[1].buffer + lines[1].position,
                      lines[2].buffer + lines[2].position, lines[3].buffer + lines[3].position,
                      lines[0].gain, lines[1].gain, lines[2].gain, lines[3].gain, predelayed, 0);
        for (uint32_t k = 0; k < COMB_LINE_COUNT; ++k) advance(lines[k].position, lines[k].length);

        const STEP_TAIL out =
            step_tail<stereo>(b, comb_sum, read_slot(lines[4]), read_slot(lines[5]), x);
        write_slot(lines[4], out.slot_4);
        write_slot(lines[5], out.slot_5);
        advance(lines[4].position, lines[4].length);
        advance(lines[5].position, lines[5].length);
        accumulate(accum, stride * j, out.out_1);
        if (stereo) accumulate(accum, stride * j + 1, out.out_2);
    }
}

// The two all-passes and the blend over one run in which neither all-pass line
// wraps. The slots as read are kept for the exact fallback below. Returns
// non-zero when an output lay outside the rounding shortcut's range.
template <bool stereo>
OMBREL_INLINE uint64_t allpass_blend_run(float *__restrict slots_4, float *__restrict slots_5,
                                         const float *__restrict comb_sum, float *__restrict read_4,
                                         float *__restrict read_5, const int32_t *__restrict input,
                                         unsigned char *__restrict accum, const BLEND b,
                                         uint32_t n) {
    constexpr size_t stride = stereo ? 2 : 1;
    uint64_t flagged = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const float a4 = slots_4[i], a5 = slots_5[i];
        read_4[i] = a4;
        read_5[i] = a5;
        const STEP_TAIL out = step_tail<stereo>(b, comb_sum[i], a4, a5, input[stride * i]);
        slots_4[i] = out.slot_4;
        slots_5[i] = out.slot_5;
        const uint64_t bits_1 = shifted_bits(out.out_1);
        flagged |= out_of_range(bits_1);
        store_value(accum, stride * i,
                    load_value(accum, stride * i) + static_cast<uint32_t>(bits_1));
        if (stereo) {
            const uint64_t bits_2 = shifted_bits(out.out_2);
            flagged |= out_of_range(bits_2);
            store_value(accum, stride * i + 1,
                        load_value(accum, stride * i + 1) + static_cast<uint32_t>(bits_2));
        }
    }
    return flagged;
}

#ifdef OMBREL_KERNEL_AVX2
// The hot runs written out for AVX2: four steps per iteration, each double
// value in one 256-bit register and each float quartet in one 128-bit one, so
// that no value is split or joined. The same operations in the same order as
// the generic runs above, which take the last steps of a run.
OMBREL_AVX2 OMBREL_INLINE __m256d load_floats(const float *from) {
    return _mm256_cvtps_pd(_mm_loadu_ps(from));
}

OMBREL_AVX2 OMBREL_INLINE void store_floats(float *to, __m256d value) {
    _mm_storeu_ps(to, _mm256_cvtpd_ps(value));
}

// Four single() inputs, every `stride`-th value from `from`.
template <uint32_t stride>
OMBREL_AVX2 OMBREL_INLINE __m128 input_floats(const int32_t *from) {
    if (stride == 1)
        return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
    const __m128 low = _mm_loadu_ps(reinterpret_cast<const float *>(from));
    const __m128 high = _mm_loadu_ps(reinterpret_cast<const float *>(from + 4));
    return _mm_cvtepi32_ps(_mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))));
}

template <uint32_t stride, SOURCE source>
OMBREL_AVX2 void comb_run_avx2(float *__restrict b0, float *__restrict b1, float *__restrict b2,
                               float *__restrict b3, double g0, double g1, double g2, double g3,
                               float *__restrict predelayed, const int32_t *__restrict input,
                               float *__restrict comb_sum, uint32_t n) {
    const __m256d gain_0 = _mm256_set1_pd(g0), gain_1 = _mm256_set1_pd(g1);
    const __m256d gain_2 = _mm256_set1_pd(g2), gain_3 = _mm256_set1_pd(g3);
    const uint32_t whole = n & ~3u;
    // Each step's pre-delayed value is the input of the step before (the run
    // never starts at a block's first step).
    [[maybe_unused]] const int32_t *const previous_input =
        source == SOURCE::previous ? input - stride : input;
    for (size_t i = 0; i < whole; i += 4) {
        __m256d p;
        if (source == SOURCE::previous) {
            p = _mm256_cvtps_pd(input_floats<stride>(previous_input + stride * i));
        } else {
            p = load_floats(predelayed + i);
            if (source == SOURCE::ring)
                _mm_storeu_ps(predelayed + i, input_floats<stride>(input + stride * i));
        }
        const __m256d c0 = load_floats(b0 + i), c1 = load_floats(b1 + i);
        const __m256d c2 = load_floats(b2 + i), c3 = load_floats(b3 + i);
        store_floats(comb_sum + i, _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(c3, c1), c2), c0));
        store_floats(b0 + i, _mm256_add_pd(p, _mm256_mul_pd(gain_0, c0)));
        store_floats(b1 + i, _mm256_add_pd(p, _mm256_mul_pd(gain_1, c1)));
        store_floats(b2 + i, _mm256_add_pd(p, _mm256_mul_pd(gain_2, c2)));
        store_floats(b3 + i, _mm256_add_pd(p, _mm256_mul_pd(gain_3, c3)));
    }
    for (size_t i = whole; i < n; ++i) {
        double p;
        if (source == SOURCE::previous) {
            p = static_cast<float>(previous_input[stride * i]);
        } else {
            p = predelayed[i];
            if (source == SOURCE::ring) predelayed[i] = static_cast<float>(input[stride * i]);
        }
        comb_sum[i] = comb_step(b0, b1, b2, b3, g0, g1, g2, g3, p, i);
    }
}

#endif

// Takes back what the shortcut added for n steps and adds nearest() through the
// conversion instruction instead, from the slots as they were read. Only met
// when an output's magnitude reaches 2^51, which the outputs of 32-bit inputs
// never do.
template <bool stereo>
void blend_exactly(const float *comb_sum, const float *read_4, const float *read_5,
                   const int32_t *input, unsigned char *accum, const BLEND b, uint32_t n) {
    constexpr size_t stride = stereo ? 2 : 1;
    for (uint32_t i = 0; i < n; ++i) {
        const STEP_TAIL out =
            step_tail<stereo>(b, comb_sum[i], read_4[i], read_5[i], input[stride * i]);
        store_value(accum, stride * i,
                    load_value(accum, stride * i) - static_cast<uint32_t>(shifted_bits(out.out_1)) +
                        nearest_low_bits(out.out_1));
        if (stereo)
            store_value(accum, stride * i + 1,
                        load_value(accum, stride * i + 1) -
                            static_cast<uint32_t>(shifted_bits(out.out_2)) +
                            nearest_low_bits(out.out_2));
    }
}

// Both all-passes and the blend over n steps, in runs cut where either
// all-pass line wraps; adds into accum, `stride` values per step.
template <bool stereo>
OMBREL_INLINE void allpass_blend_stage(DELAY_LINE *lines, BLOCK &block, const int32_t *input,
                                       unsigned char *accum, const BLEND &b, uint32_t n) {
    constexpr size_t stride = stereo ? 2 : 1;
    DELAY_LINE &line_4 = lines[4], &line_5 = lines[5];
    uint64_t flagged = 0;
    for (uint32_t t = 0; t < n;) {
        const uint32_t run = min_of(min_of(n - t, run_before_wrap(line_4.position, line_4.length)),
                                    run_before_wrap(line_5.position, line_5.length));
        float *const slots_4 = line_4.buffer + line_4.position;
        float *const slots_5 = line_5.buffer + line_5.position;
        flagged |= allpass_blend_run<stereo>(slots_4, slots_5, block.comb_sum + t, block.read_4 + t,
                                             block.read_5 + t, input + stride * t,
                                             accum + 4 * stride * t, b, run);
        advance_by(line_4.position, line_4.length, run);
        advance_by(line_5.position, line_5.length, run);
        t += run;
    }
    if (flagged)
        blend_exactly<stereo>(block.comb_sum, block.read_4, block.read_5, input, accum, b, n);
}

#ifdef OMBREL_KERNEL_AVX2
// Adds nearest() of each lane of `value` into accum[stride * k + offset]
// through the 64-bit conversion instruction: for four steps of which one lies
// outside the range of the 32-bit conversion (2^31), far beyond the outputs of
// a full-scale sample (2^23).
OMBREL_AVX2 __attribute__((noinline)) void accumulate_lanes(unsigned char *accum, size_t stride,
                                                            size_t offset, __m256d value) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, value);
    for (size_t k = 0; k < 4; ++k)
        accumulate(accum, static_cast<uint32_t>(stride * k + offset), lanes[k]);
}

// The first all-pass over one run in which line 4 does not wrap, four steps
// per iteration: its slots take single(w4), and `out` the all-pass output o4
// in double precision for the second pass. Two short passes in place of one
// long one: the processor then holds enough iterations of each in flight.
OMBREL_AVX2 void allpass_1_run_avx2(float *__restrict slots, const float *__restrict comb_sum,
                                    double *__restrict out, double gain, uint32_t n) {
    const __m256d g = _mm256_set1_pd(gain);
    const uint32_t whole = n & ~3u;
    for (size_t i = 0; i < whole; i += 4) {
        const __m256d a4 = load_floats(slots + i);
        const __m256d w4 = _mm256_add_pd(load_floats(comb_sum + i), _mm256_mul_pd(g, a4));
        store_floats(slots + i, w4);
        _mm256_storeu_pd(out + i, _mm256_sub_pd(a4, _mm256_mul_pd(g, w4)));
    }
    for (size_t i = whole; i < n; ++i) {
        const double a4 = slots[i];
        const double w4 = static_cast<double>(comb_sum[i]) + gain * a4;
        slots[i] = static_cast<float>(w4);
        out[i] = a4 - gain * w4;
    }
}

// The second all-pass and the blend over one run, four steps per iteration,
// from the first all-pass's outputs. Line 5's slots are read at read_5 and
// written at write_5: the same place, or, when the line is laid out flat, its
// length further on. nearest() comes from the 32-bit conversions, which round
// to nearest-even as the floating-point environment stands; their out-of-range
// answer 0x80000000 (also nearest(-2^31)) sends the four steps to the 64-bit
// conversion.
template <bool stereo>
OMBREL_AVX2 void allpass_2_blend_run_avx2(const float *read_5, float *write_5,
                                          const double *__restrict allpass_1_out,
                                          const int32_t *__restrict input,
                                          const float *__restrict direct_part,
                                          unsigned char *__restrict accum, const BLEND b,
                                          uint32_t n) {
    constexpr size_t stride = stereo ? 2 : 1;
    const __m256d g5 = _mm256_set1_pd(b.g5);
    const __m256d mix = _mm256_set1_pd(b.mix), dry = _mm256_set1_pd(b.dry);
    const __m256d share = _mm256_set1_pd(second_allpass_share);
    const __m256d share_right = _mm256_set1_pd(second_allpass_share_right);
    const __m128i invalid = _mm_set1_epi32(INT32_MIN);
    const uint32_t whole = n & ~3u;
    for (size_t i = 0; i < whole; i += 4) {
        const __m256d a5 = load_floats(read_5 + i), o4 = _mm256_loadu_pd(allpass_1_out + i);
        const __m256d w5 = _mm256_add_pd(_mm256_mul_pd(share, o4), _mm256_mul_pd(g5, a5));
        const __m256d wet = _mm256_sub_pd(a5, _mm256_mul_pd(g5, w5));
        store_floats(write_5 + i, w5);
        unsigned char *const out = accum + 4 * stride * i;
        __m128i *const to = reinterpret_cast<__m128i *>(out);
        if (!stereo) {
            const __m256d x =
                _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(input + i)));
            const __m256d value = _mm256_add_pd(_mm256_mul_pd(mix, wet), _mm256_mul_pd(dry, x));
            const __m128i nearest = _mm256_cvtpd_epi32(value);
            if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(nearest, invalid)))) [[unlikely]]
                accumulate_lanes(out, 1, 0, value);
            else
                _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), nearest));
        } else {
            const __m256d direct = load_floats(direct_part + i);
            // out_1 is single(): nearest() of the single value itself.
            const __m128 out_1 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(mix, wet), direct));
            const __m256d wet_2 = _mm256_sub_pd(
                a5, _mm256_mul_pd(
                        g5, _mm256_add_pd(_mm256_mul_pd(share_right, o4), _mm256_mul_pd(g5, a5))));
            const __m256d out_2 = _mm256_add_pd(_mm256_mul_pd(mix, wet_2), direct);
            const __m128i nearest_1 = _mm_cvtps_epi32(out_1);
            const __m128i nearest_2 = _mm256_cvtpd_epi32(out_2);
            const __m128i bad = _mm_or_si128(_mm_cmpeq_epi32(nearest_1, invalid),
                                             _mm_cmpeq_epi32(nearest_2, invalid));
            if (_mm_movemask_ps(_mm_castsi128_ps(bad))) [[unlikely]] {
                accumulate_lanes(out, 2, 0, _mm256_cvtps_pd(out_1));
                accumulate_lanes(out, 2, 1, out_2);
            } else {
                _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to),
                                                   _mm_unpacklo_epi32(nearest_1, nearest_2)));
                _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1),
                                                       _mm_unpackhi_epi32(nearest_1, nearest_2)));
            }
        }
    }
    for (size_t i = whole; i < n; ++i) {
        const double a5 = read_5[i], o4 = allpass_1_out[i];
        const double w5 = second_allpass_share * o4 + b.g5 * a5;
        write_5[i] = static_cast<float>(w5);
        const double wet = a5 - b.g5 * w5;
        const int32_t x = input[stride * i];
        if (!stereo) {
            accumulate(accum, static_cast<uint32_t>(i), b.mix * wet + b.dry * x);
        } else {
            const double direct = direct_part[i];
            const double wet_2 = a5 - b.g5 * (second_allpass_share_right * o4 + b.g5 * a5);
            accumulate(accum, static_cast<uint32_t>(2 * i),
                       static_cast<float>(b.mix * wet + direct));
            accumulate(accum, static_cast<uint32_t>(2 * i + 1), b.mix * wet_2 + direct);
        }
    }
}

// The dry part of n stereo steps, single(single(x) * dry): a pass of its own,
// which leaves the blend's iterations shorter.
OMBREL_AVX2 void direct_run_avx2(const int32_t *__restrict input, float *__restrict direct,
                                 double dry_share, uint32_t n) {
    const __m256d dry = _mm256_set1_pd(dry_share);
    const uint32_t whole = n & ~3u;
    for (size_t i = 0; i < whole; i += 4)
        store_floats(direct + i,
                     _mm256_mul_pd(_mm256_cvtps_pd(input_floats<2>(input + 2 * i)), dry));
    for (size_t i = whole; i < n; ++i)
        direct[i] = static_cast<float>(static_cast<float>(input[2 * i]) * dry_share);
}

// Both all-passes and the blend over n steps for AVX2, in two passes. The
// first is cut where line 4 wraps. A line 5 shorter than the block is laid out
// flat for the block: history[k] holds what step k reads, the slots in ring
// order from the position, and step k writes history[k + length], which step
// k + length reads; the ring takes the last `length` values back at the end,
// and its wraps cut no run. A longer line 5 cuts the second pass's runs where
// it wraps.
template <bool stereo>
OMBREL_AVX2 void allpass_blend_stage_avx2(DELAY_LINE *lines, const float *comb_sum,
                                          const int32_t *input, unsigned char *accum,
                                          const BLEND &b, uint32_t n) {
    constexpr size_t stride = stereo ? 2 : 1;
    DELAY_LINE &line_4 = lines[4], &line_5 = lines[5];
    double allpass_1_out[block_frames];
    float direct[block_frames];
    if (stereo) direct_run_avx2(input, direct, b.dry, n);
    for (uint32_t t = 0; t < n;) {
        const uint32_t run = min_of(n - t, run_before_wrap(line_4.position, line_4.length));
        allpass_1_run_avx2(line_4.buffer + line_4.position, comb_sum + t, allpass_1_out + t, b.g4,
                           run);
        advance_by(line_4.position, line_4.length, run);
        t += run;
    }

    const uint32_t length_5 = line_5.length, position_5 = line_5.position;
    if (length_5 < n && position_5 < length_5) {
        float history[2 * block_frames];
        copy_floats(history, line_5.buffer + position_5, length_5 - position_5);
        copy_floats(history + (length_5 - position_5), line_5.buffer, position_5);
        allpass_2_blend_run_avx2<stereo>(history, history + length_5, allpass_1_out, input, direct,
                                         accum, b, n);
        const uint32_t position = (position_5 + n) % length_5;
        copy_floats(line_5.buffer + position, history + n, length_5 - position);
        copy_floats(line_5.buffer, history + n + (length_5 - position), position);
        line_5.position = position;
        return;
    }
    for (uint32_t t = 0; t < n;) {
        const uint32_t run = min_of(n - t, run_before_wrap(line_5.position, length_5));
        float *const slots = line_5.buffer + line_5.position;
        allpass_2_blend_run_avx2<stereo>(slots, slots, allpass_1_out + t, input + stride * t,
                                         direct + t, accum + 4 * stride * t, b, run);
        advance_by(line_5.position, length_5, run);
        t += run;
    }
}
#endif

#ifdef OMBREL_KERNEL_AVX2
// The pre-delay and the combs over n steps for AVX2. A one-slot pre-delay
// (length 0 or 1, at its slot) needs no pass of its own: step 0 takes the slot,
// every later step the input before its own, and the slot keeps the last input.
// Nor does a long one: the combs read and fill its ring in place. Others, and a
// position left beyond the length, take the pre-delay stage first.
template <uint32_t stride>
OMBREL_INLINE void predelay_comb_stage_avx2(SAMPLE_STATE &state, const int32_t *input, uint32_t n,
                                            float *predelayed, float *comb_sum) {
    const uint32_t length = state.predelay_length;
    if (length >= shortest_kernel_ring && state.predelay_position < length)
        return comb_stage<true, stride, SOURCE::ring>(state, nullptr, input, 0, n, comb_sum);
    if (length > 1 || state.predelay_position != 0) {
        predelay_stage<stride>(state, input, n, predelayed);
        comb_stage<true>(state, predelayed, input, 0, n, comb_sum);
        return;
    }
    // The first four steps from a copy, so that the later runs fill vectors.
    float *const slot = state.predelay_buffer;
    const uint32_t head = min_of(n, 4);
    float first[4] = {*slot};
    for (uint32_t k = 1; k < head; ++k) first[k] = static_cast<float>(input[stride * (k - 1)]);
    comb_stage<true>(state, first, input, 0, head, comb_sum);
    comb_stage<true, stride, SOURCE::previous>(state, nullptr, input, head, n, comb_sum);
    *slot = static_cast<float>(input[stride * size_t{n - 1}]);
}
#endif

template <bool stereo, bool wide>
OMBREL_INLINE void kernel(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t frames) {
    constexpr size_t stride = stereo ? 2 : 1;
    const BLEND b = blend_of(*state);
    BLOCK block;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = min_of(frames - done, block_frames);
        const int32_t *const block_input = input + stride * done;
#ifdef OMBREL_KERNEL_AVX2
        if constexpr (wide) {
            predelay_comb_stage_avx2<stride>(*state, block_input, n, block.predelayed,
                                             block.comb_sum);
        } else
#endif
        {
            predelay_stage<stride>(*state, block_input, n, block.predelayed);
            comb_stage<false>(*state, block.predelayed, block_input, 0, n, block.comb_sum);
        }
        unsigned char *const block_accum = static_cast<unsigned char *>(accum) + 4 * stride * done;
#ifdef OMBREL_KERNEL_AVX2
        if constexpr (wide) {
            allpass_blend_stage_avx2<stereo>(state->lines, block.comb_sum, block_input, block_accum,
                                             b, n);
        } else
#endif
            allpass_blend_stage<stereo>(state->lines, block, block_input, block_accum, b, n);
        done += n;
    }
}

// The kernel compiled twice: for the baseline instruction set, and for AVX2,
// taken when the processor has it. Both give the same bits: the operations are
// the same IEEE operations, only wider, and nothing is fused.
void kernel_mono_baseline(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count) {
    kernel<false, false>(state, input, accum, count);
}

void kernel_stereo_baseline(SAMPLE_STATE *state, const int32_t *input, void *accum,
                            uint32_t pair_count) {
    kernel<true, false>(state, input, accum, pair_count);
}

#if defined(OMBREL_KERNEL_AVX2)
__attribute__((target("avx2"))) void kernel_mono_avx2(SAMPLE_STATE *state, const int32_t *input,
                                                      void *accum, uint32_t count) {
    kernel<false, true>(state, input, accum, count);
}

__attribute__((target("avx2"))) void kernel_stereo_avx2(SAMPLE_STATE *state, const int32_t *input,
                                                        void *accum, uint32_t pair_count) {
    kernel<true, true>(state, input, accum, pair_count);
}

// A load and a test of what libgcc's constructor found at load: no guard, no
// libstdc++.
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

bool lines_fit_kernel(const SAMPLE_STATE *state) {
    for (const DELAY_LINE &line : state->lines)
        if (line.length < shortest_kernel_line) return false;
    return true;
}

}  // namespace

void reverb_process_mono(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count) {
    if (!lines_fit_kernel(state)) return plain_loop<false>(state, input, accum, count);
#ifdef OMBREL_KERNEL_AVX2
    if (has_avx2()) return kernel_mono_avx2(state, input, accum, count);
#endif
    kernel_mono_baseline(state, input, accum, count);
}

void reverb_process_stereo(SAMPLE_STATE *state, const int32_t *input, void *accum,
                           uint32_t pair_count) {
    if (!lines_fit_kernel(state)) return plain_loop<true>(state, input, accum, pair_count);
#ifdef OMBREL_KERNEL_AVX2
    if (has_avx2()) return kernel_stereo_avx2(state, input, accum, pair_count);
#endif
    kernel_stereo_baseline(state, input, accum, pair_count);
}
