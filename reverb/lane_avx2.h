// Four steps' doubles in one 256-bit AVX2 register, each float quartet in one
// 128-bit one, so that no value is split or joined. Only for a source file
// built for AVX2.
#ifndef OMBREL_LANE_AVX2_H
#define OMBREL_LANE_AVX2_H

#include <immintrin.h>

#include "reverb/lane.h"

namespace {

// Carries four consecutive steps through the kernel templates: floats and 32-bit inputs are
// widened to doubles, computed on, then narrowed to floats again or rounded to integers and added
// into the accumulation buffer. The operations come in two forms, one for a whole vector and one
// for a set of lanes made by lanes_between(), whose 32-bit mask is widened where doubles are
// addressed and doubled up where pairs are. Both forms of the nearest-integer addition try a
// 32-bit conversion first and hand all their lanes to add_nearest_exactly() when a result carries
// the out-of-range mark. Nothing is kept between calls, and the caller's pointers need no vector
// alignment.
struct avx2_lane {
    __m256d value;

    static constexpr uint32_t width = 4;
    struct part {
        __m128i mask;  // all ones in each 32-bit lane of the set
    };

    friend OMBREL_INLINE avx2_lane operator+(avx2_lane a, avx2_lane b) {
        return {_mm256_add_pd(a.value, b.value)};
    }
    friend OMBREL_INLINE avx2_lane operator-(avx2_lane a, avx2_lane b) {
        return {_mm256_sub_pd(a.value, b.value)};
    }
    // The product is rounded here, before any addition sees it; a fused multiply-add would skip
    // that rounding and could give other bits than scalar_lane.
    friend OMBREL_INLINE avx2_lane operator*(avx2_lane a, avx2_lane b) {
        return {_mm256_mul_pd(a.value, b.value)};
    }
    static OMBREL_INLINE avx2_lane splat(double d) { return {_mm256_set1_pd(d)}; }
    static OMBREL_INLINE avx2_lane load(const float *from) {
        return {_mm256_cvtps_pd(_mm_loadu_ps(from))};
    }
    static OMBREL_INLINE void store(float *to, avx2_lane a) {
        _mm_storeu_ps(to, _mm256_cvtpd_ps(a.value));
    }
    static OMBREL_INLINE avx2_lane load(const double *from) { return {_mm256_loadu_pd(from)}; }
    static OMBREL_INLINE void store(double *to, avx2_lane a) { _mm256_storeu_pd(to, a.value); }
    // The trip through float drops what a single cannot hold: 16777217.0 comes back as 16777216.0.
    static OMBREL_INLINE avx2_lane single(avx2_lane a) {
        return {_mm256_cvtps_pd(_mm256_cvtpd_ps(a.value))};
    }

    // Four inputs, every `stride`-th value from `from`.
    template <uint32_t stride>
    static OMBREL_INLINE __m128i input_ints(const int32_t *from) {
        if (stride == 1) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        // The casts to float only serve the shuffle and change no bits. Two loads read from[0] to
        // from[7], so four whole pairs must be readable even though from[7] is dropped.
        const __m128 low = _mm_loadu_ps(reinterpret_cast<const float *>(from));
        const __m128 high = _mm_loadu_ps(reinterpret_cast<const float *>(from + 4));
        // Takes elements 0 and 2 of each half: from[0], from[2], from[4], from[6].
        return _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    }
    template <uint32_t stride>
    static OMBREL_INLINE avx2_lane inputs(const int32_t *from) {
        return {_mm256_cvtepi32_pd(input_ints<stride>(from))};
    }
    // Rounds once, from integer to float, and the widening is exact. An input of 16777217 gives
    // 16777216.0 here but stays 16777217.0 in inputs().
    template <uint32_t stride>
    static OMBREL_INLINE avx2_lane single_inputs(const int32_t *from) {
        return {_mm256_cvtps_pd(_mm_cvtepi32_ps(input_ints<stride>(from)))};
    }
    template <uint32_t stride>
    static OMBREL_INLINE void store_inputs(float *to, const int32_t *from) {
        _mm_storeu_ps(to, _mm_cvtepi32_ps(input_ints<stride>(from)));
    }

    // nearest() comes from the 32-bit conversions, which round to nearest-even
    // as the floating-point environment stands; their out-of-range answer
    // 0x80000000 (also nearest(-2^31)) sends the four steps to the 64-bit
    // conversion, for values far beyond the outputs of a full-scale sample.
    static OMBREL_INLINE void add_nearest(unsigned char *accum, avx2_lane a) {
        const __m128i nearest = _mm256_cvtpd_epi32(a.value);
        __m128i *const to = reinterpret_cast<__m128i *>(accum);
        // The test comes before any store, so the exact path starts from untouched accumulation
        // values and nothing is added twice.
        if (any_out_of_range(nearest)) [[unlikely]]
            add_nearest_exactly(accum, 1, 0, a.value);
        else
            _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), nearest));
    }
    static OMBREL_INLINE void add_nearest_pairs(unsigned char *accum, avx2_lane first,
                                                avx2_lane second) {
        // Only the first value of a pair is rounded to single before the integer rounding, as in
        // scalar_lane. 16777217.4 thus adds 16777218 as a first value but 16777217 as a second.
        const __m128 first_single = _mm256_cvtpd_ps(first.value);
        const __m128i nearest_1 = _mm_cvtps_epi32(first_single);
        const __m128i nearest_2 = _mm256_cvtpd_epi32(second.value);
        __m128i *const to = reinterpret_cast<__m128i *>(accum);
        if (any_out_of_range(nearest_1, nearest_2)) [[unlikely]] {
            add_nearest_exactly(accum, 2, 0, _mm256_cvtps_pd(first_single));
            add_nearest_exactly(accum, 2, 1, second.value);
        } else {
            // Interleaving puts the results in buffer order: this store covers pairs 0 and 1, the
            // next one pairs 2 and 3.
            _mm_storeu_si128(
                to, _mm_add_epi32(_mm_loadu_si128(to), _mm_unpacklo_epi32(nearest_1, nearest_2)));
            _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1),
                                                   _mm_unpackhi_epi32(nearest_1, nearest_2)));
        }
    }

    // Partial vectors: masked loads, which read nothing and raise no fault for
    // the lanes outside the mask, and masked stores. Doubles take the mask
    // widened to 64-bit lanes.
    static OMBREL_INLINE part lanes_between(uint32_t first, uint32_t end) {
        const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
        // Keeps lane k when k < end and not first > k. For first 1 and end 3 the comparisons give
        // lanes 0 to 2 and lane 0, leaving lanes 1 and 2; first equal to end gives the empty set.
        return {_mm_andnot_si128(_mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(first)), lane),
                                 _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(end)), lane))};
    }
    static OMBREL_INLINE avx2_lane merge(avx2_lane a, avx2_lane b, part lanes) {
        // Sign extension turns an all-ones 32-bit lane into an all-ones 64-bit one, whose top bit
        // selects b.
        return {_mm256_blendv_pd(a.value, b.value,
                                 _mm256_castsi256_pd(_mm256_cvtepi32_epi64(lanes.mask)))};
    }
    static OMBREL_INLINE avx2_lane load(const float_lanes<part> &from) {
        // The OR joins the two loads because a masked-out lane reads as zero bits, so the two sets
        // must not overlap. In a line of 10 slots at position 8, lanes 0 and 1 read slots 8 and 9
        // through `at`, and lanes 2 and 3 read slots 0 and 1 through `wrapped_at`, which points 10
        // slots lower.
        return {_mm256_cvtps_pd(_mm_or_ps(_mm_maskload_ps(from.at, from.here.mask),
                                          _mm_maskload_ps(from.wrapped_at, from.wrapped.mask)))};
    }
    static OMBREL_INLINE void store(const float_lanes<part> &to, avx2_lane a) {
        const __m128 floats = _mm256_cvtpd_ps(a.value);
        _mm_maskstore_ps(to.at, to.here.mask, floats);
        _mm_maskstore_ps(to.wrapped_at, to.wrapped.mask, floats);
    }
    static OMBREL_INLINE avx2_lane load(const some_lanes<double, part> &from) {
        return {_mm256_maskload_pd(from.at, _mm256_cvtepi32_epi64(from.lanes.mask))};
    }
    static OMBREL_INLINE void store(const some_lanes<double, part> &to, avx2_lane a) {
        _mm256_maskstore_pd(to.at, _mm256_cvtepi32_epi64(to.lanes.mask), a.value);
    }
    template <uint32_t stride>
    static OMBREL_INLINE avx2_lane inputs(const some_lanes<const int32_t, part> &from) {
        // The masked input_ints() leaves 0 in the lanes outside the set, which convert to 0.0.
        return {_mm256_cvtepi32_pd(input_ints<stride>(from))};
    }
    template <uint32_t stride>
    static OMBREL_INLINE avx2_lane single_inputs(const some_lanes<const int32_t, part> &from) {
        return {_mm256_cvtps_pd(_mm_cvtepi32_ps(input_ints<stride>(from)))};
    }
    template <uint32_t stride>
    static OMBREL_INLINE void store_inputs(const float_lanes<part> &to,
                                           const some_lanes<const int32_t, part> &from) {
        const __m128 floats = _mm_cvtepi32_ps(input_ints<stride>(from));
        _mm_maskstore_ps(to.at, to.here.mask, floats);
        _mm_maskstore_ps(to.wrapped_at, to.wrapped.mask, floats);
    }
    static OMBREL_INLINE void add_nearest(const some_lanes<unsigned char, part> &accum,
                                          avx2_lane a) {
        const __m128i nearest = _mm256_cvtpd_epi32(a.value);
        int *const to = reinterpret_cast<int *>(accum.at);
        // Lanes outside the set are tested too. One of them can at worst cause a needless exact
        // pass, since the bits passed on limit what is added.
        if (any_out_of_range(nearest)) [[unlikely]]
            add_nearest_exactly(accum.at, 1, 0, a.value,
                                _mm_movemask_ps(_mm_castsi128_ps(accum.lanes.mask)));
        else
            _mm_maskstore_epi32(to, accum.lanes.mask,
                                _mm_add_epi32(_mm_maskload_epi32(to, accum.lanes.mask), nearest));
    }
    static OMBREL_INLINE void add_nearest_pairs(const some_lanes<unsigned char, part> &accum,
                                                avx2_lane first, avx2_lane second) {
        const __m128 first_single = _mm256_cvtpd_ps(first.value);
        const __m128i nearest_1 = _mm_cvtps_epi32(first_single);
        const __m128i nearest_2 = _mm256_cvtpd_epi32(second.value);
        int *const to = reinterpret_cast<int *>(accum.at);
        if (any_out_of_range(nearest_1, nearest_2)) [[unlikely]] {
            const int lanes = _mm_movemask_ps(_mm_castsi128_ps(accum.lanes.mask));
            add_nearest_exactly(accum.at, 2, 0, _mm256_cvtps_pd(first_single), lanes);
            add_nearest_exactly(accum.at, 2, 1, second.value, lanes);
        } else {
            // Each mask lane is doubled to cover both values of its pair. With only lane 2 in the
            // set, `low` is empty and `high` covers its first two values, which are accumulation
            // values 4 and 5.
            const __m128i low = _mm_unpacklo_epi32(accum.lanes.mask, accum.lanes.mask);
            const __m128i high = _mm_unpackhi_epi32(accum.lanes.mask, accum.lanes.mask);
            _mm_maskstore_epi32(to, low,
                                _mm_add_epi32(_mm_maskload_epi32(to, low),
                                              _mm_unpacklo_epi32(nearest_1, nearest_2)));
            _mm_maskstore_epi32(to + 4, high,
                                _mm_add_epi32(_mm_maskload_epi32(to + 4, high),
                                              _mm_unpackhi_epi32(nearest_1, nearest_2)));
        }
    }

   private:
    // Of pairs, each lane's whole pair is read: a pair exists whole or not at all.
    template <uint32_t stride>
    static OMBREL_INLINE __m128i input_ints(const some_lanes<const int32_t, part> &from) {
        const int *const at = reinterpret_cast<const int *>(from.at);
        if (stride == 1) return _mm_maskload_epi32(at, from.lanes.mask);
        // The doubled mask loads both values of a pair, and the shuffle below then keeps the
        // first.
        const __m128i low =
            _mm_maskload_epi32(at, _mm_unpacklo_epi32(from.lanes.mask, from.lanes.mask));
        const __m128i high =
            _mm_maskload_epi32(at + 4, _mm_unpackhi_epi32(from.lanes.mask, from.lanes.mask));
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
    }
    static OMBREL_INLINE bool any_out_of_range(__m128i nearest) {
        const __m128i invalid = _mm_set1_epi32(INT32_MIN);
        // A matching lane compares to all ones, and the gathered top bits are non-zero if at least
        // one lane matched.
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(nearest, invalid)));
    }
    static OMBREL_INLINE bool any_out_of_range(__m128i nearest_1, __m128i nearest_2) {
        const __m128i invalid = _mm_set1_epi32(INT32_MIN);
        const __m128i bad =
            _mm_or_si128(_mm_cmpeq_epi32(nearest_1, invalid), _mm_cmpeq_epi32(nearest_2, invalid));
        return _mm_movemask_ps(_mm_castsi128_ps(bad));
    }
    // Adds nearest() of each lane k whose bit is set in `lanes` into
    // accum[stride * k + offset] through the 64-bit conversion.
    static __attribute__((noinline)) void add_nearest_exactly(unsigned char *accum, size_t stride,
                                                              size_t offset, __m256d value,
                                                              int lanes = 0xF) {
        // The aligned store below faults on an address that is not a multiple of 32.
        alignas(32) double values[4];
        _mm256_store_pd(values, value);
        // With stride 2, offset 1 and lanes 0x6, steps 1 and 2 go into values 3 and 5. A result of
        // 3000000000 does not fit a signed 32-bit integer, but its low 32 bits are still added
        // correctly modulo 2^32.
        for (size_t k = 0; k < 4; ++k)
            if (lanes >> k & 1) accumulate(accum, stride * k + offset, values[k]);
    }
};
// Stops the build here if an operation is missing or returns another type; the concept checks
// signatures, not results.
static_assert(partial_lane<avx2_lane>);

}  // namespace

#endif
