// What the tests of the plugins in other people's hosts share: float WAV files
// read and written through libsndfile, running a host program with its own
// environment, comparing audio to the bit, and the renderers whose output the
// hosts' must equal (the command-line program when it is built, and the tests'
// own reference renderer).
#ifndef OMBREL_TESTS_HOST_HARNESS_H
#define OMBREL_TESTS_HOST_HARNESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "reverb/reverb_parameters.h"
#include "tests/support/process_end.h"

namespace host_harness {

namespace fs = std::filesystem;

using environment_variables = std::vector<std::pair<std::string, std::string>>;

struct audio_data {
    int rate = 0;
    int channels = 0;
    std::vector<float> values;  // interleaved
    size_t frames() const { return channels ? values.size() / static_cast<size_t>(channels) : 0; }
};

inline audio_data read_audio(const fs::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    audio_data audio;
    if (!file) return audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.values.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(file, audio.values.data(), info.frames);
    sf_close(file);
    return audio;
}

inline void write_float_wav(const fs::path &path, const audio_data &audio) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    sf_writef_float(file, audio.values.data(), static_cast<sf_count_t>(audio.frames()));
    sf_close(file);
}

struct host_outcome {
    bool exited = false;  // ended by exit, not by a signal
    int status = -1;      // exit status, or the signal number
    std::string out;
    std::string err;
    bool ok() const { return exited && status == 0; }
};

inline std::string slurp(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How `run` sets up and waits for a program; the defaults run it plainly
// and wait as long as it takes.
struct run_options {
    // What it prints goes to <log_name>.out and <log_name>.err; empty, to
    // stdout.txt and stderr.txt.
    std::string log_name;
    // In a process group of its own that dies with the test, should the test
    // die first, and is killed once the program has ended, taking whatever it
    // started and left behind.
    bool own_process_group = false;
    // Killed (with its group, if it has one) after this long; zero: no limit.
    std::chrono::seconds time_limit{0};
};

// Runs a program with extra environment variables and stdin from /dev/null,
// capturing what it prints.
inline host_outcome run(const std::vector<std::string> &argv, const fs::path &dir,
                        const environment_variables &env = {}, const run_options &options = {}) {
    const bool named = !options.log_name.empty();
    const fs::path out_path = dir / (named ? options.log_name + ".out" : "stdout.txt");
    const fs::path err_path = dir / (named ? options.log_name + ".err" : "stderr.txt");
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        if (options.own_process_group) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);  // the test died before the line above
        }
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Set from both sides, so that the group exists before either relies on it.
    if (options.own_process_group) setpgid(child, child);
    const pid_t target = options.own_process_group ? -child : child;
    int status = 0;
    bool timed_out = false;
    if (options.time_limit.count() == 0) {
        waitpid(child, &status, 0);
    } else {
        if (!process_ended_within(child, options.time_limit)) {
            timed_out = true;
            kill(target, SIGKILL);
        }
        waitpid(child, &status, 0);
    }
    if (options.own_process_group) kill(target, SIGKILL);
    host_outcome outcome;
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    outcome.out = slurp(out_path);
    outcome.err = slurp(err_path) + (timed_out ? "\n(killed after the time limit)" : "");
    return outcome;
}

inline std::string describe(const std::vector<std::string> &argv, const host_outcome &o) {
    std::string text;
    for (const std::string &a : argv) text += a + " ";
    text += o.exited ? "\nexit status " : "\nkilled by signal ";
    return text + std::to_string(o.status) + "\nstdout:\n" + o.out + "\nstderr:\n" + o.err;
}

// Where a value may differ from the expected one: 0 for bit identity, else one
// step of the output format.
inline ::testing::AssertionResult same_audio(const audio_data &expected, const audio_data &actual,
                                             double tolerance = 0.0) {
    if (expected.channels != actual.channels || expected.frames() != actual.frames() ||
        expected.rate != actual.rate)
        return ::testing::AssertionFailure()
               << "expected " << expected.channels << " channels, " << expected.frames()
               << " frames at " << expected.rate << " Hz; got " << actual.channels << ", "
               << actual.frames() << " at " << actual.rate;
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < expected.values.size(); ++i) {
        const bool same =
            tolerance == 0.0
                ? std::memcmp(&expected.values[i], &actual.values[i], 4) == 0
                : std::fabs(double{expected.values[i]} - actual.values[i]) <= tolerance;
        if (!same && differing++ == 0) first = i;
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << differing << " of " << expected.values.size() << " values differ; first at " << first
           << ": expected " << expected.values[first] << ", got " << actual.values[first];
}

// Links in `folder` to the system's LV2 bundles (the vocabularies that
// hosts read: plugin classes, units, port properties), all but an installed
// copy of ours. The install stage of anyone's run on this machine installs
// the Debian package for a while, with ombrel.lv2 in /usr/lib/lv2; lilv,
// meeting a plugin in two bundles, loads the binary of the bundle whose path
// sorts first, /usr/lib/lv2's for a build under /work: another build, or
// files being removed, on which ecasound crashes.
inline void link_system_lv2_bundles(const fs::path &folder) {
    fs::create_directories(folder);
    std::error_code error;
    for (const fs::directory_entry &bundle : fs::directory_iterator("/usr/lib/lv2", error))
        if (bundle.path().filename() != "ombrel.lv2")
            fs::create_directory_symlink(bundle.path(), folder / bundle.path().filename(), error);
}

// The renderers the hosts' output is compared with.
inline std::vector<std::string> renderers() {
    std::vector<std::string> list;
#ifdef OMBREL_CLI_PATH
    list.push_back(OMBREL_CLI_PATH);
#endif
    list.push_back(REFERENCE_RENDER_PATH);
    return list;
}

struct render_settings {
    std::string time, predelay, mix;
};

// A fresh folder with a mono and a stereo test signal of `frames` frames at
// 44,100 Hz, and the means to run hosts and renderers on them.
class host_fixture : public ::testing::Test {
   protected:
    explicit host_fixture(size_t frames) : frames_(frames) {}

    void SetUp() override {
        const char *seed_text = std::getenv("SEED");
        seed_ = seed_text ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10))
                          : std::random_device{}();
        std::printf("SEED=%u\n", seed_);
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("ombrel-" + std::string(info->name()) + "-" +
                                            std::to_string(getpid()) + "-" + std::to_string(seed_));
        fs::create_directories(dir_);
        // ecasound loads every plugin in its configured LADSPA folder
        // (/usr/lib/ladspa) besides LADSPA_PATH's, and runs an installed
        // ombrel-ladspa.so in place of ours: its configuration, in the
        // hosts' home, names the fixture's folder.
        fs::create_directories(home() / ".ecasound");
        fs::create_directories(ladspa_folder());
        std::ofstream(home() / ".ecasound" / "ecasoundrc")
            << "ladspa-plugin-directory = " << ladspa_folder().string() << "\n";
        mono_ = dir_ / "mono.wav";
        stereo_ = dir_ / "stereo.wav";
        write_float_wav(mono_, test_signal(1));
        write_float_wav(stereo_, test_signal(2));
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // An impulse, then noise, then silence for the tail. Every value is a
    // multiple of 2^-23 below 2^-4: 32-bit integers and the host mixer's
    // scaling both hold it exactly, and the reverb stays below full scale,
    // where a host with integer samples would clip.
    audio_data test_signal(int channels) {
        std::mt19937 random(seed_ + static_cast<uint32_t>(channels));
        std::uniform_int_distribution<int32_t> noise(-(1 << 19), 1 << 19);
        audio_data audio{44100, channels, {}};
        audio.values.resize(frames_ * static_cast<size_t>(channels));
        for (size_t i = 0; i < audio.values.size(); ++i) {
            const size_t frame = i / static_cast<size_t>(channels);
            const int32_t v = frame == 0 ? 1 << 19 : frame < frames_ / 2 ? noise(random) : 0;
            audio.values[i] = static_cast<float>(v / 8388608.0);
        }
        return audio;
    }

    // What a renderer makes of `input` (float output, no tail). The ombrel
    // program refuses values outside a range: it is given the values that
    // the filter clamps them to.
    audio_data rendered(const std::string &renderer, const fs::path &input,
                        const render_settings &given, bool stereo, const std::string &name) {
        const fs::path output = dir_ / name;
        render_settings s = given;
        if (renderer != REFERENCE_RENDER_PATH) {
            std::string *texts[] = {&s.time, &s.predelay, &s.mix};
            for (const reverb_parameter &parameter : reverb_parameters) {
                std::string &text = *texts[parameter.token];
                const float value = std::stof(text);
                if (value > parameter.upper) text = std::to_string(parameter.upper);
                if (!(value >= parameter.lower)) text = std::to_string(parameter.lower);
            }
        }
        std::vector<std::string> argv;
        argv.push_back(renderer);
        if (renderer != REFERENCE_RENDER_PATH) argv.push_back("render");
        for (const std::string &a :
             {input.string(), output.string(), std::string("--time"), s.time,
              std::string("--predelay"), s.predelay, std::string("--mix"), s.mix})
            argv.push_back(a);
        if (renderer != REFERENCE_RENDER_PATH)
            for (const char *a : {"--tail", "0", "--float"}) argv.push_back(a);
        if (stereo) argv.push_back("--stereo");
        const host_outcome o = run(argv, dir_);
        EXPECT_TRUE(o.ok()) << describe(argv, o);
        return read_audio(output);
    }

    // The home of the host programs, a folder of the test's own: what they
    // read and write there is no one else's.
    fs::path home() const { return dir_ / "home"; }

    // The folder of LADSPA plugins that ecasound's configuration names: an
    // empty one of the test's own unless a fixture names its plugins'.
    virtual fs::path ladspa_folder() const { return dir_ / "ladspa"; }

    // `env` and what every host program needs besides: the plugin folders,
    // the home and, for a sanitized plugin, the sanitizer runtimes.
    environment_variables with_host_environment(environment_variables env) const {
        env.emplace_back("HOME", home().string());
        for (const auto &e : host_environment()) env.push_back(e);
#ifdef SANITIZER_PRELOAD
        // The plugin is built with the sanitizers; the host programs are not.
        env.emplace_back("LD_PRELOAD", SANITIZER_PRELOAD);
        env.emplace_back("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
#endif
        return env;
    }

    // Runs a host program with the plugin folders in its environment.
    host_outcome host(const std::vector<std::string> &argv, environment_variables env = {}) {
        return run(argv, dir_, with_host_environment(std::move(env)));
    }

    // Runs a host and expects it to succeed.
    void host_ok(const std::vector<std::string> &argv) {
        const host_outcome o = host(argv);
        ASSERT_TRUE(o.ok()) << describe(argv, o);
    }

    virtual environment_variables host_environment() const = 0;

    size_t frames_;
    uint32_t seed_ = 0;
    fs::path dir_, mono_, stereo_;
};

}  // namespace host_harness

#endif
