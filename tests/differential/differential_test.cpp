// Long random runs of host calls on the loaded module, every answer compared
// with the reference model: random rates, block boundaries down to one value,
// parameter changes between calls (any bit pattern), mono and stereo, mixers
// that render all, fewer, 4n + 2 bytes, nothing, move backwards or past the
// end or render an odd count in stereo, and random accumulation contents.
// SEED=<n> reproduces a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include "tests/differential/differential_host.h"
#include "tests/model/filter_constants.h"
#include "tests/support/kernel_path.h"
#include "tests/support/seed.h"

namespace {

uint64_t run_seed() { return test_support::suite_seed("differential tests"); }

class random_source {
   public:
    explicit random_source(uint64_t seed) : g_(seed) {}
    uint64_t bits() { return g_(); }
    int64_t range(int64_t lo, int64_t hi) {  // inclusive
        return lo + static_cast<int64_t>(g_() % static_cast<uint64_t>(hi - lo + 1));
    }
    bool chance(int percent) { return range(0, 99) < percent; }
    template <typename item, size_t count>
    item pick(const item (&items)[count]) {
        return items[range(0, count - 1)];
    }

   private:
    std::mt19937_64 g_;
};

int32_t random_rate(random_source &r) {
    const int32_t rates[] = {8000, 22050, 44100,  48000, 96000, 11025, 1000,  200,
                             1,    0,     -44100, 7,     295,   294,   32000, 16000};
    return r.chance(80) ? r.pick(rates) : static_cast<int32_t>(r.range(2, 200000));
}

uint32_t float_bits(float v) { return std::bit_cast<uint32_t>(v); }

// A preference value: in range, at or beyond a bound, special, or any pattern.
uint32_t random_value_bits(random_source &r, int32_t token) {
    const int bounds = token == 0 || token == 1 ? token : 2;  // other tokens: Mix's
    const float upper = reference::parameter_upper[bounds];
    const float lower = reference::parameter_lower[bounds];
    const uint32_t specials[] = {0x7FC00000u,
                                 0x7F800001u,
                                 0xFFC00000u,
                                 0x7F800000u,
                                 0xFF800000u,
                                 0x80000000u,
                                 0x00000000u,
                                 0x00000001u,
                                 0x807FFFFFu,
                                 float_bits(lower),
                                 float_bits(upper),
                                 float_bits(std::nextafter(lower, -1.0f)),
                                 float_bits(std::nextafter(upper, 1e9f))};
    switch (r.range(0, 3)) {
        case 0: return r.pick(specials);
        case 1: return static_cast<uint32_t>(r.bits());
        default: {
            const double u = static_cast<double>(r.bits() >> 11) / 9007199254740992.0;
            return float_bits(static_cast<float>(lower + u * (upper - lower)));
        }
    }
}

// Rendered values of one kind: silence, small, audio-sized, full range, extremes.
void fill_signal(random_source &r, int kind, std::vector<int32_t> &values, size_t n) {
    values.resize(n);
    for (int32_t &v : values) {
        switch (kind) {
            case 0: v = 0; break;
            case 1: v = static_cast<int32_t>(r.range(-100, 100)); break;
            case 2: v = static_cast<int32_t>(r.range(-8388608, 8388608)); break;
            case 3: v = static_cast<int32_t>(r.bits()); break;
            default: v = r.chance(50) ? INT32_MAX : INT32_MIN; break;
        }
    }
}

// A span in bytes: mostly short blocks, some not a multiple of 4, some above
// the scratch size, some with dest beyond the end.
int64_t random_span(random_source &r, int64_t typical) {
    switch (r.range(0, 39)) {
        case 0:
        case 1: return -r.range(1, 64);
        case 2: return r.range(512001, 2000000);
        case 3: return reference::scratch_bytes;
        case 4:
        case 5: return r.range(0, 7);
        case 6:
        case 7:
        case 8: return r.range(0, typical) * 4 + r.range(1, 3);
        default: return r.range(0, typical) * 4;
    }
}

// What the mixer does this call, for a limited span of `limited` bytes.
differential::mixer_plan random_plan(random_source &r, int64_t limited, bool stereo, int signal) {
    differential::mixer_plan plan;
    const int64_t room = limited / 4;
    const int64_t even_room = stereo ? room & ~int64_t{1} : room;
    int64_t n = even_room;
    switch (r.range(0, 11)) {
        case 0:
            n = r.range(0, room);
            plan.cursor_move = n * 4;
            break;  // fewer, any parity
        case 1:     // 4n + 2 bytes
            n = r.range(0, room);
            plan.cursor_move = n * 4 + 2;
            break;
        case 2:
            n = r.range(0, room);
            plan.cursor_move = 0;
            break;  // nothing counted
        case 3:
            n = room;
            plan.cursor_move = -r.range(1, 4096);
            break;  // backwards
        case 4:
            n = room;
            plan.cursor_move = limited + r.range(1, 100000);
            break;  // past the end
        case 5:
            n = room;
            plan.cursor_move = r.range(0, limited);
            break;  // any byte count
        case 6:     // fewer, whole pairs in stereo
            n = r.range(0, even_room);
            if (stereo) n &= ~int64_t{1};
            plan.cursor_move = n * 4;
            break;
        default: plan.cursor_move = n * 4; break;  // all
    }
    // Sometimes the mixer writes beyond its cursor too: those values count for nothing.
    const size_t written = r.chance(20) ? static_cast<size_t>(room) : static_cast<size_t>(n);
    fill_signal(r, signal, plan.values, written);
    return plan;
}

class differential_test : public ::testing::Test {
   protected:
    void SetUp() override {
        OMBREL_SKIP_WITHOUT_KERNEL();
        ASSERT_TRUE(host.load(OMBREL_MODULE_PATH)) << host.failure();
    }
    void TearDown() override {
        if (IsSkipped()) return;
        EXPECT_TRUE(host.unload()) << host.failure();
    }

    // One processing call on instance i with random everything.
    bool random_call(random_source &r, int i, int64_t typical_values, int signal) {
        differential::process_call call;
        call.span_bytes = random_span(r, typical_values);
        call.flags = static_cast<uint32_t>(r.chance(30) ? r.bits() : r.range(0, 1));
        call.mmx_answer = static_cast<uint32_t>(r.bits());
        for (uintptr_t &p : call.pass) p = static_cast<uintptr_t>(r.bits());
        call.unused = static_cast<uintptr_t>(r.bits());
        call.accum_seed = r.bits();
        const int64_t limited = std::clamp<int64_t>(call.span_bytes, 0, reference::scratch_bytes);
        const differential::mixer_plan plan = random_plan(r, limited, call.flags & 1u, signal);
        return host.process(i, call, plan);
    }

    differential::checking_host host;
};

// Many drivers at many rates, instances opened and closed, parameters changed
// between calls, every kind of mixer; state compared slot by slot at intervals.
TEST_F(differential_test, RandomSessions) {
    const uint64_t seed = run_seed();
    random_source r(seed);
    for (int session = 0; session < 10; ++session) {
        SCOPED_TRACE("session " + std::to_string(session) + ", SEED=" + std::to_string(seed));
        ASSERT_TRUE(host.startup()) << host.failure();
        const int drivers = static_cast<int>(r.range(1, 3));
        for (int d = 0; d < drivers; ++d)
            ASSERT_GE(host.open_driver(random_rate(r)), 0) << host.failure();
        for (int k = 0; k < 4; ++k)
            ASSERT_GE(host.open_instance(static_cast<int>(r.range(0, drivers - 1))), 0)
                << host.failure();
        for (int op = 0; op < 600; ++op) {
            const int count = static_cast<int>(host.instance_count());
            const int i = static_cast<int>(r.range(0, count - 1));
            const int what = static_cast<int>(r.range(0, 99));
            if (what < 15) {
                const int32_t token = r.chance(85)   ? static_cast<int32_t>(r.range(0, 2))
                                      : r.chance(50) ? static_cast<int32_t>(r.range(-2, 5))
                                                     : static_cast<int32_t>(r.bits());
                ASSERT_TRUE(host.set_preference(i, token, random_value_bits(r, token)))
                    << host.failure();
            } else if (what < 17 && count > 1) {
                ASSERT_TRUE(host.close_instance(i)) << host.failure();
            } else if (what < 19) {
                ASSERT_GE(host.open_instance(static_cast<int>(r.range(0, drivers - 1))), 0)
                    << host.failure();
            } else if (what < 21) {
                ASSERT_TRUE(host.check_state(i)) << host.failure();
            } else {
                const int64_t typical = r.chance(30) ? r.range(1, 8) : r.range(1, 2048);
                ASSERT_TRUE(random_call(r, i, typical, static_cast<int>(r.range(0, 4))))
                    << host.failure();
            }
        }
        ASSERT_TRUE(host.close_all()) << host.failure();
        ASSERT_TRUE(host.shutdown()) << host.failure();
    }
}

// Noise, then a long silence in random blocks down to one value: the tail
// decays through the subnormals to zero, and every slot must still agree.
TEST_F(differential_test, DecayIntoSubnormals) {
    const uint64_t seed = run_seed() ^ 0x5EC0;
    random_source r(seed);
    SCOPED_TRACE("SEED=" + std::to_string(run_seed()));
    for (int32_t rate : {8000, 1000, 200, 22050}) {
        const int d = host.open_driver(rate);
        ASSERT_GE(d, 0) << host.failure();
        for (uint32_t flags : {0u, 1u}) {
            const int i = host.open_instance(d);
            ASSERT_GE(i, 0) << host.failure();
            ASSERT_TRUE(host.set_preference(i, 0, float_bits(static_cast<float>(r.range(10, 400)))))
                << host.failure();
            ASSERT_TRUE(host.set_preference(i, 1, float_bits(static_cast<float>(r.range(0, 30)))))
                << host.failure();
            ASSERT_TRUE(host.set_preference(i, 2, float_bits(1.0f))) << host.failure();
            int64_t frames = 0;
            // Values of up to about 1e10 fall below the normal range (1e-38)
            // after some 960 dB, 16 Reverb Times of up to 400 ms: 6.4 s, so
            // 22,050 Hz needs more steps than 8,000 Hz.
            const int64_t total =
                rate >= 8000 ? std::max<int64_t>(120000, 7 * int64_t{rate}) : 30000;
            while (frames < total) {
                const bool noise = frames < 2000;
                const int64_t n = r.chance(30) ? r.range(1, 3) : r.range(1, 1500);
                differential::process_call call;
                call.flags = flags;
                call.span_bytes = n * 4 * (flags ? 2 : 1);
                call.accum_seed = r.bits();
                differential::mixer_plan plan;
                fill_signal(r, noise ? 3 : 0, plan.values,
                            static_cast<size_t>(n * (flags ? 2 : 1)));
                plan.cursor_move = call.span_bytes;
                ASSERT_TRUE(host.process(i, call, plan)) << host.failure();
                frames += n;
                if (r.chance(2)) {
                    // A change of Reverb Time mid-tail rescales the decay.
                    ASSERT_TRUE(
                        host.set_preference(i, 0, float_bits(static_cast<float>(r.range(10, 400)))))
                        << host.failure();
                }
            }
            // Every slot must have left the normal range: the tail went through
            // subnormals (or all the way to zero) and still agrees bit for bit.
            const reference::model_instance &m = host.model(i);
            bool all_tiny = true;
            for (const reference::line_state &line : m.lines)
                for (float v : line.slots) all_tiny &= std::fabs(v) < 1.1754944e-38f;
            EXPECT_TRUE(all_tiny) << "rate " << rate << ": the tail did not decay far enough";
            ASSERT_TRUE(host.check_state(i)) << host.failure();
            ASSERT_TRUE(host.close_instance(i)) << host.failure();
        }
        ASSERT_TRUE(host.close_driver(d)) << host.failure();
    }
}

// A slow tail at full scale on the default rates, with long blocks: values
// above 2^24 in stereo, wrap-around in the accumulation, all parameters moving.
TEST_F(differential_test, LongRunsAtCommonRates) {
    random_source r(run_seed() ^ 0x10C6);
    SCOPED_TRACE("SEED=" + std::to_string(run_seed()));
    for (int32_t rate : {44100, 48000, 96000}) {
        const int d = host.open_driver(rate);
        ASSERT_GE(d, 0) << host.failure();
        const int mono = host.open_instance(d);
        const int stereo = host.open_instance(d);
        ASSERT_GE(stereo, 0) << host.failure();
        for (int call = 0; call < 150; ++call) {
            for (int i : {mono, stereo}) {
                if (r.chance(10)) {
                    const int32_t token = static_cast<int32_t>(r.range(0, 2));
                    ASSERT_TRUE(host.set_preference(i, token, random_value_bits(r, token)))
                        << host.failure();
                }
                differential::process_call c;
                c.flags = i == stereo ? 1u : 0u;
                c.span_bytes = r.range(1, 4096) * 8;
                c.accum_seed = r.bits();
                differential::mixer_plan plan;
                fill_signal(r, static_cast<int>(r.range(0, 4)), plan.values,
                            static_cast<size_t>(c.span_bytes / 4));
                plan.cursor_move = c.span_bytes;
                ASSERT_TRUE(host.process(i, c, plan)) << host.failure();
            }
        }
        ASSERT_TRUE(host.close_driver(d)) << host.failure();
    }
}

}  // namespace
