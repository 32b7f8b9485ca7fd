// The plugin in hosts that no one here wrote: analyseplugin, applyplugin and
// sox load ombrel-ladspa.so from LADSPA_PATH, and what they write must equal
// what the renderers make of the same input (the command-line program when it
// is built, and the tests' own reference renderer).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> values;  // interleaved
    size_t frames() const { return channels ? values.size() / static_cast<size_t>(channels) : 0; }
};

Audio read_audio(const fs::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    Audio audio;
    if (!file) return audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.values.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(file, audio.values.data(), info.frames);
    sf_close(file);
    return audio;
}

void write_float_wav(const fs::path &path, const Audio &audio) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    sf_writef_float(file, audio.values.data(), static_cast<sf_count_t>(audio.frames()));
    sf_close(file);
}

struct Outcome {
    bool exited = false;  // ended by exit, not by a signal
    int status = -1;      // exit status, or the signal number
    std::string out;
    std::string err;
};

std::string slurp(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program with extra environment variables, capturing what it prints.
Outcome run(const std::vector<std::string> &argv, const fs::path &dir,
            const std::vector<std::pair<std::string, std::string>> &env = {}) {
    const fs::path out_path = dir / "stdout.txt";
    const fs::path err_path = dir / "stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    waitpid(child, &status, 0);
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    outcome.out = slurp(out_path);
    outcome.err = slurp(err_path);
    return outcome;
}

std::string describe(const std::vector<std::string> &argv, const Outcome &o) {
    std::string text;
    for (const std::string &a : argv) text += a + " ";
    text += o.exited ? "\nexit status " : "\nkilled by signal ";
    return text + std::to_string(o.status) + "\nstdout:\n" + o.out + "\nstderr:\n" + o.err;
}

// Where a value may differ from the expected one: 0 for bit identity, else one
// step of the output format.
::testing::AssertionResult same_audio(const Audio &expected, const Audio &actual,
                                      double tolerance) {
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

// The renderers the hosts' output is compared with.
std::vector<std::string> renderers() {
    std::vector<std::string> list;
#ifdef OMBREL_CLI_PATH
    list.push_back(OMBREL_CLI_PATH);
#endif
    list.push_back(REFERENCE_RENDER_PATH);
    return list;
}

struct Settings {
    std::string time, predelay, mix;
};

class LadspaHosts : public ::testing::Test {
   protected:
    void SetUp() override {
        const char *seed_text = std::getenv("SEED");
        seed_ = seed_text ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10))
                          : std::random_device{}();
        std::printf("SEED=%u\n", seed_);
        dir_ = fs::temp_directory_path() /
               ("ombrel-ladspa-" + std::to_string(getpid()) + "-" + std::to_string(seed_));
        fs::create_directories(dir_);
        mono_ = dir_ / "mono.wav";
        stereo_ = dir_ / "stereo.wav";
        write_float_wav(mono_, test_signal(1));
        write_float_wav(stereo_, test_signal(2));
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // An impulse, then noise, then silence for the tail. Every value is a
    // multiple of 2^-23 below 2^-4: sox's 32-bit integers and the host
    // mixer's scaling both hold it exactly, and the reverb stays below full
    // scale, where sox would clip.
    Audio test_signal(int channels) {
        std::mt19937 random(seed_ + static_cast<uint32_t>(channels));
        std::uniform_int_distribution<int32_t> noise(-(1 << 19), 1 << 19);
        Audio audio{44100, channels, {}};
        const size_t frames = 150000;  // longer than the filter's scratch buffer
        audio.values.resize(frames * static_cast<size_t>(channels));
        for (size_t i = 0; i < audio.values.size(); ++i) {
            const size_t frame = i / static_cast<size_t>(channels);
            const int32_t v = frame == 0 ? 1 << 19 : frame < frames / 2 ? noise(random) : 0;
            audio.values[i] = static_cast<float>(v / 8388608.0);
        }
        return audio;
    }

    Outcome host(const std::vector<std::string> &argv,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
        env.emplace_back("LADSPA_PATH", PLUGIN_DIR);
#ifdef SANITIZER_PRELOAD
        // The plugin is built with the sanitizers; the host programs are not.
        env.emplace_back("LD_PRELOAD", SANITIZER_PRELOAD);
        env.emplace_back("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
#endif
        return run(argv, dir_, env);
    }

    // Runs a host and expects it to succeed.
    void host_ok(const std::vector<std::string> &argv) {
        const Outcome o = host(argv);
        ASSERT_TRUE(o.exited && o.status == 0) << describe(argv, o);
    }

    // What a renderer makes of `input` (float output, no tail).
    Audio rendered(const std::string &renderer, const fs::path &input, const Settings &s,
                   bool stereo, const std::string &name) {
        const fs::path output = dir_ / name;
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
        const Outcome o = run(argv, dir_);
        EXPECT_TRUE(o.exited && o.status == 0) << describe(argv, o);
        return read_audio(output);
    }

    // sox with float input and output, no dither, one ladspa effect per
    // element of `chain`.
    std::vector<std::string> sox(const fs::path &input, const fs::path &output,
                                 const std::vector<std::pair<std::string, Settings>> &chain,
                                 const std::vector<std::string> &global = {}) {
        std::vector<std::string> argv = {SOX_PATH, "-D"};
        argv.insert(argv.end(), global.begin(), global.end());
        for (const std::string &a :
             {input.string(), std::string("-e"), std::string("floating-point"), std::string("-b"),
              std::string("32"), output.string()})
            argv.push_back(a);
        for (const auto &[label, s] : chain)
            for (const std::string &a : {std::string("ladspa"), std::string("ombrel-ladspa.so"),
                                         label, s.time, s.predelay, s.mix})
                argv.push_back(a);
        return argv;
    }

    uint32_t seed_ = 0;
    fs::path dir_, mono_, stereo_;
};

TEST_F(LadspaHosts, AnalysepluginListsThreePluginsWithPortsAndHints) {
    const std::vector<std::string> argv = {ANALYSEPLUGIN_PATH, "ombrel-ladspa.so"};
    const Outcome o = host(argv);
    ASSERT_TRUE(o.exited && o.status == 0) << describe(argv, o);
    // LADSPA states defaults only as hints: the nearest to 3000 ms is "low"
    // (2000), to 0.3 also "low" (0.25); 0 ms is the minimum. Reverb Time's
    // lower bound of 0.01 ms is stated as 0, so that the blends are round.
    const char *const time = "\"Reverb Time\" input, control, 0 to 8000, default 2000";
    const char *const predelay = "\"Reverb PreDelay\" input, control, 0 to 250, default 0";
    const char *const mix = "\"Reverb Mix\" input, control, 0 to 1, default 0.25";
    struct Expected {
        const char *label;
        const char *id;
        std::vector<std::string> audio_ports;
    };
    const Expected plugins[] = {
        {"ombrel_mono", "901", {"\"Input\" input, audio", "\"Output\" output, audio"}},
        {"ombrel_stereo",
         "902",
         {"\"Input (Left)\" input, audio", "\"Input (Right)\" input, audio",
          "\"Output (Left)\" output, audio", "\"Output (Right)\" output, audio"}},
        {"ombrel_mono_to_stereo",
         "903",
         {"\"Input\" input, audio", "\"Output (Left)\" output, audio",
          "\"Output (Right)\" output, audio"}},
    };
    for (size_t k = 0; k < 3; ++k) {
        const size_t start = o.out.find(std::string("Plugin Label: \"") + plugins[k].label + "\"");
        ASSERT_NE(start, std::string::npos) << plugins[k].label << "\n" << o.out;
        const size_t end = o.out.find("Plugin Name:", start);
        const std::string report = o.out.substr(start, end - start);
        EXPECT_NE(report.find(std::string("Unique ID: ") + plugins[k].id), std::string::npos)
            << report;
        size_t at = 0;
        for (const std::string &port : std::vector<std::string>{time, predelay, mix}) {
            at = report.find(port, at);
            EXPECT_NE(at, std::string::npos) << port << "\n" << report;
        }
        for (const std::string &port : plugins[k].audio_ports) {
            at = report.find(port, at == std::string::npos ? 0 : at);
            EXPECT_NE(at, std::string::npos) << port << " (in port order)\n" << report;
        }
    }
}

// Settings inside the ranges, and outside them: sox passes them on unchecked
// and the filter clamps them as the renderers' filter does.
const Settings sox_settings[] = {
    {"1500", "20", "0.4"}, {"3000", "0", "0.3"}, {"12000", "400", "1.5"}, {"0.5", "250", "1"}};

TEST_F(LadspaHosts, SoxMonoAndStereoEqualTheRenderedFile) {
    for (const Settings &s : sox_settings) {
        SCOPED_TRACE("time " + s.time + " predelay " + s.predelay + " mix " + s.mix);
        const fs::path mono_out = dir_ / "sox-mono.wav";
        const fs::path stereo_out = dir_ / "sox-stereo.wav";
        ASSERT_NO_FATAL_FAILURE(host_ok(sox(mono_, mono_out, {{"ombrel_mono", s}})));
        ASSERT_NO_FATAL_FAILURE(host_ok(sox(stereo_, stereo_out, {{"ombrel_stereo", s}})));
        const Audio mono = read_audio(mono_out);
        const Audio stereo = read_audio(stereo_out);
        for (const std::string &renderer : renderers()) {
            SCOPED_TRACE(renderer);
            const Audio mono_expected = rendered(renderer, mono_, s, false, "expected-mono.wav");
            const Audio stereo_expected =
                rendered(renderer, stereo_, s, false, "expected-stereo.wav");
            for (const Audio *a : {&mono_expected, &stereo_expected})
                for (float v : a->values) ASSERT_LT(std::fabs(v), 1.0f) << "sox would clip";
            EXPECT_TRUE(same_audio(mono_expected, mono, 0.0));
            EXPECT_TRUE(same_audio(stereo_expected, stereo, 0.0));
        }
    }
}

// With a buffer of 600,000 samples sox hands the plugin blocks of 300,000
// frames per channel at once, longer than the filter's scratch buffer.
TEST_F(LadspaHosts, SoxWithLongBlocksEqualsTheRenderedFile) {
    const Settings s = {"2500", "35", "0.5"};
    const fs::path mono_out = dir_ / "sox-mono.wav";
    const fs::path stereo_out = dir_ / "sox-stereo.wav";
    ASSERT_NO_FATAL_FAILURE(
        host_ok(sox(mono_, mono_out, {{"ombrel_mono", s}}, {"--buffer", "600000"})));
    ASSERT_NO_FATAL_FAILURE(
        host_ok(sox(stereo_, stereo_out, {{"ombrel_stereo", s}}, {"--buffer", "600000"})));
    const std::string renderer = renderers().front();
    EXPECT_TRUE(same_audio(rendered(renderer, mono_, s, false, "m.wav"), read_audio(mono_out), 0));
    EXPECT_TRUE(
        same_audio(rendered(renderer, stereo_, s, false, "s.wav"), read_audio(stereo_out), 0));
}

TEST_F(LadspaHosts, TwoInstancesInOneSoxChainEqualRenderingTwice) {
    const Settings first = {"1200", "10", "0.35"};
    const Settings second = {"400", "60", "0.6"};
    const fs::path mono_out = dir_ / "sox-mono.wav";
    const fs::path stereo_out = dir_ / "sox-stereo.wav";
    ASSERT_NO_FATAL_FAILURE(
        host_ok(sox(mono_, mono_out, {{"ombrel_mono", first}, {"ombrel_mono", second}})));
    ASSERT_NO_FATAL_FAILURE(
        host_ok(sox(stereo_, stereo_out, {{"ombrel_stereo", first}, {"ombrel_stereo", second}})));
    for (const std::string &renderer : renderers()) {
        SCOPED_TRACE(renderer);
        for (const auto &[input, output] : {std::pair{mono_, mono_out}, {stereo_, stereo_out}}) {
            rendered(renderer, input, first, false, "once.wav");
            const Audio twice = rendered(renderer, dir_ / "once.wav", second, false, "twice.wav");
            EXPECT_TRUE(same_audio(twice, read_audio(output), 0.0)) << output;
        }
    }
}

// applyplugin writes 16-bit files: its output lies within one step of the
// rendered floats.
TEST_F(LadspaHosts, ApplypluginRunsAllThreePluginsLikeTheRenderer) {
    const Settings s = {"1800", "15", "0.45"};
    struct Case {
        const char *label;
        fs::path input;
        bool stereo;
    };
    const Case cases[] = {{"ombrel_mono", mono_, false},
                          {"ombrel_stereo", stereo_, false},
                          {"ombrel_mono_to_stereo", mono_, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path output = dir_ / "applyplugin.wav";
        ASSERT_NO_FATAL_FAILURE(host_ok({APPLYPLUGIN_PATH, c.input.string(), output.string(),
                                         "ombrel-ladspa.so", c.label, s.time, s.predelay, s.mix}));
        const Audio actual = read_audio(output);
        for (const std::string &renderer : renderers()) {
            SCOPED_TRACE(renderer);
            const Audio expected = rendered(renderer, c.input, s, c.stereo, "expected.wav");
            EXPECT_TRUE(same_audio(expected, actual, 1.0 / 32768));
        }
    }
}

TEST_F(LadspaHosts, MissingFilterMakesSoxFailWithAMessage) {
    const std::string missing = (dir_ / "no-such-folder" / "ombrel.so").string();
    const std::vector<std::string> argv =
        sox(mono_, dir_ / "out.wav", {{"ombrel_mono", {"1500", "20", "0.4"}}});
    const Outcome o = host(argv, {{"OMBREL_FILTER", missing}});
    EXPECT_TRUE(o.exited) << describe(argv, o);
    EXPECT_NE(o.status, 0) << describe(argv, o);
    EXPECT_NE(o.err.find("ombrel-ladspa: cannot load the filter (" + missing + ")"),
              std::string::npos)
        << o.err;
}

}  // namespace
