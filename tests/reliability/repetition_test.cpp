// Repetition without growth: loading and unloading the module, and opening and
// closing instances, many times over leave the allocator's live counts and the
// broker's registrations where they started.
//
// The counts can be lowered through the environment for slow runs:
// OMBREL_LOAD_CYCLES (default 1,000), OMBREL_LOAD_CYCLES_WITH_DRIVER
// (default 10,000; 1,000 in a sanitizer build or under an emulator, 50 under
// valgrind),
// OMBREL_INSTANCE_CYCLES (default 100,000), OMBREL_HISTORY_CYCLES (default
// 20,000).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/reliability/loaded_module.h"

namespace {

// A load that only starts, queries and shuts down the provider opens no driver,
// so it allocates nothing: every cycle must end at the starting counts, with no
// interface left registered, and each load must start from fresh module state.
TEST(Repetition, LoadAndUnloadLeaveNothing) {
    const size_t cycles = count_from_environment("OMBREL_LOAD_CYCLES", 1000);
    std::printf("load cycles: %zu\n", cycles);
    const live_counts start = live_now();
    const int32_t registered_start = zun32_registered_interface_count(0);
    uintptr_t previous_handle = 0;

    for (size_t i = 0; i < cycles; ++i) {
        SCOPED_TRACE(::testing::Message() << "cycle " << i);
        loaded_module module;
        ASSERT_TRUE(module.load());
        const ZUN_FILTER_SERVICES &s = module.services();
        ASSERT_EQ(registered_start + 2, zun32_registered_interface_count(0));
        ASSERT_NE(previous_handle, module.handle());
        previous_handle = module.handle();

        // The previous cycle ended with a text and a raised start-up count; a
        // fresh load shows neither.
        ASSERT_EQ("(null)", error_text(s));
        ASSERT_EQ(0, s.startup());
        ASSERT_EQ(0x100u, s.query_attribute(-101));
        ASSERT_EQ(-1, s.set_provider_preference(0, nullptr));
        ASSERT_EQ(2, s.startup());
        ASSERT_EQ("Already started", error_text(s));

        module.unload();
        ASSERT_EQ(registered_start, zun32_registered_interface_count(0));
        ASSERT_EQ(0, zun32_registered_interface_count(previous_handle));
        ASSERT_EQ(start, live_now());
    }
    // The broker logs calls only while a test asks for them.
    EXPECT_EQ(0u, zun32_broker_call_count());
}

// A load that opens a driver allocates the scratch buffer, which the module
// never frees, not even at unload; the stand-in gives it back once the module
// is unloaded. A host that loads, opens, processes, closes and unloads over
// and over stays flat: the live counts after every cycle, the resident size
// over all of them.
TEST(Repetition, LoadCyclesWithADriverStayFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(OMBREL_UNDER_EMULATOR)
    // The sanitizers keep freed memory and what each load mapped, an emulator
    // (qemu-user, wine) the code it translated for each load: there the
    // cycles run for the live blocks and what the checkers find, not for the
    // resident size.
    const size_t usual = 1000;
    const bool resident_size_counts = false;
#else
    const size_t usual = under_valgrind() ? 50 : 10000;
    const bool resident_size_counts = !under_valgrind();
#endif
    const size_t cycles = count_from_environment("OMBREL_LOAD_CYCLES_WITH_DRIVER", usual);
    std::printf("load cycles with a driver: %zu\n", cycles);
    const uintptr_t host_driver = zun32_open_driver(44100);
    std::vector<int16_t> frames(4096, 12000);
    const auto cycle = [&](size_t i) {
        SCOPED_TRACE(::testing::Message() << "cycle " << i);
        const live_counts start = live_now();
        const size_t reclaimed = zun32_alloc_stats().reclaimed_blocks;
        loaded_module module;
        ASSERT_TRUE(module.load());
        const ZUN_FILTER_SERVICES &s = module.services();
        const size_t r0 = requests_now();
        void *driver = s.open_driver(host_driver, 0, 0);
        ASSERT_NE(nullptr, driver);
        ASSERT_EQ(2u, requests_now() - r0) << "each load allocates its own scratch buffer";
        void *instance = s.open_sample(driver, 7);
        ASSERT_NE(nullptr, instance);
        ZUN_SAMPLE sample{ZUN_FORMAT_INT16, 1, frames.data(), frames.size() / 2, 0, 1.0f};
        std::vector<int32_t> accum(frames.size());
        ASSERT_EQ(accum.size(),
                  zun32_process_block(&s, instance, &sample, accum.data(), accum.size(), 1));
        s.close_sample(instance);
        s.close_driver(driver);
        ASSERT_EQ((live_counts{start.blocks + 1, start.bytes + mix_scratch_bytes}), live_now());
        module.unload();

        ASSERT_EQ(0, zun32_registered_interface_count(module.handle()));
        ASSERT_EQ(start, live_now());
        ASSERT_EQ(reclaimed + 1, zun32_alloc_stats().reclaimed_blocks) << "the scratch, given back";
    };
    // The first cycles settle what the loader keeps for good.
    const size_t settle = std::min<size_t>(100, cycles / 2);
    for (size_t i = 0; i < settle; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    const long resident = resident_kb();
    for (size_t i = settle; i < cycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    const long growth = resident_kb() - resident;
    std::printf("after %zu cycles: resident %+ld kB\n", cycles, growth);
    if (resident_size_counts) {
        EXPECT_LT(growth, 4096);  // 504 kB a cycle when the scratch is kept
    }
    zun32_close_driver(host_driver);
}

// Instances opened and closed in groups on drivers of three rates, closed in a
// shuffled order, some processing and changing parameters in between: after
// every group the live counts are back at the drivers' baseline.
TEST(Repetition, OpenAndCloseManyInstances) {
    const size_t cycles = count_from_environment("OMBREL_INSTANCE_CYCLES", 100000);
    std::printf("instance cycles: %zu\n", cycles);
    loaded_module module;
    ASSERT_TRUE(module.load());
    const ZUN_FILTER_SERVICES &s = module.services();
    const int32_t registered = zun32_registered_interface_count(0);
    const live_counts start = live_now();

    constexpr int32_t test_rates[] = {8000, 22050, 44100};
    std::vector<uintptr_t> host_drivers;
    std::vector<void *> drivers;
    for (const int32_t rate : test_rates) {
        host_drivers.push_back(zun32_open_driver(rate));
        drivers.push_back(s.open_driver(host_drivers.back(), 0, 0));
        ASSERT_NE(nullptr, drivers.back());
    }
    const live_counts baseline = live_now();
    const size_t allocations_before = zun32_alloc_stats().allocations;

    constexpr size_t group_size = 8;
    std::vector<void *> open;
    std::vector<int16_t> frames(512, -20000);
    std::vector<int32_t> accum(frames.size());
    uint32_t shuffle = 1;
    size_t opened = 0;
    while (opened < cycles) {
        const size_t group = std::min(group_size, cycles - opened);
        for (size_t i = 0; i < group; ++i, ++opened) {
            void *instance = s.open_sample(drivers[opened % drivers.size()], opened);
            ASSERT_NE(nullptr, instance) << "instance " << opened;
            open.push_back(instance);
        }
        if (opened % 1000 < group_size) {
            const float time = 10.0f + static_cast<float>(opened % 7000);
            const float predelay = static_cast<float>(opened % 251);
            s.set_sample_preference(open.front(), 0, &time);
            s.set_sample_preference(open.front(), 1, &predelay);
            ZUN_SAMPLE sample{ZUN_FORMAT_INT16, 1, frames.data(), frames.size(), 0, 1.0f};
            const size_t requests = requests_now();
            ASSERT_EQ(accum.size(), zun32_process_block(&s, open.front(), &sample, accum.data(),
                                                        accum.size(), 0));
            ASSERT_EQ(requests, requests_now()) << "processing allocates nothing";
        }
        while (!open.empty()) {
            shuffle = shuffle * 1103515245u + 12345u;
            const size_t pick = (shuffle >> 16) % open.size();
            ASSERT_EQ(0, s.close_sample(open[pick]));
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick));
        }
        ASSERT_EQ(baseline, live_now()) << "after " << opened << " instances";
    }
    EXPECT_EQ(8 * cycles, zun32_alloc_stats().allocations - allocations_before);

    for (void *driver : drivers) s.close_driver(driver);
    for (const uintptr_t host_driver : host_drivers) zun32_close_driver(host_driver);
    EXPECT_EQ((live_counts{start.blocks + 1, start.bytes + mix_scratch_bytes}), live_now());
    EXPECT_EQ(registered, zun32_registered_interface_count(0));
    const uintptr_t handle = module.handle();
    module.unload();
    EXPECT_EQ(0, zun32_registered_interface_count(handle));
}

// The host stand-in is the library a long-running host ships on: opening and
// closing instances must not grow it. The sizes of requests are kept only
// while a test asks for them, and given back when it stops.
TEST(Repetition, AllocatorKeepsRequestSizesOnlyWhenAsked) {
    const size_t cycles = count_from_environment("OMBREL_HISTORY_CYCLES", 20000);
    loaded_module module;
    ASSERT_TRUE(module.load());
    const ZUN_FILTER_SERVICES &s = module.services();
    const uintptr_t host_driver = zun32_open_driver(44100);
    void *driver = s.open_driver(host_driver, 0, 0);
    ASSERT_NE(nullptr, driver);
    const auto open_and_close = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            void *instance = s.open_sample(driver, i);
            ASSERT_NE(nullptr, instance);
            ASSERT_EQ(0, s.close_sample(instance));
        }
    };

    // Heap in use, mapped blocks included, as the C library counts it (about
    // nothing under a sanitizer or valgrind, which keep their own).
    const auto heap_in_use = [] {
#ifdef _WIN32
        // The C runtime's heap, walked block by block (msvcrt has no mallinfo).
        size_t used = 0;
        _HEAPINFO entry{};
        while (_heapwalk(&entry) == _HEAPOK)
            if (entry._useflag == _USEDENTRY) used += entry._size;
        return used;
#else
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
#endif
    };
    const size_t heap_before = heap_in_use();
    open_and_close(cycles);
    EXPECT_EQ(0u, zun32_alloc_stats().kept_sizes);
    EXPECT_LT(heap_in_use(), heap_before + 64 * 1024) << cycles << " instance cycles";

    zun32_keep_request_sizes(1);
    const size_t first = requests_now();
    open_and_close(3);
    EXPECT_EQ(24u, zun32_alloc_stats().kept_sizes);  // a record and seven buffers each
    EXPECT_EQ(first + 24, requests_now());
    EXPECT_EQ(0u, zun32_request_bytes(first - 1));  // made before keeping began
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(4u * 1310, zun32_request_bytes(first + 8 * k + 1));
    zun32_keep_request_sizes(0);
    EXPECT_EQ(0u, zun32_alloc_stats().kept_sizes);
    EXPECT_EQ(0u, zun32_request_bytes(first + 1));

    s.close_driver(driver);
    zun32_close_driver(host_driver);
}

}  // namespace
