// What a test reads of its own process: a field of /proc/self/status, and
// whether it runs under valgrind.
#ifndef OMBREL_TESTS_PROCESS_STATUS_H
#define OMBREL_TESTS_PROCESS_STATUS_H

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// A field of /proc/self/status in kB ("VmRSS", "VmSize"), -1 where there is
// none.
inline long status_kb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

inline bool under_valgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload");
}

#endif
