// The 256-bit floor (floor.h) and flat pass (flat_pass.h). Everything in this
// file is built for avx2.
#if defined(__x86_64__) || defined(__i386__)
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")

#endif

#include "bench/flat_pass.h"
#include "bench/floor.h"
#include "bench/passes.h"
#include "reverb/lane_avx2.h"

// Frames past the last whole multiple of the lane's width are left undone, since the pass has no
// tail loop.
void floor_mono_avx2(const flat_arrays &arrays, uint32_t frames) {
    floor_pass<avx2_lane, false>(arrays, frames);
}

// Stereo is a template argument, so the choice is fixed at compile time.
void floor_stereo_avx2(const flat_arrays &arrays, uint32_t frames) {
    floor_pass<avx2_lane, true>(arrays, frames);
}

// Shares the floor's signature, so one benchmark body can time either through a function pointer.
void flat_pass_mono_avx2(const flat_arrays &arrays, uint32_t frames) {
    flat_pass<avx2_lane, false>(arrays, frames);
}

void flat_pass_stereo_avx2(const flat_arrays &arrays, uint32_t frames) {
    flat_pass<avx2_lane, true>(arrays, frames);
}

#ifdef __clang__
#pragma clang attribute pop
#endif
#endif
