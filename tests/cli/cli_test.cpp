// End-to-end tests of the ombrel program. Each runs the built program on files
// written here and compares what it wrote with the same samples driven through
// the host API directly (the filter module loaded through the host stand-in).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zun32.h"

namespace fs = std::filesystem;

namespace {

// ---- Running the program ------------------------------------------------------

struct Result {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

std::string slurp(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the program with `args`; `file_limit` > 0 limits the size of any file
// it writes (RLIMIT_FSIZE), so that a write fails part way.
Result run(const std::vector<std::string> &args, const fs::path &dir, rlim_t file_limit = 0,
           const char *program = OMBREL_PROGRAM_PATH) {
    const std::string out_path = (dir / ".stdout").string();
    const std::string err_path = (dir / ".stderr").string();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (file_limit) {
            const rlimit limit{file_limit, file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char *> argv{const_cast<char *>(program)};
        for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
}

// A fresh folder for one test, removed afterwards.
class CliTest : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "ombrel-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override {
        if (!std::getenv("KEEP")) fs::remove_all(dir);
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    // Every name in the folder, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// ---- Audio files --------------------------------------------------------------

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> frames;  // interleaved
    size_t frame_count() const { return channels ? frames.size() / channels : 0; }
};

void write_audio(const std::string &path, int format, int channels, int rate,
                 const std::vector<float> &frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
}

Audio read_audio(const std::string &path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    audio.frames.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, audio.frames.data(), info.frames);
    sf_close(file);
    return audio;
}

std::vector<int16_t> read_shorts(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<int16_t> values(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_short(file, values.data(), info.frames);
    sf_close(file);
    return values;
}

uint32_t seed() {
    static const uint32_t value = [] {
        const char *text = std::getenv("SEED");
        const uint32_t chosen = text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10))
                                     : static_cast<uint32_t>(std::random_device{}());
        std::printf("cli_test: SEED=%u\n", chosen);
        return chosen;
    }();
    return value;
}

// Noise under an envelope with a click and a stretch of silence: exercises
// onsets, the tail and values near full scale when `peak` is near 1.
std::vector<float> test_signal(size_t frames, int channels, float peak, uint32_t salt) {
    std::mt19937 random(seed() + salt);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> signal(frames * channels, 0.0f);
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const double envelope = f < frames / 2 ? std::exp(-8.0 * f / frames) : 0.0;
            signal[f * channels + c] = static_cast<float>(peak * envelope * noise(random));
        }
    signal[(frames / 3) * channels] = peak;
    return signal;
}

// ---- The host API, driven directly ------------------------------------------------

struct Settings {
    float time_ms;
    float predelay_ms;
    float mix;
};

class DirectHost {
   public:
    DirectHost() {
        if (zun32_load_provider(OMBREL_MODULE_PATH, &provider_) != 0 ||
            zun32_find_filter_services(provider_.handle, &services_) != 0)
            ADD_FAILURE() << zun32_load_error();
    }
    ~DirectHost() { zun32_unload_provider(&provider_); }

    // What the filter adds to zeroed accumulation values for each channel
    // (one instance each) or, with `stereo`, for a mono input on the stereo
    // path; `tail` frames of silence follow the input. The whole channel is
    // one host sample, processed `block` frames a call.
    std::vector<float> render(const std::vector<float> &input, int channels, int rate,
                              const Settings &settings, size_t tail, bool stereo,
                              size_t block = 1000) {
        const size_t frames = input.size() / channels + tail;
        const int out_channels = stereo ? 2 : channels;
        const size_t per_frame = stereo ? 2 : 1;
        std::vector<float> output(frames * out_channels);
        const uintptr_t host_driver = zun32_open_driver(rate);
        void *driver = services_.open_driver(host_driver, 0, 0);
        for (int c = 0; c < channels; ++c) {
            std::vector<float> channel(frames, 0.0f);
            for (size_t f = 0; f < input.size() / channels; ++f)
                channel[f] = input[f * channels + c];
            void *reverb = services_.open_sample(driver, 0);
            set(reverb, "Reverb Time", settings.time_ms);
            set(reverb, "Reverb PreDelay", settings.predelay_ms);
            set(reverb, "Reverb Mix", settings.mix);
            ZUN_SAMPLE sample{ZUN_FORMAT_FLOAT32, 1, channel.data(), frames, 0, 1.0f};
            std::vector<int32_t> accum(block * per_frame);
            for (size_t done = 0; done < frames;) {
                const size_t count = std::min(block, frames - done);
                std::fill(accum.begin(), accum.end(), 0);
                zun32_process_block(&services_, reverb, &sample, accum.data(), count * per_frame,
                                    stereo ? 1u : 0u);
                for (size_t f = 0; f < count; ++f)
                    for (size_t v = 0; v < per_frame; ++v)
                        output[(done + f) * out_channels + c + v] =
                            zun32_value_share(accum[f * per_frame + v]);
                done += count;
            }
            services_.close_sample(reverb);
        }
        services_.close_driver(driver);
        zun32_close_driver(host_driver);
        return output;
    }

   private:
    void set(void *reverb, const char *name, float value) {
        int32_t token = 0;
        ASSERT_EQ(zun32_find_token(provider_.handle, name, ENTRY_PREFERENCE, &token), 0);
        services_.set_sample_preference(reverb, token, &value);
    }

    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
};

DirectHost &direct() {
    static DirectHost host;
    return host;
}

size_t count_mismatches(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) ++mismatches;
    return mismatches;
}

size_t frames_for(double seconds, int rate) {
    return static_cast<size_t>(std::llround(seconds * rate));
}

// ---- Rendering ----------------------------------------------------------------

TEST_F(CliTest, RenderIsBitIdenticalToTheHostApiWithTheDefaultTail) {
    const int rate = 44100;
    const std::vector<float> input = test_signal(30000, 2, 0.5f, 1);
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, input);

    const Result result = run(
        {"render", "in.wav", "out.wav", "--time", "1200", "--predelay", "15", "--mix", "0.4"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "") << "nothing on stderr when it is not a terminal";

    // Default tail: pre-delay + Reverb Time + 0.1 s.
    const size_t tail = frames_for(0.015 + 1.2 + 0.1, rate);
    const Audio out = read_audio(path("out.wav"));
    EXPECT_EQ(out.rate, rate);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::vector<float> expected =
        direct().render(input, 2, rate, {1200, 15, 0.4f}, tail, false);
    EXPECT_EQ(out.frame_count(), 30000 + tail);
    EXPECT_EQ(count_mismatches(out.frames, expected), 0u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST_F(CliTest, SixteenBitRenderClipsAsLibsndfileDoesAndCountsTheClips) {
    const int rate = 48000;
    // A sustained loud tone builds up in the comb lines beyond full scale.
    std::vector<float> input = test_signal(40000, 1, 0.3f, 2);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] += static_cast<float>(0.65 * std::sin(2 * 3.14159265358979 * 440.0 * i / rate));
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, input);
    const Audio stored_input = read_audio(path("in.wav"));  // as the program reads it

    const Result result =
        run({"render", "in.wav", "out.wav", "--time", "8000", "--mix", "0.9", "--tail", "0", "-q"},
            dir);
    ASSERT_EQ(result.status, 0) << result.err;

    const std::vector<float> expected =
        direct().render(stored_input.frames, 1, rate, {8000, 0, 0.9f}, 0, false);
    size_t clipped = 0;
    for (float value : expected) clipped += value >= 1.0f || value < -1.0f;
    ASSERT_GT(clipped, 0u) << "the case must clip to test the count";
    write_audio(path("expected.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, expected);

    const Audio out = read_audio(path("out.wav"));
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << "keeps the input's bit depth";
    EXPECT_EQ(out.frame_count(), 40000u) << "--tail 0 adds nothing";
    EXPECT_EQ(read_shorts(path("out.wav")), read_shorts(path("expected.wav")));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ombrel: " + std::to_string(clipped) +
                              " samples clipped at full scale writing 'out.wav' (WAV 16-bit); "
                              "use --float or a lower --mix to keep them\n")
        << "the clip count is the one line that -q keeps";

    // --float keeps every value: the floats of the direct render.
    ASSERT_EQ(run({"render", "in.wav", "float.wav", "--time", "8000", "--mix", "0.9", "--tail", "0",
                   "--float", "-q"},
                  dir)
                  .status,
              0);
    const Audio floats = read_audio(path("float.wav"));
    EXPECT_EQ(floats.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(count_mismatches(floats.frames, expected), 0u);
}

TEST_F(CliTest, StereoGivesTheTwoOutputsOfTheStereoPath) {
    const int rate = 48000;
    const std::vector<float> input = test_signal(20000, 1, 0.5f, 3);
    write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, input);

    const Result result = run({"render", "mono.wav", "wide.wav", "--stereo", "--time", "2500",
                               "--predelay", "30", "--mix", "0.5", "--tail", "0.25"},
                              dir);
    ASSERT_EQ(result.status, 0) << result.err;

    const Audio out = read_audio(path("wide.wav"));
    ASSERT_EQ(out.channels, 2);
    const std::vector<float> expected =
        direct().render(input, 1, rate, {2500, 30, 0.5f}, frames_for(0.25, rate), true);
    EXPECT_EQ(out.frame_count(), 20000 + frames_for(0.25, rate));
    EXPECT_EQ(count_mismatches(out.frames, expected), 0u);
    size_t differing = 0;
    for (size_t f = 0; f < out.frame_count(); ++f)
        differing += out.frames[2 * f] != out.frames[2 * f + 1];
    EXPECT_GT(differing, out.frame_count() / 2) << "the two outputs of a pair differ";
}

TEST_F(CliTest, ClampedParametersAreReportedAsTheFilterStoredThem) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050,
                test_signal(2000, 1, 0.5f, 4));
    const Result result = run({"render", "in.wav", "out.wav", "--time", "10000", "--predelay", "-3",
                               "--mix", "0.25", "--tail", "0"},
                              dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "ombrel: Reverb Time 10000 ms is outside 0.01 to 8000 ms; the filter uses 8000 ms\n"
              "ombrel: Reverb PreDelay -3 ms is outside 0 to 250 ms; the filter uses 0 ms\n");
    EXPECT_EQ(run({"render", "in.wav", "out2.wav", "--time", "10000", "-q"}, dir).err, "");
}

// ---- Impulse response -----------------------------------------------------------

double measured(const std::string &text, const std::string &name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + " ", 0) == 0) return std::strtod(line.c_str() + name.size(), nullptr);
    ADD_FAILURE() << "no " << name << " line in:\n" << text;
    return 0;
}

TEST_F(CliTest, ImpulseT30IsWithinTenPercentOfTheReverbTimeSet) {
    struct Case {
        int rate;
        int time_ms;
        int predelay_ms;
    };
    const Case cases[] = {{44100, 500, 0},  {48000, 500, 100},  {44100, 1000, 20},
                          {48000, 2000, 0}, {44100, 3500, 250}, {48000, 5000, 10},
                          {44100, 8000, 0}, {48000, 8000, 60}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.time_ms) + " ms, " +
                     std::to_string(c.predelay_ms) + " ms pre-delay");
        const Result result =
            run({"impulse", "ir.wav", "--rate", std::to_string(c.rate), "--time",
                 std::to_string(c.time_ms), "--predelay", std::to_string(c.predelay_ms)},
                dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("Reverb Time set  " + std::to_string(c.time_ms) + " ms"),
                  std::string::npos)
            << result.out;
        EXPECT_NEAR(measured(result.out, "T30"), c.time_ms, 0.1 * c.time_ms) << result.out;
        EXPECT_NEAR(measured(result.out, "T20"), c.time_ms, 0.1 * c.time_ms) << result.out;

        const Audio ir = read_audio(path("ir.wav"));
        EXPECT_EQ(ir.rate, c.rate);
        EXPECT_EQ(ir.frame_count(),
                  frames_for((1.5 * c.time_ms + c.predelay_ms) / 1000.0 + 0.1, c.rate));
    }
}

TEST_F(CliTest, ImpulseIsTheHostApiResponseAndPlotsAPng) {
    const Result result = run({"impulse", "ir.wav", "--rate", "44100", "--time", "1500",
                               "--predelay", "12", "--mix", "0.7", "--plot", "edc.png"},
                              dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<float> impulse(1, 1.0f);
    const size_t frames = frames_for((1.5 * 1500 + 12) / 1000.0 + 0.1, 44100);
    const std::vector<float> expected =
        direct().render(impulse, 1, 44100, {1500, 12, 0.7f}, frames - 1, false);
    EXPECT_EQ(count_mismatches(read_audio(path("ir.wav")).frames, expected), 0u);

    const std::string png = slurp(path("edc.png"));
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(listing(), (std::vector<std::string>{"edc.png", "ir.wav"}));
}

// ---- Errors ---------------------------------------------------------------------

TEST_F(CliTest, EachErrorNamesItsCauseAndLeavesNoOutputBehind) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                test_signal(44100, 2, 0.5f, 5));
    write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
                test_signal(1000, 1, 0.5f, 6));
    std::ofstream(path("text.wav")) << "not audio\n";
    const std::string input_bytes = slurp(path("in.wav"));
    const std::vector<std::string> inputs{"in.wav", "mono.wav", "text.wav"};

    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string message;
        rlim_t file_limit = 0;
    };
    const std::string missing_module = path("nowhere/ombrel.so");
    const Case cases[] = {
        {"missing input",
         {"render", "absent.wav", "out.wav"},
         1,
         "ombrel: cannot read 'absent.wav': No such file or directory\n"},
        {"unreadable input",
         {"render", "text.wav", "out.wav"},
         1,
         "ombrel: cannot read 'text.wav': Format not recognised.\n"},
        {"unknown output format",
         {"render", "in.wav", "out.xyz"},
         1,
         "ombrel: unknown output format '.xyz'"},
        {"float into flac",
         {"render", "in.wav", "out.flac", "--float"},
         1,
         "ombrel: --float: '.flac' files hold no float samples"},
        {"non-numeric time",
         {"render", "in.wav", "out.wav", "--time", "long"},
         2,
         "ombrel: --time: not a number: long"},
        {"non-finite mix",
         {"render", "in.wav", "out.wav", "--mix", "nan"},
         2,
         "ombrel: --mix: not a finite number: nan"},
        {"negative tail", {"render", "in.wav", "out.wav", "--tail", "-1"}, 2, "ombrel: --tail:"},
        {"rate out of range", {"impulse", "out.wav", "--rate", "0"}, 2, "ombrel: --rate:"},
        {"missing output argument", {"render", "in.wav"}, 2, "ombrel: OUTPUT is required"},
        {"no command", {}, 2, "ombrel: A subcommand is required"},
        {"unknown option",
         {"render", "in.wav", "out.wav", "--wet", "1"},
         2,
         "ombrel: The following argument"},
        {"missing filter module",
         {"render", "in.wav", "out.wav", "--filter", missing_module},
         1,
         "ombrel: filter module '" + missing_module + "': No such file or directory\n"},
        {"filter module that registers nothing",
         {"render", "in.wav", "out.wav", "--filter", ZUN32_LIBRARY_PATH},
         1,
         std::string("ombrel: filter module '") + ZUN32_LIBRARY_PATH + "' is not usable"},
        {"filter module that is no library",
         {"info", "--filter", "text.wav"},
         1,
         "ombrel: filter module 'text.wav' is not usable: cannot load ./text.wav"},
        {"output folder missing",
         {"render", "in.wav", "nowhere/out.wav"},
         1,
         "ombrel: cannot write 'nowhere/out.wav': No such file or directory\n"},
        {"output over the input",
         {"render", "in.wav", "./in.wav"},
         1,
         "ombrel: refusing to write over the input 'in.wav'\n"},
        {"stereo path from a stereo input",
         {"render", "in.wav", "out.wav", "--stereo"},
         1,
         "ombrel: --stereo takes a mono input; 'in.wav' has 2 channels\n"},
        {"write failing part way",
         {"render", "in.wav", "out.wav"},
         1,
         "ombrel: cannot write 'out.wav': ",
         64 * 1024},
        {"unwritable plot",
         {"impulse", "ir.wav", "--plot", "nowhere/a.png"},
         1,
         "ombrel: cannot write 'nowhere/a.png': No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = run(c.args, dir, c.file_limit);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(listing(), inputs) << "no output and no temporary file left";
    }
    EXPECT_EQ(slurp(path("in.wav")), input_bytes) << "the input is untouched";

    // The same file under another name (a symbolic link) is refused too.
    fs::create_symlink("in.wav", dir / "link.wav");
    const Result linked = run({"render", "in.wav", "link.wav"}, dir);
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "ombrel: refusing to write over the input 'in.wav'\n");
    EXPECT_EQ(slurp(path("in.wav")), input_bytes);
}

// ---- info and demo --------------------------------------------------------------

TEST_F(CliTest, InfoListsTheProviderAndBothInterfacesAndItsJsonParses) {
    const Result text = run({"info"}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("provider  Ombrel Filter, version 256"), std::string::npos);
    EXPECT_NE(text.out.find("interface \"ZUN pipeline filter\", 11 entries"), std::string::npos);
    EXPECT_NE(text.out.find("interface \"Pipeline filter sample services\", 11 entries"),
              std::string::npos);

    const Result json = run({"info", "--json"}, dir);
    ASSERT_EQ(json.status, 0) << json.err;
    std::ofstream(path("info.json")) << json.out;
    const char *check =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "assert d['provider'] == {'name': 'Ombrel Filter', 'version': 256}, d['provider']\n"
        "assert [i['name'] for i in d['interfaces']] == "
        "['ZUN pipeline filter', 'Pipeline filter sample services']\n"
        "assert [len(i['entries']) for i in d['interfaces']] == [11, 11]\n"
        "e = {(x['type'], x['name']): x for i in d['interfaces'] for x in i['entries']}\n"
        "assert e[('attribute', 'Name')]['token'] == -100 and e[('attribute', 'Name')]['subtype'] "
        "== 7\n"
        "assert e[('preference', 'Reverb Mix')]['token'] == 2\n"
        "assert e[('function', 'FLTSMP_sample_process')]['token'] is None\n"
        "p = [(x['name'], x['default'], x['min'], x['max']) for x in d['parameters']]\n"
        "assert p == [('Reverb Time', 3000, 0.01, 8000), ('Reverb PreDelay', 0, 0, 250), "
        "('Reverb Mix', 0.3, 0, 1)], p\n";
    const Result parsed = run({"-c", check, path("info.json")}, dir, 0, "/usr/bin/python3");
    EXPECT_EQ(parsed.status, 0) << parsed.err << json.out;
}

TEST_F(CliTest, DemoWritesTheDryAndTheWetFileSideBySide) {
    const Result result = run({"demo", "sounds"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("dry: sounds/ombrel-demo-dry.wav"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("wet: sounds/ombrel-demo-wet.wav"), std::string::npos) << result.out;

    const Audio dry = read_audio(path("sounds/ombrel-demo-dry.wav"));
    const Audio wet = read_audio(path("sounds/ombrel-demo-wet.wav"));
    EXPECT_EQ(dry.channels, 1);
    EXPECT_EQ(dry.rate, 48000);
    ASSERT_EQ(dry.frame_count(), 4u * 48000);
    EXPECT_EQ(wet.channels, 2);
    // The default tail: no pre-delay, the default Reverb Time 3000 ms, 0.1 s.
    EXPECT_EQ(wet.frame_count(), 4u * 48000 + frames_for(3.1, 48000));
    // Hits with silence between them: the last half second of the dry file is
    // silent, while the reverberation still rings there.
    double dry_end = 0, wet_end = 0;
    for (size_t f = 3 * 48000 + 24000; f < 4 * 48000; ++f) {
        dry_end += std::fabs(dry.frames[f]);
        wet_end += std::fabs(wet.frames[2 * f]);
    }
    EXPECT_EQ(dry_end, 0.0);
    EXPECT_GT(wet_end, 1.0);
    EXPECT_EQ(count_mismatches(wet.frames, direct().render(dry.frames, 1, 48000, {3000, 0, 0.3f},
                                                           frames_for(3.1, 48000), true)),
              0u);
}

}  // namespace
