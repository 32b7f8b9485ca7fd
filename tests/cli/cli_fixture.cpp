/*
 * Runs the program under test and the tools that check it as child processes, makes and reads the
 * audio they work on, and renders the same audio in-process through the plugin module for
 * comparison. The run helpers fork, set up the child from a run_options value, and hand back its
 * exit status and captured output. Test signals come from one seed per process, so a failure can
 * be repeated by setting SEED. The direct renderer loads the module once and then gives each input
 * channel a reverb of its own.
 */
#include "tests/cli/cli_fixture.h"

#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace cli_test {

namespace {

// Runs in the child between fork and exec, so nothing here touches the test process. Unset options
// (an empty path, a negative umask, user 0) leave what was inherited.
void become(const run_options &options) {
    if (!options.library_path.empty()) setenv("LD_LIBRARY_PATH", options.library_path.c_str(), 1);
    // putenv keeps the pointer it is given, so each setting gets a copy of its own that lasts
    // until the exec.
    for (const std::string &setting : options.environment) putenv(strdup(setting.c_str()));
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.user) {
        const gid_t group = options.user;
        // Groups go first and the user last: once setuid has given up root, the process may no
        // longer change its groups. The group takes the same number as the user.
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(options.user) != 0)
            _exit(125);
    }
}

}  // namespace

// The whole file, byte for byte; one that cannot be opened gives an empty string.
std::string slurp(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

run_options python() {
    run_options options;
    options.program = "/usr/bin/python3";
    return options;
}

run_options shell() {
    run_options options;
    options.program = "/bin/sh";
    return options;
}

run_options file_limit(rlim_t bytes) {
    run_options options;
    options.file_limit = bytes;
    return options;
}

// Only root can switch users, so any other caller gets default options and runs as itself. For
// root, the program and its libraries are copied to `bin`, since the build folder may be closed to
// other users.
run_options as_unprivileged(const fs::path &bin) {
    run_options options;
    if (geteuid() != 0) return options;
    fs::create_directories(bin);
    for (const char *file : {OMBREL_PROGRAM_PATH, OMBREL_MODULE_PATH, ZUN32_LIBRARY_PATH})
        fs::copy_file(file, bin / fs::path(file).filename(), fs::copy_options::overwrite_existing);
    // Only `bin` and its parent are opened up; folders above them must already let others through.
    for (const fs::path &folder : {bin, bin.parent_path()})
        fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    options.program = (bin / fs::path(OMBREL_PROGRAM_PATH).filename()).string();
    options.user = nobody;
    options.library_path = bin.string();
    return options;
}

// The pointers refer into `program` and `args`, which must outlive the exec. The null at the end
// is what execv stops at.
std::vector<char *> argv_for(const char *program, const std::vector<std::string> &args) {
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Output goes to files instead of pipes, so the child can write any amount while the parent just
// waits. A status of -1 means a signal ended the child; 125, 126 and 127 mean that the change of
// user, the chdir or the exec failed.
run_result run(const std::vector<std::string> &args, const fs::path &dir,
               const run_options &options) {
    const std::string out_path = (fs::temp_directory_path() / "ombrel-cli-stdout-XXXXXX").string();
    const std::string err_path = (fs::temp_directory_path() / "ombrel-cli-stderr-XXXXXX").string();
    std::string out_name = out_path, err_name = err_path;
    const int out = mkstemp(out_name.data());
    const int err = mkstemp(err_name.data());
    // mkstemp creates files only their owner can open; this lets a child running as another user
    // open them too.
    fchmod(out, 0666);
    fchmod(err, 0666);
    std::vector<char *> argv = argv_for(options.program.c_str(), args);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // The folder is entered before the change of user, with the test's own rights. A relative
        // program path is therefore resolved from `dir`.
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (options.file_limit) {
            // Soft and hard limit are both set. It also covers the redirected stdout and stderr,
            // as they are files.
            const rlimit limit{options.file_limit, options.file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        become(options);
        execv(options.program.c_str(), argv.data());
        _exit(127);
    }
    close(out);
    close(err);
    int status = 0;
    waitpid(child, &status, 0);
    run_result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out_name);
    result.err = slurp(err_name);
    fs::remove(out_name);
    fs::remove(err_name);
    return result;
}

std::string tool_output(const char *program, const std::vector<std::string> &args,
                        const fs::path &dir) {
    run_options options;
    options.program = program;
    const run_result result = run(args, dir, options);
    // A failure is recorded without stopping, and the caller still gets whatever the tool printed.
    EXPECT_EQ(result.status, 0) << program << ": " << result.err;
    return result.out;
}

// The child's stdout and stderr are both the terminal, so `screen` holds them interleaved, as a
// user would see them.
terminal_result run_in_terminal(const std::vector<std::string> &args, const fs::path &dir,
                                unsigned short columns) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    std::vector<char *> argv = argv_for(OMBREL_PROGRAM_PATH, args);
    const auto start = std::chrono::steady_clock::now();
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        execv(OMBREL_PROGRAM_PATH, argv.data());
        _exit(127);
    }
    terminal_result result;
    if (child < 0) return result;
    char buffer[4096];
    // Read to the end before waiting: a child that fills the terminal's buffer would block and
    // never exit.
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child has gone
        result.screen.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// `frames` is interleaved. A failed open ends only this function, so the calling test carries on.
void write_audio(const std::string &path, int format, int channels, int rate,
                 const std::vector<float> &frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Without clipping, a value beyond full scale would wrap round in an integer format.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
}

audio_clip read_audio(const std::string &path) {
    audio_clip audio;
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

// libsndfile scales narrower samples to the full 32 bits, so a 16-bit 1 reads as 65536. Unlike
// read_audio, an unreadable file gives an empty vector and no test failure.
std::vector<int32_t> read_ints(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<int32_t> values(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_int(file, values.data(), info.frames);
    sf_close(file);
    return values;
}

uint32_t seed() {
    // Chosen and printed once, on the first call; later calls return the same value.
    static const uint32_t value = [] {
        const char *text = std::getenv("SEED");
        const uint32_t chosen = text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10))
                                     : static_cast<uint32_t>(std::random_device{}());
        std::printf("cli_test: SEED=%u\n", chosen);
        return chosen;
    }();
    return value;
}

// Noise that decays over the first half, to about 0.018 of its start (e^-4), then silence. `salt`
// gives each caller a different signal under one seed. `frames` must be at least 1.
std::vector<float> test_signal(size_t frames, int channels, float peak, uint32_t salt) {
    std::mt19937 random(seed() + salt);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> signal(frames * channels, 0.0f);
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const double envelope = f < frames / 2 ? std::exp(-8.0 * f / frames) : 0.0;
            signal[f * channels + c] = static_cast<float>(peak * envelope * noise(random));
        }
    // One sample of the first channel is set to exactly `peak`, so the signal's maximum doesn't
    // depend on the seed: of 24000 frames, it is frame 8000.
    signal[(frames / 3) * channels] = peak;
    return signal;
}

direct_host::direct_host() {
    // The second call needs the handle the first one fills in, so it runs only if loading
    // succeeded.
    if (zun32_load_provider(OMBREL_MODULE_PATH, &provider_) != 0 ||
        zun32_find_filter_services(provider_.handle, &services_) != 0)
        ADD_FAILURE() << zun32_load_error();
}

direct_host::~direct_host() { zun32_unload_provider(&provider_); }

// With `stereo`, one input channel becomes two outputs, so `channels` must then be 1. The input is
// followed by `tail` frames of silence, which let the reverb ring out: 100 frames and a tail of 50
// give 150.
std::vector<float> direct_host::render(const std::vector<float> &input, int channels, int rate,
                                       const direct_settings &settings, size_t tail, bool stereo,
                                       size_t block) {
    const size_t frames = input.size() / channels + tail;
    const int out_channels = stereo ? 2 : channels;
    const size_t per_frame = stereo ? 2 : 1;
    std::vector<float> output(frames * out_channels);
    const uintptr_t host_driver = zun32_open_driver(rate);
    void *driver = services_.open_driver(host_driver, 0, 0);
    for (int c = 0; c < channels; ++c) {
        std::vector<float> channel(frames, 0.0f);
        for (size_t f = 0; f < input.size() / channels; ++f) channel[f] = input[f * channels + c];
        void *reverb = services_.open_sample(driver, 0);
        set(reverb, "Reverb Time", settings.time_ms);
        set(reverb, "Reverb PreDelay", settings.predelay_ms);
        set(reverb, "Reverb Mix", settings.mix);
        ZUN_SAMPLE sample{ZUN_FORMAT_FLOAT32, 1, channel.data(), frames, 0, 1.0f};
        std::vector<int32_t> accum(block * per_frame);
        for (size_t done = 0; done < frames;) {
            // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488.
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
    // Closed in the reverse order of opening, after every reverb opened on the driver.
    services_.close_driver(driver);
    zun32_close_driver(host_driver);
    return output;
}

void direct_host::set(void *reverb, const char *name, float value) {
    int32_t token = 0;
    ASSERT_EQ(zun32_find_token(provider_.handle, name, ENTRY_PREFERENCE, &token), 0);
    services_.set_sample_preference(reverb, token, &value);
}

direct_host &direct() {
    // Loaded on first use, shared by all callers and unloaded when the process exits.
    static direct_host host;
    return host;
}

// Compares bits, so 0.0 and -0.0 differ while identical NaNs match. Different lengths count as the
// longer one, never zero: 3 against 5 values gives 5.
size_t count_mismatches(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) ++mismatches;
    return mismatches;
}

size_t frames_for(double seconds, int rate) {
    // Rounds to the nearest frame, halves upward: 0.5 s at 11025 Hz is 5512.5, hence 5513.
    return static_cast<size_t>(std::llround(seconds * rate));
}

// `begin` and `end` index single values, not frames, with `end` excluded; an empty range gives 0.
double peak_of(const std::vector<float> &values, size_t begin, size_t end) {
    double peak = 0;
    for (size_t i = begin; i < end; ++i) peak = std::max(peak, std::fabs(double(values[i])));
    return peak;
}

}  // namespace cli_test
