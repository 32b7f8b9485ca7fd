// The processing calls: each chooses the way through its steps (kernels.h)
// and hands the whole call to it. Lines too short for the block kernel's runs
// take the plain loop; otherwise the block kernel runs, in the widest vectors
// the processor has. The test builds of the module (tests/kernel/) are made
// with OMBREL_TEST_KERNEL_GENERIC, _AVX2 or _AVX512 and always take that
// kernel, so that the tests run every kernel on a processor that has them all.
#include <cstdio>
#include <cstdlib>

#include "reverb/invariant.h"
#include "reverb/kernels.h"

#if (defined(OMBREL_TEST_KERNEL_AVX2) && !defined(OMBREL_KERNEL_AVX2)) || \
    (defined(OMBREL_TEST_KERNEL_AVX512) && !defined(OMBREL_KERNEL_AVX512))
#error "a test build for a kernel that this platform does not build"
#endif

namespace {

bool lines_fit_kernel(const SAMPLE_STATE *state) {
    for (const DELAY_LINE &line : state->lines)
        if (line.length < shortest_kernel_line) return false;
    return true;
}

// Loads and tests of what libgcc's constructor found at load: no guard, no
// libstdc++.
#ifdef OMBREL_KERNEL_AVX512
bool has_avx512() {
#if defined(OMBREL_TEST_KERNEL_AVX512)
    return true;
#elif defined(OMBREL_TEST_KERNEL_GENERIC) || defined(OMBREL_TEST_KERNEL_AVX2)
    return false;
#else
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#endif
}
#endif

#ifdef OMBREL_KERNEL_AVX2
bool has_avx2() {
#if defined(OMBREL_TEST_KERNEL_AVX2)
    return true;
#elif defined(OMBREL_TEST_KERNEL_GENERIC) || defined(OMBREL_TEST_KERNEL_AVX512)
    return false;
#else
    return __builtin_cpu_supports("avx2");
#endif
}
#endif

}  // namespace

#ifdef OMBREL_CHECK_INVARIANTS
void invariant_failed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: reverb invariant broken: %s\n", file, line, condition);
    std::abort();
}
#endif

void reverb_process_mono(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count) {
    if (!lines_fit_kernel(state)) return plain_loop_mono(state, input, accum, count);
#ifdef OMBREL_KERNEL_AVX512
    if (has_avx512()) return kernel_mono_avx512(state, input, accum, count);
#endif
#ifdef OMBREL_KERNEL_AVX2
    if (has_avx2()) return kernel_mono_avx2(state, input, accum, count);
#endif
    kernel_mono_generic(state, input, accum, count);
}

void reverb_process_stereo(SAMPLE_STATE *state, const int32_t *input, void *accum,
                           uint32_t pair_count) {
    if (!lines_fit_kernel(state)) return plain_loop_stereo(state, input, accum, pair_count);
#ifdef OMBREL_KERNEL_AVX512
    if (has_avx512()) return kernel_stereo_avx512(state, input, accum, pair_count);
#endif
#ifdef OMBREL_KERNEL_AVX2
    if (has_avx2()) return kernel_stereo_avx2(state, input, accum, pair_count);
#endif
    kernel_stereo_generic(state, input, accum, pair_count);
}
