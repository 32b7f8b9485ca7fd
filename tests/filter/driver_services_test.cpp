// Driver-level services: start-up count and error texts, driver records, the
// shared scratch buffer and its allocation failures, and the idle services.
#include <cstring>
#include <string>

#include "tests/filter/filter_fixture.h"

namespace filter_test {
namespace {

using driver_services_test = filter_fixture;

std::string error_text(const ZUN_FILTER_SERVICES &flt) {
    const char *text = flt.error();
    return text ? text : "(null)";
}

TEST_F(driver_services_test, StartupAndShutdownKeepACountAndSetTheirTexts) {
    enum call_kind { startup_call, shutdown_call };
    struct call_step {
        call_kind call;
        int32_t result;
        const char *error;  // what FLT_error returns afterwards
    };
    const call_step steps[] = {
        {shutdown_call, 8, "Not initialized"},  // before any start-up; the count stays 0
        {startup_call, 0, "(null)"},            // a first start-up empties the text
        {startup_call, 2, "Already started"},   // count 2
        {startup_call, 2, "Already started"},   // count 3
        {shutdown_call, 0, "Already started"},  // a successful shutdown leaves the text
        {shutdown_call, 0, "Already started"},
        {shutdown_call, 0, "Already started"},  // count 0 again
        {shutdown_call, 8, "Not initialized"},
        {shutdown_call, 8, "Not initialized"},
        {startup_call, 0, "(null)"},
        {shutdown_call, 0, "(null)"},
    };
    EXPECT_EQ(flt_.error(), nullptr);  // right after load
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const int32_t result = steps[i].call == startup_call ? flt_.startup() : flt_.shutdown();
        EXPECT_EQ(result, steps[i].result);
        EXPECT_EQ(error_text(flt_), steps[i].error);
    }
}

TEST_F(driver_services_test, ErrorHandsOutOneBufferAndReadingDoesNotClearIt) {
    flt_.shutdown();
    const char *first = flt_.error();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(flt_.error(), first);
    flt_.startup();
    flt_.startup();  // "Already started" written over the same buffer
    EXPECT_EQ(flt_.error(), first);
    EXPECT_STREQ(first, "Already started");
}

TEST_F(driver_services_test, EveryLoadStartsWithNoTextAndNoCount) {
    // A load after one that left a text and a count behind starts afresh.
    flt_.startup();
    flt_.startup();
    ASSERT_NE(flt_.error(), nullptr);
    zun32_unload_provider(&provider_);
    ASSERT_EQ(zun32_load_provider(OMBREL_MODULE_PATH, &provider_), 0) << zun32_load_error();
    ASSERT_EQ(zun32_find_filter_services(provider_.handle, &flt_), 0);
    EXPECT_EQ(flt_.error(), nullptr);
    EXPECT_EQ(flt_.startup(), 0);
}

TEST_F(driver_services_test, SuccessfulServicesLeaveTheTextInPlace) {
    ASSERT_EQ(flt_.shutdown(), 8);
    void *driver = open_driver(44100);  // works without a start-up
    ASSERT_NE(driver, nullptr);
    void *state = open_sample(driver);
    ASSERT_NE(state, nullptr);
    set(state, 0, 100.0f);
    get(state, 1);
    set(state, 3, 1.0f);  // unknown tokens write no text either
    get(state, -1);
    run(state, impulse(64, 1000));
    flt_.premix_process(0);
    flt_.postmix_process(1);
    EXPECT_EQ(flt_.set_provider_preference(0, nullptr), -1);
    close_sample(state);
    close_driver(driver);
    EXPECT_EQ(error_text(flt_), "Not initialized");
}

TEST_F(driver_services_test, ScratchIsAllocatedByTheFirstOpenAndNeverFreed) {
    const ZUN_ALLOC_STATS before = zun32_alloc_stats();
    const size_t queries = zun32_configuration_queries();
    void *first = open_driver(44100);
    ASSERT_NE(first, nullptr);
    ZUN_ALLOC_STATS now = zun32_alloc_stats();
    ASSERT_EQ(now.requests, before.requests + 2);
    EXPECT_EQ(zun32_request_bytes(before.requests), scratch_bytes);  // scratch, then record
    EXPECT_NE(zun32_request_bytes(before.requests + 1), 0u);
    EXPECT_EQ(now.live_blocks, before.live_blocks + 2);
    EXPECT_EQ(zun32_configuration_queries(), queries + 1);

    void *second = open_driver(48000);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    now = zun32_alloc_stats();
    EXPECT_EQ(now.requests, before.requests + 3);  // the record only
    EXPECT_EQ(zun32_request_bytes(before.requests + 2), zun32_request_bytes(before.requests + 1));
    EXPECT_EQ(zun32_configuration_queries(), queries + 2);

    close_driver(first);
    close_driver(second);
    now = zun32_alloc_stats();
    EXPECT_EQ(now.live_blocks, before.live_blocks + 1);
    EXPECT_EQ(now.live_bytes, before.live_bytes + scratch_bytes);
    EXPECT_EQ(now.bad_frees, before.bad_frees);
    ASSERT_EQ(flt_.shutdown(), 8);  // shutdown frees nothing either
    EXPECT_EQ(zun32_alloc_stats().live_bytes, before.live_bytes + scratch_bytes);

    // Later opens still take no second scratch buffer.
    ASSERT_NE(open_driver(22050), nullptr);
    EXPECT_EQ(zun32_alloc_stats().requests, before.requests + 4);
}

TEST_F(driver_services_test, FailedScratchAllocationGivesNullWithoutTextAndIsRetried) {
    for (const bool with_text : {false, true}) {
        SCOPED_TRACE(with_text ? "after a text" : "no text yet");
        if (with_text) {
            zun32_unload_provider(&provider_);  // a fresh load: scratch absent again
            ASSERT_EQ(zun32_load_provider(OMBREL_MODULE_PATH, &provider_), 0);
            ASSERT_EQ(zun32_find_filter_services(provider_.handle, &flt_), 0);
            ASSERT_EQ(flt_.shutdown(), 8);
        }
        const ZUN_ALLOC_STATS before = zun32_alloc_stats();
        zun32_fail_allocation(1);
        EXPECT_EQ(flt_.open_driver(zun32_open_driver(44100), 0, 0), nullptr);
        EXPECT_EQ(error_text(flt_), with_text ? "Not initialized" : "(null)");
        EXPECT_EQ(zun32_alloc_stats().live_blocks, before.live_blocks);
        EXPECT_EQ(zun32_alloc_stats().requests, before.requests + 1);  // no record tried

        // The next open tries the scratch again.
        void *driver = open_driver(44100);
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(zun32_request_bytes(before.requests + 1), scratch_bytes);
        EXPECT_EQ(zun32_alloc_stats().live_blocks, before.live_blocks + 2);
        close_driver(driver);
    }
}

TEST_F(driver_services_test, FailedRecordAllocationGivesOutOfMemoryAndKeepsTheScratch) {
    const ZUN_ALLOC_STATS before = zun32_alloc_stats();
    zun32_fail_allocation(2);  // the scratch succeeds, the record fails
    EXPECT_EQ(flt_.open_driver(zun32_open_driver(44100), 0, 0), nullptr);
    EXPECT_EQ(error_text(flt_), "Out of memory");
    ZUN_ALLOC_STATS now = zun32_alloc_stats();
    EXPECT_EQ(now.live_blocks, before.live_blocks + 1);
    EXPECT_EQ(now.live_bytes, before.live_bytes + scratch_bytes);

    void *driver = open_driver(44100);  // the scratch is there: one request
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(zun32_alloc_stats().requests, now.requests + 1);
    EXPECT_EQ(error_text(flt_), "Out of memory");  // success leaves the text

    // With the record failing again on a later open, nothing else is taken.
    zun32_fail_allocation(1);
    now = zun32_alloc_stats();
    EXPECT_EQ(flt_.open_driver(zun32_open_driver(44100), 0, 0), nullptr);
    EXPECT_EQ(zun32_alloc_stats().live_blocks, now.live_blocks);
}

// The record carries the rate the host reported: the delay of the first
// echo, one step of pre-delay plus the first comb line (29.7 ms), shows it.
TEST_F(driver_services_test, OutputRateIsTheRateTheHostReports) {
    struct test_case {
        int32_t rate_hz;
        long first_echo;
    };
    for (const test_case c :
         {test_case{44100, 1 + 1310}, test_case{48000, 1 + 1426}, test_case{22050, 1 + 655}}) {
        void *state = open_instance(c.rate_hz);
        ASSERT_NE(state, nullptr);
        set(state, 2, 1.0f);  // wet only: nothing at the impulse itself
        EXPECT_EQ(first_nonzero(run(state, impulse(3000, 10000))), c.first_echo) << c.rate_hz;
    }
}

TEST_F(driver_services_test, ProviderPreferenceIsAlwaysMinusOneAndHooksDoNothing) {
    const float value = 1.0f;
    for (int32_t token : {0, 1, 2, -1, -100, -101, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(flt_.set_provider_preference(token, nullptr), -1) << token;
        EXPECT_EQ(flt_.set_provider_preference(token, &value), -1) << token;
    }
    const ZUN_ALLOC_STATS before = zun32_alloc_stats();
    for (uintptr_t argument : {uintptr_t{0}, uintptr_t{1}, ~uintptr_t{0}}) {
        flt_.premix_process(argument);
        flt_.postmix_process(argument);
    }
    EXPECT_EQ(zun32_alloc_stats().requests, before.requests);
    EXPECT_EQ(flt_.error(), nullptr);
    EXPECT_EQ(flt_.startup(), 0);  // the count was not touched
}

}  // namespace
}  // namespace filter_test
