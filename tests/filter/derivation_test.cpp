// The derivations of line lengths, gains and pre-delay, checked at the
// function that computes them: a gain shows in the sound only mixed with
// everything else, so its last digit is checked here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "reverb/reverb.h"

namespace {

std::string seven_digits(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
    return text;
}

SAMPLE_STATE derived(float rate_hz, float reverb_time_ms, float predelay_ms = 0.0f) {
    SAMPLE_STATE state{};
    reset_reverb_parameters(&state);
    state.reverb_time = reverb_time_ms;
    state.predelay = predelay_ms;
    state.predelay_size = predelay_buffer_bytes_for(rate_hz);
    recompute_reverb(&state, rate_hz);
    return state;
}

TEST(Derivation, LengthsOfTheWorkedExample) {
    struct test_case {
        float rate_hz;
        uint32_t length[6];
    };
    const test_case cases[] = {
        {48000.0f, {1426, 1781, 1973, 2098, 240, 82}},
        {44100.0f, {1310, 1636, 1813, 1927, 220, 75}},  // 220.4999951: not a tie
        {22050.0f, {655, 818, 906, 964, 110, 37}},
    };
    for (const test_case &c : cases) {
        const SAMPLE_STATE state = derived(c.rate_hz, 3000.0f);
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(state.lines[k].length, c.length[k]) << c.rate_hz << " Hz, line " << k;
            EXPECT_EQ(line_length_for(c.rate_hz, line_delay_times[k]), c.length[k]);
        }
    }
}

TEST(Derivation, GainsOfTheWorkedExample) {
    const char *expected[6] = {"0.9338992", "0.9181212", "0.9097038",
                               "0.9042739", "0.7000465", "0.6999996"};
    for (float rate_hz : {48000.0f, 44100.0f, 22050.0f, 1.0f}) {
        const SAMPLE_STATE state = derived(rate_hz, 3000.0f);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(seven_digits(state.lines[k].gain), expected[k]) << rate_hz << ", " << k;
    }
}

TEST(Derivation, AllPassGainsNeverChangeAndCombGainsVanishAtOneMillisecond) {
    for (float reverb_time_ms : {0.01f, 0.5f, 1.0f, 10.0f, 8000.0f}) {
        const SAMPLE_STATE state = derived(44100.0f, reverb_time_ms);
        EXPECT_EQ(seven_digits(state.lines[4].gain), "0.7000465");
        EXPECT_EQ(seven_digits(state.lines[5].gain), "0.6999996");
        for (int k = 0; k < 4; ++k) {
            // 0.001^(29.7 ms / 1 ms) and steeper: far below the least float.
            if (reverb_time_ms <= 1.0f)
                EXPECT_EQ(state.lines[k].gain, 0.0f) << reverb_time_ms << ", " << k;
            else
                EXPECT_GT(state.lines[k].gain, 0.0f) << reverb_time_ms << ", " << k;
        }
    }
    // Longer decay, higher gain, below 1.
    EXPECT_LT(derived(44100.0f, 3000.0f).lines[0].gain, derived(44100.0f, 8000.0f).lines[0].gain);
    EXPECT_LT(derived(44100.0f, 8000.0f).lines[3].gain, 1.0f);
}

TEST(Derivation, PredelayLengths) {
    struct test_case {
        float rate_hz, predelay_ms;
        uint32_t steps;
    };
    const test_case cases[] = {
        {44100.0f, 0.0f, 0},
        {44100.0f, 1.0f, 44},
        {44100.0f, 100.0f, 4410},
        {44100.0f, 250.0f, 11025},
        {22050.0f, 10.0f, 221},  // just above 220.5: the
                                 // single-precision 0.001
        {22050.0f, 250.0f, 5513},
        {44100.0f, -0.0f, 0},
        {0.0f, 250.0f, 0},
        {-44100.0f, 250.0f, 0},
    };
    for (const test_case &c : cases) {
        EXPECT_EQ(derived(c.rate_hz, 3000.0f, c.predelay_ms).predelay_length, c.steps)
            << c.rate_hz << " Hz, " << c.predelay_ms << " ms";
        EXPECT_EQ(predelay_length_for(c.predelay_ms, c.rate_hz), c.steps);
    }
}

// The ring holds a quarter second of slots and every pre-delay length that
// can be derived at the rate, at least one slot.
TEST(Derivation, PredelayRingHoldsTheLongestPredelay) {
    EXPECT_EQ(predelay_buffer_bytes_for(44100.0f), 44100u);
    EXPECT_EQ(predelay_buffer_bytes_for(48000.0f), 48000u);
    EXPECT_EQ(predelay_buffer_bytes_for(22050.0f), 22052u);  // 5,513 slots
    for (float rate_hz : {0.0f, -1.0f, 1.0f, 3.0f})
        EXPECT_EQ(predelay_buffer_bytes_for(rate_hz), 4u);
    for (int32_t rate = 1; rate <= 400000; rate += rate < 1000 ? 1 : 97) {
        const float rate_hz = static_cast<float>(rate);
        const uint32_t bytes = predelay_buffer_bytes_for(rate_hz);
        ASSERT_EQ(bytes % 4, 0u) << rate;
        ASSERT_GE(bytes / 4, predelay_length_for(250.0f, rate_hz)) << rate;
        ASSERT_GE(bytes, static_cast<uint32_t>(rate)) << rate;  // rate x 0.25 x 4 bytes
        ASSERT_LE(bytes, static_cast<uint32_t>(rate) + 8u) << rate;
    }
}

// A rate above the one the pre-delay buffer was sized for (a host that
// freed the driver record) derives at most the buffer's slots: exactly full is
// kept, one past is capped.
TEST(Derivation, PredelayLengthIsCappedAtTheBuffer) {
    SAMPLE_STATE state = derived(8000.0f, 3000.0f);
    ASSERT_EQ(state.predelay_size, 8000u);  // 2,000 slots
    const float full = 250.0f;
    EXPECT_EQ(set_reverb_parameter(&state, TOKEN_REVERB_PREDELAY, &full, 8000.0f), 0u);
    EXPECT_EQ(state.predelay_length, 2000u);
    for (const float rate_hz : {8004.0f, 384000.0f, 3.0e38f}) {
        EXPECT_NE(set_reverb_parameter(&state, TOKEN_REVERB_PREDELAY, &full, rate_hz), 0xFFFFFFFFu);
        EXPECT_EQ(state.predelay_length, 2000u) << rate_hz;
        recompute_reverb(&state, rate_hz);
        EXPECT_EQ(state.predelay_length, 2000u) << rate_hz;
    }
    const float shorter = 100.0f;
    set_reverb_parameter(&state, TOKEN_REVERB_PREDELAY, &shorter, 8000.0f);
    EXPECT_EQ(state.predelay_length, 800u);
}

// Re-deriving writes lengths, gains and the pre-delay length only.
TEST(Derivation, TouchesNoBufferAndNoPosition) {
    SAMPLE_STATE state{};
    reset_reverb_parameters(&state);
    float slot = 0.5f;
    for (int k = 0; k < 6; ++k) {
        state.lines[k].buffer = &slot;
        state.lines[k].position = 100u + static_cast<uint32_t>(k);
    }
    state.predelay_buffer = &slot;
    state.predelay_position = 9999;
    state.predelay_size = 123;
    recompute_reverb(&state, 44100.0f);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(state.lines[k].buffer, &slot);
        EXPECT_EQ(state.lines[k].position, 100u + static_cast<uint32_t>(k));
    }
    EXPECT_EQ(state.predelay_buffer, &slot);
    EXPECT_EQ(state.predelay_position, 9999u);
    EXPECT_EQ(state.predelay_size, 123u);
    EXPECT_EQ(slot, 0.5f);
}

}  // namespace
