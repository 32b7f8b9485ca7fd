// The block kernel in AVX2's 256-bit vectors, four steps per iteration. This
// file alone is built for AVX2 (CMakeLists.txt); process.cpp takes it only
// where the processor has AVX2.
#if defined(__x86_64__) || defined(__i386__)
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#endif

#include "reverb/kernels.h"

#ifdef OMBREL_KERNEL_AVX2
#include "reverb/lane_avx2.h"
#include "reverb/vector_kernel.h"

void kernel_mono_avx2(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count) {
    run_blocks<vector_kernel<avx2_lane>, false>(state, input, accum, count);
}

void kernel_stereo_avx2(SAMPLE_STATE *state, const int32_t *input, void *accum,
                        uint32_t pair_count) {
    run_blocks<vector_kernel<avx2_lane>, true>(state, input, accum, pair_count);
}
#endif

#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#pragma clang attribute pop
#endif
