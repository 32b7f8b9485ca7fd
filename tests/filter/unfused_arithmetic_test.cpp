// Outputs that only unfused arithmetic gives. Most products in the step are
// exact in double precision, so a build that fuses multiply-adds almost always
// renders the same values; these cases are the exceptions, found by
// tests/tools/contraction_search.cpp. Each feeds a fresh instance `loud`
// full-scale values, then zeros, and at `step` a value x chosen so that a
// last-bit difference of a double decides the nearest integer added there
// (mostly an x whose direct part nearly cancels the reverberated one). Every
// combination of fused multiply-adds in the step (o4 = a4 - g4 * w4,
// o5 = a5 - g5 * w5, the blends, and in stereo the second all-pass output
// o5' and its drive) changes what is added at `step` in at least one case of
// each table at each rate. At 4,000 Hz the shortest line has 7 slots and the
// plain loop runs; at 44,100 Hz the block kernel does.
#include <climits>

#include "tests/filter/filter_fixture.h"

namespace filter_test {
namespace {

struct unfused_case {
    int32_t rate_hz;
    float reverb_time_ms, mix;
    uint32_t loud;  // steps of full-scale input at the start
    int32_t level;
    uint32_t step;     // the step whose outputs are checked
    int32_t x;         // the input at that step; zeros before it, after `loud`
    int32_t added[2];  // what that step adds (the second value in stereo only)
};

class unfused_arithmetic_test : public filter_fixture {
   protected:
    // What a fresh instance adds at the case's step: one value in mono, the
    // pair in stereo. The second value of each input pair is never read.
    std::vector<int32_t> added_at_step(const unfused_case &c, bool stereo) {
        void *state = open_instance(c.rate_hz);
        if (!state) {
            ADD_FAILURE() << "no instance at " << c.rate_hz << " Hz";
            return {};
        }
        int32_t time_token = -1, mix_token = -1;
        EXPECT_EQ(zun32_find_token(provider_.handle, "Reverb Time", ENTRY_PREFERENCE, &time_token),
                  0);
        EXPECT_EQ(zun32_find_token(provider_.handle, "Reverb Mix", ENTRY_PREFERENCE, &mix_token),
                  0);
        set(state, time_token, c.reverb_time_ms);
        set(state, mix_token, c.mix);
        const size_t width = stereo ? 2 : 1;
        std::vector<int32_t> input((c.step + 1) * width, 0);
        for (uint32_t i = 0; i < c.loud; ++i) input[i * width] = c.level;
        input[c.step * width] = c.x;
        const std::vector<int32_t> added = run(state, input, stereo ? stereo_flag : 0);
        return {added.end() - static_cast<long>(width), added.end()};
    }
};

constexpr unfused_case mono_cases[] = {
    // changes when any one of these is fused: o4, o5, mix * o5
    {4000, 668.0f, 0.27f, 351, INT32_MIN, 748, 1061325732, {36364, 0}},
    // changes when any one of these is fused: mix * o5, dry * x
    {4000, 1876.0f, 0.71f, 54, INT32_MIN, 669, 1933797343, {25208, 0}},
    // changes when any one of these is fused: o4, mix * o5, dry * x
    {44100, 6808.0f, 0.7f, 376, INT32_MIN, 7432, 1803811137, {31046, 0}},
    // changes when o5 is fused
    {44100, 3216.0f, 0.42f, 308, INT32_MAX, 6981, 36607962, {-5131, 0}},
};

constexpr unfused_case stereo_cases[] = {
    // changes when any one of these is fused: o4, o5', its drive
    {4000, 7724.0f, 0.9f, 344, INT32_MAX, 694, -1100, {221879296, 1425233393}},
    // changes when mix * o5' is fused
    {4000, 6759.0f, 0.91f, 288, INT32_MAX, 648, 51, {-836747776, 369796440}},
    // changes when o5 is fused
    {4000, 0x1.70c2eep+10f, 0x1.3e8dd8p-2f, 229, INT32_MAX, 810, -972175052, {-2835, 173646679}},
    // changes when mix * o5 is fused
    {4000, 0x1.a21bb2p+11f, 0x1.3e4e4p-1f, 158, INT32_MIN, 981, 2130131291, {-12392, -306586570}},
    // changes when o5' or its drive is fused
    {44100, 0x1.4fc7f4p+12f, 0x1.c87dcep-2f, 201, INT32_MIN, 7029, 612, {-111624768, -169168879}},
    // changes when o4 is fused
    {44100, 6752.0f, 0.92f, 377, INT32_MIN, 7320, -997, {-847401088, -949253574}},
    // changes when any one of these is fused: o5, mix * o5
    {44100, 7166.0f, 0.35f, 4161, INT32_MAX, 30498, -1652764806, {-21318, 340803701}},
    // changes when mix * o5' is fused
    {44100, 7000.0f, 0.29f, 2956, INT32_MAX, 16088, -1425288070, {-283507200, -23258}},
};

TEST_F(unfused_arithmetic_test, MonoAddsTheUnfusedResults) {
    for (const unfused_case &c : mono_cases) {
        SCOPED_TRACE(testing::Message() << c.rate_hz << " Hz, step " << c.step);
        EXPECT_EQ(added_at_step(c, false), (std::vector<int32_t>{c.added[0]}));
    }
}

TEST_F(unfused_arithmetic_test, StereoAddsTheUnfusedResults) {
    for (const unfused_case &c : stereo_cases) {
        SCOPED_TRACE(testing::Message() << c.rate_hz << " Hz, step " << c.step);
        EXPECT_EQ(added_at_step(c, true), (std::vector<int32_t>{c.added[0], c.added[1]}));
    }
}

}  // namespace
}  // namespace filter_test
