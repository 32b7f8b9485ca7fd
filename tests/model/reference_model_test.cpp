// The model checked against the worked figures of the filter's description,
// so that it can serve as the oracle for the module.
#include "tests/model/reference_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

// Copies the bytes instead of comparing floats, so an expected value can be matched to the exact
// pattern: -0.0 and 0.0 compare equal as floats but have different bits.
uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(ReferenceModel, LineLengthsAtThreeRates) {
    struct test_case {
        int32_t rate;
        uint32_t lengths[6];
    } cases[] = {
        {48000, {1426, 1781, 1973, 2098, 240, 82}},
        {44100, {1310, 1636, 1813, 1927, 220, 75}},
        {22050, {655, 818, 906, 964, 110, 37}},
    };
    for (const test_case &c : cases) {
        reference::model_instance s = reference::open_instance(c.rate);
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(s.lines[k].length, c.lengths[k]) << c.rate << " line " << k;
            EXPECT_EQ(s.lines[k].slots.size(), c.lengths[k]);
        }
    }
}

TEST(ReferenceModel, DefaultGainsAndAttributes) {
    reference::model_instance s = reference::open_instance(44100);
    const float gains[6] = {0.9338992f, 0.9181212f, 0.9097038f, 0.9042739f, 0.7000465f, 0.6999996f};
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(s.lines[k].gain, gains[k]) << k;
    // The patterns are 3000.0f, 0.0f and 0.3f, the defaults for time, pre-delay and mix.
    EXPECT_EQ(reference::attribute(s, 0), 0x453B8000u);
    EXPECT_EQ(reference::attribute(s, 1), 0x00000000u);
    EXPECT_EQ(reference::attribute(s, 2), 0x3E99999Au);
    EXPECT_EQ(reference::attribute(s, 3), 0xFFFFFFFFu);
    EXPECT_EQ(reference::attribute(s, -1), 0xFFFFFFFFu);
}

TEST(ReferenceModel, PreDelayLengthsAndBuffer) {
    reference::model_instance s = reference::open_instance(44100);
    EXPECT_EQ(s.predelay_slots.size(), 11025u);
    const struct {
        float ms;
        uint32_t length;
    } cases[] = {{0, 0}, {1, 44}, {100, 4410}, {250, 11025}};
    for (auto c : cases) {
        reference::set_preference(s, 1, c.ms);
        EXPECT_EQ(s.predelay_length, c.length) << c.ms;
    }
    // The widened buffer at a rate that is not a multiple of 4.
    reference::model_instance t = reference::open_instance(22050);
    // A quarter of 22050 is 5512.5, which must round up in the buffer size and in the length
    // alike, or the longest pre-delay would outgrow its buffer. The 220.5 steps of 10 ms below
    // also go up, to 221; rounding halves to even would give 5512 and 220.
    EXPECT_EQ(t.predelay_slots.size(), 5513u);
    reference::set_preference(t, 1, 250.0f);
    EXPECT_EQ(t.predelay_length, 5513u);
    reference::set_preference(t, 1, 10.0f);
    EXPECT_EQ(t.predelay_length, 221u);
}

TEST(ReferenceModel, ClampingAndPreviousValues) {
    reference::model_instance s = reference::open_instance(44100);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each call returns what was stored before it, so a clamped value shows up one call later:
    // 10000 is stored as 8000.0f, the pattern 0x45FA0000 that the next call returns.
    EXPECT_EQ(reference::set_preference(s, 0, 10000.0f), 0x453B8000u);
    EXPECT_EQ(reference::set_preference(s, 0, 5000.0f), 0x45FA0000u);
    EXPECT_EQ(reference::set_preference(s, 0, nan), bits(5000.0f));
    EXPECT_EQ(reference::attribute(s, 0), 0x3C23D70Au);
    reference::set_preference(s, 0, 1.0f);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.lines[k].gain, 0.0f);
    EXPECT_FLOAT_EQ(s.lines[4].gain, 0.7000465f);
    // Negative zero is not less than the lower bound, so it passes the clamp with its sign bit and
    // still derives a length of 0.
    reference::set_preference(s, 1, -0.0f);
    EXPECT_EQ(reference::attribute(s, 1), 0x80000000u);
    EXPECT_EQ(s.predelay_length, 0u);
    reference::set_preference(s, 1, 300.0f);
    EXPECT_EQ(reference::attribute(s, 1), bits(250.0f));
    reference::set_preference(s, 2, 1.5f);
    EXPECT_EQ(reference::attribute(s, 2), bits(1.0f));
    reference::set_preference(s, 2, nan);
    EXPECT_EQ(reference::attribute(s, 2), 0u);
    EXPECT_EQ(reference::set_preference(s, 7, 1.0f), 0xFFFFFFFFu);
}

TEST(ReferenceModel, ImpulseMono) {
    reference::model_instance s = reference::open_instance(44100);
    std::vector<int32_t> in(2000, 0), acc(2000, 0);
    in[0] = 10000;
    reference::process(s, in.data(), 2000, false, acc.data());
    EXPECT_EQ(acc[0], 7000);
    for (int i = 1; i <= 1310; ++i) ASSERT_EQ(acc[i], 0) << i;
    EXPECT_EQ(acc[1311], 368);
    EXPECT_EQ(acc[1386], -268);
    EXPECT_EQ(acc[1461], -187);
}

TEST(ReferenceModel, ImpulseStereo) {
    reference::model_instance s = reference::open_instance(44100);
    std::vector<int32_t> in(4000, 0), acc(4000, 0);
    // The second value of each pair is filled with 5555 to show that it is ignored: both outputs
    // of a pair derive from the first value, so acc[1] is 7000 too.
    for (int j = 0; j < 2000; ++j) in[2 * j + 1] = 5555;
    in[0] = 10000;
    reference::process(s, in.data(), 4000, true, acc.data());
    EXPECT_EQ(acc[0], 7000);
    EXPECT_EQ(acc[1], 7000);
    // A pair is one reverberator step, so step 1311 lies at index 2622. The first output equals
    // the mono one, while the second is formed differently and gives 221 here.
    EXPECT_EQ(acc[2 * 1311], 368);
    EXPECT_EQ(acc[2 * 1311 + 1], 221);
    EXPECT_EQ(acc[2 * 1386], -268);
    EXPECT_EQ(acc[2 * 1386 + 1], -268);
}

TEST(ReferenceModel, TiesMixZeroAndWrapAround) {
    reference::model_instance s = reference::open_instance(44100);
    // With the lines still silent, each output is half the input, and ties go to the even
    // neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 and 4.5 gives 4.
    reference::set_preference(s, 2, 0.5f);
    int32_t in[4] = {5, 7, -5, 9}, acc[4] = {0, 0, 0, 0};
    reference::process(s, in, 4, false, acc);
    EXPECT_EQ(acc[0], 2);
    EXPECT_EQ(acc[1], 4);
    EXPECT_EQ(acc[2], -2);
    EXPECT_EQ(acc[3], 4);

    reference::model_instance t = reference::open_instance(44100);
    reference::set_preference(t, 2, 0.0f);
    // 16777217 is 2^24 + 1, the first integer a float cannot hold. The stereo path yields 16777216
    // in both outputs, whereas the mono path below keeps the low bit.
    int32_t pair[2] = {16777217, 3}, out[2] = {2147483647, 0};
    reference::process(t, pair, 2, true, out);
    // The sum is taken unsigned, where wrap-around is defined; the same addition on int32_t would
    // be undefined behaviour.
    EXPECT_EQ(out[0], static_cast<int32_t>(2147483647u + 16777216u));
    EXPECT_EQ(out[1], 16777216);
    int32_t mono[1] = {16777217}, one[1] = {0};
    reference::process(t, mono, 1, false, one);
    EXPECT_EQ(one[0], 16777217);
    int32_t up[1] = {1}, top[1] = {2147483647};
    reference::process(t, up, 1, false, top);
    EXPECT_EQ(top[0], -2147483647 - 1);
}

TEST(ReferenceModel, ValuesConsumed) {
    // The limits apply before the rounding to pairs. A move of 42 bytes holds 10 whole values,
    // 600000 bytes are cut to 512000 / 4 = 128000 values, and in stereo 12 bytes make 3 values, of
    // which 2 are used.
    const struct {
        int64_t span, moved;
        bool stereo;
        uint32_t count;
    } cases[] = {
        {400, 400, false, 100},
        {400, 40, false, 10},
        {400, 42, false, 10},
        {400, 0, false, 0},
        {400, -8, false, 0},
        {400, 800, false, 100},
        {402, 402, false, 100},
        {-40, 40, false, 0},
        {0, 0, false, 0},
        {600000, 600000, false, 128000},
        {600000, 512004, false, 128000},
        {400, 12, true, 2},
        {400, 404, true, 100},
        {6, 400, true, 0},
        {14, 400, true, 2},
    };
    for (auto c : cases)
        EXPECT_EQ(reference::values_consumed(c.span, c.moved, c.stereo), c.count)
            << c.span << " " << c.moved << " " << c.stereo;
}

TEST(ReferenceModel, LowRatesHaveOneSlotLines) {
    for (int32_t rate : {200, 1, 0, -5}) {
        reference::model_instance s = reference::open_instance(rate);
        for (const reference::line_state &line : s.lines) EXPECT_GE(line.length, 1u) << rate;
        EXPECT_GE(s.predelay_slots.size(), 1u);
        // Lines this short can echo within the eight steps, so only the first output is compared:
        // the dry share, 100 × 0.7.
        int32_t in[8] = {100, 0, 0, 0, 0, 0, 0, 0}, acc[8] = {};
        reference::process(s, in, 8, false, acc);
        EXPECT_EQ(acc[0], 70);
    }
    // At 200 Hz line 5 derives 0.34 slots: one slot.
    EXPECT_EQ(reference::open_instance(200).lines[5].length, 1u);
}

TEST(ReferenceModel, LoweredPreDelayUsesOldPositionOnce) {
    reference::model_instance s = reference::open_instance(44100);
    reference::set_preference(s, 1, 1.0f);  // 44 steps
    std::vector<int32_t> in(30, 0), acc(30, 0);
    reference::process(s, in.data(), 30, false, acc.data());
    EXPECT_EQ(s.predelay_position, 30u);
    // Lowering the length leaves the position at 30, beyond the new 4 steps. The next step still
    // writes slot 30, which exists because the buffer is sized for 250 ms, and only then wraps to
    // 0.
    reference::set_preference(s, 1, 0.1f);  // 4 steps
    EXPECT_EQ(s.predelay_position, 30u);
    int32_t one[1] = {5}, a[1] = {0};
    reference::process(s, one, 1, false, a);
    EXPECT_EQ(s.predelay_position, 0u);
    EXPECT_EQ(s.predelay_slots[30], 5.0f);
}

}  // namespace
