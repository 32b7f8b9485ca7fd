// A host that breaks its side of the contract. Null records, cursors and
// values get the service's error result and nothing changes, in every build.
// The Debug build's checks (a test build of the module with them,
// OMBREL_CHECKED_MODULE_PATH) stop the process at an overlapping call, a
// closed or foreign record and a driver closed before its instances, with a
// message naming the service; valid calls there give the results of every
// other build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "provider/services.h"
#include "zun32/zun32.h"

namespace {

constexpr uint32_t unknown_answer = 0xFFFFFFFFu;

// A module loaded through the host stand-in, its services found by name.
class loaded_filter {
   public:
    explicit loaded_filter(const char *path) {
        loaded_ = zun32_load_provider(path, &provider_) == 0 &&
                  zun32_find_filter_services(provider_.handle, &services_) == 0;
    }
    ~loaded_filter() {
        if (provider_.library) zun32_unload_provider(&provider_);
    }
    loaded_filter(const loaded_filter &) = delete;
    loaded_filter &operator=(const loaded_filter &) = delete;

    bool loaded() const { return loaded_; }
    const ZUN_FILTER_SERVICES &services() const { return services_; }
    uintptr_t handle() const { return provider_.handle; }

   private:
    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
    bool loaded_ = false;
};

int mixer_calls;

void HOST_CALL counting_mixer(uintptr_t, uintptr_t, uintptr_t, void **cursor, void *end, uintptr_t,
                              uintptr_t, uintptr_t, uintptr_t, uintptr_t, uint32_t, uint32_t) {
    ++mixer_calls;
    *cursor = end;
}

const MIXER_RECORD counting_record = {0, counting_mixer};
const MIXER_RECORD no_mixer = {0, nullptr};

class null_arguments : public ::testing::TestWithParam<const char *> {};

// The same in the shipped build and in the one with the contract checks: a
// null is answered, never taken for a closed record.
TEST_P(null_arguments, GetTheErrorResultAndChangeNothing) {
    loaded_filter filter(GetParam());
    ASSERT_TRUE(filter.loaded()) << zun32_load_error();
    const ZUN_FILTER_SERVICES &s = filter.services();
    const uintptr_t host_driver = zun32_open_driver(44100);
    void *driver = s.open_driver(host_driver, 0, 0);
    ASSERT_NE(driver, nullptr);
    void *state = s.open_sample(driver, 0);
    ASSERT_NE(state, nullptr);
    const ZUN_ALLOC_STATS before = zun32_alloc_stats();

    EXPECT_EQ(s.open_sample(nullptr, 0), nullptr);
    EXPECT_EQ(s.error(), nullptr);  // no text: nothing ran out
    EXPECT_EQ(s.close_sample(nullptr), 0);
    EXPECT_EQ(s.close_driver(nullptr), 0);
    EXPECT_EQ(s.sample_attribute(nullptr, 0), unknown_answer);
    const float time_ms = 1200.0f;
    EXPECT_EQ(s.set_sample_preference(nullptr, 0, &time_ms), unknown_answer);
    const uint32_t stored = s.sample_attribute(state, 0);
    for (const int32_t token : {0, 1, 2, 7}) {
        EXPECT_EQ(s.set_sample_preference(state, token, nullptr), unknown_answer) << token;
    }
    EXPECT_EQ(s.sample_attribute(state, 0), stored);

    std::vector<int32_t> accum(64, 5);
    void *const start = accum.data();
    void *cursor = start;
    void *null_cursor = nullptr;
    mixer_calls = 0;
    struct process_case {
        const char *name;
        void *state;
        void **cursor;
        const MIXER_RECORD *mixer;
    };
    const process_case cases[] = {
        {"null instance", nullptr, &cursor, &counting_record},
        {"null cursor address", state, nullptr, &counting_record},
        {"cursor holding null", state, &null_cursor, &counting_record},
        {"null mixer record", state, &cursor, nullptr},
        {"record without a mixer", state, &cursor, &no_mixer},
    };
    for (const process_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.sample_process(c.state, 0, 0, 0, c.cursor, accum.data() + accum.size(), 0, 0, 0,
                                   0, 0, 0, c.mixer, 0),
                  0);
        EXPECT_EQ(cursor, start);
        EXPECT_EQ(null_cursor, nullptr);
    }
    EXPECT_EQ(mixer_calls, 0);
    EXPECT_EQ(accum, std::vector<int32_t>(64, 5));

    const ZUN_ALLOC_STATS after = zun32_alloc_stats();
    EXPECT_EQ(after.requests, before.requests);
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.bad_frees, before.bad_frees);  // close_driver(NULL) frees nothing
    EXPECT_EQ(s.close_sample(state), 0);
    EXPECT_EQ(s.close_driver(driver), 0);
    zun32_close_driver(host_driver);
}

INSTANTIATE_TEST_SUITE_P(Builds, null_arguments,
                         ::testing::Values(OMBREL_MODULE_PATH, OMBREL_CHECKED_MODULE_PATH),
                         [](const ::testing::TestParamInfo<const char *> &param) {
                             return std::string(param.index == 0 ? "shipped" : "checked");
                         });

// ---- The Debug build's checks ----------------------------------------------

// Death tests run where the platform has them natively (not under wine).
#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)

// An instance on a driver of the checked module, with what it needs to run.
struct checked_instance {
    loaded_filter filter{OMBREL_CHECKED_MODULE_PATH};
    const ZUN_FILTER_SERVICES &s = filter.services();
    uintptr_t host_driver = zun32_open_driver(44100);
    void *driver = filter.loaded() ? s.open_driver(host_driver, 0, 0) : nullptr;
    void *state = driver ? s.open_sample(driver, 0) : nullptr;
    std::vector<int16_t> frames = std::vector<int16_t>(2048, 900);
    std::vector<int32_t> accum = std::vector<int32_t>(2048);

    size_t process(void *instance) {
        ZUN_SAMPLE sample{ZUN_FORMAT_INT16, 1, frames.data(), frames.size(), 0, 1.0f};
        return zun32_process_block(&s, instance, &sample, accum.data(), accum.size(), 0);
    }
};

// Runs `call` on a fresh instance and exits, unless a check stops the
// process first.
void run_on_a_checked_instance(const std::function<void(checked_instance &)> &call) {
    checked_instance x;
    if (!x.state) std::abort();
    call(x);
    std::exit(0);
}

// Each death test forks before its statement starts any thread, so the
// default style serves (and runs under qemu-user, where a test program
// cannot execute itself again).
using contract_checks = ::testing::Test;

TEST_F(contract_checks, ClosedAndForeignRecordsStopTheProcess) {
    struct misuse {
        const char *name;
        std::function<void(checked_instance &)> call;
        const char *message;
    };
    const float value = 100.0f;
    const misuse cases[] = {
        {"instance closed twice",
         [](checked_instance &x) {
             x.s.close_sample(x.state);
             x.s.close_sample(x.state);
         },
         "FLTSMP_close_sample: the instance is closed"},
        {"processing a closed instance",
         [](checked_instance &x) {
             x.s.close_sample(x.state);
             x.process(x.state);
         },
         "FLTSMP_sample_process: the instance is closed"},
        {"setting a parameter of a closed instance",
         [&](checked_instance &x) {
             x.s.close_sample(x.state);
             x.s.set_sample_preference(x.state, 2, &value);
         },
         "FLTSMP_set_sample_preference: the instance is closed"},
        {"reading a parameter of a closed instance",
         [](checked_instance &x) {
             x.s.close_sample(x.state);
             x.s.sample_attribute(x.state, 0);
         },
         "FLTSMP_sample_attribute: the instance is closed"},
        {"a driver record as the instance", [](checked_instance &x) { x.process(x.driver); },
         "FLTSMP_sample_process: the instance is closed, or was not opened by FLTSMP_open_sample"},
        {"driver closed twice",
         [](checked_instance &x) {
             x.s.close_sample(x.state);
             x.s.close_driver(x.driver);
             x.s.close_driver(x.driver);
         },
         "FLT_close_driver: the driver record is closed"},
        {"an instance opened on a closed driver",
         [](checked_instance &x) {
             x.s.close_sample(x.state);
             x.s.close_driver(x.driver);
             x.s.open_sample(x.driver, 0);
         },
         "FLTSMP_open_sample: the driver record is closed"},
        {"an instance as the driver record",
         [](checked_instance &x) { x.s.open_sample(x.state, 0); },
         "FLTSMP_open_sample: the driver record is closed, or was not opened by FLT_open_driver"},
        {"a driver closed before its instance",
         [](checked_instance &x) { x.s.close_driver(x.driver); },
         "FLT_close_driver: an instance opened on the driver record is still open"},
    };
    for (const misuse &m : cases) {
        SCOPED_TRACE(m.name);
        EXPECT_DEATH(run_on_a_checked_instance(m.call), m.message);
    }
}

// The host mixer calling back into the filter during a processing call.
void HOST_CALL reentrant_mixer(uintptr_t pass_1, uintptr_t, uintptr_t, void **, void *, uintptr_t,
                               uintptr_t, uintptr_t, uintptr_t, uintptr_t, uint32_t, uint32_t) {
    auto *x = reinterpret_cast<checked_instance *>(pass_1);
    x->s.sample_attribute(x->state, 0);
}

void process_with_reentrant_mixer() {
    checked_instance x;
    if (!x.state) std::abort();
    const MIXER_RECORD record = {0, reentrant_mixer};
    void *cursor = x.accum.data();
    x.s.sample_process(x.state, reinterpret_cast<uintptr_t>(&x), 0, 0, &cursor,
                       x.accum.data() + x.accum.size(), 0, 0, 0, 0, 0, 0, &record, 0);
    std::exit(0);
}

TEST_F(contract_checks, AMixerCallingBackStopsTheProcess) {
    EXPECT_DEATH(process_with_reentrant_mixer(),
                 "ombrel: FLTSMP_sample_attribute called while FLTSMP_sample_process is running: "
                 "calls into the filter must not overlap");
}

// Two threads, each with its own instance, processing at once: the second
// call starts while the first is inside its mixer.
std::atomic<bool> first_inside;

void HOST_CALL waiting_mixer(uintptr_t, uintptr_t, uintptr_t, void **, void *, uintptr_t, uintptr_t,
                             uintptr_t, uintptr_t, uintptr_t, uint32_t, uint32_t) {
    first_inside = true;
    first_inside.notify_all();
    for (;;) first_inside.wait(true);  // until the other call stops the process
}

void process_on_two_threads_at_once() {
    checked_instance x;
    void *second = x.state ? x.s.open_sample(x.driver, 1) : nullptr;
    if (!second) std::abort();
    std::thread first([&x] {
        const MIXER_RECORD record = {0, waiting_mixer};
        std::vector<int32_t> accum(1024);
        void *cursor = accum.data();
        x.s.sample_process(x.state, 0, 0, 0, &cursor, accum.data() + accum.size(), 0, 0, 0, 0, 0, 0,
                           &record, 0);
    });
    first_inside.wait(false);
    x.process(second);
    std::exit(0);
}

TEST_F(contract_checks, OverlappingCallsFromTwoThreadsStopTheProcess) {
    EXPECT_DEATH(process_on_two_threads_at_once(),
                 "ombrel: FLTSMP_sample_process called while FLTSMP_sample_process is running");
}

// Valid calls give what they give in the shipped build: the start-up count,
// a parameter's answers, the samples in two calls, the close services.
TEST_F(contract_checks, ValidCallsKeepTheirResults) {
    const auto run = [](const char *path) {
        loaded_filter filter(path);
        EXPECT_TRUE(filter.loaded());
        const ZUN_FILTER_SERVICES &s = filter.services();
        const uintptr_t host_driver = zun32_open_driver(44100);
        void *driver = s.open_driver(host_driver, 0, 0);
        void *state = s.open_sample(driver, 0);
        const float predelay_ms = 3.0f;
        std::vector<int64_t> results = {s.startup(),
                                        s.startup(),
                                        s.shutdown(),
                                        s.shutdown(),
                                        s.shutdown(),
                                        s.set_sample_preference(state, 1, &predelay_ms),
                                        s.sample_attribute(state, 1)};
        std::vector<int16_t> frames(4000, 0);
        frames[0] = 10000;
        std::vector<int32_t> accum(frames.size());
        ZUN_SAMPLE sample{ZUN_FORMAT_INT16, 1, frames.data(), frames.size(), 0, 1.0f};
        results.push_back(
            static_cast<int64_t>(zun32_process_block(&s, state, &sample, accum.data(), 1000, 0)));
        results.push_back(static_cast<int64_t>(
            zun32_process_block(&s, state, &sample, accum.data() + 1000, accum.size() - 1000, 0)));
        results.insert(results.end(), accum.begin(), accum.end());
        results.push_back(s.close_sample(state));
        results.push_back(s.close_driver(driver));
        zun32_close_driver(host_driver);
        return results;
    };
    const std::vector<int64_t> checked = run(OMBREL_CHECKED_MODULE_PATH);
    EXPECT_EQ(checked, run(OMBREL_MODULE_PATH));
    EXPECT_GT(std::count_if(checked.begin() + 10, checked.end() - 2, [](int64_t v) { return v; }),
              100);  // echoes, not silence
}

#endif

}  // namespace
