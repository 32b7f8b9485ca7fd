// Reverb instances: opening and closing with the host's allocator, the three
// parameters with their clamping, and the derivations seen through the sound.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/filter/filter_fixture.h"

namespace filter_test {
namespace {

using parameters_test = filter_fixture;

constexpr int32_t time_token = 0, predelay_token = 1, mix_token = 2;
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

TEST_F(parameters_test, DefaultsReadAsTheirBitPatterns) {
    void *state = open_instance(44100);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(get(state, time_token), 0x453B8000u);  // 3000.0
    EXPECT_EQ(get(state, predelay_token), 0x00000000u);
    EXPECT_EQ(get(state, mix_token), 0x3E99999Au);  // 0.3 in single precision
}

TEST_F(parameters_test, PreferencesAreClampedAndReturnThePreviousValue) {
    struct table_row {
        int32_t token;
        float value;
        uint32_t stored;  // read back afterwards; the next row's result
    };
    const float below_lower = std::nextafter(0.01f, 0.0f);
    const table_row rows[] = {
        // Reverb Time: 0.01 to 8000.
        {time_token, 10000.0f, 0x45FA0000u},  // 8000.0
        {time_token, 5000.0f, bits(5000.0f)},
        {time_token, 0.0f, 0x3C23D70Au},  // 0.01 in single precision
        {time_token, -5.0f, 0x3C23D70Au},
        {time_token, 100.0f, bits(100.0f)},
        {time_token, not_a_number, 0x3C23D70Au},
        {time_token, infinity, 0x45FA0000u},
        {time_token, -infinity, 0x3C23D70Au},
        {time_token, 8000.0f, 0x45FA0000u},  // the bounds themselves are kept
        {time_token, 0.01f, 0x3C23D70Au},
        {time_token, below_lower, 0x3C23D70Au},
        {time_token, std::nextafter(8000.0f, infinity), 0x45FA0000u},
        {time_token, -0.0f, 0x3C23D70Au},
        {time_token, -not_a_number, 0x3C23D70Au},
        // Reverb PreDelay: 0 to 250.
        {predelay_token, 300.0f, bits(250.0f)},
        {predelay_token, -1.0f, 0x00000000u},
        {predelay_token, 100.0f, bits(100.0f)},
        {predelay_token, not_a_number, 0x00000000u},
        {predelay_token, -0.0f, 0x80000000u},  // not below 0: stored as it is
        {predelay_token, 250.0f, bits(250.0f)},
        {predelay_token, infinity, bits(250.0f)},
        {predelay_token, -infinity, 0x00000000u},
        {predelay_token, std::numeric_limits<float>::denorm_min(), 0x00000001u},
        // Reverb Mix: 0 to 1.
        {mix_token, 1.5f, bits(1.0f)},
        {mix_token, -0.2f, 0x00000000u},
        {mix_token, 0.5f, bits(0.5f)},
        {mix_token, not_a_number, 0x00000000u},
        {mix_token, 1.0f, bits(1.0f)},
        {mix_token, -0.0f, 0x80000000u},
        {mix_token, infinity, bits(1.0f)},
        {mix_token, std::nextafter(1.0f, infinity), bits(1.0f)},
    };
    void *state = open_instance(44100);
    ASSERT_NE(state, nullptr);
    uint32_t current[3] = {get(state, time_token), get(state, predelay_token),
                           get(state, mix_token)};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const table_row &r = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(set(state, r.token, r.value), current[r.token]);
        EXPECT_EQ(get(state, r.token), r.stored);
        current[r.token] = r.stored;
        for (int32_t other = 0; other < 3; ++other) EXPECT_EQ(get(state, other), current[other]);
    }
    EXPECT_EQ(flt_.error(), nullptr);  // clamping is not an error
}

TEST_F(parameters_test, UnknownTokensAnswerAllOnesAndDoNotReadTheValue) {
    void *state = open_instance(44100);
    ASSERT_NE(state, nullptr);
    set(state, time_token, 1234.0f);
    const uint32_t before[3] = {get(state, time_token), get(state, predelay_token),
                                get(state, mix_token)};
    for (int32_t token : {3, -1, 4, -100, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(get(state, token), unknown_answer) << token;
        // A null value pointer: reading it would crash the test.
        EXPECT_EQ(flt_.set_sample_preference(state, token, nullptr), unknown_answer) << token;
    }
    for (int32_t t = 0; t < 3; ++t) EXPECT_EQ(get(state, t), before[t]);
    EXPECT_EQ(flt_.error(), nullptr);
}

// Bytes of the requests an open makes: the record first, then the six line
// buffers (4 bytes a slot) in line order, then the quarter-second pre-delay.
TEST_F(parameters_test, OpenTakesRecordLinesAndPredelayAndCloseFreesThemAll) {
    struct test_case {
        line_lengths lengths;
        size_t predelay_bytes;
    };
    // At 22,050 Hz a quarter second is 22,050 bytes, 5,512.5 slots, and the
    // longest pre-delay (250 ms) is 5,513 steps: the ring gets whole slots for it.
    for (const test_case &c : {test_case{lengths_44100, 44100}, test_case{lengths_48000, 48000},
                               test_case{lengths_22050, 22052}}) {
        SCOPED_TRACE(c.lengths.rate_hz);
        void *driver = open_driver(c.lengths.rate_hz);
        ASSERT_NE(driver, nullptr);
        const ZUN_ALLOC_STATS before = zun32_alloc_stats();
        void *state = open_sample(driver);
        ASSERT_NE(state, nullptr);
        const ZUN_ALLOC_STATS opened = zun32_alloc_stats();
        ASSERT_EQ(opened.requests, before.requests + 8);
        EXPECT_EQ(opened.live_blocks, before.live_blocks + 8);
        EXPECT_GT(zun32_request_bytes(before.requests), 0u);
        for (size_t k = 0; k < 6; ++k)
            EXPECT_EQ(zun32_request_bytes(before.requests + 1 + k), 4 * c.lengths.length[k]) << k;
        EXPECT_EQ(zun32_request_bytes(before.requests + 7), c.predelay_bytes);

        close_sample(state);
        const ZUN_ALLOC_STATS closed = zun32_alloc_stats();
        EXPECT_EQ(closed.live_blocks, before.live_blocks);
        EXPECT_EQ(closed.live_bytes, before.live_bytes);
        EXPECT_EQ(closed.bad_frees, before.bad_frees);
    }
}

// Every way an open can miss its blocks: each of its eight requests failing in
// turn, and rates whose lines the host's allocator cannot give (the first line
// alone would be 29.7 ms of slots there). Each open gives null and "Out of
// memory" in place of the text before, and leaves nothing behind; the driver
// still serves a complete open afterwards where its rate allows one.
TEST_F(parameters_test, AFailedOpenGivesNullAndLeavesNothing) {
    struct failure {
        int32_t rate_hz;
        size_t failing_request;  // 0: every request beyond 1 MiB fails
    };
    std::vector<failure> failures;
    for (size_t request = 1; request <= 8; ++request) failures.push_back({44100, request});
    failures.push_back({2000000000, 0});
    failures.push_back({INT32_MAX, 0});
    for (const failure &f : failures) {
        SCOPED_TRACE("rate " + std::to_string(f.rate_hz) + ", allocation " +
                     (f.failing_request ? std::to_string(f.failing_request) : "beyond 1 MiB"));
        void *driver = open_driver(f.rate_hz);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(flt_.shutdown(), 8);  // a different text, to see it replaced
        const ZUN_ALLOC_STATS before = zun32_alloc_stats();
        if (f.failing_request)
            zun32_fail_allocation(f.failing_request);
        else
            zun32_set_allocation_limit(before.live_bytes + (1u << 20));
        EXPECT_EQ(flt_.open_sample(driver, 1), nullptr);
        zun32_fail_allocation(0);
        zun32_set_allocation_limit(0);
        ASSERT_NE(flt_.error(), nullptr);
        EXPECT_STREQ(flt_.error(), "Out of memory");
        const ZUN_ALLOC_STATS after = zun32_alloc_stats();
        if (f.failing_request) {
            EXPECT_EQ(after.failures, before.failures + 1);
            EXPECT_NE(open_sample(driver), nullptr);
        } else {
            EXPECT_GT(after.failures, before.failures);
            EXPECT_GE(zun32_request_bytes(before.requests + 1), size_t{4} * 59000000u);
        }
        EXPECT_EQ(after.live_blocks, before.live_blocks);
        EXPECT_EQ(after.live_bytes, before.live_bytes);
        EXPECT_EQ(after.bad_frees, before.bad_frees);
    }
}

// With comb gains of 0 (Reverb Time at its lower bound) and Reverb Mix 1 the
// output of an impulse X at step 0 is exactly zero except at the steps
// 1 + L_k + a * L4 + b * L5 (k = 0..3, a, b >= 0): one step of pre-delay, one
// pass through comb k, then a and b trips round the two all-pass lines, every
// one of which passes a non-zero share on. Any other length shows as a
// non-zero value where none may be, or a missing first arrival.
void expect_impulse_response_of(const std::vector<int32_t> &out, const uint32_t (&length)[6],
                                long predelay_steps) {
    std::vector<int> paths(out.size(), 0);
    for (int k = 0; k < 4; ++k)
        for (size_t a = 0;; ++a) {
            const size_t t0 = predelay_steps + length[k] + a * length[4];
            if (t0 >= out.size()) break;
            for (size_t t = t0; t < out.size(); t += length[5]) ++paths[t];
        }
    size_t unexpected = 0;
    for (size_t t = 0; t < out.size(); ++t)
        if (paths[t] == 0 && out[t] != 0 && ++unexpected < 5)
            ADD_FAILURE() << "non-zero " << out[t] << " at step " << t;
    EXPECT_EQ(unexpected, 0u);
    // The first arrival through each line is reached by one path only: it
    // cannot cancel.
    for (int k = 0; k < 4; ++k) {
        const size_t t = predelay_steps + length[k];
        if (t < out.size() && paths[t] == 1) {
            EXPECT_NE(out[t], 0) << "comb " << k;
        }
    }
    const size_t first = predelay_steps + length[0];
    for (size_t t : {first + length[4], first + length[5]}) {
        if (t < out.size() && paths[t] == 1) {
            EXPECT_NE(out[t], 0) << "all-pass echo at " << t;
        }
    }
}

TEST_F(parameters_test, LineLengthsFollowTheOutputRate) {
    // 200 Hz: 5.94, 7.42, 8.22, 8.74, 1.0 and 0.34 slots; a line that would get
    // no slot gets one.
    const line_lengths cases[] = {
        lengths_44100, lengths_48000, lengths_22050, {200, {6, 7, 8, 9, 1, 1}}};
    for (const line_lengths &c : cases) {
        SCOPED_TRACE(c.rate_hz);
        void *state = open_instance(c.rate_hz);
        ASSERT_NE(state, nullptr);
        set(state, time_token, 0.0f);  // lower bound: comb gains 0
        set(state, mix_token, 1.0f);
        const std::vector<int32_t> out = run(state, impulse(2 * c.length[3] + 10, 1 << 24));
        EXPECT_EQ(first_nonzero(out), 1 + static_cast<long>(c.length[0]));
        expect_impulse_response_of(out, c.length, 1);
    }
}

// Rates that derive no slot for any line (1 Hz, 0, negative) give one-slot
// lines and a one-slot pre-delay: open and processing work, and an impulse
// comes back after two steps (pre-delay, then every line at once).
TEST_F(parameters_test, RatesWithoutWholeSlotsGiveOneSlotLines) {
    for (int32_t rate_hz : {1, 0, -44100, INT32_MIN}) {
        SCOPED_TRACE(rate_hz);
        void *driver = open_driver(rate_hz);
        ASSERT_NE(driver, nullptr);
        const ZUN_ALLOC_STATS before = zun32_alloc_stats();
        void *state = open_sample(driver);
        ASSERT_NE(state, nullptr);
        for (size_t k = 1; k <= 7; ++k) EXPECT_EQ(zun32_request_bytes(before.requests + k), 4u);
        set(state, mix_token, 1.0f);
        set(state, predelay_token, 250.0f);  // still no step of pre-delay at these rates
        const std::vector<int32_t> out = run(state, impulse(400, 1 << 20), 0);
        EXPECT_EQ(first_nonzero(out), 2);
        const std::vector<int32_t> pairs =
            run(state, std::vector<int32_t>(400, 1 << 20), stereo_flag);
        EXPECT_NE(pairs[398], 0);
        close_sample(state);
        EXPECT_EQ(zun32_alloc_stats().live_blocks, before.live_blocks);
    }
}

// The pre-delay in steps is predelay x 0.001 x rate, to the nearest; 0 and 1
// both delay by one step. An impulse reaches the output through the first comb
// line after the pre-delay plus that line's length.
TEST_F(parameters_test, PredelayLengthsShowInTheFirstEcho) {
    struct test_case {
        line_lengths lengths;
        float predelay_ms;
        long steps;
    };
    const test_case cases[] = {
        {lengths_44100, 0.0f, 1},
        {lengths_44100, 1.0f, 44},
        {lengths_44100, 100.0f, 4410},
        {lengths_44100, 250.0f, 11025},
        {lengths_22050, 10.0f, 221},    // 220.5 and a little: single-precision 0.001
        {lengths_22050, 250.0f, 5513},  // 5512.5 and a little
        {lengths_48000, 250.0f, 12000},
        // 1/44.1 ms is one step: the same one step as none.
        {lengths_44100, 1.0f / 44.1f, 1},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lengths.rate_hz) + " Hz, " + std::to_string(c.predelay_ms));
        void *state = open_instance(c.lengths.rate_hz);
        ASSERT_NE(state, nullptr);
        set(state, predelay_token, c.predelay_ms);
        set(state, mix_token, 1.0f);
        const std::vector<int32_t> out =
            run(state, impulse(c.steps + c.lengths.length[0] + 10, 10000));
        EXPECT_EQ(first_nonzero(out), c.steps + static_cast<long>(c.lengths.length[0]));
        close_sample(state);
    }
}

// A change of Reverb Time changes the four comb gains only: no line is
// cleared, resized or moved. Until the first slot written with a new gain
// comes round again, the output equals that of an unchanged instance.
TEST_F(parameters_test, ReverbTimeChangesOnlyTheCombGains) {
    const uint32_t l0 = lengths_44100.length[0];
    void *changed = open_instance(44100);
    void *unchanged = open_instance(44100);
    ASSERT_TRUE(changed && unchanged);
    const size_t before_change = 100, total = 1 + 2 * l0 + 100;
    std::vector<int32_t> input(total, 0);
    input[0] = 1000000;
    const std::vector<int32_t> head(input.begin(), input.begin() + before_change);
    const std::vector<int32_t> tail(input.begin() + before_change, input.end());

    const std::vector<int32_t> a_head = run(changed, head), b_head = run(unchanged, head);
    EXPECT_EQ(a_head, b_head);
    EXPECT_EQ(set(changed, time_token, 500.0f), 0x453B8000u);
    const std::vector<int32_t> a = run(changed, tail), b = run(unchanged, tail);

    // The impulse enters comb 0 at step 1 and comes out at 1 + l0, where the
    // new gain first scales it; that product comes out at 1 + 2 * l0.
    const size_t first_new = 1 + 2 * l0 - before_change;
    for (size_t t = 0; t < first_new; ++t) ASSERT_EQ(a[t], b[t]) << "step " << t + before_change;
    // There the comb sum is smaller by (g_old - g_new) x 1,000,000, and the
    // output rises with the comb sum (its share passes the all-passes with the
    // positive factor 0.25 x g4 x g5), all else being equal.
    EXPECT_LT(a[first_new], b[first_new]);
}

// A change of Reverb PreDelay from 250 to 100 ms mid-run shortens the ring
// from 11,025 to 4,410 steps and leaves the position where it was: after
// 1,000 steps the impulse stored in slot 0 is read when the position wraps,
// at step 4,410, and leaves the first comb 1,310 steps later.
TEST_F(parameters_test, PredelayChangeKeepsThePosition) {
    void *state = open_instance(44100);
    ASSERT_NE(state, nullptr);
    set(state, mix_token, 1.0f);
    set(state, predelay_token, 250.0f);
    std::vector<int32_t> out = run(state, impulse(1000, 10000));
    EXPECT_EQ(first_nonzero(out), -1);
    EXPECT_EQ(set(state, predelay_token, 100.0f), bits(250.0f));
    const std::vector<int32_t> tail = run(state, std::vector<int32_t>(6000, 0));
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(first_nonzero(out), 4410 + 1310);
}

// Lowering the pre-delay below the position: the next step still reads and
// writes the slot at the position, and the position then starts from 0.
TEST_F(parameters_test, LoweredPredelayFinishesItsSlotThenWraps) {
    void *state = open_instance(44100);
    void *fresh = open_instance(44100);
    ASSERT_TRUE(state && fresh);
    set(state, mix_token, 1.0f);
    set(fresh, mix_token, 1.0f);
    ASSERT_EQ(set(state, predelay_token, 250.0f), 0u);
    ASSERT_EQ(set(state, predelay_token, 100.0f), bits(250.0f));  // position untouched: still 0

    // Steps 0..999 write the impulse A into slot 0 and zeros into slots 1..999;
    // nothing has come out of the 4,410-step pre-delay yet, so all lines are 0.
    const size_t k = 1000;
    const int32_t a = 10000, b = 30000;
    EXPECT_EQ(run(state, impulse(k, a)), std::vector<int32_t>(k, 0));

    // Down to 1 ms (44 steps), below position 1000. Step k reads slot 1000
    // (never written: 0), stores B there and wraps to 0; step k + 1 reads A
    // from slot 0. B sits in a slot that the 44-step ring no longer reaches.
    set(state, predelay_token, 1.0f);
    std::vector<int32_t> input(3000, 0);
    input[0] = b;
    const std::vector<int32_t> out = run(state, input);

    // So from step k on the instance sounds like a fresh one given A alone
    // with no pre-delay (A leaves its one-step pre-delay at step 1).
    EXPECT_EQ(out, run(fresh, impulse(3000, a)));
    EXPECT_EQ(first_nonzero(out), 1 + static_cast<long>(lengths_44100.length[0]));
}

// A new instance starts silent, also where another one's freed blocks are
// reused and while others sound.
TEST_F(parameters_test, NewInstancesStartSilent) {
    void *driver = open_driver(44100);
    void *busy = open_sample(driver);
    void *closing = open_sample(driver);
    ASSERT_TRUE(busy && closing);
    std::vector<int32_t> noise(20000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<int32_t>(i * 2654435761u) >> 8;
    run(busy, noise);
    run(closing, noise);
    close_sample(closing);

    void *state = open_sample(driver);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(get(state, time_token), 0x453B8000u);
    EXPECT_EQ(get(state, predelay_token), 0u);
    EXPECT_EQ(get(state, mix_token), 0x3E99999Au);
    set(state, mix_token, 1.0f);
    set(state, time_token, 0.0f);
    const std::vector<int32_t> out = run(state, impulse(2 * 1927 + 10, 1 << 24));
    EXPECT_EQ(first_nonzero(out), 1 + 1310);
    expect_impulse_response_of(out, lengths_44100.length, 1);
    run(busy, noise);  // the other instance still works after all this
}

}  // namespace
}  // namespace filter_test
