// What the step's equations are written over: a lane type holds one double per
// step for `width` consecutive steps and gives the handful of operations the
// equations and the kernels' runs need. The arithmetic is the same IEEE double
// arithmetic at every width, so every width gives the same bits; what differs
// per width (loads and stores of floats, the conversions of the inputs, adding
// nearest() into the accumulation buffer and its fallback for values outside
// the 32-bit range) lives in the type, once. scalar_lane is one step;
// lane_avx2.h and lane_avx512.h hold the vector types.
#ifndef OMBREL_LANE_H
#define OMBREL_LANE_H

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reverb/invariant.h"

#define OMBREL_INLINE inline __attribute__((always_inline))

// Operations of a lane type `lanes`:
//   a + b, a - b, a * b           lane by lane, rounded to double
//   lanes::splat(d)                   d in every lane
//   lanes::load(floats), store(floats, a)      width floats widened / a's lanes rounded to single
//   lanes::load(doubles), store(doubles, a)    width doubles as they are
//   lanes::single(a)              each lane rounded to single, kept as a double
//   lanes::inputs<stride>(ints)       every stride-th input, exactly as doubles
//   lanes::single_inputs<stride>(ints) single() of every stride-th input, widened
//   lanes::store_inputs<stride>(floats, ints)  single() of every stride-th input
//   lanes::add_nearest(accum, a)      adds nearest() of each lane into width
//                                 consecutive accumulation values, modulo 2^32
//   lanes::add_nearest_pairs(accum, a, b)      the same into width pairs: nearest
//                                 of single() of a's lane first, of b's second
template <typename lanes>
concept lane = requires(lanes a, lanes b, double d, const float *floats_in, float *floats_out,
                        const double *doubles_in, double *doubles_out, const int32_t *ints,
                        unsigned char *accum) {
    { lanes::width } -> std::convertible_to<uint32_t>;
    { a + b } -> std::same_as<lanes>;
    { a - b } -> std::same_as<lanes>;
    { a *b } -> std::same_as<lanes>;
    { lanes::splat(d) } -> std::same_as<lanes>;
    { lanes::load(floats_in) } -> std::same_as<lanes>;
    { lanes::store(floats_out, a) } -> std::same_as<void>;
    { lanes::load(doubles_in) } -> std::same_as<lanes>;
    { lanes::store(doubles_out, a) } -> std::same_as<void>;
    { lanes::single(a) } -> std::same_as<lanes>;
    { lanes::template inputs<1>(ints) } -> std::same_as<lanes>;
    { lanes::template inputs<2>(ints) } -> std::same_as<lanes>;
    { lanes::template single_inputs<1>(ints) } -> std::same_as<lanes>;
    { lanes::template single_inputs<2>(ints) } -> std::same_as<lanes>;
    { lanes::template store_inputs<1>(floats_out, ints) } -> std::same_as<void>;
    { lanes::template store_inputs<2>(floats_out, ints) } -> std::same_as<void>;
    { lanes::add_nearest(accum, a) } -> std::same_as<void>;
    { lanes::add_nearest_pairs(accum, a, b) } -> std::same_as<void>;
};

// A vector's lanes where only some exist (a run's last steps, or the steps
// around a line's wrap), addressed by a set of lanes, `lanes::part`: lane j
// of `lanes` lies at at[j]. Lanes outside the set read as 0 and are not
// written, so they compute on zeros and nothing of theirs is kept.
template <typename value, typename part>
struct some_lanes {
    value *at;
    part lanes;
};

// Floats of such a vector: lane j of `here` at at[j], lane j of `wrapped` at
// wrapped_at[j], so that a line's slots past its wrap, a length back, load
// and store in the same vector. An array's floats wrap nowhere.
template <typename part>
struct float_lanes {
    float *at;
    part here;
    float *wrapped_at;
    part wrapped;
};

// A lane type that also works on partial vectors, where `floats` is a
// float_lanes, `doubles`, `ints` and `accum` some_lanes of double, const
// int32_t and unsigned char:
//   lanes::part                       a set of lanes
//   lanes::lanes_between(first, end)  lanes first .. end - 1 (first <= end <= width)
//   lanes::merge(a, b, part)          the lanes of the part from b, the others from a
//   lanes::load(floats), store(floats, a), load(doubles), store(doubles, a)
//   lanes::inputs<stride>(ints), single_inputs<stride>(ints),
//     store_inputs<stride>(floats, ints)
//   lanes::add_nearest(accum, a)      lane j into accumulation value j
//   lanes::add_nearest_pairs(accum, a, b)  lane j into pair j
// each as its whole-vector form does for the lanes of the part.
template <typename lanes>
concept partial_lane = lane<lanes> &&
    requires(lanes a, uint32_t k, float_lanes<typename lanes::part> floats,
             some_lanes<double, typename lanes::part> doubles,
             some_lanes<const int32_t, typename lanes::part> ints,
             some_lanes<unsigned char, typename lanes::part> accum) {
    { lanes::lanes_between(k, k) } -> std::same_as<typename lanes::part>;
    { lanes::merge(a, a, lanes::lanes_between(k, k)) } -> std::same_as<lanes>;
    { lanes::load(floats) } -> std::same_as<lanes>;
    { lanes::store(floats, a) } -> std::same_as<void>;
    { lanes::load(doubles) } -> std::same_as<lanes>;
    { lanes::store(doubles, a) } -> std::same_as<void>;
    { lanes::template inputs<1>(ints) } -> std::same_as<lanes>;
    { lanes::template inputs<2>(ints) } -> std::same_as<lanes>;
    { lanes::template single_inputs<1>(ints) } -> std::same_as<lanes>;
    { lanes::template single_inputs<2>(ints) } -> std::same_as<lanes>;
    { lanes::template store_inputs<1>(floats, ints) } -> std::same_as<void>;
    { lanes::template store_inputs<2>(floats, ints) } -> std::same_as<void>;
    { lanes::add_nearest(accum, a) } -> std::same_as<void>;
    { lanes::add_nearest_pairs(accum, a, a) } -> std::same_as<void>;
};

namespace {

// The accumulation buffer as the host hands it: 32-bit values at any address.
OMBREL_INLINE uint32_t load_value(const void *accum, size_t index) {
    uint32_t value;
    std::memcpy(&value, static_cast<const unsigned char *>(accum) + 4 * index, sizeof value);
    return value;
}

OMBREL_INLINE void store_value(void *accum, size_t index, uint32_t value) {
    std::memcpy(static_cast<unsigned char *>(accum) + 4 * index, &value, sizeof value);
}

// The low 32 bits of nearest(value) as a signed 64-bit integer, ties to even
// under the default rounding mode.
OMBREL_INLINE uint32_t nearest_low_bits(double value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(std::llrint(value)));
}

// Adds nearest(value) into one accumulation value, modulo 2^32: the host's
// accumulation buffer is never saturated or clipped.
OMBREL_INLINE void accumulate(void *accum, size_t index, double value) {
    store_value(accum, index, load_value(accum, index) + nearest_low_bits(value));
}

// One step's double.
struct scalar_lane {
    double value;

    static constexpr uint32_t width = 1;

    friend OMBREL_INLINE scalar_lane operator+(scalar_lane a, scalar_lane b) {
        return {a.value + b.value};
    }
    friend OMBREL_INLINE scalar_lane operator-(scalar_lane a, scalar_lane b) {
        return {a.value - b.value};
    }
    friend OMBREL_INLINE scalar_lane operator*(scalar_lane a, scalar_lane b) {
        return {a.value * b.value};
    }
    static OMBREL_INLINE scalar_lane splat(double d) { return {d}; }
    static OMBREL_INLINE scalar_lane load(const float *from) { return {*from}; }
    static OMBREL_INLINE void store(float *to, scalar_lane a) { *to = static_cast<float>(a.value); }
    static OMBREL_INLINE scalar_lane load(const double *from) { return {*from}; }
    static OMBREL_INLINE void store(double *to, scalar_lane a) { *to = a.value; }
    static OMBREL_INLINE scalar_lane single(scalar_lane a) { return {static_cast<float>(a.value)}; }
    template <uint32_t stride>
    static OMBREL_INLINE scalar_lane inputs(const int32_t *from) {
        return {static_cast<double>(*from)};
    }
    template <uint32_t stride>
    static OMBREL_INLINE scalar_lane single_inputs(const int32_t *from) {
        return {static_cast<float>(*from)};
    }
    template <uint32_t stride>
    static OMBREL_INLINE void store_inputs(float *to, const int32_t *from) {
        *to = static_cast<float>(*from);
    }
    static OMBREL_INLINE void add_nearest(unsigned char *accum, scalar_lane a) {
        accumulate(accum, 0, a.value);
    }
    static OMBREL_INLINE void add_nearest_pairs(unsigned char *accum, scalar_lane first,
                                                scalar_lane second) {
        accumulate(accum, 0, static_cast<float>(first.value));
        accumulate(accum, 1, second.value);
    }
};
static_assert(lane<scalar_lane>);

}  // namespace

#endif
