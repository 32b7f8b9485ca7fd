// Each block kernel beside the flat pass of its width (flat_pass.h), in the same run:
// one instance at 44,100 Hz with the default parameters, called directly on
// calls of 1,024 frames of noise. Items per second are frames per second; the
// ratio of a kernel's time to its width's flat pass is the figure to read. Widths
// the processor lacks are left out, and said so.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "flat_passes.h"
#include "reverb/kernels.h"

namespace {

constexpr float rate_hz = 44100;
constexpr uint32_t frames_per_call = 1024;

std::vector<int32_t> noise(size_t count) {
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int32_t> level(-(1 << 20), 1 << 20);
    std::vector<int32_t> values(count);
    for (int32_t &x : values) x = level(random);
    return values;
}

// One instance with its lines, as the module opens it.
struct instance {
    SAMPLE_STATE state{};
    std::vector<float> lines[line_count], predelay;

    instance() {
        reset_reverb_parameters(&state);
        for (uint32_t k = 0; k < line_count; ++k) {
            lines[k].assign(line_length_for(rate_hz, line_delay_times[k]), 0.0f);
            state.lines[k].buffer = lines[k].data();
        }
        state.predelay_size = predelay_buffer_bytes_for(rate_hz);
        predelay.assign(state.predelay_size / 4, 0.0f);
        state.predelay_buffer = predelay.data();
        recompute_reverb(&state, rate_hz);
    }
};

using kernel_function = void (*)(SAMPLE_STATE *, const int32_t *, void *, uint32_t);

void kernel_calls(benchmark::State &bench_state, kernel_function kernel) {
    instance reverb;
    const std::vector<int32_t> input = noise(2 * frames_per_call);
    std::vector<int32_t> accum(2 * frames_per_call);
    for (auto _ : bench_state) {
        kernel(&reverb.state, input.data(), accum.data(), frames_per_call);
        benchmark::DoNotOptimize(accum.data());
    }
    bench_state.SetItemsProcessed(bench_state.iterations() * frames_per_call);
}

using flat_pass_function = void (*)(const flat_arrays &, uint32_t);

void flat_pass_calls(benchmark::State &bench_state, flat_pass_function pass) {
    std::vector<float> arrays[7];
    for (std::vector<float> &a : arrays) a.assign(frames_per_call, 0.25f);
    const std::vector<int32_t> input = noise(2 * frames_per_call);
    std::vector<int32_t> accum(2 * frames_per_call);
    const flat_arrays a = {arrays[0].data(),
                           arrays[1].data(),
                           arrays[2].data(),
                           arrays[3].data(),
                           arrays[4].data(),
                           arrays[5].data(),
                           arrays[6].data(),
                           input.data(),
                           reinterpret_cast<unsigned char *>(accum.data()),
                           0.7,
                           0.7,
                           0.3,
                           0.7};
    for (auto _ : bench_state) {
        pass(a, frames_per_call);
        benchmark::DoNotOptimize(accum.data());
        benchmark::ClobberMemory();
    }
    bench_state.SetItemsProcessed(bench_state.iterations() * frames_per_call);
}

void add_kernel(const char *name, kernel_function mono, kernel_function stereo) {
    benchmark::RegisterBenchmark((std::string("Kernel/") + name + "/mono").c_str(), kernel_calls,
                                 mono);
    benchmark::RegisterBenchmark((std::string("Kernel/") + name + "/stereo").c_str(), kernel_calls,
                                 stereo);
}

void add_flat_pass(const char *bits, flat_pass_function mono, flat_pass_function stereo) {
    benchmark::RegisterBenchmark((std::string("FlatPass/") + bits + "/mono").c_str(),
                                 flat_pass_calls, mono);
    benchmark::RegisterBenchmark((std::string("FlatPass/") + bits + "/stereo").c_str(),
                                 flat_pass_calls, stereo);
}

void register_all() {
    add_kernel("generic", kernel_mono_generic, kernel_stereo_generic);
#ifdef OMBREL_KERNEL_AVX2
    if (__builtin_cpu_supports("avx2")) {
        add_flat_pass("256", flat_pass_mono_avx2, flat_pass_stereo_avx2);
        add_kernel("avx2", kernel_mono_avx2, kernel_stereo_avx2);
    } else {
        std::printf("no AVX2 on this processor: its flat pass and kernel left out\n");
    }
#endif
#ifdef OMBREL_KERNEL_AVX512
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
        add_flat_pass("512", flat_pass_mono_avx512, flat_pass_stereo_avx512);
        add_kernel("avx512", kernel_mono_avx512, kernel_stereo_avx512);
    } else {
        std::printf("no AVX-512 F and DQ on this processor: its flat pass and kernel left out\n");
    }
#endif
}

}  // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
