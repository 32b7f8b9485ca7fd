// Each block kernel beside the exact floor of its width (floor.h) and the flat
// pass (flat_pass.h), and the module as a host calls it, in the same run: one
// instance at 44,100 Hz with the default parameters, the kernels called
// directly on calls of 256, 1,024 and 4,096 frames of noise, the module through its
// registered service with the host stand-in's mixer rendering 4,096 frames of
// 16-bit noise per call, that clearing and rendering alone (HostPart), and
// the stand-in's mixer alone in each format and layout (Mixer).
// Items per second are frames per second; the ratios of a kernel's or the
// module's time per frame to its width's floor are the figures to read.
// Widths the processor lacks are left out, and said so.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/passes.h"
#include "reverb/kernels.h"
#include "zun32/zun32.h"

namespace {

constexpr float rate_hz = 44100;
constexpr uint32_t plugin_frames_per_call = 256;  // as the plugins' benchmarks call
constexpr uint32_t frames_per_call = 1024;
constexpr uint32_t module_frames_per_call = 4096;

// The fixed seed gives the kernels and the floors the same values in each run, so their times
// compare on equal input.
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
        // The size is in bytes and the buffer holds floats, hence the division by 4 below.
        state.predelay_size = predelay_buffer_bytes_for(rate_hz);
        predelay.assign(state.predelay_size / 4, 0.0f);
        state.predelay_buffer = predelay.data();
        // Comes last, when the parameters, the line buffers and the pre-delay size are all in
        // place.
        recompute_reverb(&state, rate_hz);
    }
};

using kernel_function = void (*)(SAMPLE_STATE *, const int32_t *, void *, uint32_t);

// Calls of as many frames as the benchmark's argument.
void kernel_calls(benchmark::State &bench_state, kernel_function kernel) {
    const auto frames = static_cast<uint32_t>(bench_state.range(0));
    instance reverb;
    const std::vector<int32_t> input = noise(2 * size_t{frames});
    std::vector<int32_t> accum(2 * size_t{frames});
    for (auto _ : bench_state) {
        kernel(&reverb.state, input.data(), accum.data(), frames);
        benchmark::DoNotOptimize(accum.data());
    }
    bench_state.SetItemsProcessed(bench_state.iterations() * frames);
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

// A 16-bit mono sample of module_frames_per_call frames of noise, which the
// stand-in's mixer renders from its start on every call.
struct noise_sample {
    std::vector<int16_t> frames;
    ZUN_SAMPLE sample;

    noise_sample() : frames(module_frames_per_call) {
        const std::vector<int32_t> values = noise(frames.size());
        for (size_t k = 0; k < frames.size(); ++k) frames[k] = static_cast<int16_t>(values[k] >> 5);
        sample = {ZUN_FORMAT_INT16, 1, frames.data(), frames.size(), 0, 1.0f};
    }
    ZUN_SAMPLE *rewound() {
        sample.position = 0;
        return &sample;
    }
};

// One instance of the module, loaded and called as a host calls it (through
// its registered service, with the stand-in's mixer rendering the sample, in
// stereo into both values of each pair).
void module_calls(benchmark::State &bench_state, bool stereo) {
    bench::bench_module &m = bench::bench_module::get();
    void *instance = m.services.open_sample(m.driver_state, 1);
    noise_sample source;
    const size_t values = stereo ? 2 * size_t{module_frames_per_call} : module_frames_per_call;
    std::vector<int32_t> accum(values);
    for (auto _ : bench_state) {
        zun32_process_block(&m.services, instance, source.rewound(), accum.data(), values,
                            stereo ? 1u : 0u);
        benchmark::DoNotOptimize(accum.data());
    }
    m.services.close_sample(instance);
    bench_state.SetItemsProcessed(bench_state.iterations() * module_frames_per_call);
}

// What the module's service does on those calls besides the reverb: it clears
// the span of the scratch and the stand-in's mixer renders the sample into it.
void host_part_calls(benchmark::State &bench_state, bool stereo) {
    noise_sample source;
    const size_t values = stereo ? 2 * size_t{module_frames_per_call} : module_frames_per_call;
    std::vector<int32_t> scratch(values);
    for (auto _ : bench_state) {
        std::memset(scratch.data(), 0, 4 * values);
        void *cursor = scratch.data();
        zun32_mix(reinterpret_cast<uintptr_t>(source.rewound()), 0, 0, &cursor,
                  scratch.data() + values, 0, 0, 0, 0, 0, stereo ? 1u : 0u, 0);
        benchmark::DoNotOptimize(scratch.data());
        benchmark::ClobberMemory();
    }
    bench_state.SetItemsProcessed(bench_state.iterations() * module_frames_per_call);
}

// The stand-in's mixer alone, for each format and layout: 4,096 frames of
// noise (16-bit, or the same as float shares) rendered at unity into a buffer
// that starts 16 bytes into a 64-byte line, as the module's scratch does.
void mixer_calls(benchmark::State &bench_state, int32_t format, int32_t channels, bool stereo) {
    const std::vector<int32_t> values = noise(2 * size_t{module_frames_per_call});
    std::vector<int16_t> shorts(values.size());
    std::vector<float> floats(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        shorts[k] = static_cast<int16_t>(values[k] >> 5);
        floats[k] = shorts[k] / 32768.0f;
    }
    const void *frames =
        format == ZUN_FORMAT_INT16 ? static_cast<const void *>(shorts.data()) : floats.data();
    ZUN_SAMPLE sample = {format, channels, frames, module_frames_per_call, 0, 1.0f};
    const size_t values_out = stereo ? 2 * size_t{module_frames_per_call} : module_frames_per_call;
    std::vector<int32_t> buffer(values_out + 32);
    auto *line = reinterpret_cast<unsigned char *>(
        (reinterpret_cast<uintptr_t>(buffer.data()) + 63) / 64 * 64);
    unsigned char *dest = line + 16;
    for (auto _ : bench_state) {
        sample.position = 0;
        void *cursor = dest;
        zun32_mix(reinterpret_cast<uintptr_t>(&sample), 0, 0, &cursor, dest + 4 * values_out, 0, 0,
                  0, 0, 0, stereo ? 1u : 0u, 0);
        benchmark::DoNotOptimize(dest);
        benchmark::ClobberMemory();
    }
    bench_state.SetItemsProcessed(bench_state.iterations() * module_frames_per_call);
}

void add_mixer_layouts() {
    for (int32_t format : {ZUN_FORMAT_INT16, ZUN_FORMAT_FLOAT32})
        for (int32_t channels : {1, 2})
            for (bool stereo : {false, true}) {
                const std::string name = std::string("Mixer/") +
                                         (format == ZUN_FORMAT_INT16 ? "int16/" : "float/") +
                                         (channels == 2 ? "stereo" : "mono") + "-in-" +
                                         (stereo ? "stereo" : "mono") + "/4096";
                benchmark::RegisterBenchmark(name.c_str(), mixer_calls, format, channels, stereo);
            }
}

void add_kernel(const char *name, kernel_function mono, kernel_function stereo) {
    benchmark::RegisterBenchmark((std::string("Kernel/") + name + "/mono").c_str(), kernel_calls,
                                 mono)
        ->Arg(plugin_frames_per_call)
        ->Arg(frames_per_call)
        ->Arg(module_frames_per_call);
    benchmark::RegisterBenchmark((std::string("Kernel/") + name + "/stereo").c_str(), kernel_calls,
                                 stereo)
        ->Arg(plugin_frames_per_call)
        ->Arg(frames_per_call)
        ->Arg(module_frames_per_call);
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
    benchmark::RegisterBenchmark("HostPart/mono/4096", host_part_calls, false);
    benchmark::RegisterBenchmark("HostPart/stereo/4096", host_part_calls, true);
    add_mixer_layouts();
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
    // Initialize has removed the flags it knows from argv, so anything left is a mistake and ends
    // the program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
