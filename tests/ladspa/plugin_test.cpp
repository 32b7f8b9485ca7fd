// The plugin library called as a LADSPA host calls it: dlopen, the
// descriptors, instantiate, connect_port, activate, run, cleanup.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "reverb/reverb_parameters.h"
#include "zun32/zun32.h"

namespace {

using signal_values = std::vector<float>;

// The plugin library as the tests share it, opened by the first descriptor().
void *shared_library;

const LADSPA_Descriptor *descriptor(const char *label) {
    static void *library = shared_library = dlopen(OMBREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto *entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    for (unsigned long i = 0; entry && entry(i); ++i)
        if (std::strcmp(entry(i)->Label, label) == 0) return entry(i);
    return nullptr;
}

uint32_t test_seed() {
    static const uint32_t seed = [] {
        const char *text = std::getenv("SEED");
        const uint32_t s =
            text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
        std::printf("SEED=%u\n", s);
        return s;
    }();
    return seed;
}

// Noise of 2^-4 peak in the first half, silence after it.
signal_values noise(size_t frames, uint32_t salt) {
    std::mt19937 random(test_seed() + salt);
    std::uniform_real_distribution<float> value(-0.0625f, 0.0625f);
    signal_values signal(frames, 0.0f);
    for (size_t i = 0; i < frames / 2; ++i) signal[i] = value(random);
    return signal;
}

// One plugin instance with its controls.
class ladspa_instance {
   public:
    ladspa_instance(const char *label, unsigned long rate_hz = 44100)
        : d_(descriptor(label)), handle_(d_ ? d_->instantiate(d_, rate_hz) : nullptr) {
        for (unsigned long i = 0; handle_ && i < 3; ++i) {
            controls_[i] = reverb_parameters[i].default_value;
            d_->connect_port(handle_, i, &controls_[i]);
        }
        if (handle_) d_->activate(handle_);
    }
    ~ladspa_instance() {
        if (handle_) d_->cleanup(handle_);
    }
    ladspa_instance(const ladspa_instance &) = delete;
    ladspa_instance &operator=(const ladspa_instance &) = delete;

    bool ok() const { return handle_ != nullptr; }
    unsigned long inputs() const { return d_->PortCount == 6 ? 1 : (d_->PortCount - 3) / 2; }
    unsigned long outputs() const { return d_->PortCount - 3 - inputs(); }
    void set(int token, float value) { controls_[token] = value; }
    void disconnect_control(int token) { d_->connect_port(handle_, token, nullptr); }
    void activate() { d_->activate(handle_); }

    // Runs one block: `in` holds one buffer per input, `out` per output.
    void run(const std::vector<const float *> &in, const std::vector<float *> &out,
             unsigned long frames) {
        for (unsigned long c = 0; c < inputs(); ++c)
            d_->connect_port(handle_, 3 + c, const_cast<float *>(in[c]));
        for (unsigned long c = 0; c < outputs(); ++c)
            d_->connect_port(handle_, 3 + inputs() + c, out[c]);
        d_->run(handle_, frames);
    }

    // Runs whole signals (one per input) in blocks of the given sizes, the
    // last size repeated; returns one output signal per output.
    std::vector<signal_values> render(const std::vector<signal_values> &input,
                                      const std::vector<size_t> &blocks) {
        const size_t frames = input[0].size();
        std::vector<signal_values> output(outputs(), signal_values(frames, -7.0f));
        size_t block = 0;
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(blocks[std::min(block++, blocks.size() - 1)], frames - done);
            std::vector<const float *> in;
            std::vector<float *> out;
            for (const signal_values &s : input) in.push_back(s.data() + done);
            for (signal_values &s : output) out.push_back(s.data() + done);
            run(in, out, n);
            done += n;
        }
        return output;
    }

   private:
    const LADSPA_Descriptor *d_;
    LADSPA_Handle handle_;
    float controls_[3] = {};
};

std::vector<signal_values> inputs_for(const ladspa_instance &p, size_t frames) {
    std::vector<signal_values> in;
    for (unsigned long c = 0; c < p.inputs(); ++c) in.push_back(noise(frames, 10 + c));
    return in;
}

bool bit_identical(const signal_values &a, const signal_values &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

const char *const labels[] = {"ombrel_mono", "ombrel_stereo", "ombrel_mono_to_stereo"};

// Bounds come from the parameter table; the names say the units; Reverb
// Time, spanning six decades, is logarithmic. LADSPA's default hints are the
// nearest to the table's defaults: 440 ms, 0 ms (the minimum) and 0.25 ("low").
// Hard real-time capable, under the MIT licence.
TEST(LadspaPlugin, DescriptorsTakeNamesBoundsAndDefaultsFromTheParameterTable) {
    const LADSPA_PortRangeHintDescriptor hints[] = {
        LADSPA_HINT_DEFAULT_440 | LADSPA_HINT_LOGARITHMIC, LADSPA_HINT_DEFAULT_MINIMUM,
        LADSPA_HINT_DEFAULT_LOW};
    const char *const names[] = {"Reverb Time (ms)", "Reverb PreDelay (ms)", "Reverb Mix"};
    const unsigned long ids[] = {901, 902, 903};
    const unsigned long port_counts[] = {5, 7, 6};
    for (int k = 0; k < 3; ++k) {
        const LADSPA_Descriptor *d = descriptor(labels[k]);
        ASSERT_NE(d, nullptr) << labels[k];
        EXPECT_EQ(d->UniqueID, ids[k]);
        EXPECT_EQ(d->Properties, LADSPA_PROPERTY_HARD_RT_CAPABLE);
        EXPECT_STREQ(d->Copyright, "MIT");
        ASSERT_EQ(d->PortCount, port_counts[k]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(d->PortNames[i], names[i]);
            EXPECT_EQ(d->PortDescriptors[i], LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL);
            const LADSPA_PortRangeHint &hint = d->PortRangeHints[i];
            EXPECT_EQ(hint.HintDescriptor,
                      LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | hints[i]);
            EXPECT_EQ(hint.LowerBound, reverb_parameters[i].lower);
            EXPECT_EQ(hint.UpperBound, reverb_parameters[i].upper);
        }
    }
}

// Whatever the host's block sizes (0 frames, one frame, blocks at and past the
// 128,000 values of the filter's scratch buffer) and even in place, the output
// is that of one long block.
TEST(LadspaPlugin, OutputDoesNotDependOnBlockSizesOrInPlaceBuffers) {
    const size_t frames = 300000;
    for (const char *label : labels) {
        SCOPED_TRACE(label);
        ladspa_instance whole(label), pieces(label), in_place(label);
        ASSERT_TRUE(whole.ok() && pieces.ok() && in_place.ok());
        const std::vector<signal_values> input = inputs_for(whole, frames);
        const std::vector<signal_values> expected = whole.render(input, {frames});
        const std::vector<signal_values> got =
            pieces.render(input, {0, 1, 4095, 128000, 128001, 64000, 64001, 0, 7});

        std::vector<signal_values> buffers = input;  // outputs written over the inputs
        if (in_place.outputs() == in_place.inputs()) {
            std::vector<const float *> in;
            std::vector<float *> out;
            for (signal_values &s : buffers) in.push_back(s.data()), out.push_back(s.data());
            in_place.run(in, out, frames);
        }
        for (size_t c = 0; c < expected.size(); ++c) {
            EXPECT_TRUE(bit_identical(expected[c], got[c])) << "output " << c;
            if (in_place.outputs() == in_place.inputs()) {
                EXPECT_TRUE(bit_identical(expected[c], buffers[c])) << "in place " << c;
            }
            // The tail: the reverb goes on after the input ends (any one value
            // may round to 0, a stretch of them does not).
            EXPECT_TRUE(std::any_of(expected[c].end() - 64, expected[c].end(),
                                    [](float v) { return v != 0.0f; }));
        }
    }
}

// Calls of fewer than 16 frames take a path of their own, rendering value by
// value: with values beyond full scale (held at the 32-bit range's ends) and
// non-finite ones among the input, they give what one long block gives.
TEST(LadspaPlugin, ShortCallsGiveWhatOneLongBlockGives) {
    const size_t frames = 20000;
    for (const char *label : labels) {
        SCOPED_TRACE(label);
        ladspa_instance whole(label), pieces(label);
        ASSERT_TRUE(whole.ok() && pieces.ok());
        std::vector<signal_values> input = inputs_for(whole, frames);
        for (signal_values &s : input)
            for (const auto &[at, value] : {std::pair{10, 300.0f},
                                            {11, -1e30f},
                                            {12, 255.9f},
                                            {100, INFINITY},
                                            {101, NAN},
                                            {5000, -INFINITY}})
                s[at] = value;
        const std::vector<signal_values> expected = whole.render(input, {frames});
        const std::vector<signal_values> got = pieces.render(input, {1, 2, 15, 3, 7, 16, 1, 5});
        for (size_t c = 0; c < expected.size(); ++c)
            EXPECT_TRUE(bit_identical(expected[c], got[c])) << "output " << c;
    }
}

TEST(LadspaPlugin, RunOfZeroFramesTouchesNothing) {
    ladspa_instance plugin("ombrel_mono_to_stereo");
    ASSERT_TRUE(plugin.ok());
    float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float left[4] = {9, 9, 9, 9}, right[4] = {9, 9, 9, 9};
    plugin.run({in}, {left, right}, 0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(left[i] == 9 && right[i] == 9);
    // Nothing entered the reverb: silence in gives silence out.
    const float silence[4] = {};
    plugin.run({silence}, {left, right}, 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(left[i] == 0 && right[i] == 0);
}

// The host mixer renders NaN and infinities as 0: such an input sample gives
// what a silent one gives, in the dry part and the reverberated one.
TEST(LadspaPlugin, NonFiniteInputSamplesRenderAsSilence) {
    const size_t frames = 20000;
    for (const char *label : labels) {
        SCOPED_TRACE(label);
        ladspa_instance spoilt(label), clean(label);
        ASSERT_TRUE(spoilt.ok() && clean.ok());
        std::vector<signal_values> input = inputs_for(spoilt, frames);
        std::vector<signal_values> silenced = input;
        for (size_t c = 0; c < input.size(); ++c)
            for (const auto &[at, value] :
                 {std::pair{100, INFINITY}, {5000, -INFINITY}, {7000, NAN}}) {
                input[c][at + c] = value;
                silenced[c][at + c] = 0.0f;
            }
        const std::vector<signal_values> got = spoilt.render(input, {frames});
        const std::vector<signal_values> expected = clean.render(silenced, {frames});
        for (size_t c = 0; c < expected.size(); ++c)
            EXPECT_TRUE(bit_identical(expected[c], got[c])) << "output " << c;
    }
}

// Also at settings of its own, run on in short calls: activate leaves no
// state of the runs before it behind.
TEST(LadspaPlugin, ActivateStartsEveryInstanceSilent) {
    const size_t frames = 20000;
    const struct {
        float controls[3];
        std::vector<size_t> calls;
    } cases[] = {{{3000.0f, 0.0f, 0.3f}, {frames}}, {{1000.0f, 120.0f, 0.8f}, {1, 2, 15, 7}}};
    for (const char *label : labels)
        for (const auto &[controls, calls] : cases) {
            SCOPED_TRACE(std::string(label) + " in calls of " + std::to_string(calls[0]));
            ladspa_instance used(label), fresh(label);
            ASSERT_TRUE(used.ok() && fresh.ok());
            for (int i = 0; i < 3; ++i) used.set(i, controls[i]), fresh.set(i, controls[i]);
            const std::vector<signal_values> input = inputs_for(used, frames);
            used.render(input, calls);
            used.activate();
            const std::vector<signal_values> after = used.render(input, calls);
            const std::vector<signal_values> expected = fresh.render(input, {frames});
            for (size_t c = 0; c < after.size(); ++c)
                EXPECT_TRUE(bit_identical(expected[c], after[c]));
        }
}

// A control port connected to nothing counts as the parameter's default; a
// run while an audio port is connected to nothing does nothing at all, before
// the first run and between others, and the instance goes on as if that run
// had not been made. Both in short calls and in long ones.
TEST(LadspaPlugin, UnconnectedPortsCountAsDefaultsOrSkipTheRun) {
    const size_t frames = 8000, half = frames / 2;
    for (const char *label : labels)
        for (const size_t call : {size_t{1}, size_t{5}, half}) {
            SCOPED_TRACE(std::string(label) + " in calls of " + std::to_string(call));
            ladspa_instance unconnected(label), defaults(label);
            ASSERT_TRUE(unconnected.ok() && defaults.ok());
            const std::vector<signal_values> input = inputs_for(unconnected, frames);
            for (int i = 0; i < 3; ++i) {
                unconnected.set(i, reverb_parameters[i].upper);
                unconnected.disconnect_control(i);
            }
            const auto skipped_run = [&] {
                std::vector<const float *> in;
                std::vector<float *> out;
                std::vector<signal_values> kept(unconnected.outputs(), signal_values(call, 9.0f));
                for (const signal_values &s : input) in.push_back(s.data());
                for (signal_values &s : kept) out.push_back(s.data());
                in.back() = nullptr;
                unconnected.run(in, out, call);
                for (const signal_values &s : kept)
                    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](float v) { return v == 9.0f; }));
            };
            std::vector<signal_values> first, second;
            for (const signal_values &s : input) {
                first.emplace_back(s.begin(), s.begin() + half);
                second.emplace_back(s.begin() + half, s.end());
            }
            skipped_run();
            std::vector<signal_values> got = unconnected.render(first, {call});
            skipped_run();
            const std::vector<signal_values> rest = unconnected.render(second, {call});
            const std::vector<signal_values> expected = defaults.render(input, {frames});
            for (size_t c = 0; c < expected.size(); ++c) {
                got[c].insert(got[c].end(), rest[c].begin(), rest[c].end());
                EXPECT_TRUE(bit_identical(expected[c], got[c])) << "output " << c;
            }
        }
}

// Control values are passed to the filter as they are; it clamps them. A
// change between runs takes effect at the next run.
TEST(LadspaPlugin, ControlValuesReachTheFilterAndAreClampedThere) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct test_case {
        int token;
        float given;
        float clamped;
    };
    const test_case cases[] = {
        {TOKEN_REVERB_TIME, 12000.0f, 8000.0f},  {TOKEN_REVERB_TIME, -5.0f, 0.01f},
        {TOKEN_REVERB_PREDELAY, 300.0f, 250.0f}, {TOKEN_REVERB_PREDELAY, nan, 0.0f},
        {TOKEN_REVERB_MIX, 1.5f, 1.0f},          {TOKEN_REVERB_MIX, -0.2f, 0.0f}};
    const size_t frames = 30000;
    const std::vector<signal_values> input = {noise(frames, 1)};
    for (const test_case &c : cases) {
        SCOPED_TRACE("token " + std::to_string(c.token) + " value " + std::to_string(c.given));
        ladspa_instance given("ombrel_mono"), clamped("ombrel_mono"), plain("ombrel_mono");
        ASSERT_TRUE(given.ok() && clamped.ok() && plain.ok());
        // The first run at values inside the ranges, the second at the value
        // under test.
        for (ladspa_instance *p : {&given, &clamped, &plain}) {
            p->set(TOKEN_REVERB_TIME, 1000.0f);
            p->set(TOKEN_REVERB_PREDELAY, 40.0f);
            p->set(TOKEN_REVERB_MIX, 0.5f);
            p->render(input, {frames});
        }
        given.set(c.token, c.given);
        clamped.set(c.token, c.clamped);
        const signal_values a = given.render(input, {frames})[0];
        EXPECT_TRUE(bit_identical(a, clamped.render(input, {frames})[0]));
        EXPECT_FALSE(bit_identical(a, plain.render(input, {frames})[0]));
    }
}

// Settings changed while the input is silent glide and crossfade to their new
// values; once there, the instance gives what those settings give from the
// start, to the bit (the pre-delay then delays by its new length exactly):
// with mostly long calls, and with short calls only, which take the plain
// steps and must see the change too.
TEST(LadspaPlugin, SettingsChangedInSilenceEndAtTheirNewValuesExactly) {
    const float from[] = {3000.0f, 0.0f, 0.3f},
                to[][3] = {{1000.0f, 120.0f, 0.8f}, {8000.0f, 250.0f, 0.0f}};
    const std::vector<size_t> short_calls = {1, 2, 15, 3, 1, 7};
    const struct {
        std::vector<size_t> settling, after;
    } call_sizes[] = {{{1, 64, 333}, {256}}, {short_calls, short_calls}};
    const size_t frames = 20000;
    for (const char *label : labels)
        for (const auto &target : to)
            for (const auto &[settling, after] : call_sizes) {
                SCOPED_TRACE(std::string(label) + " to pre-delay " + std::to_string(target[1]) +
                             " in calls of " + std::to_string(after[0]));
                ladspa_instance changed(label), constant(label);
                ASSERT_TRUE(changed.ok() && constant.ok());
                for (int i = 0; i < 3; ++i) changed.set(i, from[i]), constant.set(i, target[i]);
                const std::vector<signal_values> silence(changed.inputs(),
                                                         signal_values(frames, 0.0f));
                changed.render(silence, {64});
                for (int i = 0; i < 3; ++i) changed.set(i, target[i]);
                changed.render(silence, settling);
                constant.render(silence, {frames});
                const std::vector<signal_values> input = inputs_for(changed, frames);
                const std::vector<signal_values> a = changed.render(input, after);
                const std::vector<signal_values> b = constant.render(input, {frames});
                for (size_t c = 0; c < a.size(); ++c) EXPECT_TRUE(bit_identical(a[c], b[c])) << c;
            }
}

// The filter's scratch buffer serves every instance: instances run on several
// threads at once give what they give one after another.
TEST(LadspaPlugin, InstancesOnSeveralThreadsGiveTheirSequentialOutput) {
    const int threads = 4;
    const size_t frames = 40000;
    std::vector<std::vector<signal_values>> inputs(threads), expected(threads), got(threads);
    for (int t = 0; t < threads; ++t) {
        ladspa_instance p(labels[t % 3]);
        ASSERT_TRUE(p.ok());
        for (unsigned long c = 0; c < p.inputs(); ++c)
            inputs[t].push_back(noise(frames, 100 + 10 * t + c));
        expected[t] = p.render(inputs[t], {frames});
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ladspa_instance p(labels[t % 3]);
            if (p.ok()) got[t] = p.render(inputs[t], {97, 256, 1000});
        });
    for (std::thread &w : workers) w.join();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(got[t].size(), expected[t].size()) << "thread " << t;
        for (size_t c = 0; c < got[t].size(); ++c)
            EXPECT_TRUE(bit_identical(expected[t][c], got[t][c])) << "thread " << t;
    }
}

// Everything an instance takes from the host's allocator goes back at cleanup;
// only the filter's scratch buffer, taken by the first driver, stays.
TEST(LadspaPlugin, CleanupReturnsWhatInstantiateAndActivateTook) {
    ladspa_instance first("ombrel_mono");
    ASSERT_TRUE(first.ok());
    const ZUN_ALLOC_STATS before = zun32_alloc_stats();
    for (const char *label : labels) {
        ladspa_instance p(label);
        ASSERT_TRUE(p.ok());
        p.render(inputs_for(p, 5000), {5000});
        p.activate();  // reopens the filter instances
        p.render(inputs_for(p, 5000), {5000});
    }
    const ZUN_ALLOC_STATS after = zun32_alloc_stats();
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.live_bytes, before.live_bytes);
    EXPECT_GT(after.allocations, before.allocations);
    EXPECT_EQ(after.bad_frees, 0u);
}

// The allocation of an instance failing fails instantiate with a message and
// leaves nothing behind. An instance takes one block, on pages of its own
// (plugin_host.cpp), so the second try succeeds.
TEST(LadspaPlugin, FailedAllocationFailsInstantiateCleanly) {
    const ZUN_ALLOC_STATS before = zun32_alloc_stats();
    size_t n = 1;
    for (;; ++n) {
        zun32_fail_allocation(n);
        ::testing::internal::CaptureStderr();
        ladspa_instance p("ombrel_stereo");
        const std::string message = ::testing::internal::GetCapturedStderr();
        zun32_fail_allocation(0);
        if (p.ok()) break;
        EXPECT_NE(message.find("ombrel-ladspa: out of memory"), std::string::npos)
            << n << ": " << message;
        ASSERT_EQ(zun32_alloc_stats().live_blocks, before.live_blocks) << n;
    }
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(zun32_alloc_stats().live_blocks, before.live_blocks);
}

}  // namespace

// Activate and run take nothing from the host's allocator: activate silences
// the instances in place.
TEST(LadspaPlugin, ActivateAndRunTakeNoMemory) {
    const size_t frames = 3000;
    ladspa_instance p("ombrel_stereo"), fresh("ombrel_stereo");
    ASSERT_TRUE(p.ok() && fresh.ok());
    const std::vector<signal_values> input = inputs_for(p, frames);
    const ZUN_ALLOC_STATS before = zun32_alloc_stats();
    p.render(input, {frames});
    p.set(TOKEN_REVERB_PREDELAY, 30.0f);
    p.render(input, {frames});
    p.activate();
    p.set(TOKEN_REVERB_PREDELAY, reverb_parameters[TOKEN_REVERB_PREDELAY].default_value);
    const std::vector<signal_values> after = p.render(input, {frames});
    EXPECT_EQ(zun32_alloc_stats().requests, before.requests);
    const std::vector<signal_values> expected = fresh.render(input, {frames});
    for (size_t c = 0; c < after.size(); ++c) EXPECT_TRUE(bit_identical(expected[c], after[c]));
}

// Unloading the plugin library with no instance left unloads it, and it loads
// again.
TEST(LadspaPlugin, PluginLibraryUnloadsAndReloads) {
    for (int round = 0; round < 2; ++round) {
        void *library = dlopen(OMBREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto *entry =
            reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
        const LADSPA_Descriptor *d = entry(0);
        LADSPA_Handle handle = d->instantiate(d, 48000);
        ASSERT_NE(handle, nullptr) << "round " << round;
        d->cleanup(handle);
        dlclose(library);
        if (shared_library) GTEST_SKIP() << "another test holds the plugin library open";
        EXPECT_EQ(dlopen(OMBREL_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    }
}
