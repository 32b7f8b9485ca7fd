// Unloading a module gives back the blocks it left in the host stand-in's
// allocator, and only those: the blocks of other code in the process (the
// host's own, another module's) stay live and usable, and a module that its
// unload leaves loaded keeps its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "tests/reliability/loaded_module.h"

namespace {

namespace fs = std::filesystem;

// A copy of the module under another name: the loader loads it as a second,
// separate module.
class module_copy {
   public:
    module_copy() {
        folder_ = fs::temp_directory_path() /
                  ("ombrel-module-blocks-" +
                   std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(folder_);
        path_ = (folder_ / ("second-" + fs::path(OMBREL_MODULE_PATH).filename().string())).string();
        fs::copy_file(OMBREL_MODULE_PATH, path_);
    }
    ~module_copy() { fs::remove_all(folder_); }
    const char *path() const { return path_.c_str(); }

   private:
    fs::path folder_;
    std::string path_;
};

// Opens a driver and an instance, runs a block through it and returns what
// the filter added.
struct open_reverb {
    const ZUN_FILTER_SERVICES *s = nullptr;
    void *driver = nullptr;
    void *instance = nullptr;

    bool open(const ZUN_FILTER_SERVICES &services, uintptr_t host_driver) {
        s = &services;
        driver = s->open_driver(host_driver, 0, 0);
        instance = driver ? s->open_sample(driver, 1) : nullptr;
        return instance != nullptr;
    }
    std::vector<int32_t> run(const std::vector<int16_t> &frames) const {
        ZUN_SAMPLE sample{ZUN_FORMAT_INT16, 1, frames.data(), frames.size(), 0, 1.0f};
        std::vector<int32_t> accum(frames.size());
        zun32_process_block(s, instance, &sample, accum.data(), accum.size(), 0);
        return accum;
    }
};

TEST(ModuleBlocks, UnloadGivesBackOnlyTheModulesOwnBlocks) {
    const module_copy second_file;
    const uintptr_t host_driver = zun32_open_driver(44100);
    std::vector<int16_t> frames(3000, 0);
    frames[0] = 20000;
    const live_counts start = live_now();
    const size_t reclaimed = zun32_alloc_stats().reclaimed_blocks;

    // The host's own block, from the same allocator.
    void *own = TAM_mem_alloc_lock(1000);
    ASSERT_NE(own, nullptr);

    loaded_module first, second;
    ASSERT_TRUE(first.load());
    ASSERT_TRUE(second.load(second_file.path()));
    open_reverb in_first, in_second;
    ASSERT_TRUE(in_first.open(first.services(), host_driver));
    ASSERT_TRUE(in_second.open(second.services(), host_driver));
    const std::vector<int32_t> expected = in_second.run(frames);
    const live_counts with_second = live_now();
    in_second.s->close_sample(in_second.instance);
    in_second.instance = second.services().open_sample(in_second.driver, 1);
    ASSERT_NE(in_second.instance, nullptr);

    // The first module is unloaded with its driver and instance still open:
    // its scratch, its driver record and its instance's eight blocks go back,
    // nothing else.
    first.unload();
    EXPECT_EQ(zun32_alloc_stats().reclaimed_blocks, reclaimed + 10);
    const live_counts after = live_now();
    EXPECT_EQ(with_second.blocks - after.blocks, 10u);
    // The second module's scratch and instance are its own and still work.
    EXPECT_EQ(in_second.run(frames), expected);
    in_second.s->close_sample(in_second.instance);
    in_second.s->close_driver(in_second.driver);

    second.unload();
    EXPECT_EQ(zun32_alloc_stats().reclaimed_blocks, reclaimed + 11);
    EXPECT_EQ(live_now(), (live_counts{start.blocks + 1, start.bytes + 1000}));
    const size_t bad_frees = zun32_alloc_stats().bad_frees;
    TAM_mem_free_lock(own);
    EXPECT_EQ(zun32_alloc_stats().bad_frees, bad_frees);
    EXPECT_EQ(live_now(), start);
    zun32_close_driver(host_driver);
}

#ifndef _WIN32
// A module that something else still holds open stays loaded when the host
// unloads it: its blocks are still its own and stay live.
TEST(ModuleBlocks, AModuleLeftLoadedKeepsItsBlocks) {
    const uintptr_t host_driver = zun32_open_driver(48000);
    std::vector<int16_t> frames(3000, 0);
    frames[0] = 20000;
    const live_counts start = live_now();
    const size_t reclaimed = zun32_alloc_stats().reclaimed_blocks;

    loaded_module module;
    ASSERT_TRUE(module.load());
    ZUN_FILTER_SERVICES services = module.services();
    void *held = dlopen(OMBREL_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(held, nullptr);
    open_reverb reverb;
    ASSERT_TRUE(reverb.open(services, host_driver));
    const std::vector<int32_t> before = reverb.run(frames);
    reverb.s = &services;  // the module's own table, kept past the unload

    module.unload();
    EXPECT_EQ(zun32_alloc_stats().reclaimed_blocks, reclaimed);
    // A fresh instance renders through the same scratch buffer as before.
    services.close_sample(reverb.instance);
    reverb.instance = services.open_sample(reverb.driver, 1);
    ASSERT_NE(reverb.instance, nullptr);
    EXPECT_EQ(reverb.run(frames), before);
    services.close_sample(reverb.instance);
    services.close_driver(reverb.driver);
    // The scratch stays with the module, which is unloaded below by its last
    // holder, outside the stand-in's loader: it is the one block left.
    EXPECT_EQ(live_now(), (live_counts{start.blocks + 1, start.bytes + mix_scratch_bytes}));
    dlclose(held);
    zun32_close_driver(host_driver);
}
#endif

}  // namespace
