// Sample processing: the mixer call and its scratch span, the mono and stereo
// loops with their rounding and wrap-around, and calls that break the mixer
// contract or the span limits.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "tests/filter/filter_fixture.h"
#include "tests/model/filter_constants.h"
#include "tests/support/seed.h"

namespace filter_test {
namespace {

using processing_test = filter_fixture;

constexpr int32_t time_token = 0, mix_token = 2;

// The gain of all-pass 0 or 1, which no parameter changes.
double allpass_gain(int k) {
    return reference::line_gain(reference::delay_times[4 + k], reference::allpass_decays[k]);
}

// The worked example at 44,100 Hz with the default parameters: 10,000 in one
// call, then zeros. Value 0 is the direct 0.7 x 10,000; the first echo leaves
// the pre-delay (one step) and the first comb line (1310 steps) at 1311, and
// the second all-pass line (75 steps) repeats it at 1386 and 1461.
TEST_F(processing_test, MonoWorkedExample) {
    void *state = open_instance(44100);
    ASSERT_NE(state, nullptr);
    const std::vector<int32_t> out = run(state, impulse(1500, 10000));
    EXPECT_EQ(out[0], 7000);
    EXPECT_EQ(first_nonzero(out, 1), 1311);
    EXPECT_EQ(out[1311], 368);
    EXPECT_EQ(out[1386], -268);
    EXPECT_EQ(out[1461], -187);
}

TEST_F(processing_test, StereoWorkedExample) {
    void *state = open_instance(44100);
    ASSERT_NE(state, nullptr);
    std::vector<int32_t> input(2 * 1500, 0);
    for (size_t j = 0; j < 1500; ++j) input[2 * j + 1] = 5555;  // never reaches the output
    input[0] = 10000;
    const std::vector<int32_t> out = run(state, input, stereo_flag);
    auto pair = [&](size_t j) { return std::pair(out[2 * j], out[2 * j + 1]); };
    EXPECT_EQ(pair(0), std::pair(7000, 7000));
    EXPECT_EQ(first_nonzero(out, 2), 2 * 1311);
    EXPECT_EQ(pair(1311), std::pair(368, 221));
    EXPECT_EQ(pair(1386), std::pair(-268, -268));
}

// The first echoes of an impulse X at step 0, worked out from the step
// equations. At step 1311 only comb 0 gives anything (X, after one step of
// pre-delay and 1310 steps in the comb) and every all-pass slot is still 0:
//   s = X, w4 = s, o4 = -g4 w4, w5 = 0.25 o4, o5 = -g5 w5, o5' = -g5 (0.15 o4).
// At 1386 and 1461 the second all-pass line gives back what it stored 75
// steps before, while the comb sum and the first all-pass line are still 0
// (comb 0 comes round again at 2621, comb 1 first at 1637, the first all-pass
// line at 1531): a5 = single(w5), w5 = g5 a5, o5 = o5' = a5 - g5 w5.
// With mix 0.3 and X = 10,000 this gives the worked examples' 368, -268, -187
// and (368, 221), (-268, -268); large X show the last bits of each rounding.
TEST_F(processing_test, FirstEchoesFollowTheStepEquations) {
    const double g4 = allpass_gain(0), g5 = allpass_gain(1);
    char text[2][32];
    std::snprintf(text[0], sizeof text[0], "%.7g", g4);
    std::snprintf(text[1], sizeof text[1], "%.7g", g5);
    ASSERT_STREQ(text[0], "0.7000465");
    ASSERT_STREQ(text[1], "0.6999996");

    struct test_case {
        int32_t x;
        float mix;
    };
    // 1 - 0.1f is no single-precision value, so dry = single(1 - mix) shows.
    const test_case cases[] = {{10000, 0.3f},     {1 << 30, 1.0f},    {INT32_MAX, 1.0f},
                               {INT32_MIN, 1.0f}, {-123456789, 0.7f}, {123456789, 0.3f},
                               {INT32_MAX, 0.1f}, {-2147480000, 0.1f}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", mix " + std::to_string(c.mix));
        const double mix = c.mix;
        const double x = static_cast<float>(c.x);  // the pre-delay slot holds single(x)
        const double s = static_cast<float>(x);    // comb 0 stores single(p + g0 x 0)
        const double w4 = s, o4 = -g4 * w4;
        double w5 = reference::second_allpass_share * o4;
        const double o5 = -g5 * w5, o5_second = -g5 * (reference::second_allpass_share_right * o4);
        std::vector<double> later;  // o5 at 1386 and 1461
        for (int echo = 0; echo < 2; ++echo) {
            const double a5 = static_cast<float>(w5);
            w5 = g5 * a5;
            later.push_back(a5 - g5 * w5);
        }
        auto nearest = [](double v) { return static_cast<int32_t>(std::llrint(v)); };
        auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };

        void *mono_state = open_instance(44100);
        void *stereo_state = open_instance(44100);
        ASSERT_TRUE(mono_state && stereo_state);
        set(mono_state, mix_token, c.mix);
        set(stereo_state, mix_token, c.mix);
        const double dry = static_cast<float>(1.0 - mix);
        const std::vector<int32_t> mono = run(mono_state, impulse(1500, c.x));
        EXPECT_EQ(mono[0], nearest(dry * c.x));  // the direct term takes x exactly
        EXPECT_EQ(first_nonzero(mono, 1), 1311);
        EXPECT_EQ(mono[1311], nearest(mix * o5));
        EXPECT_EQ(mono[1386], nearest(mix * later[0]));
        EXPECT_EQ(mono[1461], nearest(mix * later[1]));

        std::vector<int32_t> pairs(3000, 0);
        pairs[0] = c.x;
        const std::vector<int32_t> stereo = run(stereo_state, pairs, stereo_flag);
        const double direct = single(x * dry);  // from single(x)
        EXPECT_EQ(stereo[0], nearest(direct));
        EXPECT_EQ(stereo[1], nearest(direct));
        EXPECT_EQ(stereo[2 * 1311], nearest(single(mix * o5)));
        EXPECT_EQ(stereo[2 * 1311 + 1], nearest(mix * o5_second));
        for (int echo = 0; echo < 2; ++echo) {
            const size_t at = 2 * (1386 + 75 * echo);
            EXPECT_EQ(stereo[at], nearest(single(mix * later[echo])));
            EXPECT_EQ(stereo[at + 1], nearest(mix * later[echo]));
        }
        if (c.x == 10000 && c.mix == 0.3f) {  // the worked examples, from the equations
            EXPECT_EQ(nearest(mix * o5), 368);
            EXPECT_EQ(nearest(mix * o5_second), 221);
            EXPECT_EQ(nearest(mix * later[0]), -268);
            EXPECT_EQ(nearest(mix * later[1]), -187);
        }
    }
}

// The comb sum is rounded to single precision. An impulse A at step 0 leaves
// comb 1 at step 1 + 1636 = 1637, and one of B at step 326 leaves comb 0 at
// 326 + 1 + 1310 = 1637 too; nothing else is under way then (the first
// all-pass echoes of A's arrival at 1311 come at 1311 + a 220 + b 75, never
// 1637), so s = single(A + B) and the output is as for a first echo of s.
// With A = 2^30 and B = 64 the exact sum lies halfway between two floats and
// goes to the even one, 2^30.
TEST_F(processing_test, CombSumIsRoundedToSinglePrecision) {
    const double g4 = allpass_gain(0), g5 = allpass_gain(1);
    const double s = static_cast<float>(1073741824.0 + 64.0);
    ASSERT_EQ(s, 1073741824.0);
    const double o4 = -g4 * s, o5 = -g5 * (reference::second_allpass_share * o4);

    void *state = open_instance(44100);
    ASSERT_NE(state, nullptr);
    set(state, mix_token, 1.0f);
    std::vector<int32_t> input(1700, 0);
    input[0] = 1 << 30;
    input[326] = 64;
    const std::vector<int32_t> out = run(state, input);
    EXPECT_EQ(out[1637], static_cast<int32_t>(std::llrint(o5)));
}

// With mix 0.5 the direct halves of odd inputs are ties, and before the first
// echo there is nothing else: 2.5, 3.5, -2.5 and 4.5 go to the even neighbour.
TEST_F(processing_test, TiesRoundToEven) {
    for (const uint32_t flags : {0u, stereo_flag}) {
        SCOPED_TRACE(flags ? "stereo" : "mono");
        void *state = open_instance(44100);
        ASSERT_NE(state, nullptr);
        set(state, mix_token, 0.5f);
        const std::vector<int32_t> first = {5, 7, -5, 9};
        const std::vector<int32_t> expected = {2, 4, -2, 4};
        std::vector<int32_t> input, want;
        for (size_t i = 0; i < 4; ++i) {
            input.push_back(first[i]);
            want.push_back(expected[i]);
            if (flags) input.push_back(1001), want.push_back(expected[i]);
        }
        EXPECT_EQ(run(state, input, flags), want);
    }
}

// With mix 0 mono adds each value exactly; stereo adds single(x), and
// 16,777,217 is not a single-precision value (2^24 + 1 rounds to even, 2^24).
// The reverberator runs all the same: with mix 1 afterwards the instance
// continues like one that had mix 1 throughout.
TEST_F(processing_test, MixZeroAddsTheDirectValueAndTheLinesStillRun) {
    const int32_t x = 16777217;
    for (const uint32_t flags : {0u, stereo_flag}) {
        SCOPED_TRACE(flags ? "stereo" : "mono");
        const size_t width = flags ? 2 : 1;
        void *dry = open_instance(44100);
        void *wet = open_instance(44100);
        ASSERT_TRUE(dry && wet);
        set(dry, mix_token, 0.0f);
        set(wet, mix_token, 1.0f);
        std::vector<int32_t> head(width * 100, 0);
        head[0] = x;
        if (flags) head[1] = 3;
        std::vector<int32_t> want(head.size(), 0);
        want[0] = flags ? 16777216 : x;
        if (flags) want[1] = 16777216;
        EXPECT_EQ(run(dry, head, flags), want);
        run(wet, head, flags);

        set(dry, mix_token, 1.0f);
        const std::vector<int32_t> tail(width * 3000, 0);
        const std::vector<int32_t> out = run(dry, tail, flags);
        EXPECT_EQ(out, run(wet, tail, flags));
        EXPECT_NE(first_nonzero(out), -1);
    }
}

// Output is added modulo 2^32. In stereo the direct term of 2^31 - 1 is
// single(2^31 - 1) = 2^31, which as an integer wraps to -2^31.
TEST_F(processing_test, AddsWrapAroundModulo2To32) {
    struct test_case {
        uint32_t flags;
        int32_t before, input, after;
    };
    const test_case cases[] = {
        {0, INT32_MAX, 1, INT32_MIN},
        {0, INT32_MIN, -1, INT32_MAX},
        {0, INT32_MAX, INT32_MAX, -2},
        {0, INT32_MIN, INT32_MIN, 0},
        {stereo_flag, INT32_MAX, 1, INT32_MIN},
        {stereo_flag, 0, INT32_MAX, INT32_MIN},
        {stereo_flag, INT32_MIN, -1, INT32_MAX},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + ": " + std::to_string(c.before) + " + " +
                     std::to_string(c.input));
        void *state = open_instance(44100);
        ASSERT_NE(state, nullptr);
        set(state, mix_token, 0.0f);
        const size_t values = c.flags ? 2 : 1;
        guarded_accum accum(values, c.before);
        mixer_script script;
        script.values = {c.input, 0};
        void *cursor = accum.data();
        EXPECT_EQ(process(state, &cursor, accum.end(), script, c.flags),
                  static_cast<intptr_t>(values));
        for (size_t i = 0; i < values; ++i) EXPECT_EQ(accum[i], c.after) << i;
        EXPECT_TRUE(accum.guards_intact());
    }
}

// The mixer gets the pass values in order, the scratch cursor and end, the
// flags and the MMX answer, with the span cleared: exactly span bytes, also
// when the span is not a multiple of 4. A call that renders nothing changes
// nothing.
TEST_F(processing_test, MixerCallAndScratchSpan) {
    void *state = open_instance(44100);
    ASSERT_NE(state, nullptr);
    zun32_set_mmx_available(0x1234u);
    guarded_accum accum(1000, 100);

    // First call: the mixer dirties its whole span but renders nothing.
    mixer_script dirty;
    dirty.fill_span = true;
    dirty.fill_byte = 0xAB;
    dirty.move_cursor_by_offset = true;
    void *cursor = accum.data();
    size_t queries = zun32_mmx_queries();
    EXPECT_EQ(process(state, &cursor, accum.end(), dirty, 0xF0u), 0);
    EXPECT_EQ(dirty.calls, 1);
    EXPECT_EQ(dirty.span_bytes, 4000u);
    EXPECT_EQ(zun32_mmx_queries(), queries + 1);

    // Second call over 1002 bytes: those are zero again, the rest of the
    // first span still holds what the mixer stored there.
    mixer_script seen;
    seen.beyond_bytes = 4000 - 1002;
    seen.beyond_byte = 0xAB;
    seen.move_cursor_by_offset = true;
    queries = zun32_mmx_queries();
    void *end = reinterpret_cast<unsigned char *>(accum.data()) + 1002;
    EXPECT_EQ(process(state, &cursor, end, seen, 0xF0u), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.start, dirty.start);  // the one scratch buffer
    EXPECT_EQ(seen.span_bytes, 1002u);
    EXPECT_TRUE(seen.span_was_zero);
    EXPECT_TRUE(seen.beyond_kept);
    EXPECT_EQ(seen.mmx_queries, queries + 1);  // asked once, before the mixer
    EXPECT_EQ(zun32_mmx_queries(), queries + 1);
    EXPECT_EQ(seen.mmx, 0x1234u);
    EXPECT_EQ(seen.flags, 0xF0u);
    const uintptr_t expected_pass[] = {11, 12, 13, 16, 17, 18, 19, 20};
    const int positions[] = {1, 2, 3, 6, 7, 8, 9, 10};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seen.pass[positions[i]], expected_pass[i]) << i;

    EXPECT_EQ(cursor, accum.data());
    EXPECT_EQ(accum.values(), std::vector<int32_t>(1000, 100));
    EXPECT_TRUE(accum.guards_intact());

    // Neither call moved the reverberator: the worked example comes out.
    const std::vector<int32_t> out = run(state, impulse(1400, 10000));
    EXPECT_EQ(out[0], 7000);
    EXPECT_EQ(first_nonzero(out, 1), 1311);
    EXPECT_EQ(out[1311], 368);
}

// The 12th argument is not handed on and changes nothing.
TEST_F(processing_test, TwelfthArgumentHasNoEffect) {
    std::vector<std::vector<int32_t>> outputs;
    for (const uintptr_t unused : {uintptr_t{0}, ~uintptr_t{0}, uintptr_t{0x5555}}) {
        void *state = open_instance(44100);
        ASSERT_NE(state, nullptr);
        guarded_accum accum(1400);
        mixer_script script;
        script.values = impulse(1400, 10000);
        active_script = &script;
        void *cursor = accum.data();
        EXPECT_EQ(flt_.sample_process(state, 1, 2, 3, &cursor, accum.end(), 6, 7, 8, 9, 10, unused,
                                      &scripted_mixer_record, 0),
                  0);
        if (unused != 0) {
            for (uintptr_t value : script.pass) EXPECT_NE(value, unused);
        }
        outputs.push_back(accum.values());
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

// Only bit 0 of the flags chooses the loop; every bit reaches the mixer.
TEST_F(processing_test, OnlyBitZeroOfTheFlagsSelectsStereo) {
    std::vector<int32_t> input(2 * 1400, 5555);
    input[0] = 10000;
    for (size_t j = 1; j < 1400; ++j) input[2 * j] = 0;
    void *plain_mono = open_instance(44100);
    void *plain_stereo = open_instance(44100);
    ASSERT_TRUE(plain_mono && plain_stereo);
    const std::vector<int32_t> mono = run(plain_mono, input, 0);
    const std::vector<int32_t> stereo = run(plain_stereo, input, stereo_flag);
    ASSERT_NE(mono, stereo);
    for (const uint32_t flags : {0xFFFFFFFEu, 0x80000000u, 0x2u, 0xFFFFFFFFu, 0x80000001u}) {
        SCOPED_TRACE(flags);
        void *state = open_instance(44100);
        ASSERT_NE(state, nullptr);
        guarded_accum accum(input.size());
        mixer_script script;
        script.values = input;
        void *cursor = accum.data();
        process(state, &cursor, accum.end(), script, flags);
        EXPECT_EQ(script.flags, flags);
        EXPECT_EQ(accum.values(), flags & 1 ? stereo : mono);
    }
}

// A mixer that renders fewer values than the span, or leaves a trailing part
// of a value: whole values count, and only they change the accumulation
// buffer and move its cursor.
TEST_F(processing_test, CursorMovesByTheWholeValuesRendered) {
    struct test_case {
        intptr_t mixer_moved_bytes;
        intptr_t values;
    };
    for (const test_case c :
         {test_case{12, 3}, test_case{14, 3}, test_case{15, 3}, test_case{13, 3}, test_case{2, 0},
          test_case{1, 0}, test_case{0, 0}, test_case{36, 9}}) {
        SCOPED_TRACE(c.mixer_moved_bytes);
        void *state = open_instance(44100);
        ASSERT_NE(state, nullptr);
        guarded_accum accum(10, 100);
        mixer_script script;
        script.values = {10000, 20, 30, 0, 0, 0, 0, 0, 0, 50};
        script.move_cursor_by_offset = true;
        script.cursor_offset = c.mixer_moved_bytes;
        void *cursor = accum.data();
        EXPECT_EQ(process(state, &cursor, accum.end(), script), c.values);
        // Before the first echo the output is the direct 0.7 x value: 7000,
        // 13.99999976 -> 14 and 20.9999996 -> 21.
        const int32_t added[] = {7000, 14, 21, 0, 0, 0, 0, 0, 0, 0};
        for (intptr_t i = 0; i < 10; ++i)
            EXPECT_EQ(accum[i], 100 + (i < c.values ? added[i] : 0)) << i;
        EXPECT_TRUE(accum.guards_intact());
    }
}

// The same input gives the same output whatever the block sizes, through the
// host's own mixer and a host sample, in mono and in stereo.
TEST_F(processing_test, OutputDoesNotDependOnBlockSizes) {
    const uint64_t seed = test_support::suite_seed("processing test");
    RecordProperty("SEED", std::to_string(seed));
    std::mt19937 rng(static_cast<uint32_t>(seed));

    for (const uint32_t flags : {0u, stereo_flag}) {
        SCOPED_TRACE(flags ? "stereo" : "mono");
        const size_t channels = flags ? 2 : 1, frames = 30000;
        std::vector<int16_t> frames_data(frames * channels);
        for (int16_t &v : frames_data) v = static_cast<int16_t>(rng());
        const size_t values = frames * channels;

        auto render = [&](bool in_one_call) {
            void *state = open_instance(44100);
            EXPECT_NE(state, nullptr);
            set(state, 0, 700.0f);
            set(state, 1, 3.0f);
            ZUN_SAMPLE sample = {ZUN_FORMAT_INT16,
                                 static_cast<int32_t>(channels),
                                 frames_data.data(),
                                 frames,
                                 0,
                                 0.8f};
            std::vector<int32_t> accum(values, 0);
            size_t done = 0;
            while (done < values) {
                size_t block = in_one_call ? values - done : 1 + rng() % 3000;
                if (flags) block += block % 2;  // whole pairs
                block = std::min(block, values - done);
                const size_t moved =
                    zun32_process_block(&flt_, state, &sample, accum.data() + done, block, flags);
                EXPECT_EQ(moved, block);
                if (moved != block) break;
                done += moved;
            }
            return accum;
        };
        const std::vector<int32_t> whole = render(true);
        EXPECT_EQ(render(false), whole);
        EXPECT_NE(first_nonzero(whole), -1);
    }
}

// A host that closes the driver while an instance opened on it is still open,
// and whose allocator hands the freed record's block to the next driver, of a
// far higher rate: a pre-delay set afterwards derives from that rate, is capped
// at the slots of the pre-delay buffer (sized at the open, 2,000 at 8,000 Hz),
// and sounds as the longest pre-delay on a driver kept open.
TEST_F(processing_test, DriverClosedBeforeItsInstanceCapsThePreDelayAtItsBuffer) {
    if (OMBREL_MODULE_CHECKS_CONTRACT) GTEST_SKIP() << "the Debug build stops at this close";
    constexpr int32_t predelay_token = 1;
    const std::vector<int32_t> input = impulse(6000, 1 << 20);

    void *kept = open_instance(8000);
    ASSERT_NE(kept, nullptr);
    set(kept, predelay_token, 250.0f);
    const std::vector<int32_t> expected = run(kept, input);
    EXPECT_EQ(first_nonzero(expected, 1), 2238);  // 2,000 steps of pre-delay, 238 of comb 0

    void *driver = open_driver(8000);
    void *orphan = open_sample(driver);
    ASSERT_NE(orphan, nullptr);
    zun32_reuse_freed_block(1);
    close_driver(driver);
    void *successor = open_driver(384000);
    zun32_reuse_freed_block(0);
    ASSERT_EQ(successor, driver);  // the orphan's record now reads 384,000 Hz
    set(orphan, predelay_token, 250.0f);
    EXPECT_EQ(run(orphan, input), expected);

    // With the record truly freed, Reverb Mix reads nothing of it (the
    // sanitizer and valgrind runs would report a read of the freed block).
    close_driver(successor);
    EXPECT_EQ(set(orphan, 2, 1.0f), std::bit_cast<uint32_t>(0.3f));
}

// ---- Calls that break the limits ----------------------------------------

// A span above the scratch buffer's 512,000 bytes is limited to them: the
// mixer sees 128,000 values of room, and the values beyond stay as they were.
TEST_F(processing_test, SpanAboveTheScratchSizeIsLimitedToIt) {
    for (const bool cursor_past_end : {false, true}) {
        for (const uint32_t flags : {0u, stereo_flag}) {
            SCOPED_TRACE(std::string(flags ? "stereo" : "mono") +
                         (cursor_past_end ? ", cursor past the end" : ""));
            void *state = open_instance(44100);
            ASSERT_NE(state, nullptr);
            set(state, mix_token, 0.0f);  // output = input exactly
            guarded_accum accum(130000, 3);
            mixer_script script;
            script.values.assign(130000, 1000);
            script.move_cursor_by_offset = cursor_past_end;
            script.cursor_offset = 130000 * 4;
            void *cursor = accum.data();
            EXPECT_EQ(process(state, &cursor, accum.end(), script, flags), 128000);
            EXPECT_EQ(script.span_bytes, scratch_bytes);
            EXPECT_EQ(accum[0], 1003);
            EXPECT_EQ(accum[127999], 1003);
            EXPECT_EQ(accum[128000], 3);
            EXPECT_EQ(accum[129999], 3);
            EXPECT_TRUE(accum.guards_intact());
        }
    }
}

// A cursor at or beyond the end: the mixer still runs, with an empty span,
// and nothing changes, however far it moves its own cursor.
TEST_F(processing_test, DestAtOrBeyondTheEndRendersNothing) {
    for (const intptr_t end_offset : {intptr_t{0}, intptr_t{-5}, intptr_t{-1000}}) {
        for (const intptr_t moved : {intptr_t{0}, intptr_t{40}}) {
            SCOPED_TRACE(std::to_string(end_offset) + ", mixer moved " + std::to_string(moved));
            void *state = open_instance(44100);
            ASSERT_NE(state, nullptr);
            guarded_accum accum(2000, 100);
            int32_t *dest = accum.data() + 1000;
            void *cursor = dest;
            mixer_script script;
            script.values = {10000, 1, 2, 3};
            script.move_cursor_by_offset = true;
            script.cursor_offset = moved;
            const size_t queries = zun32_mmx_queries();
            EXPECT_EQ(process(state, &cursor, dest + end_offset, script), 0);
            EXPECT_EQ(script.calls, 1);
            EXPECT_EQ(zun32_mmx_queries(), queries + 1);
            EXPECT_EQ(script.span_bytes, 0u);
            EXPECT_FALSE(script.end_before_start);
            EXPECT_EQ(script.values_stored, 0u);
            EXPECT_EQ(cursor, dest);
            EXPECT_EQ(accum.values(), std::vector<int32_t>(2000, 100));
            EXPECT_TRUE(accum.guards_intact());
            // The instance did not move either.
            const std::vector<int32_t> out = run(state, impulse(1400, 10000));
            EXPECT_EQ(first_nonzero(out, 1), 1311);
            EXPECT_EQ(out[1311], 368);
        }
    }
}

// Before any driver was opened there is no scratch buffer: the call returns 0
// and calls and changes nothing (the state is not even looked at).
TEST_F(processing_test, NoScratchYetDoesNothing) {
    if (OMBREL_MODULE_CHECKS_CONTRACT) GTEST_SKIP() << "the Debug build stops at a foreign record";
    unsigned char dummy_state[512] = {};
    guarded_accum accum(100, 100);
    void *cursor = accum.data();
    mixer_script script;
    script.values = {1, 2, 3};
    const size_t queries = zun32_mmx_queries();
    EXPECT_EQ(process(dummy_state, &cursor, accum.end(), script), 0);
    EXPECT_EQ(script.calls, 0);
    EXPECT_EQ(zun32_mmx_queries(), queries);
    EXPECT_EQ(cursor, accum.data());
    EXPECT_EQ(accum.values(), std::vector<int32_t>(100, 100));
    EXPECT_TRUE(accum.guards_intact());
    EXPECT_EQ(flt_.error(), nullptr);
}

// A mixer that moves its cursor backwards has rendered nothing.
TEST_F(processing_test, CursorMovedBackwardsCountsAsNothingRendered) {
    for (const intptr_t moved : {intptr_t{-1}, intptr_t{-4}, intptr_t{-4096}}) {
        for (const uint32_t flags : {0u, stereo_flag}) {
            SCOPED_TRACE(std::to_string(moved) + (flags ? " stereo" : " mono"));
            void *state = open_instance(44100);
            ASSERT_NE(state, nullptr);
            guarded_accum accum(100, 100);
            void *cursor = accum.data();
            mixer_script script;
            script.values = {10000, 10000, 5, 5};
            script.move_cursor_by_offset = true;
            script.cursor_offset = moved;
            EXPECT_EQ(process(state, &cursor, accum.end(), script, flags), 0);
            EXPECT_EQ(accum.values(), std::vector<int32_t>(100, 100));
            EXPECT_TRUE(accum.guards_intact());
            const std::vector<int32_t> out = run(state, impulse(1400, 10000));
            EXPECT_EQ(first_nonzero(out, 1), 1311);
        }
    }
}

// A mixer that moves its cursor past the end has rendered the whole span, and
// no more: nothing is written past the accumulation end, also when that end
// cuts a value in two.
TEST_F(processing_test, CursorMovedPastTheEndIsLimitedToTheSpan) {
    for (const size_t span_bytes : {size_t{40}, size_t{42}}) {
        for (const uint32_t flags : {0u, stereo_flag}) {
            SCOPED_TRACE(std::to_string(span_bytes) + (flags ? " stereo" : " mono"));
            void *state = open_instance(44100);
            ASSERT_NE(state, nullptr);
            set(state, mix_token, 0.0f);  // output = input
            guarded_accum accum(11, 7);
            void *cursor = accum.data();
            void *end = reinterpret_cast<unsigned char *>(accum.data()) + span_bytes;
            mixer_script script;
            script.values.assign(10, 1000);
            script.move_cursor_by_offset = true;
            script.cursor_offset = 40 + 64;
            EXPECT_EQ(process(state, &cursor, end, script, flags), 10);
            for (size_t i = 0; i < 10; ++i) EXPECT_EQ(accum[i], 1007) << i;
            EXPECT_EQ(accum[10], 7);  // partly inside the span, never written
            EXPECT_TRUE(accum.guards_intact());
        }
    }
}

// In stereo an odd count leaves its last value without a partner: it is
// dropped, takes no step, adds nothing, and the cursor moves by the pairs.
TEST_F(processing_test, OddCountInStereoDropsTheLastValue) {
    void *state = open_instance(44100);
    void *reference = open_instance(44100);
    ASSERT_TRUE(state && reference);

    // A span of exactly five values, fully rendered: the fifth value's pair
    // would lie past the end.
    guarded_accum accum(5, 9);
    void *cursor = accum.data();
    mixer_script script;
    script.values = {10000, 1, 0, 1, 20000};
    EXPECT_EQ(process(state, &cursor, accum.end(), script, stereo_flag), 4);
    EXPECT_EQ(accum[0], 9 + 7000);
    EXPECT_EQ(accum[1], 9 + 7000);
    EXPECT_EQ(accum[2], 9);
    EXPECT_EQ(accum[3], 9);
    EXPECT_EQ(accum[4], 9);
    EXPECT_TRUE(accum.guards_intact());

    // Five values rendered into a larger span: the same.
    guarded_accum wide(10, 9);
    cursor = wide.data();
    EXPECT_EQ(process(reference, &cursor, wide.end(), script, stereo_flag), 4);
    EXPECT_EQ(wide.values(), std::vector<int32_t>({9 + 7000, 9 + 7000, 9, 9, 9, 9, 9, 9, 9, 9}));

    // Both instances took two steps, like one given only the two pairs.
    void *two_pairs = open_instance(44100);
    ASSERT_NE(two_pairs, nullptr);
    run(two_pairs, {10000, 1, 0, 1}, stereo_flag);
    const std::vector<int32_t> tail(2 * 1400, 0);
    const std::vector<int32_t> expected = run(two_pairs, tail, stereo_flag);
    EXPECT_EQ(run(state, tail, stereo_flag), expected);
    EXPECT_EQ(run(reference, tail, stereo_flag), expected);
    EXPECT_EQ(first_nonzero(expected), 2 * (1311 - 2));
}

}  // namespace
}  // namespace filter_test
