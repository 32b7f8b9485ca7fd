// The LV2 binary called as an LV2 host calls it, and beside the LADSPA
// plugins in one process: both formats share one host of the filter.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "zun32/zun32.h"

#ifdef OMBREL_LADSPA_PLUGIN_PATH
#include <ladspa.h>
#endif

namespace {

const LV2_Descriptor *lv2_plugin(uint32_t index) {
    static void *library = dlopen(OMBREL_LV2_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto *entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    return entry ? entry(index) : nullptr;
}

// A rate that is not a whole number of hertz from 1 to 1,000,000 fails
// instantiate with a message naming it; a whole one in range opens.
TEST(Lv2Plugin, InstantiateTakesWholeRatesOnly) {
    const LV2_Descriptor *d = lv2_plugin(0);
    ASSERT_NE(d, nullptr) << dlerror();
    const LV2_Feature *const no_features[] = {nullptr};
    const double bad_rates[] = {
        0.0,       -44100.0,     44100.5, 0.5,
        1000001.0, 2147483647.0, 3e9,     std::numeric_limits<double>::quiet_NaN()};
    for (double rate : bad_rates) {
        ::testing::internal::CaptureStderr();
        LV2_Handle handle = d->instantiate(d, rate, "", no_features);
        const std::string message = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle, nullptr) << rate;
        EXPECT_NE(message.find("ombrel-lv2: sample rate "), std::string::npos) << message;
        EXPECT_NE(message.find("is not a whole number from 1 to 1000000"), std::string::npos)
            << message;
        if (handle) d->cleanup(handle);
    }
    for (double rate : {1.0, 96000.0, 1000000.0}) {
        LV2_Handle handle = d->instantiate(d, rate, "", no_features);
        ASSERT_NE(handle, nullptr) << rate;
        float controls[3] = {3000.0f, 250.0f, 0.3f};
        float audio[64] = {0.5f};
        for (uint32_t port = 0; port < 3; ++port) d->connect_port(handle, port, &controls[port]);
        d->connect_port(handle, 3, audio);
        d->connect_port(handle, 4, audio);
        d->activate(handle);
        d->run(handle, 64);  // the shortest lines, one slot, at 1 Hz
        d->cleanup(handle);
    }
}

#ifdef OMBREL_LADSPA_PLUGIN_PATH
// A host that loads both plugin libraries: the two mono plugins, run side by
// side on the same input, give the same output.
TEST(Lv2Plugin, LadspaAndLv2InOneProcessGiveTheSameOutput) {
    void *ladspa_library = dlopen(OMBREL_LADSPA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ladspa_library, nullptr) << dlerror();
    auto *ladspa_entry =
        reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(ladspa_library, "ladspa_descriptor"));
    const LADSPA_Descriptor *ld = ladspa_entry(0);
    const LV2_Descriptor *vd = lv2_plugin(0);
    ASSERT_NE(vd, nullptr);
    const LV2_Feature *const no_features[] = {nullptr};
    LADSPA_Handle lh = ld->instantiate(ld, 44100);
    LV2_Handle vh = vd->instantiate(vd, 44100.0, "", no_features);
    ASSERT_NE(lh, nullptr);
    ASSERT_NE(vh, nullptr);

    const size_t frames = 8000;
    std::vector<float> input(frames, 0.0f), from_ladspa(frames), from_lv2(frames);
    for (size_t i = 0; i < frames / 2; ++i) input[i] = std::sin(0.01f * i) * 0.1f;
    float controls[3] = {1500.0f, 20.0f, 0.4f};
    for (unsigned long port = 0; port < 3; ++port) {
        ld->connect_port(lh, port, &controls[port]);
        vd->connect_port(vh, static_cast<uint32_t>(port), &controls[port]);
    }
    ld->connect_port(lh, 3, input.data());
    ld->connect_port(lh, 4, from_ladspa.data());
    vd->connect_port(vh, 3, input.data());
    vd->connect_port(vh, 4, from_lv2.data());
    ld->activate(lh);
    vd->activate(vh);
    for (size_t done = 0; done < frames; done += 1000) {  // interleaved runs
        ld->connect_port(lh, 3, input.data() + done);
        ld->connect_port(lh, 4, from_ladspa.data() + done);
        vd->connect_port(vh, 3, input.data() + done);
        vd->connect_port(vh, 4, from_lv2.data() + done);
        ld->run(lh, 1000);
        vd->run(vh, 1000);
    }
    EXPECT_EQ(std::memcmp(from_ladspa.data(), from_lv2.data(), frames * sizeof(float)), 0);
    EXPECT_NE(from_lv2[frames - 1], 0.0f);  // the reverb's tail
    ld->cleanup(lh);
    vd->deactivate(vh);
    vd->cleanup(vh);
    dlclose(ladspa_library);
}
#endif

}  // namespace
