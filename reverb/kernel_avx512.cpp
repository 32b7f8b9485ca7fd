// The block kernel in AVX-512's 512-bit vectors, eight steps per iteration,
// with AVX2's four and single steps for what does not fill one. Everything in
// this file is built for AVX-512 F and DQ, whatever builds it; process.cpp takes it
// only where the processor has both.
#if defined(__x86_64__) || defined(__i386__)
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512dq")
// GCC 12's own AVX-512 intrinsics start from deliberately undefined
// registers, which it then warns of.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#endif

#include "reverb/kernels.h"

#ifdef OMBREL_KERNEL_AVX512
#include "reverb/lane_avx512.h"
#include "reverb/vector_kernel.h"

void kernel_mono_avx512(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count) {
    run_blocks<vector_kernel<avx512_lane>, false>(state, input, accum, count);
}

void kernel_stereo_avx512(SAMPLE_STATE *state, const int32_t *input, void *accum,
                          uint32_t pair_count) {
    run_blocks<vector_kernel<avx512_lane>, true>(state, input, accum, pair_count);
}
#endif

#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#pragma clang attribute pop
#endif
