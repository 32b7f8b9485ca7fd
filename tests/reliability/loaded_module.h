// The filter module loaded the way a host loads it, and the allocator's live
// counts, for the tests of this folder.
#ifndef OMBREL_TESTS_LOADED_MODULE_H
#define OMBREL_TESTS_LOADED_MODULE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "provider/services.h"
#include "tests/support/process_status.h"
#include "zun32/zun32.h"

struct live_counts {
    size_t blocks;
    size_t bytes;
    bool operator==(const live_counts &) const = default;
};

inline live_counts live_now() {
    const ZUN_ALLOC_STATS stats = zun32_alloc_stats();
    return {stats.live_blocks, stats.live_bytes};
}

inline void PrintTo(const live_counts &counts, std::ostream *out) {
    *out << counts.blocks << " blocks / " << counts.bytes << " bytes";
}

inline size_t requests_now() { return zun32_alloc_stats().requests; }

// FLT_error as a string: "(null)" when there is no text.
inline std::string error_text(const ZUN_FILTER_SERVICES &services) {
    const char *text = services.error();
    return text ? text : "(null)";
}

// A count taken from the environment when set there (to shorten a run under
// valgrind), else the default.
inline size_t count_from_environment(const char *name, size_t fallback) {
    const char *value = std::getenv(name);
    if (!value || !*value) return fallback;
    return static_cast<size_t>(std::strtoull(value, nullptr, 10));
}

inline long resident_kb() { return status_kb("VmRSS"); }

// Loads a filter module (ombrel.so unless named) through the host stand-in and finds its services
// by name.
class loaded_module {
   public:
    ~loaded_module() { unload(); }

    ::testing::AssertionResult load(const char *path = OMBREL_MODULE_PATH) {
        unload();
        if (zun32_load_provider(path, &provider_) != 0)
            return ::testing::AssertionFailure() << zun32_load_error();
        if (zun32_find_filter_services(provider_.handle, &services_) != 0)
            return ::testing::AssertionFailure() << zun32_load_error();
        return ::testing::AssertionSuccess();
    }

    void unload() {
        if (provider_.library) zun32_unload_provider(&provider_);
    }

    const ZUN_FILTER_SERVICES &services() const { return services_; }
    uintptr_t handle() const { return provider_.handle; }

   private:
    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
};

#endif
