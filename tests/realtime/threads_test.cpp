// Plugin instances on many threads at once, as real-time hosts run them: T = 8
// threads, each with instances of its own of all three plugins of both
// formats, run blocks while their controls move, and one more thread
// instantiates and cleans up all the while. Each thread's output equals what
// the same instances give run one after another. The ThreadSanitizer stage
// runs this test to show that no two threads touch the same data.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/plugin_layouts.h"

namespace {

// One instance of either format.
class instance {
   public:
    instance(void *ladspa, void *lv2, uint32_t k, bool use_lv2) : layout_(plugin_layouts[k]) {
        if (use_lv2) {
            auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lv2, "lv2_descriptor"));
            static const LV2_Feature *const no_features[] = {nullptr};
            lv2_ = entry(k);
            handle_ = lv2_->instantiate(lv2_, 48000.0, "", no_features);
        } else {
            auto entry =
                reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(ladspa, "ladspa_descriptor"));
            ladspa_ = entry(k);
            handle_ = ladspa_->instantiate(ladspa_, 48000);
        }
    }
    ~instance() {
        if (!handle_) return;
        if (lv2_) lv2_->cleanup(handle_);
        if (ladspa_) ladspa_->cleanup(handle_);
    }
    instance(const instance &) = delete;
    instance &operator=(const instance &) = delete;

    bool ok() const { return handle_ != nullptr; }

    // Runs `frames` frames of a sine in blocks of `block`, the controls
    // moving every `move_every` blocks (never when 0); returns the outputs
    // one after another.
    std::vector<float> render(size_t frames, size_t block, size_t move_every) {
        std::vector<float> in(frames * layout_.inputs), out(frames * layout_.outputs);
        for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25f * std::sin(0.031f * i);
        float controls[plugin_control_count] = {1200.0f, 10.0f, 0.4f};
        for (uint32_t port = 0; port < plugin_control_count; ++port) connect(port, &controls[port]);
        activate();
        for (size_t done = 0, n = 0; done < frames; done += block, ++n) {
            const size_t count = std::min(block, frames - done);
            if (move_every && n % move_every == 0) {
                controls[0] = 100.0f + 10.0f * (n % 50);
                controls[1] = static_cast<float>(n % 40);
                controls[2] = 0.02f * (n % 50);
            }
            for (uint32_t c = 0; c < layout_.inputs; ++c)
                connect(plugin_first_input_port + c, in.data() + c * frames + done);
            for (uint32_t c = 0; c < layout_.outputs; ++c)
                connect(plugin_first_output_port(layout_) + c, out.data() + c * frames + done);
            run(static_cast<uint32_t>(count));
        }
        return out;
    }

   private:
    void connect(uint32_t port, float *at) {
        if (lv2_) lv2_->connect_port(handle_, port, at);
        if (ladspa_) ladspa_->connect_port(handle_, port, at);
    }
    void activate() {
        if (lv2_) lv2_->activate(handle_);
        if (ladspa_) ladspa_->activate(handle_);
    }
    void run(uint32_t frames) {
        if (lv2_) lv2_->run(handle_, frames);
        if (ladspa_) ladspa_->run(handle_, frames);
    }

    const plugin_layout &layout_;
    const LV2_Descriptor *lv2_ = nullptr;
    const LADSPA_Descriptor *ladspa_ = nullptr;
    void *handle_ = nullptr;
};

TEST(PluginThreads, EightThreadsAndInstantiationBesideThemKeepTheirOutput) {
    void *ladspa = dlopen(LADSPA_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    void *lv2 = dlopen(LV2_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ladspa, nullptr) << dlerror();
    ASSERT_NE(lv2, nullptr) << dlerror();
    const int threads = 8;
    const size_t frames = 24000;
    // Thread t: plugin t % 3, format by t / 3 % 2, block size and motion its own.
    auto render = [&](int t) {
        instance p(ladspa, lv2, t % 3, (t / 3) % 2 == 1);
        if (!p.ok()) return std::vector<float>{};
        return p.render(frames, 64 + 61 * t, t % 2 ? 3 : 0);
    };
    std::vector<std::vector<float>> expected(threads), got(threads);
    for (int t = 0; t < threads; ++t) expected[t] = render(t);

    std::atomic<bool> running{true};
    std::atomic<int> opened{0};
    std::thread instantiation([&] {
        for (uint32_t n = 0; running; ++n) {
            instance p(ladspa, lv2, n % 3, n % 2 == 1);
            if (p.ok()) ++opened;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back([&, t] { got[t] = render(t); });
    for (std::thread &w : workers) w.join();
    running = false;
    instantiation.join();

    EXPECT_GT(opened.load(), 0);
    for (int t = 0; t < threads; ++t) {
        ASSERT_FALSE(expected[t].empty()) << t;
        ASSERT_EQ(got[t].size(), expected[t].size()) << t;
        EXPECT_EQ(std::memcmp(got[t].data(), expected[t].data(), got[t].size() * 4), 0)
            << "thread " << t;
    }
    dlclose(lv2);
    dlclose(ladspa);
}

}  // namespace
