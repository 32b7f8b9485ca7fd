// A host that breaks its side of the contract: null records, cursors and
// values get the service's error result and nothing changes.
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

INSTANTIATE_TEST_SUITE_P(Builds, null_arguments, ::testing::Values(OMBREL_MODULE_PATH),
                         [](const ::testing::TestParamInfo<const char *> &param) {
                             return std::string(param.index == 0 ? "shipped" : "checked");
                         });

}  // namespace
