// Eight steps' doubles in one 512-bit AVX-512 register, each float octet in
// one 256-bit one. Only for a source file built for AVX-512 F and DQ. The
// 64-bit conversions of DQ give nearest() of every double and float exactly as
// the scalar step's conversion does, out-of-range values included, so adding
// nearest() needs no fallback: the low 32 bits of each lane are added.
#ifndef OMBREL_LANE_AVX512_H
#define OMBREL_LANE_AVX512_H

#include <immintrin.h>

#include "lane_avx2.h"

namespace {

struct avx512_lane {
    __m512d value;

    static constexpr uint32_t width = 8;
    using narrower = avx2_lane;

    friend OMBREL_INLINE avx512_lane operator+(avx512_lane a, avx512_lane b) {
        return {_mm512_add_pd(a.value, b.value)};
    }
    friend OMBREL_INLINE avx512_lane operator-(avx512_lane a, avx512_lane b) {
        return {_mm512_sub_pd(a.value, b.value)};
    }
    friend OMBREL_INLINE avx512_lane operator*(avx512_lane a, avx512_lane b) {
        return {_mm512_mul_pd(a.value, b.value)};
    }
    static OMBREL_INLINE avx512_lane splat(double d) { return {_mm512_set1_pd(d)}; }
    static OMBREL_INLINE avx512_lane load(const float *from) {
        return {_mm512_cvtps_pd(_mm256_loadu_ps(from))};
    }
    static OMBREL_INLINE void store(float *to, avx512_lane a) {
        _mm256_storeu_ps(to, _mm512_cvtpd_ps(a.value));
    }
    static OMBREL_INLINE avx512_lane load(const double *from) { return {_mm512_loadu_pd(from)}; }
    static OMBREL_INLINE void store(double *to, avx512_lane a) { _mm512_storeu_pd(to, a.value); }
    static OMBREL_INLINE avx512_lane single(avx512_lane a) {
        return {_mm512_cvtps_pd(_mm512_cvtpd_ps(a.value))};
    }

    // Eight inputs, every `stride`-th value from `from`: of pairs, the low
    // halves of eight 64-bit values.
    template <uint32_t stride>
    static OMBREL_INLINE __m256i input_ints(const int32_t *from) {
        if (stride == 1) return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
        return _mm512_cvtepi64_epi32(_mm512_loadu_si512(from));
    }
    template <uint32_t stride>
    static OMBREL_INLINE avx512_lane inputs(const int32_t *from) {
        return {_mm512_cvtepi32_pd(input_ints<stride>(from))};
    }
    template <uint32_t stride>
    static OMBREL_INLINE avx512_lane single_inputs(const int32_t *from) {
        return {_mm512_cvtps_pd(_mm256_cvtepi32_ps(input_ints<stride>(from)))};
    }
    template <uint32_t stride>
    static OMBREL_INLINE void store_inputs(float *to, const int32_t *from) {
        _mm256_storeu_ps(to, _mm256_cvtepi32_ps(input_ints<stride>(from)));
    }

    static OMBREL_INLINE void add_nearest(unsigned char *accum, avx512_lane a) {
        const __m256i nearest = _mm512_cvtepi64_epi32(_mm512_cvtpd_epi64(a.value));
        __m256i *const to = reinterpret_cast<__m256i *>(accum);
        _mm256_storeu_si256(to, _mm256_add_epi32(_mm256_loadu_si256(to), nearest));
    }
    // Each pair's two values are the low halves of one 64-bit lane each; the
    // second's is moved to the high half, which is its place in the pair.
    static OMBREL_INLINE void add_nearest_pairs(unsigned char *accum, avx512_lane first,
                                                avx512_lane second) {
        const __m512i nearest_1 = _mm512_cvtps_epi64(_mm512_cvtpd_ps(first.value));
        const __m512i nearest_2 = _mm512_cvtpd_epi64(second.value);
        const __m512i pairs =
            _mm512_mask_blend_epi32(0xAAAA, nearest_1, _mm512_slli_epi64(nearest_2, 32));
        _mm512_storeu_si512(accum, _mm512_add_epi32(_mm512_loadu_si512(accum), pairs));
    }
};
static_assert(lane<avx512_lane>);

}  // namespace

#endif
