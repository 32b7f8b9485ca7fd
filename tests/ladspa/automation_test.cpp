// Automation under sound at every call size: each LADSPA plugin, loaded as a
// host loads it, plays noise while one control moves (or all three at once),
// called in blocks of 1, 8, 15, 16 or 256 frames or a ragged sequence, cut at
// the frame of the change as hosts cut blocks at automation points. Every
// output is compared bit for bit with the same automation in 256-frame calls
// and with a straightforward rendering of the documented glide and crossfade
// on the reference model (tests/model), frame by frame.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/model/reference_model.h"

namespace {

using signal_values = std::vector<float>;

constexpr unsigned long rate_hz = 48000;
// The documented automation: Reverb Time and Reverb Mix glide over 20 ms, set
// anew every two frames of the glide to the value of the two frames' end
// (Reverb Time in equal ratios); a new Reverb PreDelay is crossfaded in over
// 15 ms, the combs taking the input delayed by the old pre-delay blended
// linearly into the input delayed by the new one.
constexpr size_t glide_frames = 960;
constexpr size_t glide_step = 2;
constexpr size_t fade_frames = 720;

const LADSPA_Descriptor *descriptor(const char *label) {
    static void *library = dlopen(OMBREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto *entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    for (unsigned long i = 0; entry && entry(i); ++i)
        if (std::strcmp(entry(i)->Label, label) == 0) return entry(i);
    return nullptr;
}

struct layout_case {
    const char *label;
    unsigned long inputs, outputs;
    bool stereo_path;
};
const layout_case layouts[] = {{"ombrel_mono", 1, 1, false},
                               {"ombrel_stereo", 2, 2, false},
                               {"ombrel_mono_to_stereo", 1, 2, true}};

// Controls from the start, and from frame `at` on.
struct automation {
    const char *name;
    float before[3], after[3];
};
constexpr size_t change_at = 2000;
constexpr size_t frames = 5000;
const automation automations[] = {
    {"Reverb Time alone", {1000.0f, 20.0f, 0.3f}, {3000.0f, 20.0f, 0.3f}},
    {"Reverb PreDelay alone, shorter", {1000.0f, 20.0f, 0.3f}, {1000.0f, 5.0f, 0.3f}},
    {"Reverb PreDelay alone, from 0", {1000.0f, 0.0f, 0.3f}, {1000.0f, 30.0f, 0.3f}},
    {"Reverb Mix alone", {1000.0f, 20.0f, 0.3f}, {1000.0f, 20.0f, 0.8f}},
    {"all at once", {1000.0f, 20.0f, 0.3f}, {40.0f, 7.0f, 0.9f}},
};

struct call_sizes {
    const char *name;
    std::vector<size_t> sizes;  // repeated in turn
};
const call_sizes call_size_cases[] = {
    {"1", {1}},   {"8", {8}},     {"15", {15}},
    {"16", {16}}, {"256", {256}}, {"ragged", {1, 8, 3, 15, 16, 2, 17, 256, 5, 64, 1, 1, 31}}};

std::vector<signal_values> noise_inputs(unsigned long count) {
    std::mt19937 random(20260103);
    std::uniform_real_distribution<float> value(-0.0625f, 0.0625f);
    std::vector<signal_values> in(count, signal_values(frames));
    for (signal_values &s : in)
        for (float &v : s) v = value(random);
    return in;
}

// The plugin run by a host that calls it in blocks of `sizes`, a block never
// crossing the frame of the change.
std::vector<signal_values> plugin_render(const layout_case &layout, const automation &a,
                                         const std::vector<signal_values> &input,
                                         const std::vector<size_t> &sizes) {
    const LADSPA_Descriptor *d = descriptor(layout.label);
    if (!d) return {};
    LADSPA_Handle h = d->instantiate(d, rate_hz);
    float controls[3];
    std::copy(a.before, a.before + 3, controls);
    for (unsigned long i = 0; i < 3; ++i) d->connect_port(h, i, &controls[i]);
    d->activate(h);
    std::vector<signal_values> output(layout.outputs, signal_values(frames, -7.0f));
    size_t call = 0;
    for (size_t done = 0; done < frames;) {
        if (done == change_at) std::copy(a.after, a.after + 3, controls);
        const size_t end = done < change_at ? change_at : frames;
        const size_t n = std::min(sizes[call++ % sizes.size()], end - done);
        for (unsigned long c = 0; c < layout.inputs; ++c)
            d->connect_port(h, 3 + c, const_cast<float *>(input[c].data() + done));
        for (unsigned long c = 0; c < layout.outputs; ++c)
            d->connect_port(h, 3 + layout.inputs + c, output[c].data() + done);
        d->run(h, n);
        done += n;
    }
    d->cleanup(h);
    return output;
}

// What the mixer renders of a share, and how it converts a value back.
int32_t rendered_value(float share) {
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(share) * 8388608.0));
}
float share_of(int32_t value) { return static_cast<float>(value / 8388608.0); }

// Steps by which a pre-delay length delays.
uint32_t delay_steps(uint32_t length) { return length == 0 ? 1 : length; }

// The glide of a parameter from `from` to `to` at frame k of the glide (a
// parameter whose value does not change does not glide).
float glide_at(bool equal_ratios, float from, float to, size_t k) {
    const size_t at = std::min((k / glide_step + 1) * glide_step, glide_frames);
    if (at == glide_frames) return to;
    const double t = static_cast<double>(at) / static_cast<double>(glide_frames);
    if (equal_ratios)
        return static_cast<float>(std::exp(std::log(from) + (std::log(to) - std::log(from)) * t));
    return static_cast<float>(from + (to - from) * t);
}

// One channel (or the stereo path's pair) rendered frame by frame on the
// reference model: the model's pre-delay holds one slot, set before each step
// to what the combs are to take.
std::vector<signal_values> reference_render(const automation &a, const signal_values &input,
                                            bool stereo_path) {
    reference::model_instance model = reference::open_instance(static_cast<int32_t>(rate_hz));
    reference::model_instance lengths = model;  // only to derive pre-delay lengths
    const auto set = [](reference::model_instance &m, const float *values) {
        for (int32_t token = 0; token < 3; ++token)
            reference::set_preference(m, token, values[token]);
    };
    set(model, a.before);
    set(lengths, a.before);
    const uint32_t from_steps = delay_steps(lengths.predelay_length);
    set(lengths, a.after);
    const uint32_t to_steps = delay_steps(lengths.predelay_length);
    const bool fades = a.after[1] != a.before[1] && from_steps != to_steps;

    std::vector<float> entered(frames);  // single(x) of every input
    std::vector<signal_values> out(stereo_path ? 2 : 1, signal_values(frames));
    for (size_t n = 0; n < frames; ++n) {
        const int32_t x = rendered_value(input[n]);
        entered[n] = static_cast<float>(x);
        const auto delayed = [&](uint32_t steps) { return n >= steps ? entered[n - steps] : 0.0f; };
        float predelayed = delayed(n < change_at ? from_steps : to_steps);
        if (n >= change_at) {
            const size_t k = n - change_at;
            if (fades && k < fade_frames) {
                const float w = static_cast<float>(static_cast<double>(k + 1) / fade_frames);
                const float from = delayed(from_steps), to = delayed(to_steps);
                predelayed = from + (to - from) * w;
            }
            if (a.after[0] != a.before[0])
                reference::set_preference(model, reference::token_reverb_time,
                                          glide_at(true, a.before[0], a.after[0], k));
            if (a.after[2] != a.before[2])
                reference::set_preference(model, reference::token_reverb_mix,
                                          glide_at(false, a.before[2], a.after[2], k));
        }
        model.predelay_length = 1;
        model.predelay_position = 0;
        model.predelay_slots[0] = predelayed;
        const int32_t pair[2] = {x, x};
        int32_t accum[2] = {0, 0};
        reference::process(model, pair, stereo_path ? 2 : 1, stereo_path, accum);
        for (size_t c = 0; c < out.size(); ++c) out[c][n] = share_of(accum[c]);
    }
    return out;
}

// The first frame at which two signals differ, or -1.
long first_difference(const signal_values &a, const signal_values &b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

TEST(LadspaAutomation, MovingControlsGiveTheDocumentedGlideAndCrossfadeAtEveryCallSize) {
    for (const layout_case &layout : layouts) {
        const std::vector<signal_values> input = noise_inputs(layout.inputs);
        for (const automation &a : automations) {
            std::vector<signal_values> reference;
            for (unsigned long c = 0; c < layout.inputs; ++c)
                for (signal_values &s : reference_render(a, input[c], layout.stereo_path))
                    reference.push_back(std::move(s));
            const std::vector<signal_values> whole = plugin_render(layout, a, input, {256});
            ASSERT_EQ(whole.size(), layout.outputs) << layout.label;
            for (const call_sizes &calls : call_size_cases) {
                SCOPED_TRACE(std::string(layout.label) + ", " + a.name + ", calls of " +
                             calls.name);
                const std::vector<signal_values> got = plugin_render(layout, a, input, calls.sizes);
                for (unsigned long c = 0; c < layout.outputs; ++c) {
                    EXPECT_EQ(first_difference(got[c], whole[c]), -1)
                        << "output " << c << " against 256-frame calls";
                    EXPECT_EQ(first_difference(got[c], reference[c]), -1)
                        << "output " << c << " against the reference rendering";
                }
            }
        }
    }
}

}  // namespace
