// Each block kernel beside the exact floor of its width (floor.h) and the flat
// pass (flat_pass.h), and the module as a host calls it, in the same run: one
// instance at 44,100 Hz with the default parameters, the kernels called
// directly on calls of 1,024 frames of noise, the module through its
// registered service with the host stand-in's mixer rendering 4,096 frames of
// 16-bit noise per call. Items per second are frames per second; the ratios
// of a kernel's or the module's time to its width's floor are the figures to
// read. Widths the processor lacks are left out, and said so.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "passes.h"
#include "floors.h"
#include "reverb/kernels.h"
#include "zun32/zun32.h"

namespace {

constexpr float rate_hz = 44100;
constexpr uint32_t frames_per_call = 1024;
constexpr uint32_t module_frames_per_call = 4096;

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

// A flat pass or a floor over arrays of frames_per_call frames, which stay in
// L1.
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

// The module, loaded as a host loads it, with one driver at rate_hz.
struct loaded_module {
    ZUN_PROVIDER provider{};
    ZUN_FILTER_SERVICES services{};
    void *driver = nullptr;

    static loaded_module &get() {
        static loaded_module module = [] {
            loaded_module m;
            if (zun32_load_provider(OMBREL_MODULE_PATH, &m.provider) != 0 ||
                zun32_find_filter_services(m.provider.handle, &m.services) != 0) {
                std::fprintf(stderr, "cannot use %s: %s\n", OMBREL_MODULE_PATH, zun32_load_error());
                std::exit(1);
            }
            m.services.startup();
            m.driver =
                m.services.open_driver(zun32_open_driver(static_cast<int32_t>(rate_hz)), 0, 0);
            return m;
        }();
        return module;
    }
};

// One instance of the module processing calls of module_frames_per_call
// frames of a 16-bit mono sample, rendered by the stand-in's mixer (in stereo
// into both values of each pair), as a host calls it.
void module_calls(benchmark::State &bench_state, bool stereo) {
    loaded_module &m = loaded_module::get();
    void *instance = m.services.open_sample(m.driver, 1);
    std::vector<int16_t> frames(module_frames_per_call);
    const std::vector<int32_t> values = noise(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) frames[k] = static_cast<int16_t>(values[k] >> 5);
    ZUN_SAMPLE sample = {ZUN_FORMAT_INT16, 1, frames.data(), frames.size(), 0, 1.0f};
    const size_t accum_values = stereo ? 2 * frames.size() : frames.size();
    std::vector<int32_t> accum(accum_values);
    for (auto _ : bench_state) {
        sample.position = 0;
        zun32_process_block(&m.services, instance, &sample, accum.data(), accum_values,
                            stereo ? 1u : 0u);
        benchmark::DoNotOptimize(accum.data());
    }
    m.services.close_sample(instance);
    bench_state.SetItemsProcessed(bench_state.iterations() * module_frames_per_call);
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

void add_floor(const char *bits, flat_pass_function mono, flat_pass_function stereo) {
    benchmark::RegisterBenchmark((std::string("Floor/") + bits + "/mono").c_str(), flat_pass_calls,
                                 mono);
    benchmark::RegisterBenchmark((std::string("Floor/") + bits + "/stereo").c_str(),
                                 flat_pass_calls, stereo);
}

void register_all() {
    benchmark::RegisterBenchmark("Module/mono/4096", module_calls, false);
    benchmark::RegisterBenchmark("Module/stereo/4096", module_calls, true);
    add_kernel("generic", kernel_mono_generic, kernel_stereo_generic);
#ifdef OMBREL_KERNEL_AVX2
    if (__builtin_cpu_supports("avx2")) {
        add_floor("256", floor_mono_avx2, floor_stereo_avx2);
        add_flat_pass("256", flat_pass_mono_avx2, flat_pass_stereo_avx2);
        add_kernel("avx2", kernel_mono_avx2, kernel_stereo_avx2);
    } else {
        std::printf("no AVX2 on this processor: its floor, flat pass and kernel left out\n");
    }
#endif
#ifdef OMBREL_KERNEL_AVX512
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
        add_floor("512", floor_mono_avx512, floor_stereo_avx512);
        add_flat_pass("512", flat_pass_mono_avx512, flat_pass_stereo_avx512);
        add_kernel("avx512", kernel_mono_avx512, kernel_stereo_avx512);
    } else {
        std::printf(
            "no AVX-512 F and DQ on this processor: its floor, flat pass and kernel left out\n");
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
