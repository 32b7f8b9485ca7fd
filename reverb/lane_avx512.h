// Eight steps' doubles in one 512-bit AVX-512 register, each float octet in
// one 256-bit one. Only for a source file built for AVX-512 F and DQ. The
// 64-bit conversions of DQ give nearest() of every double and float exactly as
// the scalar step's conversion does, out-of-range values included, so adding
// nearest() needs no fallback: the low 32 bits of each lane are added.
#ifndef OMBREL_LANE_AVX512_H
#define OMBREL_LANE_AVX512_H

#include <immintrin.h>

#include "reverb/lane.h"

namespace {

struct avx512_lane {
    __m512d value;

    static constexpr uint32_t width = 8;
    using part = __mmask8;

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
        _mm512_storeu_si512(
            accum, _mm512_add_epi32(_mm512_loadu_si512(accum), nearest_pairs(first, second)));
    }

    // Partial vectors: masked loads, which read nothing and raise no fault for
    // the lanes outside the mask, and masked stores. The floats' loads and
    // stores take a 512-bit register whose upper half no mask reaches.
    static OMBREL_INLINE part lanes_between(uint32_t first, uint32_t end) {
        return static_cast<part>((0xFFu << first) & ~(0xFFu << end));
    }
    static OMBREL_INLINE avx512_lane merge(avx512_lane a, avx512_lane b, part lanes) {
        return {_mm512_mask_mov_pd(a.value, lanes, b.value)};
    }
    static OMBREL_INLINE avx512_lane load(const float_lanes<part> &from) {
        const __m512 here = _mm512_maskz_loadu_ps(from.here, from.at);
        const __m512 both = _mm512_mask_loadu_ps(here, from.wrapped, from.wrapped_at);
        return {_mm512_cvtps_pd(_mm512_castps512_ps256(both))};
    }
    static OMBREL_INLINE void store(const float_lanes<part> &to, avx512_lane a) {
        const __m512 floats = _mm512_castps256_ps512(_mm512_cvtpd_ps(a.value));
        _mm512_mask_storeu_ps(to.at, to.here, floats);
        _mm512_mask_storeu_ps(to.wrapped_at, to.wrapped, floats);
    }
    static OMBREL_INLINE avx512_lane load(const some_lanes<double, part> &from) {
        return {_mm512_maskz_loadu_pd(from.lanes, from.at)};
    }
    static OMBREL_INLINE void store(const some_lanes<double, part> &to, avx512_lane a) {
        _mm512_mask_storeu_pd(to.at, to.lanes, a.value);
    }
    template <uint32_t stride>
    static OMBREL_INLINE avx512_lane inputs(const some_lanes<const int32_t, part> &from) {
        return {_mm512_cvtepi32_pd(input_ints<stride>(from))};
    }
    template <uint32_t stride>
    static OMBREL_INLINE avx512_lane single_inputs(const some_lanes<const int32_t, part> &from) {
        return {_mm512_cvtps_pd(_mm256_cvtepi32_ps(input_ints<stride>(from)))};
    }
    template <uint32_t stride>
    static OMBREL_INLINE void store_inputs(const float_lanes<part> &to,
                                           const some_lanes<const int32_t, part> &from) {
        const __m512 floats = _mm512_zextps256_ps512(_mm256_cvtepi32_ps(input_ints<stride>(from)));
        _mm512_mask_storeu_ps(to.at, to.here, floats);
        _mm512_mask_storeu_ps(to.wrapped_at, to.wrapped, floats);
    }
    static OMBREL_INLINE void add_nearest(const some_lanes<unsigned char, part> &accum,
                                          avx512_lane a) {
        const __m512i nearest =
            _mm512_castsi256_si512(_mm512_cvtepi64_epi32(_mm512_cvtpd_epi64(a.value)));
        const __m512i values = _mm512_maskz_loadu_epi32(accum.lanes, accum.at);
        _mm512_mask_storeu_epi32(accum.at, accum.lanes, _mm512_add_epi32(values, nearest));
    }
    static OMBREL_INLINE void add_nearest_pairs(const some_lanes<unsigned char, part> &accum,
                                                avx512_lane first, avx512_lane second) {
        const __m512i values = _mm512_maskz_loadu_epi64(accum.lanes, accum.at);
        _mm512_mask_storeu_epi64(accum.at, accum.lanes,
                                 _mm512_add_epi32(values, nearest_pairs(first, second)));
    }

   private:
    // Of pairs, each lane's whole pair is read: a pair exists whole or not at all.
    template <uint32_t stride>
    static OMBREL_INLINE __m256i input_ints(const some_lanes<const int32_t, part> &from) {
        if (stride == 1)
            return _mm512_castsi512_si256(_mm512_maskz_loadu_epi32(from.lanes, from.at));
        return _mm512_cvtepi64_epi32(_mm512_maskz_loadu_epi64(from.lanes, from.at));
    }
    static OMBREL_INLINE __m512i nearest_pairs(avx512_lane first, avx512_lane second) {
        const __m512i nearest_1 = _mm512_cvtps_epi64(_mm512_cvtpd_ps(first.value));
        const __m512i nearest_2 = _mm512_cvtpd_epi64(second.value);
        return _mm512_mask_blend_epi32(0xAAAA, nearest_1, _mm512_slli_epi64(nearest_2, 32));
    }
};
static_assert(partial_lane<avx512_lane>);

}  // namespace

#endif
