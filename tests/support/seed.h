// The seed of a random suite: SEED=<n> in the environment replays a run, and
// without it every run takes a fresh one. It is printed once, with the suite's
// name, so that a failing run can be replayed.
#ifndef OMBREL_TESTS_SUPPORT_SEED_H
#define OMBREL_TESTS_SUPPORT_SEED_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace test_support {

// The same value for every call in one process; `suite` names it in the
// printed line of the first call.
inline uint64_t suite_seed(const char *suite) {
    static const uint64_t seed = [suite] {
        const char *text = std::getenv("SEED");
        const uint64_t value = text ? std::strtoull(text, nullptr, 0) : std::random_device{}();
        std::printf("%s: SEED=%llu\n", suite, static_cast<unsigned long long>(value));
        std::fflush(stdout);
        return value;
    }();
    return seed;
}

}  // namespace test_support

#endif
