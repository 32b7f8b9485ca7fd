// A long session in an LV2 host: lilv instantiates the mono plugin, runs a
// block and frees the instance, its last, which unloads the plugin library;
// over OMBREL_LILV_CYCLES cycles (default 100,000; 5,000 in a sanitizer build,
// where each load costs many times more) the resident size and the address
// space stay flat. Not run under valgrind, which counts the loader's own
// reads past a run path's end ($ORIGIN) as errors at every load: the
// sanitizer build runs the cycles for memory errors instead.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/process_status.h"

namespace {

size_t count_from_environment(const char *name, size_t fallback) {
    const char *value = std::getenv(name);
    return value && *value ? static_cast<size_t>(std::strtoull(value, nullptr, 10)) : fallback;
}

TEST(LilvSession, LoadUseUnloadCyclesKeepMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back and keep what each load mapped:
    // there the cycles run for what they find, not for the sizes.
    const size_t usual = 5000;
    const bool sizes_mean_something = false;
#else
    const size_t usual = 100000;
    const bool sizes_mean_something = true;
#endif
    if (under_valgrind()) GTEST_SKIP() << "not under valgrind (the loader's reads of run paths)";
    const size_t cycles = count_from_environment("OMBREL_LILV_CYCLES", usual);
    std::printf("lilv cycles: %zu\n", cycles);
    LilvWorld *world = lilv_world_new();
    LilvNode *bundle = lilv_new_file_uri(world, nullptr, OMBREL_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    LilvNode *uri = lilv_new_uri(world, "urn:ombrel:mono");
    const LilvPlugin *plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);

    float controls[3] = {1500.0f, 20.0f, 0.4f};
    float audio[256];
    auto cycle = [&] {
        LilvInstance *instance = lilv_plugin_instantiate(plugin, 48000.0, nullptr);
        if (!instance) return false;
        for (uint32_t port = 0; port < 3; ++port)
            lilv_instance_connect_port(instance, port, &controls[port]);
        for (float &v : audio) v = 0.25f;
        lilv_instance_connect_port(instance, 3, audio);
        lilv_instance_connect_port(instance, 4, audio);
        lilv_instance_activate(instance);
        lilv_instance_run(instance, 256);
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
        return audio[255] != 0.25f;  // the plugin ran
    };
    // The first cycles settle what the loader and lilv keep for good.
    const size_t settle = cycles < 200 ? cycles / 2 : 100;
    for (size_t i = 0; i < settle; ++i) ASSERT_TRUE(cycle()) << i;
    const long rss = status_kb("VmRSS"), size = status_kb("VmSize");
    for (size_t i = settle; i < cycles; ++i) ASSERT_TRUE(cycle()) << i;
    const long rss_growth = status_kb("VmRSS") - rss, size_growth = status_kb("VmSize") - size;
    std::printf("after %zu cycles: resident %+ld kB, address space %+ld kB\n", cycles, rss_growth,
                size_growth);
    if (sizes_mean_something) {
        EXPECT_LT(rss_growth, 4096);
        EXPECT_LT(size_growth, 4096);
    }

    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

}  // namespace
