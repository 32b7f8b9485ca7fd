// The tail rule on its own: the frames a render has for a rate, a Reverb
// PreDelay, an explicit --tail or none, the input's length and where the
// output last resolved a value; the hold, the 30 s cap and the resolution of
// each output.
#include "engine/tail_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TailRuleTest, TheRenderEndsAHoldAfterTheLastAudibleFrameAndNeverPastTheCap) {
    struct test_case {
        const char *name;
        int32_t rate_hz;
        float predelay_ms;
        std::optional<double> tail_s;
        size_t input_frames;
        size_t audible_end;
        size_t frames;
    };
    const size_t second = 48000;
    const size_t cap = 30 * second;
    const test_case cases[] = {
        {"quiet from the input's end", 48000, 0, {}, second, 0, second + 4800},
        {"audible after the input", 48000, 0, {}, second, 60000, 60000 + 4800},
        {"the hold grows with the pre-delay", 48000, 250, {}, second, 60000, 60000 + 16800},
        {"the hold in whole frames", 22050, 250, {}, 1000, 0, 1000 + 7717},
        {"the hold just reaches the cap", 48000, 0, {}, second, second + cap - 4800, second + cap},
        {"audible at the cap", 48000, 0, {}, second, second + cap, second + cap},
        {"audible long past the cap", 48000, 0, {}, second, second + 40 * second, second + cap},
        {"a rate so low that the hold is its least", 8, 0, {}, 16, 0, 16 + 8},
        {"the cap at a low rate", 8, 0, {}, 16, 1000, 16 + 240},
        {"an empty input has no tail", 48000, 0, {}, 0, 5000, 0},
        {"--tail is exact whatever is audible", 44100, 0, 2.5, 1000, 5000000, 1000 + 110250},
        {"--tail 0", 44100, 100, 0.0, 1000, 5000, 1000},
        {"--tail on an empty input", 192000, 0, 3600.0, 0, 0, 691200000},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        const tail_policy tail = tail_rule(c.rate_hz, c.predelay_ms, c.tail_s);
        EXPECT_EQ(tail_end(tail, c.input_frames, c.audible_end), c.frames);
    }
}

TEST(TailRuleTest, EachOutputResolvesFromHalfAStep) {
    const std::pair<int, uint32_t> cases[] = {{8, 32768}, {16, 128}, {24, 0}, {32, 0}, {0, 0}};
    for (const auto &[bits, limit] : cases) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        EXPECT_EQ(quiet_limit(bits), limit);
    }
}

}  // namespace
