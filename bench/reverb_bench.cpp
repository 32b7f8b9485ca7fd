// Frames per second of the module's processing, called through its registered
// table, and of the plain reference model on the same noise and spans: one
// instance at 44,100 Hz with the default parameters. Items per second are
// frames per second. Besides them, the time to open and close an instance.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_host.h"

namespace {

using bench::bench_engine;

const char *engine_name(bool model) { return model ? "model" : "module"; }
const char *mode_name(bool stereo) { return stereo ? "stereo" : "mono"; }

// Back-to-back calls of `span` bytes of noise.
void noise_calls(benchmark::State &state, bool model, bool stereo, size_t span) {
    bench_engine engine(model, stereo, span);
    const std::vector<int32_t> &noise = bench::noise();
    const size_t step = span / 4;
    size_t offset = 0;
    for (auto _ : state) {
        engine.call(noise.data() + offset);
        offset = bench::next_offset(offset, step, noise.size());
        benchmark::DoNotOptimize(engine.accum());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(engine.frames_per_call()));
}

// The same calls with Reverb Time and Reverb PreDelay set between every two.
void setting_change_calls(benchmark::State &state, bool stereo, size_t span) {
    bench_engine engine(false, stereo, span);
    const std::vector<int32_t> &noise = bench::noise();
    const size_t step = span / 4;
    size_t offset = 0;
    bool flip = false;
    for (auto _ : state) {
        engine.set_time_and_predelay(flip ? 2990.0f : 3000.0f, flip ? 25.0f : 20.0f);
        flip = !flip;
        engine.call(noise.data() + offset);
        offset = bench::next_offset(offset, step, noise.size());
        benchmark::DoNotOptimize(engine.accum());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(engine.frames_per_call()));
}

// One second of noise (not timed), then 60 seconds of zeros or of more noise
// (timed), in calls of `span` bytes, on a fresh instance each iteration. Over
// the zeros the lines' floats decay into subnormal numbers and stay there.
void tail_calls(benchmark::State &state, bool model, bool stereo, bool zeros, size_t span) {
    const size_t second = bench::rate_hz;
    size_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench_engine engine(model, stereo, span);
        engine.run_frames(bench::noise(), second);
        state.ResumeTiming();
        engine.run_frames(zeros ? bench::silence() : bench::noise(), 60 * second);
        benchmark::DoNotOptimize(engine.accum());
        frames += 60 * second;
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}

// Only the deep tail: calls of zeros after 1 s of noise and 60 s of zeros,
// with every line in its subnormal state.
void deep_tail_calls(benchmark::State &state, bool model, bool stereo, size_t span) {
    bench_engine engine(model, stereo, span);
    engine.run_frames(bench::noise(), bench::rate_hz);
    engine.run_frames(bench::silence(), 60 * size_t{bench::rate_hz});
    const int32_t *zeros = bench::silence().data();
    for (auto _ : state) {
        engine.call(zeros);
        benchmark::DoNotOptimize(engine.accum());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(engine.frames_per_call()));
}

// Opening and closing one instance on a 48,000 Hz driver: what a host pays at
// the start and end of every sound it routes through the filter.
void open_close(benchmark::State &state, int32_t rate) {
    bench::bench_module &m = bench::bench_module::get();
    void *driver = m.services.open_driver(zun32_open_driver(rate), 0, 0);
    for (auto _ : state) {
        void *instance = m.services.open_sample(driver, 1);
        benchmark::DoNotOptimize(instance);
        m.services.close_sample(instance);
    }
    m.services.close_driver(driver);
}

void register_all() {
    benchmark::RegisterBenchmark("OpenClose/48000", open_close, 48000);
    for (bool stereo : {false, true})
        for (size_t span : {size_t{4096}, mix_scratch_bytes})
            for (bool model : {false, true})
                benchmark::RegisterBenchmark((std::string("Noise/") + mode_name(stereo) + "/" +
                                              std::to_string(span) + "/" + engine_name(model))
                                                 .c_str(),
                                             noise_calls, model, stereo, span);
    for (bool stereo : {false, true})
        benchmark::RegisterBenchmark(
            (std::string("SettingChange/") + mode_name(stereo) + "/4096/module").c_str(),
            setting_change_calls, stereo, size_t{4096});
    for (bool stereo : {false, true})
        for (bool model : {false, true})
            for (bool zeros : {false, true})
                benchmark::RegisterBenchmark(
                    (std::string("Tail60s/") + mode_name(stereo) + "/4096/" +
                     (zeros ? "zeros/" : "noise/") + engine_name(model))
                        .c_str(),
                    tail_calls, model, stereo, zeros, size_t{4096})
                    ->Unit(benchmark::kMillisecond);
    for (bool stereo : {false, true})
        for (bool model : {false, true})
            benchmark::RegisterBenchmark(
                (std::string("DeepTail/") + mode_name(stereo) + "/4096/" + engine_name(model))
                    .c_str(),
                deep_tail_calls, model, stereo, size_t{4096});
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
