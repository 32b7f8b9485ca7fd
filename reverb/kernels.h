// The ways through a processing call, which process.cpp chooses between: the
// plain loop, one whole step after the other, and the block kernel, built once
// for the baseline instruction set and, on x86, once more for AVX2 and for
// AVX-512. All give the same bits: the operations are the same IEEE operations
// in the same order (step.h), only grouped differently or wider, and nothing is
// fused.
#ifndef OMBREL_KERNELS_H
#define OMBREL_KERNELS_H

#include <stdint.h>

#include "reverb/reverb.h"

#if defined(__x86_64__) || defined(__i386__)
#define OMBREL_KERNEL_AVX2 1
// Not on Windows: GCC there does not align the stack for 64-byte spills.
#ifndef _WIN32
#define OMBREL_KERNEL_AVX512 1
#endif
#endif

// Below this many slots in the shortest line, runs are too short for the
// kernel to pay, and the plain loop runs instead.
inline constexpr uint32_t shortest_kernel_line = 8;

// Each adds its output into accum as reverb_process_mono() and
// reverb_process_stereo() describe.
void plain_loop_mono(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count);
void plain_loop_stereo(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t pair_count);

// The block kernel needs every line at least shortest_kernel_line long.
void kernel_mono_generic(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count);
void kernel_stereo_generic(SAMPLE_STATE *state, const int32_t *input, void *accum,
                           uint32_t pair_count);

#ifdef OMBREL_KERNEL_AVX2
// Only on a processor with AVX2.
void kernel_mono_avx2(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count);
void kernel_stereo_avx2(SAMPLE_STATE *state, const int32_t *input, void *accum,
                        uint32_t pair_count);
#endif

#ifdef OMBREL_KERNEL_AVX512
// Only on a processor with AVX-512 F and DQ.
void kernel_mono_avx512(SAMPLE_STATE *state, const int32_t *input, void *accum, uint32_t count);
void kernel_stereo_avx512(SAMPLE_STATE *state, const int32_t *input, void *accum,
                          uint32_t pair_count);
#endif

#endif
