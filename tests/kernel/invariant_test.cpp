// The block kernel's invariant checks, in the builds that have them (debug,
// sanitizer, fuzz): an instance whose pre-delay length has been pushed past
// its buffer stops at the check, before the ring is written past its end. In
// a build without the checks the test is skipped, since the same call would
// write outside the buffer.
#include <gtest/gtest.h>

#include <vector>

#include "reverb/reverb.h"
#include "zun32/zun32.h"

namespace {

// One processing call of 4,096 values with the pre-delay set as given.
void process_with_predelay(const ZUN_FILTER_SERVICES &services, SAMPLE_STATE *state,
                           uint32_t length, uint32_t position) {
    state->predelay_length = length;
    state->predelay_position = position;
    std::vector<int16_t> frames(4096, 1000);
    std::vector<int32_t> accum(frames.size());
    ZUN_SAMPLE sample{ZUN_FORMAT_INT16, 1, frames.data(), frames.size(), 0, 1.0f};
    zun32_process_block(&services, state, &sample, accum.data(), accum.size(), 0);
}

class invariant_check : public ::testing::TestWithParam<int32_t> {
   protected:
    void SetUp() override {
#ifndef OMBREL_CHECK_INVARIANTS
        GTEST_SKIP() << "the module is built without its invariant checks";
#endif
        ASSERT_EQ(zun32_load_provider(OMBREL_MODULE_PATH, &provider_), 0) << zun32_load_error();
        ASSERT_EQ(zun32_find_filter_services(provider_.handle, &services_), 0);
    }
    void TearDown() override {
        if (provider_.library) zun32_unload_provider(&provider_);
    }

    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
};

// At 1,000 Hz the lines are too short for the block kernel and the plain loop
// runs; at 44,100 Hz the kernel does, with the pre-delay stage (a length below
// the in-place ring) and with the ring read in place.
TEST_P(invariant_check, PredelayBeyondItsBufferStopsTheProcess) {
    const int32_t rate_hz = GetParam();
    void *driver = services_.open_driver(zun32_open_driver(rate_hz), 0, 0);
    ASSERT_NE(driver, nullptr);
    auto *state = static_cast<SAMPLE_STATE *>(services_.open_sample(driver, 0));
    ASSERT_NE(state, nullptr);
    for (const uint32_t past : {1u, 1000u}) {
        for (const uint32_t start : {0u, 20u}) {
            SCOPED_TRACE(::testing::Message() << past << " past the buffer, from slot " << start);
            EXPECT_DEATH(
                process_with_predelay(services_, state, state->predelay_size / 4 + past, start),
                "reverb invariant broken");
        }
    }
    services_.close_sample(state);
    services_.close_driver(driver);
}

INSTANTIATE_TEST_SUITE_P(Rates, invariant_check, ::testing::Values(1000, 44100));

}  // namespace
