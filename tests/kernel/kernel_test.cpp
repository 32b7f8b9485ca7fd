// The module's processing, which runs whole blocks at once, against the plain
// step-by-step reference model: long random runs with random call sizes,
// cursor moves, parameter changes, accumulation offsets and input levels, at
// rates whose lines range from one slot to thousands, in mono and stereo. Every
// accumulation value and every cursor move must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "provider/services.h"
#include "tests/model/reference_model.h"
#include "tests/support/copying_mixer.h"
#include "tests/support/kernel_path.h"
#include "tests/support/seed.h"
#include "zun32/zun32.h"

namespace {

constexpr size_t scratch_values = mix_scratch_bytes / 4;

using test_support::copy_feed;
using test_support::copying_mixer_record;

uint64_t suite_seed() { return test_support::suite_seed("kernel test"); }

class kernel_against_model : public ::testing::Test {
   protected:
    void SetUp() override {
        OMBREL_SKIP_WITHOUT_KERNEL();
        ASSERT_EQ(zun32_load_provider(OMBREL_MODULE_PATH, &provider_), 0) << zun32_load_error();
        ASSERT_EQ(zun32_find_filter_services(provider_.handle, &services_), 0)
            << zun32_load_error();
        ASSERT_EQ(services_.startup(), 0);
        const char *names[3] = {"Reverb Time", "Reverb PreDelay", "Reverb Mix"};
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(zun32_find_token(provider_.handle, names[k], ENTRY_PREFERENCE, &tokens_[k]),
                      0);
    }
    void TearDown() override {
        if (IsSkipped()) return;
        services_.shutdown();
        zun32_unload_provider(&provider_);
    }

    // One long run of `calls` processing calls on a fresh instance at one rate.
    void run(int32_t rate_hz, bool stereo, uint64_t seed, int calls);

    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
    int32_t tokens_[3] = {};
};

// Inputs of one call at one of several levels: full 32-bit range, the noise a
// mixer gives for full-scale audio, quiet values, silence, or a mixture.
void fill_input(std::mt19937_64 &random, std::vector<int32_t> &values, size_t count) {
    values.assign(count, 0);
    const int level = static_cast<int>(random() % 5);
    for (size_t i = 0; i < count; ++i) {
        switch (level == 4 ? static_cast<int>(random() % 4) : level) {
            case 0: values[i] = static_cast<int32_t>(static_cast<uint32_t>(random())); break;
            case 1: values[i] = static_cast<int32_t>(random() % (1u << 21)) - (1 << 20); break;
            case 2: values[i] = static_cast<int32_t>(random() % 33) - 16; break;
            default: break;
        }
    }
}

// A parameter value: in range, at a bound, or one that is clamped.
float pick_parameter(std::mt19937_64 &random, int token) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int kind = static_cast<int>(random() % 6);
    switch (token) {
        case 0:  // Reverb Time: tiny (zero comb gains), long, any
            if (kind == 0) return 0.5f;
            if (kind == 1) return 8000.0f;
            return 0.01f + 8000.0f * unit(random);
        case 1:  // Reverb PreDelay: 0, a few slots, up to the longest
            if (kind == 0) return 0.0f;
            if (kind == 1) return 250.0f;
            if (kind == 2) return 0.2f * unit(random);
            if (kind == 3) return 5.0f * unit(random);
            return 250.0f * unit(random);
        default:  // Reverb Mix, clamped at times
            if (kind == 0) return 0.0f;
            if (kind == 1) return 1.0f;
            if (kind == 2) return -0.5f + 2.0f * unit(random);
            return unit(random);
    }
}

void kernel_against_model::run(int32_t rate_hz, bool stereo, uint64_t seed, int calls) {
    SCOPED_TRACE("rate " + std::to_string(rate_hz) + (stereo ? " stereo" : " mono") + " seed " +
                 std::to_string(seed));
    std::mt19937_64 random(seed);
    const uintptr_t driver = zun32_open_driver(rate_hz);
    void *driver_state = services_.open_driver(driver, 0, 0);
    ASSERT_NE(driver_state, nullptr);
    void *state = services_.open_sample(driver_state, 1);
    ASSERT_NE(state, nullptr);
    reference::model_instance model = reference::open_instance(rate_hz);

    std::vector<int32_t> input;
    std::vector<unsigned char> accum_bytes(4 * scratch_values + 8);
    std::vector<int32_t> expected(scratch_values);
    const uint32_t flags = stereo ? 1u : 0u;
    for (int call = 0; call < calls; ++call) {
        // Parameters change between calls, now and then several at once.
        while (random() % 4 == 0) {
            const int k = static_cast<int>(random() % 3);
            const float value = pick_parameter(random, k);
            ASSERT_EQ(services_.set_sample_preference(state, tokens_[k], &value),
                      reference::set_preference(model, k, value));
        }
        // Call sizes around the kernel's block length and the lines' lengths,
        // small ones, and now and then the whole scratch.
        size_t values;
        switch (random() % 8) {
            case 0: values = random() % 8; break;
            case 1: values = 250 + random() % 16; break;
            case 2: values = 500 + random() % 30; break;
            case 3: values = scratch_values - random() % 3; break;
            default: values = random() % 5000; break;
        }
        const int64_t span = static_cast<int64_t>(4 * values) - static_cast<int64_t>(random() % 3);
        const int64_t span_bytes = span < 0 ? 0 : span;
        // The mixer renders all of the span, or part of it, or a part ending
        // in a piece of a value.
        int64_t moved = span_bytes;
        if (random() % 3 == 0 && span_bytes > 0)
            moved = static_cast<int64_t>(random() % static_cast<uint64_t>(span_bytes + 1));
        fill_input(random, input, static_cast<size_t>(span_bytes / 4 + 1));
        copy_feed feed{input.data(), moved};

        // The accumulation span starts at any byte offset and holds noise.
        const size_t offset = random() % 4;
        unsigned char *dest = accum_bytes.data() + offset;
        const size_t whole = static_cast<size_t>(span_bytes / 4);
        for (size_t i = 0; i < whole; ++i) {
            const int32_t before = static_cast<int32_t>(static_cast<uint32_t>(random()));
            std::memcpy(dest + 4 * i, &before, 4);
            expected[i] = before;
        }

        void *cursor = dest;
        ASSERT_EQ(services_.sample_process(state, reinterpret_cast<uintptr_t>(&feed), 0, 0, &cursor,
                                           dest + span_bytes, 0, 0, 0, 0, 0, 0,
                                           &copying_mixer_record, flags),
                  0);
        const uint32_t count = reference::values_consumed(span_bytes, moved, stereo);
        reference::process(model, input.data(), count, stereo, expected.data());

        ASSERT_EQ(static_cast<unsigned char *>(cursor) - dest, 4 * static_cast<int64_t>(count))
            << "call " << call;
        for (size_t i = 0; i < whole; ++i) {
            int32_t got;
            std::memcpy(&got, dest + 4 * i, 4);
            ASSERT_EQ(got, expected[i]) << "call " << call << " value " << i << " of " << count;
        }
    }
    services_.close_sample(state);
    services_.close_driver(driver_state);
    zun32_close_driver(driver);
}

// Rates from one-slot lines (1 Hz, 0 Hz) through the rates where the shortest
// line is about as long as the kernel's minimum, to the usual rates and above:
// from 102,400 Hz the first all-pass line is longer than the kernel's block,
// from 301,200 Hz the second too, and neither is then laid out flat.
const int32_t rates[] = {0,    1,    50,    294,   295,   600,   1000,  2000,   4118,  4706,
                         5000, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 384000};

TEST_F(kernel_against_model, MonoAtManyRates) {
    for (int32_t rate : rates) run(rate, false, suite_seed() ^ static_cast<uint64_t>(rate), 150);
}

TEST_F(kernel_against_model, StereoAtManyRates) {
    for (int32_t rate : rates)
        run(rate, true, suite_seed() ^ 0x5555 ^ static_cast<uint64_t>(rate), 150);
}

TEST_F(kernel_against_model, RandomRates) {
    std::mt19937_64 random(suite_seed() ^ 0xABCDEF);
    for (int i = 0; i < 12; ++i) {
        const int32_t rate = static_cast<int32_t>(random() % 200000);
        run(rate, random() % 2 == 0, random(), 100);
    }
}

// Silence after loud input at long Reverb Time: the lines fall to subnormal
// values and stay there, a range where the arithmetic must still agree.
TEST_F(kernel_against_model, DecayIntoSubnormals) {
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        const uintptr_t driver = zun32_open_driver(44100);
        void *driver_state = services_.open_driver(driver, 0, 0);
        void *state = services_.open_sample(driver_state, 1);
        reference::model_instance model = reference::open_instance(44100);
        const float time_ms = 300.0f;
        services_.set_sample_preference(state, tokens_[0], &time_ms);
        reference::set_preference(model, 0, time_ms);

        std::mt19937_64 random(suite_seed());
        std::vector<int32_t> input(scratch_values, 0), accum(scratch_values),
            expected(scratch_values);
        for (int call = 0; call < 40; ++call) {
            for (auto &v : input)
                v = call == 0 ? static_cast<int32_t>(static_cast<uint32_t>(random())) : 0;
            copy_feed feed{input.data(), 4 * static_cast<int64_t>(scratch_values)};
            std::fill(accum.begin(), accum.end(), 0);
            std::fill(expected.begin(), expected.end(), 0);
            void *cursor = accum.data();
            services_.sample_process(state, reinterpret_cast<uintptr_t>(&feed), 0, 0, &cursor,
                                     accum.data() + scratch_values, 0, 0, 0, 0, 0, 0,
                                     &copying_mixer_record, stereo ? 1u : 0u);
            reference::process(model, input.data(), scratch_values, stereo, expected.data());
            ASSERT_EQ(accum, expected) << "call " << call;
        }
        // The model's lines hold subnormal values by now, so this range was run.
        bool subnormal = false;
        for (const reference::line_state &line : model.lines)
            for (float v : line.slots) subnormal |= std::fpclassify(v) == FP_SUBNORMAL;
        EXPECT_TRUE(subnormal);
        services_.close_sample(state);
        services_.close_driver(driver_state);
        zun32_close_driver(driver);
    }
}

}  // namespace
