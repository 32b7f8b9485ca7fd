// For a test program built against one of the module's test builds that
// always take one block kernel (OMBREL_KERNEL_PATH names it: generic, avx2 or
// avx512): its tests are skipped, with the kernel's name and what the
// processor lacks, where the processor cannot run that kernel.
#ifndef OMBREL_TESTS_SUPPORT_KERNEL_PATH_H
#define OMBREL_TESTS_SUPPORT_KERNEL_PATH_H

#include <cstring>

namespace test_support {

// What the processor lacks to run the named kernel, or null when it runs it.
inline const char *kernel_path_missing(const char *path) {
#if defined(__x86_64__) || defined(__i386__)
    if (std::strcmp(path, "avx2") == 0 && !__builtin_cpu_supports("avx2")) return "avx2";
    if (std::strcmp(path, "avx512") == 0 &&
        !(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")))
        return "avx512f and avx512dq";
#endif
    return std::strcmp(path, "generic") == 0 || std::strcmp(path, "avx2") == 0 ||
                   std::strcmp(path, "avx512") == 0
               ? nullptr
               : "a kernel of that name";
}

}  // namespace test_support

// In a fixture's SetUp(), first: skips the test, naming the kernel and what
// the processor lacks, where it cannot run the kernel of OMBREL_KERNEL_PATH
// (TearDown() then sees IsSkipped()). Nothing without OMBREL_KERNEL_PATH.
#ifdef OMBREL_KERNEL_PATH
#define OMBREL_SKIP_WITHOUT_KERNEL()                                                 \
    if (const char *missing = test_support::kernel_path_missing(OMBREL_KERNEL_PATH)) \
    GTEST_SKIP() << "kernel path " OMBREL_KERNEL_PATH " skipped: this processor lacks " << missing
#else
#define OMBREL_SKIP_WITHOUT_KERNEL() static_cast<void>(0)
#endif

#endif
