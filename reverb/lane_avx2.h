// Four steps' doubles in one 256-bit AVX2 register, each float quartet in one
// 128-bit one, so that no value is split or joined. Only for a source file
// built for AVX2.
#ifndef OMBREL_LANE_AVX2_H
#define OMBREL_LANE_AVX2_H

#include <immintrin.h>

#include "lane.h"

namespace {

// Each lane is one step, rounded on its own, so four steps at once give the bits that four
// scalar_lane steps would. Floats and 32-bit inputs are widened to doubles on the way in, and
// doubles are narrowed only when stored as floats or passed through single(). Output leaves
// through the two add_nearest functions, which try a fast 32-bit conversion first and hand all
// their lanes to add_nearest_exactly() if a result may not have fitted.
struct avx2_lane {
    __m256d value;

    static constexpr uint32_t width = 4;
    using narrower = scalar_lane;

    friend OMBREL_INLINE avx2_lane operator+(avx2_lane a, avx2_lane b) {
        return {_mm256_add_pd(a.value, b.value)};
    }
    friend OMBREL_INLINE avx2_lane operator-(avx2_lane a, avx2_lane b) {
        return {_mm256_sub_pd(a.value, b.value)};
    }
    // The product is rounded here, before an addition can use it; a fused multiply-add would round
    // once and change the low bits.
    friend OMBREL_INLINE avx2_lane operator*(avx2_lane a, avx2_lane b) {
        return {_mm256_mul_pd(a.value, b.value)};
    }
    static OMBREL_INLINE avx2_lane splat(double d) { return {_mm256_set1_pd(d)}; }
    // Unaligned, as a run may start at any slot of a line.
    static OMBREL_INLINE avx2_lane load(const float *from) {
        return {_mm256_cvtps_pd(_mm_loadu_ps(from))};
    }
    static OMBREL_INLINE void store(float *to, avx2_lane a) {
        _mm_storeu_ps(to, _mm256_cvtpd_ps(a.value));
    }
    static OMBREL_INLINE avx2_lane load(const double *from) { return {_mm256_loadu_pd(from)}; }
    static OMBREL_INLINE void store(double *to, avx2_lane a) { _mm256_storeu_pd(to, a.value); }
    // Narrowing rounds and widening back is exact: 16777217.0 comes out as 16777216.0.
    static OMBREL_INLINE avx2_lane single(avx2_lane a) {
        return {_mm256_cvtps_pd(_mm256_cvtpd_ps(a.value))};
    }

    // Four inputs, every `stride`-th value from `from`.
    template <uint32_t stride>
    static OMBREL_INLINE __m128i input_ints(const int32_t *from) {
        if (stride == 1) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        // Stride 2 reads all eight values from `from` on, so four whole pairs must be readable.
        // The float type only carries the bits to the shuffle; nothing is converted.
        const __m128 low = _mm_loadu_ps(reinterpret_cast<const float *>(from));
        const __m128 high = _mm_loadu_ps(reinterpret_cast<const float *>(from + 4));
        // Takes elements 0 and 2 of each half: from[0], from[2], from[4], from[6].
        return _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    }
    template <uint32_t stride>
    static OMBREL_INLINE avx2_lane inputs(const int32_t *from) {
        return {_mm256_cvtepi32_pd(input_ints<stride>(from))};
    }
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
        // Tested before anything is stored, so each lane is added by one path only. A lane of
        // 3000000000.0 converts to 0x80000000 here, while the exact path adds 0xB2D05E00. A true
        // -2^31 takes the slow path too, with the same sum.
        if (any_out_of_range(nearest)) [[unlikely]]
            add_nearest_exactly(accum, 1, 0, a.value);
        else
            _mm_storeu_si128(to, _mm_add_epi32(_mm_loadu_si128(to), nearest));
    }
    static OMBREL_INLINE void add_nearest_pairs(unsigned char *accum, avx2_lane first,
                                                avx2_lane second) {
        // Only the first output is rounded to single before nearest(), as in scalar_lane.
        const __m128 first_single = _mm256_cvtpd_ps(first.value);
        const __m128i nearest_1 = _mm_cvtps_epi32(first_single);
        const __m128i nearest_2 = _mm256_cvtpd_epi32(second.value);
        __m128i *const to = reinterpret_cast<__m128i *>(accum);
        if (any_out_of_range(nearest_1, nearest_2)) [[unlikely]] {
            // Widening the rounded single is exact, so the fallback starts from the same value as
            // the fast path.
            add_nearest_exactly(accum, 2, 0, _mm256_cvtps_pd(first_single));
            add_nearest_exactly(accum, 2, 1, second.value);
        } else {
            // Interleaves to first 0, second 0, first 1, second 1; the high halves below give
            // steps 2 and 3.
            _mm_storeu_si128(
                to, _mm_add_epi32(_mm_loadu_si128(to), _mm_unpacklo_epi32(nearest_1, nearest_2)));
            _mm_storeu_si128(to + 1, _mm_add_epi32(_mm_loadu_si128(to + 1),
                                                   _mm_unpackhi_epi32(nearest_1, nearest_2)));
        }
    }

   private:
    static OMBREL_INLINE bool any_out_of_range(__m128i nearest) {
        const __m128i invalid = _mm_set1_epi32(INT32_MIN);
        // A matching lane is all ones, so its sign bit makes the mask non-zero.
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(nearest, invalid)));
    }
    static OMBREL_INLINE bool any_out_of_range(__m128i nearest_1, __m128i nearest_2) {
        const __m128i invalid = _mm_set1_epi32(INT32_MIN);
        const __m128i bad =
            _mm_or_si128(_mm_cmpeq_epi32(nearest_1, invalid), _mm_cmpeq_epi32(nearest_2, invalid));
        return _mm_movemask_ps(_mm_castsi128_ps(bad));
    }
    // Adds nearest() of each lane into accum[stride * k + offset] through the
    // 64-bit conversion.
    static __attribute__((noinline)) void add_nearest_exactly(unsigned char *accum, size_t stride,
                                                              size_t offset, __m256d value) {
        // _mm256_store_pd needs 32-byte alignment.
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, value);
        // With stride 2 and offset 1, lanes 0 to 3 go to values 1, 3, 5 and 7.
        for (size_t k = 0; k < 4; ++k) accumulate(accum, stride * k + offset, lanes[k]);
    }
};
static_assert(lane<avx2_lane>);

}  // namespace

#endif
