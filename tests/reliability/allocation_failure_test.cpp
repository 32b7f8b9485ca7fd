// Every allocation that opening a driver or an instance makes, failed one at a
// time: the open gives null with the right error text, leaves no block behind,
// and the next open works.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/model/filter_constants.h"
#include "tests/reliability/loaded_module.h"

namespace {

// Output rates to open drivers at; 200 Hz and 1 Hz lie below the rate at which
// the shortest line would derive no slot at all.
constexpr int32_t test_rates[] = {8000, 22050, 44100, 48000, 96000, 200, 1};

// Sizes of the allocations made since request number `first`.
std::vector<size_t> request_sizes_since(size_t first) {
    std::vector<size_t> sizes;
    for (size_t r = first; r < requests_now(); ++r) sizes.push_back(zun32_request_bytes(r));
    return sizes;
}

class allocation_failure : public ::testing::Test {
   protected:
    void SetUp() override {
        zun32_keep_request_sizes(1);
        ASSERT_TRUE(module_.load());
    }
    void TearDown() override {
        zun32_fail_allocation(0);
        zun32_keep_request_sizes(0);
        module_.unload();
    }

    // A fresh copy of the module: nothing allocated yet, no error text.
    void reload() { ASSERT_TRUE(module_.load()); }

    const ZUN_FILTER_SERVICES &s() const { return module_.services(); }

    // Puts "Not initialized" into the error text, so that a failure that writes
    // a text, and one that must not, both show.
    void set_prior_text() {
        ASSERT_EQ(8, s().shutdown());
        ASSERT_EQ("Not initialized", error_text(s()));
    }

    loaded_module module_;
};

// The first driver opened allocates the scratch buffer, then the record.
// Scratch failure: null, no text written, nothing kept, and the next open tries
// the scratch again. Record failure: null, "Out of memory", and the scratch
// stays allocated (the next open makes the record only).
TEST_F(allocation_failure, FirstDriverOpenAtEachAllocation) {
    for (const int32_t rate : test_rates) {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        const uintptr_t host_driver = zun32_open_driver(rate);

        reload();
        const size_t first = requests_now();
        void *driver = s().open_driver(host_driver, 0, 0);
        ASSERT_NE(nullptr, driver);
        const std::vector<size_t> sizes = request_sizes_since(first);
        ASSERT_EQ(2u, sizes.size());
        EXPECT_EQ(mix_scratch_bytes, sizes[0]);
        EXPECT_NE(mix_scratch_bytes, sizes[1]);
        s().close_driver(driver);

        for (size_t k = 1; k <= sizes.size(); ++k) {
            for (const bool with_prior_text : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "allocation " << k << (with_prior_text ? ", prior text" : ""));
                reload();
                if (with_prior_text) set_prior_text();
                const std::string text_before = error_text(s());
                const live_counts before = live_now();
                const size_t bad_frees = zun32_alloc_stats().bad_frees;
                const size_t r0 = requests_now();

                zun32_fail_allocation(k);
                EXPECT_EQ(nullptr, s().open_driver(host_driver, 0, 0));
                zun32_fail_allocation(0);
                EXPECT_EQ(k, requests_now() - r0);
                EXPECT_EQ(bad_frees, zun32_alloc_stats().bad_frees);

                const bool scratch_failed = k == 1;
                if (scratch_failed) {
                    EXPECT_EQ(text_before, error_text(s()));
                    EXPECT_EQ(before, live_now());
                } else {
                    EXPECT_EQ("Out of memory", error_text(s()));
                    EXPECT_EQ((live_counts{before.blocks + 1, before.bytes + mix_scratch_bytes}),
                              live_now());
                }

                const size_t r1 = requests_now();
                driver = s().open_driver(host_driver, 0, 0);
                ASSERT_NE(nullptr, driver);
                EXPECT_EQ(scratch_failed ? sizes : std::vector<size_t>{sizes[1]},
                          request_sizes_since(r1));
                s().close_driver(driver);
                // What remains is the scratch buffer, which lives as long as the module.
                EXPECT_EQ((live_counts{before.blocks + 1, before.bytes + mix_scratch_bytes}),
                          live_now());
            }
        }
        zun32_close_driver(host_driver);
    }
}

// Once the scratch buffer exists, a driver open makes the record only; its
// failure gives null and "Out of memory" and leaves nothing.
TEST_F(allocation_failure, LaterDriverOpen) {
    const uintptr_t first_host_driver = zun32_open_driver(44100);
    void *first_driver = s().open_driver(first_host_driver, 0, 0);
    ASSERT_NE(nullptr, first_driver);

    for (const int32_t rate : test_rates) {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        const uintptr_t host_driver = zun32_open_driver(rate);
        const size_t r0 = requests_now();
        void *driver = s().open_driver(host_driver, 0, 0);
        ASSERT_NE(nullptr, driver);
        ASSERT_EQ(1u, requests_now() - r0);
        s().close_driver(driver);

        set_prior_text();
        const live_counts before = live_now();
        zun32_fail_allocation(1);
        EXPECT_EQ(nullptr, s().open_driver(host_driver, 0, 0));
        zun32_fail_allocation(0);
        EXPECT_EQ("Out of memory", error_text(s()));
        EXPECT_EQ(before, live_now());

        driver = s().open_driver(host_driver, 0, 0);
        ASSERT_NE(nullptr, driver);
        s().close_driver(driver);
        EXPECT_EQ(before, live_now());
        zun32_close_driver(host_driver);
    }
    s().close_driver(first_driver);
    zun32_close_driver(first_host_driver);
}

// One block through a fresh instance: an impulse and a little noise, enough to
// show the reverberator working (or not).
std::vector<int32_t> process_test_block(const ZUN_FILTER_SERVICES &s, void *instance) {
    std::vector<float> frames(3000);
    uint32_t noise = 12345;
    for (float &frame : frames) {
        noise = noise * 1664525u + 1013904223u;
        frame = static_cast<float>(static_cast<int32_t>(noise) >> 20) / 4096.0f;
    }
    frames[0] = 1.0f;
    ZUN_SAMPLE sample{ZUN_FORMAT_FLOAT32, 1, frames.data(), frames.size(), 0, 0.5f};
    std::vector<int32_t> accum(frames.size());
    EXPECT_EQ(frames.size(),
              zun32_process_block(&s, instance, &sample, accum.data(), accum.size(), 0));
    return accum;
}

// An instance open allocates the record, the six line buffers in line order and
// the pre-delay buffer. Each failing in turn gives null and "Out of memory",
// stops at the failed request, frees what was obtained, and leaves the next
// open working exactly like one that followed no failure.
TEST_F(allocation_failure, InstanceOpenAtEachAllocation) {
    for (const int32_t rate : test_rates) {
        SCOPED_TRACE(::testing::Message() << "rate " << rate);
        const uintptr_t host_driver = zun32_open_driver(rate);
        void *driver = s().open_driver(host_driver, 0, 0);
        ASSERT_NE(nullptr, driver);

        const live_counts before = live_now();
        const size_t first = requests_now();
        void *instance = s().open_sample(driver, 1);
        ASSERT_NE(nullptr, instance);
        const std::vector<size_t> sizes = request_sizes_since(first);
        ASSERT_EQ(8u, sizes.size());
        for (size_t line = 0; line < 6; ++line) {
            const double slots =
                std::nearbyint(double{static_cast<float>(rate)} * reference::delay_times[line]);
            EXPECT_EQ(4 * static_cast<size_t>(slots < 1 ? 1 : slots), sizes[1 + line])
                << "line " << line;
        }
        // The pre-delay ring holds the longest pre-delay, 250 ms, in whole slots.
        const double longest =
            std::nearbyint(250.0 * double{0.001f} * double{static_cast<float>(rate)});
        EXPECT_EQ(0u, sizes[7] % 4);
        EXPECT_GE(sizes[7], 4 * static_cast<size_t>(longest < 1 ? 1 : longest));
        const std::vector<int32_t> expected = process_test_block(s(), instance);
        s().close_sample(instance);
        EXPECT_EQ(before, live_now());

        for (size_t k = 1; k <= sizes.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "allocation " << k);
            set_prior_text();
            const size_t bad_frees = zun32_alloc_stats().bad_frees;
            const size_t r0 = requests_now();
            zun32_fail_allocation(k);
            EXPECT_EQ(nullptr, s().open_sample(driver, 1));
            zun32_fail_allocation(0);
            EXPECT_EQ("Out of memory", error_text(s()));
            EXPECT_EQ(k, requests_now() - r0);
            EXPECT_EQ(before, live_now());
            EXPECT_EQ(bad_frees, zun32_alloc_stats().bad_frees);

            instance = s().open_sample(driver, 1);
            ASSERT_NE(nullptr, instance);
            EXPECT_EQ(expected, process_test_block(s(), instance));
            s().close_sample(instance);
            EXPECT_EQ(before, live_now());
        }

        // The count is exact: failing the request after the last one leaves the
        // open unaffected.
        zun32_fail_allocation(sizes.size() + 1);
        instance = s().open_sample(driver, 1);
        EXPECT_NE(nullptr, instance);
        zun32_fail_allocation(0);
        s().close_sample(instance);

        s().close_driver(driver);
        zun32_close_driver(host_driver);
    }
}

}  // namespace
