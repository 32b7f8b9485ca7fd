// The plugins' audio thread asks nothing of the system: audio_thread_host
// counts, on its audio thread, every allocation, mutex lock and system call
// while all three plugins of a format run with their controls moving.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct host_report {
    int status = -1;
    // Per plugin label, each counter by name.
    std::map<std::string, std::map<std::string, size_t>> counts;
    std::string text;
};

host_report run_host(const std::string &format, const std::string &plugin, bool plant) {
    const std::string command = std::string(AUDIO_THREAD_HOST) + " " + format + " '" + plugin +
                                "'" + (plant ? " --plant" : "") + " 2>&1";
    host_report report;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return report;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        report.text += line;
        std::istringstream words(line);
        std::string name, label, counter;
        size_t value;
        if (!(words >> name >> label) || name != format) continue;
        while (words >> counter >> value) report.counts[label][counter] = value;
    }
    const int status = pclose(pipe);
    report.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return report;
}

const char *const counters[] = {"malloc",  "calloc",     "realloc", "free",
                                "aligned", "mutex_lock", "syscalls"};

struct format_case {
    const char *format;
    const char *plugin;
};
const format_case formats[] = {{"ladspa", LADSPA_PLUGIN}, {"lv2", LV2_PLUGIN}};

TEST(AudioThread, PluginsAllocateLockAndCallTheSystemNever) {
    for (const format_case &f : formats) {
        SCOPED_TRACE(f.format);
        const host_report report = run_host(f.format, f.plugin, false);
        EXPECT_EQ(report.status, 0) << report.text;
        ASSERT_EQ(report.counts.size(), 3u) << report.text;
        for (const auto &[label, counts] : report.counts)
            for (const char *counter : counters) {
                ASSERT_EQ(counts.count(counter), 1u) << label << " " << counter;
                EXPECT_EQ(counts.at(counter), 0u) << label << " " << counter << "\n" << report.text;
            }
    }
}

// The counters see what they count: one allocation, free, lock and system
// call planted in the counted span of every plugin.
TEST(AudioThread, CountersSeeAPlantedAllocationLockAndSystemCall) {
    const host_report report = run_host("ladspa", LADSPA_PLUGIN, true);
    EXPECT_EQ(report.status, 1) << report.text;
    ASSERT_EQ(report.counts.size(), 3u) << report.text;
    for (const auto &[label, counts] : report.counts)
        for (const char *counter : {"malloc", "free", "mutex_lock", "syscalls"})
            EXPECT_GE(counts.at(counter), 1u) << label << " " << counter << "\n" << report.text;
}

}  // namespace
