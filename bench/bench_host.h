// A small host for the benchmarks: loads the module, opens one instance on a
// driver of one rate, and makes processing calls with a mixer that copies
// pre-generated values into the scratch. The reference model runs beside it on
// the same values, after the same clearing and copying of a scratch buffer.
#ifndef OMBREL_BENCH_HOST_H
#define OMBREL_BENCH_HOST_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "provider/services.h"
#include "tests/model/reference_model.h"
#include "tests/support/copying_mixer.h"
#include "zun32/zun32.h"

namespace bench {

inline constexpr int32_t rate_hz = 44100;
inline constexpr size_t scratch_values = mix_scratch_bytes / 4;

// Uniform noise within +-2^20, enough for a whole scratch and a little more
// so that successive calls can start at different places.
inline const std::vector<int32_t> &noise() {
    static const std::vector<int32_t> values = [] {
        std::mt19937 random(20240601);
        std::uniform_int_distribution<int32_t> level(-(1 << 20), 1 << 20);
        std::vector<int32_t> v(2 * scratch_values);
        for (int32_t &x : v) x = level(random);
        return v;
    }();
    return values;
}

// Successive calls take successive stretches of the noise, starting again
// after this many values (or after one stretch, when a call takes more): a
// host mixing a short sample reads it from cache, and the copy should cost
// the same small amount beside the module and the model.
inline constexpr size_t noise_window = 16384;

// Where the call after one that started at `offset` starts.
inline size_t next_offset(size_t offset, size_t values_per_call, size_t available) {
    const size_t window = values_per_call > noise_window ? available : noise_window;
    offset += values_per_call;
    return offset + values_per_call > window ? 0 : offset;
}

inline const std::vector<int32_t> &silence() {
    static const std::vector<int32_t> values(2 * scratch_values, 0);
    return values;
}

// The module, loaded once per process, with one driver at rate_hz.
struct bench_module {
    ZUN_PROVIDER provider{};
    ZUN_FILTER_SERVICES services{};
    void *driver_state = nullptr;
    int32_t time_token = 0, predelay_token = 0;

    static bench_module &get() {
        static bench_module module = [] {
            bench_module m;
            if (zun32_load_provider(OMBREL_MODULE_PATH, &m.provider) != 0 ||
                zun32_find_filter_services(m.provider.handle, &m.services) != 0 ||
                zun32_find_token(m.provider.handle, "Reverb Time", ENTRY_PREFERENCE,
                                 &m.time_token) != 0 ||
                zun32_find_token(m.provider.handle, "Reverb PreDelay", ENTRY_PREFERENCE,
                                 &m.predelay_token) != 0) {
                std::fprintf(stderr, "cannot use %s: %s\n", OMBREL_MODULE_PATH, zun32_load_error());
                std::exit(1);
            }
            m.services.startup();
            m.driver_state = m.services.open_driver(zun32_open_driver(rate_hz), 0, 0);
            return m;
        }();
        return module;
    }
};

// One engine, the module or the model, processing calls of `span` bytes.
class bench_engine {
   public:
    bench_engine(bool use_model, bool stereo, size_t span_bytes)
        : use_model_(use_model),
          stereo_(stereo),
          span_(span_bytes),
          accum_(span_bytes / 4),
          scratch_(span_bytes / 4),
          model_(reference::open_instance(rate_hz)) {
        if (!use_model_) {
            bench_module &m = bench_module::get();
            state_ = m.services.open_sample(m.driver_state, 1);
        }
    }
    ~bench_engine() {
        if (state_) bench_module::get().services.close_sample(state_);
    }
    bench_engine(const bench_engine &) = delete;
    bench_engine &operator=(const bench_engine &) = delete;

    // Frames one call processes.
    size_t frames_per_call() const { return stereo_ ? span_ / 8 : span_ / 4; }

    // One processing call on `values` (at least span / 4 of them).
    void call(const int32_t *values) {
        if (use_model_) {
            std::memset(scratch_.data(), 0, span_);
            std::memcpy(scratch_.data(), values, span_);
            const uint32_t count = reference::values_consumed(static_cast<int64_t>(span_),
                                                              static_cast<int64_t>(span_), stereo_);
            reference::process(model_, scratch_.data(), count, stereo_, accum_.data());
            return;
        }
        test_support::copy_feed feed{values};
        void *cursor = accum_.data();
        bench_module::get().services.sample_process(
            state_, reinterpret_cast<uintptr_t>(&feed), 0, 0, &cursor,
            reinterpret_cast<unsigned char *>(accum_.data()) + span_, 0, 0, 0, 0, 0, 0,
            &test_support::copying_mixer_record, stereo_ ? 1u : 0u);
    }

    // Calls on successive stretches of `source` until `frames` frames have
    // passed (rounded up to whole calls).
    void run_frames(const std::vector<int32_t> &source, size_t frames) {
        const size_t values_per_call = span_ / 4;
        size_t offset = 0;
        for (size_t done = 0; done < frames; done += frames_per_call()) {
            call(source.data() + offset);
            offset = next_offset(offset, values_per_call, source.size());
        }
    }

    void set_time_and_predelay(float time_ms, float predelay_ms) {
        if (use_model_) {
            reference::set_preference(model_, reference::token_reverb_time, time_ms);
            reference::set_preference(model_, reference::token_reverb_predelay, predelay_ms);
            return;
        }
        bench_module &m = bench_module::get();
        m.services.set_sample_preference(state_, m.time_token, &time_ms);
        m.services.set_sample_preference(state_, m.predelay_token, &predelay_ms);
    }

    const int32_t *accum() const { return accum_.data(); }

   private:
    bool use_model_, stereo_;
    size_t span_;
    std::vector<int32_t> accum_, scratch_;
    reference::model_instance model_;
    void *state_ = nullptr;
};

}  // namespace bench

#endif
