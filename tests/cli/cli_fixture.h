// What the end-to-end tests of the ombrel program share: running the built
// program, writing and reading audio files, and the filter driven directly
// through the host API, whose output the program's is compared with.
#ifndef OMBREL_TESTS_CLI_CLI_FIXTURE_H
#define OMBREL_TESTS_CLI_CLI_FIXTURE_H

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zun32/zun32.h"

namespace cli_test {

namespace fs = std::filesystem;

struct run_result {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

// A file's bytes ("" when it cannot be read).
std::string slurp(const std::string &path);

struct run_options {
    rlim_t file_limit = 0;  // > 0: RLIMIT_FSIZE, so that a write fails part way
    std::string program = OMBREL_PROGRAM_PATH;
    uid_t user = 0;  // > 0: run as this user (the test runs as root)
    int umask = -1;  // >= 0: the program's umask
    std::string library_path;
    std::vector<std::string> environment;  // NAME=VALUE, set for the program
};

// Runs Debian's python3, a shell, or the program with a limit on the size
// of the files it writes.
run_options python();
run_options shell();
run_options file_limit(rlim_t bytes);

// The user nobody, whom a test that runs as root runs the program as.
inline constexpr uid_t nobody = 65534;

// Runs the program as a user that is not root: as nobody when the test runs
// as root, from a copy in `bin` (made here, with the module and the host
// library beside it) that nobody can reach; as the test's own user otherwise.
run_options as_unprivileged(const fs::path &bin);

// The argument vector of `program` with `args`, for execv.
std::vector<char *> argv_for(const char *program, const std::vector<std::string> &args);

// Runs the program with `args` in `dir`, its standard output and error
// collected from files.
run_result run(const std::vector<std::string> &args, const fs::path &dir,
               const run_options &options = {});

// What another program (`program`, a path) writes to standard output for
// `args` in `dir`; its exit status is checked.
std::string tool_output(const char *program, const std::vector<std::string> &args,
                        const fs::path &dir);

// Runs the program on a pseudo-terminal `columns` wide; returns all it wrote
// there and how long it took.
struct terminal_result {
    int status = -1;
    std::string screen;
    double seconds = 0;
};

terminal_result run_in_terminal(const std::vector<std::string> &args, const fs::path &dir,
                                unsigned short columns);

// A fresh folder for one test, removed afterwards.
class cli_program : public ::testing::Test {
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
    std::vector<std::string> listing(const fs::path &folder = {}) const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder.empty() ? dir : folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

struct audio_clip {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> frames;  // interleaved
    size_t frame_count() const { return channels ? frames.size() / channels : 0; }
};

void write_audio(const std::string &path, int format, int channels, int rate,
                 const std::vector<float> &frames);

audio_clip read_audio(const std::string &path);

// The samples of an integer file as 32-bit values (libsndfile's left-justified
// int view: an 8-bit sample s reads as s x 2^24, a 16-bit one as s x 2^16).
std::vector<int32_t> read_ints(const std::string &path);

uint32_t seed();

// Noise under an envelope with a click and a stretch of silence: exercises
// onsets, the tail and values near full scale when `peak` is near 1.
std::vector<float> test_signal(size_t frames, int channels, float peak, uint32_t salt);

struct direct_settings {
    float time_ms;
    float predelay_ms;
    float mix;
};

class direct_host {
   public:
    direct_host();
    ~direct_host();

    // What the filter adds to zeroed accumulation values for each channel
    // (one instance each) or, with `stereo`, for a mono input on the stereo
    // path; `tail` frames of silence follow the input. The whole channel is
    // one host sample, processed `block` frames a call.
    std::vector<float> render(const std::vector<float> &input, int channels, int rate,
                              const direct_settings &settings, size_t tail, bool stereo,
                              size_t block = 1000);

   private:
    void set(void *reverb, const char *name, float value);

    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
};

direct_host &direct();

size_t count_mismatches(const std::vector<float> &a, const std::vector<float> &b);

size_t frames_for(double seconds, int rate);

// The default tail's rule, stated independently: the output ends at the
// first frame, hold frames (pre-delay + 0.1 s) or more after the input's end,
// that follows hold frames in which the output resolves no value. `resolves`
// tells whether a float value of the full render survives in the output.
template <class resolves_function>
size_t expected_length(const std::vector<float> &full, int channels, size_t input_frames,
                       double predelay_ms, int rate, resolves_function resolves) {
    const size_t hold = frames_for(predelay_ms / 1000.0 + 0.1, rate);
    const size_t frames = full.size() / channels;
    size_t quiet = 0;  // frames since the last one resolved, or since the input's end
    for (size_t f = input_frames; f < frames; ++f) {
        bool audible = false;
        for (int c = 0; c < channels; ++c) audible |= resolves(full[f * channels + c]);
        quiet = audible ? 0 : quiet + 1;
        if (quiet == hold) return f + 1;
    }
    ADD_FAILURE() << "the render never stays quiet for " << hold << " frames";
    return frames;
}

double peak_of(const std::vector<float> &values, size_t begin, size_t end);

}  // namespace cli_test

#endif
