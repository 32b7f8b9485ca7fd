// The LV2 mono plugin in a multi-threaded host of our own, as real-time hosts
// run it: T threads, each with its own instances, 256-frame blocks at 48 kHz.
//
//   plugin_blocks/FRAMES/INSTANCES/threads:T  frames per second of all threads
//       together (items_per_second), each thread pinned to a processor of its
//       own and making its instances itself; at 1 frame per call its inverse
//       is the fixed cost per frame
//   plugin_blocks_made_on_main/FRAMES/INSTANCES/threads:T  the same with
//       every instance made on the main thread before the threads start
//   module_blocks/FRAMES  the same job through the module, as a C host of the
//       filter does it: the stand-in's mixer renders the float block, the
//       module processes it, the values go back as floats
//   plugin_deadlines/T  T threads, each loaded with as many instances as take
//       OMBREL_DEADLINE_LOAD (default 0.17) of a 256-frame period, run for
//       OMBREL_DEADLINE_BLOCKS periods (default 750) in real time; counts the
//       blocks that end after their period and the longest block
//
// Read the ratios of one run, not the absolute figures: the machine is shared.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "provider/services.h"
#include "zun32/zun32.h"

namespace {

constexpr double rate_hz = 48000.0;
constexpr size_t period_frames = 256;

const LV2_Descriptor *mono_plugin() {
    static const LV2_Descriptor *descriptor = [] {
        void *library = dlopen(OMBREL_LV2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        auto entry =
            library ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"))
                    : nullptr;
        if (!entry) {
            std::fprintf(stderr, "cannot load %s: %s\n", OMBREL_LV2_PLUGIN, dlerror());
            std::exit(1);
        }
        return entry(0);
    }();
    return descriptor;
}

// The processors the program may run on, as at its start (a pinned thread's
// children inherit its one processor).
const std::vector<int> &processors() {
    static const std::vector<int> list = [] {
        std::vector<int> cpus;
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
        return cpus;
    }();
    return list;
}

// Pins the calling thread to the n-th of them.
void pin_to_processor(int n) {
    const std::vector<int> &cpus = processors();
    if (cpus.empty()) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus[static_cast<size_t>(n) % cpus.size()], &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// `count` values of a type that lie a page clear of anything else the heap
// holds: the host's own buffers of one thread, made on the main thread beside
// those of other threads, would otherwise share cache lines with them.
template <typename value>
class isolated {
   public:
    explicit isolated(size_t count) : storage_(count + 2 * margin) {}
    value *data() { return storage_.data() + margin; }
    value &operator[](size_t i) { return data()[i]; }

   private:
    static constexpr size_t margin = 4096 / sizeof(value);
    std::vector<value> storage_;
};

// One thread's instances (room for `capacity`), its control values, its input
// block (a sine at -12 dBFS) and its output.
class voices {
   public:
    voices(size_t capacity, size_t frames, bool make = true)
        : controls_(3), in_(frames), out_(frames), handles_(capacity), capacity_(capacity) {
        for (size_t port = 0; port < 3; ++port) controls_[port] = control_values[port];
        for (size_t i = 0; i < frames; ++i) in_[i] = 0.25f * std::sin(0.0576f * i);
        while (make && count_ < capacity_) add();
    }
    // One more instance, made on the calling thread.
    void add() {
        const LV2_Descriptor *d = mono_plugin();
        static const LV2_Feature *const no_features[] = {nullptr};
        LV2_Handle h = count_ < capacity_ ? d->instantiate(d, rate_hz, "", no_features) : nullptr;
        if (!h) std::exit(1);
        for (uint32_t port = 0; port < 3; ++port) d->connect_port(h, port, &controls_[port]);
        d->connect_port(h, 3, in_.data());
        d->connect_port(h, 4, out_.data());
        d->activate(h);
        handles_[count_++] = h;
    }
    ~voices() {
        for (size_t n = 0; n < count_; ++n) mono_plugin()->cleanup(handles_[n]);
    }
    voices(const voices &) = delete;
    voices &operator=(const voices &) = delete;

    void run(uint32_t frames) {
        const LV2_Descriptor *d = mono_plugin();
        for (size_t n = 0; n < count_; ++n) d->run(handles_[n], frames);
        benchmark::DoNotOptimize(out_.data());
    }
    size_t size() const { return count_; }

   private:
    static constexpr float control_values[3] = {3000.0f, 20.0f, 0.3f};
    isolated<float> controls_, in_, out_;
    isolated<LV2_Handle> handles_;
    size_t capacity_, count_ = 0;
};

void plugin_blocks(benchmark::State &state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    const auto count = static_cast<size_t>(state.range(1));
    pin_to_processor(state.thread_index());
    voices v(count, frames);
    for (auto _ : state) v.run(frames);
    state.SetItemsProcessed(state.iterations() * int64_t{frames} * static_cast<int64_t>(count));
}

// The same with every thread's instances made on the main thread before the
// threads start, as lilv hosts, Ardour and Carla make them: the n-th instance
// made is thread n mod T's, so that instances made one after another run on
// different threads.
std::vector<std::unique_ptr<voices>> main_thread_voices;

void make_voices_on_main_thread(const benchmark::State &state) {
    const auto frames = static_cast<size_t>(state.range(0));
    const auto count = static_cast<size_t>(state.range(1));
    const auto threads = static_cast<size_t>(state.threads());
    for (size_t t = 0; t < threads; ++t)
        main_thread_voices.push_back(std::make_unique<voices>(count, frames, false));
    for (size_t n = 0; n < count * threads; ++n) main_thread_voices[n % threads]->add();
}

void drop_main_thread_voices(const benchmark::State &) { main_thread_voices.clear(); }

void plugin_blocks_made_on_main(benchmark::State &state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    pin_to_processor(state.thread_index());
    voices &v = *main_thread_voices[static_cast<size_t>(state.thread_index())];
    for (auto _ : state) v.run(frames);
    state.SetItemsProcessed(state.iterations() * int64_t{frames} * static_cast<int64_t>(v.size()));
}

// The module, loaded once, with one driver at 48 kHz.
struct module_host {
    ZUN_PROVIDER provider{};
    ZUN_FILTER_SERVICES services{};
    void *driver = nullptr;

    static module_host &get() {
        static module_host host = [] {
            module_host h;
            if (zun32_load_provider(OMBREL_MODULE_PATH, &h.provider) != 0 ||
                zun32_find_filter_services(h.provider.handle, &h.services) != 0) {
                std::fprintf(stderr, "cannot use %s: %s\n", OMBREL_MODULE_PATH, zun32_load_error());
                std::exit(1);
            }
            h.services.startup();
            h.driver = h.services.open_driver(zun32_open_driver(48000), 0, 0);
            return h;
        }();
        return host;
    }
};

void module_blocks(benchmark::State &state) {
    const auto frames = static_cast<size_t>(state.range(0));
    module_host &m = module_host::get();
    void *reverb = m.services.open_sample(m.driver, 0);
    std::vector<float> in(frames), out(frames);
    for (size_t i = 0; i < frames; ++i) in[i] = 0.25f * std::sin(0.0576f * i);
    std::vector<int32_t> accum(frames);
    for (auto _ : state) {
        std::fill(accum.begin(), accum.end(), 0);
        ZUN_SAMPLE sample = {ZUN_FORMAT_FLOAT32, 1, in.data(), frames, 0, 1.0f};
        zun32_process_block(&m.services, reverb, &sample, accum.data(), frames, 0);
        zun32_value_shares(accum.data(), 1, out.data(), 1, frames);
        benchmark::DoNotOptimize(out.data());
    }
    m.services.close_sample(reverb);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}

double environment_number(const char *name, double fallback) {
    const char *text = std::getenv(name);
    return text && *text ? std::strtod(text, nullptr) : fallback;
}

void plugin_deadlines(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    const int threads = static_cast<int>(state.range(0));
    const double load = environment_number("OMBREL_DEADLINE_LOAD", 0.17);
    const auto blocks = static_cast<size_t>(environment_number("OMBREL_DEADLINE_BLOCKS", 750));
    const auto period = std::chrono::duration<double>(period_frames / rate_hz);

    // Instances per thread for the load: from the time of one instance's block
    // among as many instances as the load takes (they no longer fit in the
    // caches), found in two rounds.
    size_t per_thread = 64;
    for (int round = 0; round < 2; ++round) {
        voices probe(per_thread, period_frames);
        probe.run(period_frames);
        const auto start = clock::now();
        for (int i = 0; i < 20; ++i) probe.run(period_frames);
        const double block_s = std::chrono::duration<double>(clock::now() - start).count() /
                               (20.0 * static_cast<double>(per_thread));
        per_thread = std::max<size_t>(1, static_cast<size_t>(load * period.count() / block_s));
    }

    std::atomic<size_t> missed{0};
    std::atomic<int64_t> worst_ns{0};
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                pin_to_processor(t);
                voices v(per_thread, period_frames);
                const auto start = clock::now() + std::chrono::milliseconds(20);
                std::this_thread::sleep_until(start);
                for (size_t k = 0; k < blocks; ++k) {
                    const auto begin = clock::now();
                    v.run(period_frames);
                    const auto end = clock::now();
                    const auto deadline =
                        start + std::chrono::duration_cast<clock::duration>(period * (k + 1));
                    if (end > deadline) ++missed;
                    const int64_t took = (end - begin).count();
                    int64_t seen = worst_ns;
                    while (took > seen && !worst_ns.compare_exchange_weak(seen, took)) {
                    }
                    std::this_thread::sleep_until(deadline);
                }
            });
        for (std::thread &w : workers) w.join();
    }
    state.counters["instances_per_thread"] = static_cast<double>(per_thread);
    state.counters["blocks"] = static_cast<double>(blocks * threads);
    state.counters["missed"] = static_cast<double>(missed.load());
    state.counters["worst_ms"] = static_cast<double>(worst_ns.load()) / 1e6;
}

void register_all() {
    const auto count = static_cast<int>(processors().size());
    auto *scaling = benchmark::RegisterBenchmark("plugin_blocks", plugin_blocks);
    scaling->Args({256, 16})->UseRealTime();
    for (int t : {1, 2, 4, 8})
        if (t == 1 || t <= count) scaling->Threads(t);
    auto *made_on_main =
        benchmark::RegisterBenchmark("plugin_blocks_made_on_main", plugin_blocks_made_on_main);
    made_on_main->Args({256, 16})->UseRealTime();
    made_on_main->Setup(make_voices_on_main_thread)->Teardown(drop_main_thread_voices);
    for (int t : {1, 2, 4, 8})
        if (t == 1 || t <= count) made_on_main->Threads(t);
    benchmark::RegisterBenchmark("plugin_blocks", plugin_blocks)->Args({256, 1})->Args({1, 1});
    benchmark::RegisterBenchmark("module_blocks", module_blocks)->Arg(256)->Arg(1);
    auto *deadlines = benchmark::RegisterBenchmark("plugin_deadlines", plugin_deadlines);
    deadlines->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    for (int t : {2, 4, 8})
        if (t <= count) deadlines->Arg(t);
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
