// The 512-bit floor (floor.h) and flat pass (flat_pass.h). Everything in this
// file is built for avx512f,avx512dq.
#if defined(__x86_64__) || defined(__i386__)
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512dq")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12 on its own intrinsics
#endif

#include "bench/flat_pass.h"
#include "bench/floor.h"
#include "bench/passes.h"
#include "reverb/lane_avx512.h"

void floor_mono_avx512(const flat_arrays &arrays, uint32_t frames) {
    floor_pass<avx512_lane, false>(arrays, frames);
}

void floor_stereo_avx512(const flat_arrays &arrays, uint32_t frames) {
    floor_pass<avx512_lane, true>(arrays, frames);
}

void flat_pass_mono_avx512(const flat_arrays &arrays, uint32_t frames) {
    flat_pass<avx512_lane, false>(arrays, frames);
}

void flat_pass_stereo_avx512(const flat_arrays &arrays, uint32_t frames) {
    flat_pass<avx512_lane, true>(arrays, frames);
}

#ifdef __clang__
#pragma clang attribute pop
#endif
#endif
