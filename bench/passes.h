// The floors and flat passes per width (passes_avx2.cpp, passes_avx512.cpp),
// each to be called only where the processor has its instructions.
#ifndef OMBREL_BENCH_PASSES_H
#define OMBREL_BENCH_PASSES_H

#include "bench/step_work.h"

void floor_mono_avx2(const flat_arrays &arrays, uint32_t frames);
void floor_stereo_avx2(const flat_arrays &arrays, uint32_t frames);
void floor_mono_avx512(const flat_arrays &arrays, uint32_t frames);
void floor_stereo_avx512(const flat_arrays &arrays, uint32_t frames);
void flat_pass_mono_avx2(const flat_arrays &arrays, uint32_t frames);
void flat_pass_stereo_avx2(const flat_arrays &arrays, uint32_t frames);
void flat_pass_mono_avx512(const flat_arrays &arrays, uint32_t frames);
void flat_pass_stereo_avx512(const flat_arrays &arrays, uint32_t frames);

#endif
