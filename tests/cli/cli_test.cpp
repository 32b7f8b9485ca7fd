// End-to-end tests of the ombrel program. Each runs the built program on files
// written here and compares what it wrote with the same samples driven through
// the host API directly (the filter module loaded through the host stand-in).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zun32/zun32.h"

namespace fs = std::filesystem;

namespace {

// ---- Running the program ------------------------------------------------------

struct run_result {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

// The stream is opened in binary mode and copied through its buffer, so zero bytes and line ends
// arrive unchanged and audio files can be compared byte for byte. A file that cannot be opened
// gives the same result as an empty one; a test that must tell them apart checks for existence or
// size as well.
std::string slurp(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What run changes about the child process before it starts the program. The defaults change
// nothing: a zero limit, user 0, an empty library path and an empty list each skip their step, so
// a test sets just the fields it is about.
struct run_options {
    rlim_t file_limit = 0;  // > 0: RLIMIT_FSIZE, so that a write fails part way
    // A borrowed pointer: whatever it points to has to outlive the call of run. String literals
    // and the path macros do; a path built at run time needs storage that outlasts the options, as
    // the static string in AnOutputThatMayNotBeWrittenIsRefused shows.
    const char *program = OMBREL_PROGRAM_PATH;
    uid_t user = 0;  // > 0: run as this user (the test runs as root)
    std::string library_path;
    std::vector<std::string> environment;  // NAME=VALUE, set for the program
};

run_options python() {
    run_options options;
    options.program = "/usr/bin/python3";
    return options;
}

// A file name's extension, without its dot.
std::string extension_of_name(const std::string &name) {
    // The search runs from the end, so the last dot counts: x.flac gives flac. A name without a
    // dot gives an empty string instead of the whole name.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// A limit of 0 gives options equal to the defaults, because run skips setrlimit for 0. The table
// of command line errors relies on that: it passes the limit of each case through here, and a case
// that names none runs unlimited.
run_options file_limit(rlim_t bytes) {
    run_options options;
    options.file_limit = bytes;
    return options;
}

// Runs in the child between fork and execv, so that the environment and the user of the test
// process stay as they are. The variables are set first; the user is changed last, after which the
// process has lost the rights the other steps may need.
void become(const run_options &options) {
    if (!options.library_path.empty()) setenv("LD_LIBRARY_PATH", options.library_path.c_str(), 1);
    // putenv keeps the pointer it is given and makes no copy, hence the strdup. The copy is not
    // freed because it has to be there when execv reads the environment, and execv then replaces
    // the whole memory of the child.
    for (const std::string &setting : options.environment) putenv(strdup(setting.c_str()));
    if (options.user) {
        const gid_t group = options.user;
        // The order matters. Once setuid has given up root, the process may no longer change its
        // groups, so the supplementary groups are dropped first, then the group is set, then the
        // user. If one step fails the child ends with 125 and does not run the program with more
        // rights than the test meant to give it.
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(options.user) != 0)
            _exit(125);
    }
}

// The pointers lead into program and args, so both must stay alive and unchanged until execv has
// run. The program's path becomes argument 0, and the null pointer at the end is what tells execv
// where the list stops. The casts are there because execv takes non-const pointers, though it does
// not write through them.
std::vector<char *> argv_for(const char *program, const std::vector<std::string> &args) {
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs the program with `args` in `dir`, its standard output and error
// collected from files.
run_result run(const std::vector<std::string> &args, const fs::path &dir,
               const run_options &options = {}) {
    // The capture files lie in the temporary folder itself and not in dir, so that a test which
    // compares listing() with an exact set of names sees what the program left there and nothing
    // of this function's.
    const std::string out_path = (fs::temp_directory_path() / "ombrel-cli-stdout-XXXXXX").string();
    const std::string err_path = (fs::temp_directory_path() / "ombrel-cli-stderr-XXXXXX").string();
    // mkstemp writes the name it chose over the six X characters in place, so it needs strings it
    // may change. The names are needed again later, to read the files back and to remove them.
    std::string out_name = out_path, err_name = err_path;
    const int out = mkstemp(out_name.data());
    const int err = mkstemp(err_name.data());
    // mkstemp creates its files with mode 0600. The wider mode lets a program that runs as another
    // user open them by name too, as happens when it opens /dev/stdout instead of using the
    // descriptor it inherited.
    fchmod(out, 0666);
    fchmod(err, 0666);
    // The vector is built before the fork, so the child finds it ready in its copy of the memory
    // and has no more to do than set itself up and call execv.
    std::vector<char *> argv = argv_for(options.program, args);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // The folder is entered before become changes the user, so this step is made with the
        // test's own rights. The exit codes tell the stages apart: 126 for the folder, 125 for the
        // change of user, 127 for a program that could not be started.
        if (chdir(dir.c_str()) != 0) _exit(126);
        // Set in the child, so the test process can still write files of any size, and kept across
        // execv. The soft and the hard limit are the same value, so a program without privileges
        // cannot raise it again.
        if (options.file_limit) {
            const rlimit limit{options.file_limit, options.file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        become(options);
        // execv comes back just when it failed, so the line after it is the failure path. It uses
        // _exit because exit would run the test process's exit handlers in the child and flush a
        // second copy of its buffered output.
        execv(options.program, argv.data());
        _exit(127);
    }
    close(out);
    close(err);
    int status = 0;
    // The wait comes before the files are read: until the child has ended, they may hold only part
    // of what it writes. They are then opened again by name, which starts at byte 0 wherever the
    // shared descriptors stand.
    waitpid(child, &status, 0);
    run_result result;
    // WEXITSTATUS means something just after a normal exit, so death by a signal is mapped to -1,
    // a value no exit status can take. A test that expects 0, 1 or 2 therefore also fails when the
    // program crashes.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out_name);
    result.err = slurp(err_name);
    fs::remove(out_name);
    fs::remove(err_name);
    return result;
}

// Runs the program on a pseudo-terminal `columns` wide; returns all it wrote
// there and how long it took.
struct terminal_result {
    // Stays -1 when the pseudo-terminal could not be made, and is set to -1 when the program dies
    // by a signal. The screen field holds standard output and standard error together, in the
    // order they were written, since both lead to the same terminal.
    int status = -1;
    std::string screen;
    double seconds = 0;
};

terminal_result run_in_terminal(const std::vector<std::string> &args, const fs::path &dir,
                                unsigned short columns) {
    // The size is handed to forkpty, so the terminal has its width before the program starts.
    // Setting it afterwards would race with the program's first look at it.
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    std::vector<char *> argv = argv_for(OMBREL_PROGRAM_PATH, args);
    // The clock starts before the fork and is read after the wait, so seconds covers the program's
    // start and end as well. That makes it an upper bound of the time in which it drew, which
    // suits a limit on redraws per second.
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
    // The parent has to read while the program runs and may wait for it afterwards, not the other
    // way round: a terminal buffers little, and a program whose output nobody reads would block in
    // a write and not end.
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

// A fresh folder for one test, removed afterwards.
class cli_program : public ::testing::Test {
   protected:
    void SetUp() override {
        // The X characters are replaced in place by mkdtemp, which creates the folder with mode
        // 0700, so other users cannot enter it until a test widens its mode. The member dir is set
        // after the assertion, and so it names a folder that really was created.
        std::string name = (fs::temp_directory_path() / "ombrel-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override {
        // The variable counts by being there, whatever its value, even an empty one. With KEEP set
        // the folder stays behind after the test, so the files of a failed case can be looked at.
        if (!std::getenv("KEEP")) fs::remove_all(dir);
    }

    // For the test's own reads and writes, which do not happen in dir. The program itself is
    // started in dir and mostly gets the bare names, so that its messages can be compared with
    // fixed texts.
    std::string path(const std::string &name) const { return (dir / name).string(); }

    // Every name in the folder, sorted.
    std::vector<std::string> listing(const fs::path &folder = {}) const {
        // The iterator leaves out the dot entries and returns hidden files too, so a leftover
        // temporary file shows up here. Without an argument the test's folder is listed; a folder
        // that does not exist throws, which fails the test.
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder.empty() ? dir : folder))
            names.push_back(entry.path().filename().string());
        // A directory is read in no fixed order, so without the sort a comparison with a written
        // list would depend on the file system. The order is by byte value: ir-hard.png comes
        // before ir.wav because the dash is 0x2d and the dot 0x2e.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// ---- Audio files --------------------------------------------------------------

struct audio_clip {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> frames;  // interleaved
    // A frame is one sample for each channel: 60000 interleaved stereo values are 30000 frames.
    // The test for zero channels covers the clip that read_audio returns for a file it cannot
    // open, where the division would otherwise be by zero.
    size_t frame_count() const { return channels ? frames.size() / channels : 0; }
};

// Returns nothing because ASSERT_NE leaves the function with a plain return, which compiles just
// in a void function. It leaves this function alone: the calling test goes on and meets the
// missing file later.
void write_audio(const std::string &path, int format, int channels, int rate,
                 const std::vector<float> &frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Without this, a float of 1.0 written to an integer format can wrap to the negative end: 1.0
    // is step 32768 at 16 bits, one more than the largest sample. With it the value is held at
    // full scale. Float files are not touched, so a test can store 300 or NaN in them.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // sf_writef_float counts frames and not values, hence the division. The number of values has
    // to be a multiple of channels; a remainder would be left out of the file.
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
}

// Integer samples come back scaled to -1 up to just below 1, so a 16-bit sample s reads as s /
// 32768. A file that cannot be opened is recorded as a failure and gives an empty clip, and the
// caller's own checks on length and format then fail as well.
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
    // The buffer is sized from the header's frame count before the read, as sf_readf_float writes
    // frames times channels values into it and does not know its size. The product is made in
    // size_t so that a long file does not overflow an int.
    audio.frames.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, audio.frames.data(), info.frames);
    sf_close(file);
    return audio;
}

// The samples of an integer file as 32-bit values (libsndfile's left-justified
// int view: an 8-bit sample s reads as s x 2^24, a 16-bit one as s x 2^16).
std::vector<int32_t> read_ints(const std::string &path) {
    // Unlike read_audio, this reports no failure of its own: an unreadable file gives an empty
    // vector, which shows when the caller compares it or its size with what it expects.
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<int32_t> values(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_int(file, values.data(), info.frames);
    sf_close(file);
    return values;
}

// One number seeds the random signals of the whole run. It is drawn once for the process, or taken
// from the SEED variable, and printed, so that a run that failed can be repeated with the same
// signals. Text that is not a number counts as 0.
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
    // The salt keeps the signals of different tests apart, while the same salt and size give the
    // same signal again within a run. The sum is unsigned and may wrap, which does no harm to a
    // seed.
    std::mt19937 random(seed() + salt);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> signal(frames * channels, 0.0f);
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            // The envelope falls from 1 at the first frame to about e^-4, or 0.018, just before
            // the middle, and is 0 from there on. For 30000 frames the noise ends at frame 15000,
            // so the second half of a render shows the reverberation without new input.
            const double envelope = f < frames / 2 ? std::exp(-8.0 * f / frames) : 0.0;
            signal[f * channels + c] = static_cast<float>(peak * envelope * noise(random));
        }
    // One sample at the full peak in the first channel, a third of the way in: for 30000 stereo
    // frames, frame 10000 at index 20000. Because noise seldom reaches the peak, this fixes the
    // largest value of the signal. It needs at least one frame to write to.
    signal[(frames / 3) * channels] = peak;
    return signal;
}

// ---- The host API, driven directly ------------------------------------------------

struct direct_settings {
    // The three values go to the filter as they stand, under the names Reverb Time, Reverb
    // PreDelay and Reverb Mix: the times in milliseconds, the mix as a fraction from 0 to 1. They
    // have to match the options given to the program in the same test.
    float time_ms;
    float predelay_ms;
    float mix;
};

// Loads the filter module into the test process and renders with it, which gives the tests values
// to compare the program's output with. It owns the loaded module from construction to
// destruction; the function table and the look-up of setting names both depend on it staying
// loaded.
class direct_host {
   public:
    direct_host() {
        // The second call uses the handle that the first one filled in, so the order is fixed, and
        // the or skips it when loading failed. A failure is recorded against the running test with
        // the loader's own text; nothing is thrown.
        if (zun32_load_provider(OMBREL_MODULE_PATH, &provider_) != 0 ||
            zun32_find_filter_services(provider_.handle, &services_) != 0)
            ADD_FAILURE() << zun32_load_error();
    }
    ~direct_host() { zun32_unload_provider(&provider_); }

    // What the filter adds to zeroed accumulation values for each channel
    // (one instance each) or, with `stereo`, for a mono input on the stereo
    // path; `tail` frames of silence follow the input. The whole channel is
    // one host sample, processed `block` frames a call.
    std::vector<float> render(const std::vector<float> &input, int channels, int rate,
                              const direct_settings &settings, size_t tail, bool stereo,
                              size_t block = 1000) {
        // The length of the whole render in frames, the input plus the silence after it. For the
        // 40000 frame stereo input with half a second of tail at 44100 Hz this is 40000 + 22050 =
        // 62050.
        const size_t frames = input.size() / channels + tail;
        // The stereo path turns one input channel into two outputs, so it is meant for channels
        // equal to 1; the index used for the output below then gives left and right of the same
        // frame. Otherwise an output channel belongs to one input channel.
        const int out_channels = stereo ? 2 : channels;
        const size_t per_frame = stereo ? 2 : 1;
        std::vector<float> output(frames * out_channels);
        // The filter's driver is opened on top of a host driver that carries the sample rate, and
        // the instances on top of the filter's driver. They are closed in the reverse order below,
        // so that nothing is taken away while something still stands on it.
        const uintptr_t host_driver = zun32_open_driver(rate);
        void *driver = services_.open_driver(host_driver, 0, 0);
        for (int c = 0; c < channels; ++c) {
            // Takes one channel out of the interleaved input. The vector has the full render
            // length and starts as zeros, so the tail is already in it and the loop over blocks
            // needs no special case at the end of the input.
            std::vector<float> channel(frames, 0.0f);
            for (size_t f = 0; f < input.size() / channels; ++f)
                channel[f] = input[f * channels + c];
            // Each channel gets an instance of its own, opened and closed within the loop. Its
            // delay lines therefore start empty, and nothing of one channel can reach another.
            void *reverb = services_.open_sample(driver, 0);
            set(reverb, "Reverb Time", settings.time_ms);
            set(reverb, "Reverb PreDelay", settings.predelay_ms);
            set(reverb, "Reverb Mix", settings.mix);
            // Made once per channel and handed by pointer to each call. The loop passes no
            // position itself, so a sample made anew for each block would start again at the
            // beginning. It points into channel, which must not be resized meanwhile.
            ZUN_SAMPLE sample{ZUN_FORMAT_FLOAT32, 1, channel.data(), frames, 0, 1.0f};
            std::vector<int32_t> accum(block * per_frame);
            for (size_t done = 0; done < frames;) {
                // The last block may be shorter than the others: 62050 frames in blocks of 1000
                // make 62 full blocks and one of 50. Without the minimum the final call would go
                // past the end of the channel and of the output.
                const size_t count = std::min(block, frames - done);
                // The filter adds to the accumulation values instead of replacing them, so they
                // have to be cleared before each call. Otherwise every block would also contain
                // the sum of those before it.
                std::fill(accum.begin(), accum.end(), 0);
                // The length is given in values and not in frames: a full block of 1000 frames is
                // 2000 values on the stereo path. The last argument selects that path.
                zun32_process_block(&services_, reverb, &sample, accum.data(), count * per_frame,
                                    stereo ? 1u : 0u);
                // Puts the block's values at their interleaved places. With two separate channels,
                // frame 5 of channel 1 goes to index 5 * 2 + 1 + 0 = 11; on the stereo path c is 0
                // and v picks left or right. zun32_value_share turns the integer accumulation
                // value into the float that is compared.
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
    // The token of a setting is looked up by name, as a host does, so the tests do not depend on
    // the numbers. A name that is not found fails the test and leaves this function alone: the
    // render goes on with the value the filter had.
    void set(void *reverb, const char *name, float value) {
        int32_t token = 0;
        ASSERT_EQ(zun32_find_token(provider_.handle, name, ENTRY_PREFERENCE, &token), 0);
        services_.set_sample_preference(reverb, token, &value);
    }

    ZUN_PROVIDER provider_{};
    ZUN_FILTER_SERVICES services_{};
};

// The object is created at the first call and destroyed when the process ends, so the module is
// loaded once for the whole run, and not at all when the chosen tests do not render directly.
direct_host &direct() {
    static direct_host host;
    return host;
}

// The values are compared by their bits and not with ==, so a negative zero differs from a
// positive one and a NaN equals the same NaN. Vectors of different length count as many mismatches
// as the longer one has values, which cannot be 0, so a wrong length does not pass as a match.
size_t count_mismatches(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) ++mismatches;
    return mismatches;
}

// Rounds to the nearest frame instead of cutting off, as the expected lengths need: 0.0297 s at
// 44100 Hz is 1309.77 frames and gives 1310, where a plain cast would give 1309.
size_t frames_for(double seconds, int rate) {
    return static_cast<size_t>(std::llround(seconds * rate));
}

// The default tail's rule, stated independently: the output ends at the
// first frame, hold frames (pre-delay + 0.1 s) or more after the input's end,
// that follows hold frames in which the output resolves no value. `resolves`
// tells whether a float value of the full render survives in the output.
template <class resolves_function>
size_t expected_length(const std::vector<float> &full, int channels, size_t input_frames,
                       double predelay_ms, int rate, resolves_function resolves) {
    // The length of silence that ends a render. Without pre-delay at 44100 Hz it is 0.1 s or 4410
    // frames; with 250 ms it is 0.35 s or 15435. The pre-delay is part of it because the output
    // may be silent for that long before the reverberation arrives.
    const size_t hold = frames_for(predelay_ms / 1000.0 + 0.1, rate);
    const size_t frames = full.size() / channels;
    size_t quiet = 0;  // frames since the last one resolved, or since the input's end
    // Counting starts at the end of the input, so silence inside the input cannot end the output.
    // With 30000 input frames, a hold of 4410 and nothing audible afterwards, the count reaches
    // 4410 at frame 34409 and the length is 34410. One audible frame in between sets the count
    // back to 0.
    for (size_t f = input_frames; f < frames; ++f) {
        bool audible = false;
        // A frame is quiet just when all its channels are, so a tail that rings on in one channel
        // keeps the whole output going.
        for (int c = 0; c < channels; ++c) audible |= resolves(full[f * channels + c]);
        quiet = audible ? 0 : quiet + 1;
        if (quiet == hold) return f + 1;
    }
    // Reached when the direct render was too short to show the end of the tail, which says that
    // the test's own tail length is at fault and not the program's output.
    ADD_FAILURE() << "the render never stays quiet for " << hold << " frames";
    return frames;
}

// The bounds are indexes into the interleaved values and not frames, so a stereo caller doubles
// its frame numbers. An empty range gives 0. The end is not checked against the vector's size;
// that is the caller's part.
double peak_of(const std::vector<float> &values, size_t begin, size_t end) {
    double peak = 0;
    for (size_t i = begin; i < end; ++i) peak = std::max(peak, std::fabs(double(values[i])));
    return peak;
}

// ---- Rendering ----------------------------------------------------------------

TEST_F(cli_program, RenderIsBitIdenticalToTheHostApiAndRingsOut) {
    const int rate = 44100;
    // The input is stored as 32-bit float, so the file holds exactly these values and the vector
    // itself can be fed to the direct render. Tests that store integers have to read their input
    // back first.
    const std::vector<float> input = test_signal(30000, 2, 0.5f, 1);
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, input);

    const run_result result = run(
        {"render", "in.wav", "out.wav", "--time", "1200", "--predelay", "15", "--mix", "0.4", "-q"},
        dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "") << "-q: nothing but warnings";

    // Float output: the tail runs until the values are 0 for pre-delay + 0.1 s.
    const std::vector<float> full =
        direct().render(input, 2, rate, {1200, 15, 0.4f}, frames_for(30, rate), false);
    // A float file can hold each value that is not 0, so a frame counts as audible as soon as one
    // of its values differs from 0. The direct render goes on for 30 s after the input, long
    // enough for this test's 1.2 s reverberation to fall to zero.
    const size_t length =
        expected_length(full, 2, 30000, 15, rate, [](float value) { return value != 0.0f; });
    const audio_clip out = read_audio(path("out.wav"));
    EXPECT_EQ(out.rate, rate);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Asserted and not just expected, because the comparison after it presumes the length: the
    // first 2 * length values of the longer direct render have to be the whole output, bit for
    // bit.
    ASSERT_EQ(out.frame_count(), length);
    EXPECT_EQ(
        count_mismatches(out.frames, std::vector<float>(full.begin(), full.begin() + 2 * length)),
        0u);
    // The exact list of names shows that no temporary file stayed beside the output.
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "out.wav"}));

    // Without -q a render ends with one line of summary.
    const run_result told = run({"render", "in.wav", "out.wav", "--time", "1200", "--predelay",
                                 "15", "--mix", "0.4", "--tail", "0.5"},
                                dir);
    ASSERT_EQ(told.status, 0) << told.err;
    char summary[256];
    // The expected line is worked out from the direct render. The length is 30000 + 22050 = 52050
    // frames, or 1.18 s, and the peak is taken over just these frames. The earlier render can be
    // used again because the tail option sets where the output ends and not the values before
    // that.
    std::snprintf(summary, sizeof summary,
                  "ombrel: wrote 'out.wav': WAV float, 2 channels, 44100 Hz, %.2f s (tail 0.50 s), "
                  "peak %.1f dBFS, 0 clipped, 0 overflowed\n",
                  (30000 + 22050) / 44100.0,
                  20 * std::log10(peak_of(full, 0, 2 * (30000 + 22050))));
    EXPECT_EQ(told.err, summary);
    EXPECT_EQ(read_audio(path("out.wav")).frame_count(), 30000u + 22050u) << "--tail 0.5 exactly";
}

TEST_F(cli_program, StereoGivesTheTwoOutputsOfTheStereoPath) {
    const int rate = 48000;
    const std::vector<float> input = test_signal(20000, 1, 0.5f, 3);
    write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, input);

    const run_result result = run({"render", "mono.wav", "wide.wav", "--stereo", "--time", "2500",
                                   "--predelay", "30", "--mix", "0.5", "--tail", "0.25"},
                                  dir);
    ASSERT_EQ(result.status, 0) << result.err;

    const audio_clip out = read_audio(path("wide.wav"));
    ASSERT_EQ(out.channels, 2);
    // One input channel on the stereo path, so this holds two values for each frame, interleaved
    // like the file. A quarter of a second at 48000 Hz is 12000 frames, which makes 32000 with the
    // input.
    const std::vector<float> expected =
        direct().render(input, 1, rate, {2500, 30, 0.5f}, frames_for(0.25, rate), true);
    EXPECT_EQ(out.frame_count(), 20000 + frames_for(0.25, rate));
    EXPECT_EQ(count_mismatches(out.frames, expected), 0u);
    // The match with the direct render would also hold if both gave the same signal twice. So the
    // frames whose left and right differ are counted too, and more than half have to, that is over
    // 16000 of 32000.
    size_t differing = 0;
    for (size_t f = 0; f < out.frame_count(); ++f)
        differing += out.frames[2 * f] != out.frames[2 * f + 1];
    EXPECT_GT(differing, out.frame_count() / 2) << "the two outputs of a pair differ";
}

// The sample an integer output of `bits` bits holds for a float render value
// without dither: the nearest step (ties to even), clipped; as a left-justified
// 32-bit value.
int32_t rounded_sample(float value, int bits) {
    // Full scale in steps: 32768 at 16 bits. A value of 0.5 is then step 16384, and the result is
    // 16384 * 65536 = 1073741824, the form in which read_ints returns it.
    const double steps = std::ldexp(1.0, bits - 1);
    // nearbyint follows the current rounding mode, by default to the even neighbour on a tie: 2.5
    // steps become 2 and 3.5 become 4. The clamp comes after the rounding, so 1.0, which is step
    // 32768, is held at 32767. Doubles keep all this exact at 32 bits too.
    const double nearest = std::clamp(std::nearbyint(double(value) * steps), -steps, steps - 1);
    // Shifts the sample to the top of 32 bits: by 65536 at 16 bits, by 1 at 32. Since the step was
    // clamped first, the product fits an int32_t: at most 32767 * 65536 = 2147418112.
    return static_cast<int32_t>(nearest * std::ldexp(1.0, 32 - bits));
}

// For each integer format, the output without dither has to equal the direct render rounded by
// rounded_sample, sample for sample. The cases cover 8 to 32 bits, mono and stereo, and three
// containers, as the rounding and the clipping limits depend on the bit depth.
TEST_F(cli_program, IntegerOutputsRoundToTheNearestStepWithoutDither) {
    struct test_case {
        const char *name;
        int format;
        int bits;
        int channels;
    };
    const test_case cases[] = {{"in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, 2},
                               {"in16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, 1},
                               {"in8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, 1},
                               {"in24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, 2},
                               {"in32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, 1}};
    const int rate = 32000;
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_audio(path(c.name), c.format, c.channels, rate,
                    test_signal(12000, c.channels, 0.6f, 7));
        // Storing the signal as integers has already rounded it, so the program does not see the
        // values the test made. The input is read back and the direct render starts from the
        // stored values; with the original ones the comparison would fail.
        const audio_clip stored = read_audio(path(c.name));
        // Takes the extension of the input without its dot, so in16.flac gives out.flac. No option
        // names a sample format, which lets the last check of the loop show that the output takes
        // over that of the input.
        const std::string out =
            std::string("out.") + fs::path(c.name).extension().string().substr(1);
        const run_result result = run(
            {"render", c.name, out, "--time", "900", "--mix", "0.6", "--tail", "0.3", "-D", "-q"},
            dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<float> expected = direct().render(
            stored.frames, c.channels, rate, {900, 0, 0.6f}, frames_for(0.3, rate), false);
        const std::vector<int32_t> written = read_ints(path(out));
        ASSERT_EQ(written.size(), expected.size());
        size_t mismatches = 0, ties = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            mismatches += written[i] != rounded_sample(expected[i], c.bits);
            const double scaled = std::ldexp(double(expected[i]), c.bits - 1);
            // Counts the values that lie exactly between two steps, such as 100.5; the difference
            // from floor is 0.5 for negative ones as well, since -2.5 has the floor -3. A host
            // value has 24 bits, so at 16 bits about one in 256 is such a tie.
            ties += c.bits < 24 && scaled - std::floor(scaled) == 0.5;
        }
        EXPECT_EQ(mismatches, 0u);
        // Guards the test itself: without a single tie, rounding half up and rounding half to even
        // would give the same file, and the comparison above could not tell them apart.
        if (c.bits == 16) {
            EXPECT_GT(ties, 0u) << "ties to even must be exercised";
        }
        EXPECT_EQ(read_audio(path(out)).format, stored.format) << "the input's format";
    }
}

// The dither is judged by its statistics, since its noise cannot be predicted here: the error
// against the direct render must have mean 0 and the right mean square. Its randomness must still
// repeat from run to run, and it must stay away where the signal is silent or unchanged.
TEST_F(cli_program, DitherIsUnbiasedAndReproducibleAndMixZeroStaysExact) {
    const int rate = 44100;
    const std::vector<float> input = test_signal(40000, 2, 0.5f, 8);
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, input);
    const audio_clip stored = read_audio(path("in.wav"));
    const std::vector<std::string> args = {"render", "in.wav", "a.wav",  "--time", "2000",
                                           "--mix",  "0.5",    "--tail", "0.5",    "-q"};
    ASSERT_EQ(run(args, dir).status, 0);
    std::vector<std::string> again = args;
    // Element 2 is the output's name, the one difference between the two commands. The whole files
    // are compared, headers included, so neither the name nor the run may leave a trace in them.
    again[2] = "b.wav";
    ASSERT_EQ(run(again, dir).status, 0);
    EXPECT_EQ(slurp(path("a.wav")), slurp(path("b.wav"))) << "the same command, the same file";

    const std::vector<float> expected =
        direct().render(stored.frames, 2, rate, {2000, 0, 0.5f}, frames_for(0.5, rate), false);
    const std::vector<int32_t> dithered = read_ints(path("a.wav"));
    ASSERT_EQ(dithered.size(), expected.size());
    double error_sum = 0, square_sum = 0;
    size_t counted = 0, differing_from_rounding = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Both sides are brought to units of one 16-bit step: the float is multiplied by 32768,
        // and the left-justified integer is divided by 65536. An error of 1 then means one step.
        const double exact = double(expected[i]) * 32768;
        const double sample = dithered[i] / 65536.0;
        // A value of exactly 0 has to stay 0, so no noise is laid over silence. Such values are
        // left out of the statistics; their error of 0 would pull the mean square down.
        if (expected[i] == 0.0f) {
            EXPECT_EQ(sample, 0.0) << "digital silence stays silent";
            continue;
        }
        // The triangular noise reaches up to one step either way and the rounding adds up to half
        // a step, so no sample may be 1.5 steps or more from the exact value.
        ASSERT_LT(std::fabs(sample - exact), 1.5) << "TPDF noise is within one step";
        error_sum += sample - exact;
        square_sum += (sample - exact) * (sample - exact);
        differing_from_rounding += dithered[i] != rounded_sample(expected[i], 16);
        ++counted;
    }
    // There are 2 * 62050 = 124100 values in all. Enough of them must be other than 0 for the
    // averages below to mean something: with an error of about half a step each, the mean of 50000
    // strays by some 0.002, far inside the limit of 0.05.
    ASSERT_GT(counted, 50000u);
    EXPECT_NEAR(error_sum / counted, 0.0, 0.05) << "mean error in steps";
    EXPECT_NEAR(square_sum / counted, 0.25, 0.05) << "TPDF plus rounding: 1/6 + 1/12 step^2";
    // The statistics alone do not show how often the noise matters. More than a quarter of the
    // counted samples have to differ from plain rounding, which output without dither could not
    // reach.
    EXPECT_GT(differing_from_rounding, counted / 4);

    // With no change to the signal there is no dither: every integer format
    // comes back as it went in, 32-bit samples to the 24 bits that the host's
    // values hold.
    for (const int format :
         {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
          SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SF_FORMAT_AIFF | SF_FORMAT_PCM_32}) {
        const std::string name = format == (SF_FORMAT_FLAC | SF_FORMAT_PCM_24)   ? "x.flac"
                                 : format == (SF_FORMAT_AIFF | SF_FORMAT_PCM_32) ? "x.aiff"
                                                                                 : "x.wav";
        SCOPED_TRACE(std::to_string(format));
        write_audio(path(name), format, 2, rate, test_signal(5000, 2, 0.9f, 9));
        // The option that switches dither off is left out on purpose: the program itself has to
        // see that a mix of 0 changes nothing and leave the dither away. The output's name keeps
        // the input's extension, so the container stays the same.
        const run_result result =
            run({"render", name, "y" + name, "--mix", "0", "--tail", "0", "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<int32_t> in = read_ints(path(name)), out = read_ints(path("y" + name));
        ASSERT_EQ(out.size(), in.size());
        if (format != (SF_FORMAT_AIFF | SF_FORMAT_PCM_32)) {
            EXPECT_EQ(out, in);
            continue;
        }
        // One step of 24 bits is 256 in the 32-bit view, and rounding to the nearest is off by
        // half of it at most, hence 128. The difference is made in 64 bits because that of two
        // 32-bit samples can overflow.
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_LE(std::abs(int64_t{out[i]} - int64_t{in[i]}), 128) << i;
    }
}

// The output has to be held at full scale sample by sample, and the number in the warning has to
// be the number of samples the direct render puts out of range. The same render as float then
// shows that the values themselves were not lost earlier.
TEST_F(cli_program, SixteenBitRenderClipsAndCountsTheClips) {
    const int rate = 48000;
    // A sustained loud tone builds up in the comb lines beyond full scale.
    std::vector<float> input = test_signal(40000, 1, 0.3f, 2);
    // The noise and the click reach 0.3 and the tone 0.65, together 0.95 at most, so the input
    // file itself does not clip. What passes full scale is built up by the filter.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] += static_cast<float>(0.65 * std::sin(2 * 3.14159265358979 * 440.0 * i / rate));
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, input);
    const audio_clip stored_input = read_audio(path("in.wav"));  // as the program reads it

    const run_result result = run({"render", "in.wav", "out.wav", "--time", "8000", "--mix", "0.9",
                                   "--tail", "0", "-D", "-q"},
                                  dir);
    ASSERT_EQ(result.status, 0) << result.err;

    const std::vector<float> expected =
        direct().render(stored_input.frames, 1, rate, {8000, 0, 0.9f}, 0, false);
    size_t clipped = 0;
    std::vector<int32_t> samples;
    for (float value : expected) {
        // Whether a sample clips is decided after rounding. A value of 32767.3 steps becomes 32767
        // and fits; 32767.7 becomes 32768 and counts. Testing the float against 1.0 would give
        // another number than the one the program prints.
        const double steps = std::nearbyint(double(value) * 32768);
        clipped += steps > 32767 || steps < -32768;
        samples.push_back(rounded_sample(value, 16));
    }
    ASSERT_GT(clipped, 0u) << "the case must clip to test the count";

    const audio_clip out = read_audio(path("out.wav"));
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << "keeps the input's bit depth";
    EXPECT_EQ(out.frame_count(), 40000u) << "--tail 0 adds nothing";
    EXPECT_EQ(read_ints(path("out.wav")), samples);
    EXPECT_EQ(result.out, "");
    // The whole message is compared, count included. The run was made with -q, so this also shows
    // that the clip warning belongs to the lines that option does not suppress.
    EXPECT_EQ(result.err, "ombrel: " + std::to_string(clipped) +
                              " samples clipped at full scale writing 'out.wav' (WAV 16-bit); "
                              "use --float or a lower --mix to keep them\n")
        << "the clip count is a line that -q keeps";

    // --float keeps every value: the floats of the direct render.
    ASSERT_EQ(run({"render", "in.wav", "float.wav", "--time", "8000", "--mix", "0.9", "--tail", "0",
                   "--float", "-q"},
                  dir)
                  .status,
              0);
    const audio_clip floats = read_audio(path("float.wav"));
    EXPECT_EQ(floats.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(count_mismatches(floats.frames, expected), 0u);
}

// Beyond +-256 the mixer holds the level; NaN and infinities, which have none,
// render as silence: the output is that of the input with 256 and 0 there.
TEST_F(cli_program, FloatInputsBeyondTheMixersRangeAreCounted) {
    // Two inputs are built side by side: one with values out of range, and held, which has in
    // their place the values they should be treated as. If the two renders are equal, the
    // substitution is right, without any need for a direct render.
    std::vector<float> input = test_signal(4000, 1, 0.5f, 10);
    input[400] = -256.0f;  // the mixer holds exactly -256
    // The copy is taken after the -256 was placed and before the rest, so both files hold it. It
    // lies on the limit and is not counted: the message speaks of 4 samples, those at 100, 200,
    // 300 and 350, of which the last three are not finite.
    std::vector<float> held = input;
    input[100] = 300.0f;
    held[100] = 256.0f;
    input[200] = -INFINITY;
    input[300] = NAN;
    input[350] = INFINITY;
    held[200] = held[300] = held[350] = 0.0f;
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, input);
    write_audio(path("held.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, held);
    const run_result quiet = run({"render", "in.wav", "out.wav", "--tail", "0.5", "-q"}, dir);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err,
              "ombrel: 4 samples of 'in.wav' lie beyond what the host mixer holds (+-256 full "
              "scale), 3 of them NaN or infinite: rendered as +-256, NaN and infinities as 0\n");
    ASSERT_EQ(run({"render", "held.wav", "held-out.wav", "--tail", "0.5", "-q"}, dir).status, 0);
    EXPECT_EQ(read_audio(path("out.wav")).frames, read_audio(path("held-out.wav")).frames);
    // The same count has to appear in the summary line, where values the mixer cannot hold are
    // told apart from clipped output: 4 overflowed, 0 clipped, since a float output clips nothing
    // here.
    const run_result told = run({"render", "in.wav", "out.wav", "--tail", "0"}, dir);
    EXPECT_NE(told.err.find(", 0 clipped, 4 overflowed\n"), std::string::npos) << told.err;

    // A double beyond the float range is finite too: held, not silenced.
    {
        // The file is written here by hand because write_audio takes floats, in which 1e300 would
        // already have become infinity. The point of the case is that the program looks at the
        // double before it narrows it.
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
        SNDFILE *file = sf_open(path("double.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        const double values[] = {0.5, 1e300, -1e300, 0.25};
        sf_writef_double(file, values, 4);
        sf_close(file);
    }
    write_audio(path("double-held.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100,
                {0.5f, 256.0f, -256.0f, 0.25f});
    // With --float this output has the same sample format as the one made from the float file
    // below, so their values can be compared directly. The message lacks the part on NaN and
    // infinities, as both values out of range are finite.
    EXPECT_EQ(run({"render", "double.wav", "double-out.wav", "--float", "-q"}, dir).err,
              "ombrel: 2 samples of 'double.wav' lie beyond what the host mixer holds (+-256 full "
              "scale): rendered as +-256\n");
    ASSERT_EQ(run({"render", "double-held.wav", "double-held-out.wav", "-q"}, dir).status, 0);
    EXPECT_EQ(read_audio(path("double-out.wav")).frames,
              read_audio(path("double-held-out.wav")).frames);

    // Infinities alone, and one alone.
    write_audio(path("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100,
                {0.5f, INFINITY, -INFINITY});
    // The wording follows the case: when no finite value is out of range, the message says just
    // that the samples are rendered as 0, and for a single sample it turns to the singular. These
    // variants are compared in full.
    EXPECT_EQ(run({"render", "inf.wav", "out.wav", "--tail", "0", "-q"}, dir).err,
              "ombrel: 2 samples of 'inf.wav' lie beyond what the host mixer holds (+-256 full "
              "scale), 2 of them infinite: rendered as 0\n");
    write_audio(path("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, {0.5f, INFINITY});
    EXPECT_EQ(run({"render", "inf.wav", "out.wav", "--tail", "0", "-q"}, dir).err,
              "ombrel: 1 sample of 'inf.wav' lies beyond what the host mixer holds (+-256 full "
              "scale), an infinity: rendered as 0\n");
}

// The default tail rings out: the last 10 ms of the output lie at least 60 dB
// below its peak, for a short noise burst at every Reverb Time.
TEST_F(cli_program, TheDefaultTailRingsOut) {
    struct test_case {
        // Kept as text because the values go onto the command line as they stand and into the
        // trace. They are turned into numbers just where the direct render needs them.
        const char *time_ms;
        const char *predelay_ms;
        const char *mix;
        bool float_output;
    };
    // The cases reach for the ends of the ranges: the shortest and the longest Reverb Time, no
    // pre-delay and the longest, and a mix of 1, where no dry signal is left to set the peak.
    const test_case cases[] = {{"0.01", "0", "0.3", false}, {"20", "0", "0.3", false},
                               {"50", "0", "1", false},     {"8000", "0", "0.3", false},
                               {"20", "250", "1", false},   {"20", "0", "0.5", true},
                               {"8000", "40", "1", true}};
    const int rate = 44100;
    // 20 ms of noise at the very end of the input.
    std::vector<float> burst(frames_for(0.3, rate), 0.0f);
    std::mt19937 random(seed());
    std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
    // The noise fills the last 882 of 13230 frames. Because it ends with the input, what follows
    // in the output is reverberation alone, and the default tail has the whole decay still before
    // it.
    for (size_t i = burst.size() - frames_for(0.02, rate); i < burst.size(); ++i)
        burst[i] = noise(random);
    write_audio(path("burst.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, burst);
    for (const test_case &c : cases) {
        SCOPED_TRACE(std::string(c.time_ms) + " ms, pre-delay " + c.predelay_ms + ", mix " + c.mix +
                     (c.float_output ? ", float" : ", 16-bit"));
        std::vector<std::string> args = {"render",  "burst.wav",  "out.wav",     "--time",
                                         c.time_ms, "--predelay", c.predelay_ms, "--mix",
                                         c.mix,     "-q"};
        if (c.float_output) args.push_back("--float");
        const run_result result = run(args, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const audio_clip out = read_audio(path("out.wav"));
        const size_t last = frames_for(0.01, rate);
        // Makes sure that the last 441 frames lie wholly after the input. If the program added no
        // tail, the check of the final level would look at the burst itself.
        ASSERT_GT(out.frame_count(), burst.size() + last);
        const double peak = peak_of(out.frames, 0, out.frames.size());
        const double end_peak = peak_of(out.frames, out.frames.size() - last, out.frames.size());
        // A factor of 1000 in amplitude is 60 dB. The limit is relative to the peak of the same
        // output, so it holds for every mix and time in the table.
        EXPECT_LE(end_peak, peak / 1000) << "peak " << peak << ", last 10 ms " << end_peak;
        // For float output the exact length can be worked out, as each value other than 0 is kept.
        // The 16-bit cases are checked by the level of their end alone.
        if (c.float_output) {
            const std::vector<float> full =
                direct().render(read_audio(path("burst.wav")).frames, 1, rate,
                                {float(std::atof(c.time_ms)), float(std::atof(c.predelay_ms)),
                                 float(std::atof(c.mix))},
                                frames_for(30, rate), false);
            EXPECT_EQ(out.frame_count(),
                      expected_length(full, 1, burst.size(), std::atof(c.predelay_ms), rate,
                                      [](float value) { return value != 0.0f; }));
        }
    }
}

// ---- Impulse response -----------------------------------------------------------

double measured(const std::string &text, const std::string &name) {
    // Looks for the first line that starts with the name and a space; rfind with position 0 tests
    // just the start of the line. strtod then skips the blanks and stops at the unit, so a T30
    // line that reads 800 ms gives 800. A missing line is a failure and gives 0.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + " ", 0) == 0) return std::strtod(line.c_str() + name.size(), nullptr);
    ADD_FAILURE() << "no " << name << " line in:\n" << text;
    return 0;
}

// The figures are held against the Reverb Time that was asked for, over several rates, pre-delays
// and mixes. The mix changes how strong the dry impulse is beside the reverberation, so figures
// that took it in would move with the mix, and the narrow limits would catch that.
TEST_F(cli_program, ImpulseFiguresMeasureTheReverberatedPartWhateverTheMix) {
    struct test_case {
        int rate;
        int time_ms;
        int predelay_ms;
        const char *mix;
    };
    const test_case cases[] = {{44100, 800, 100, "0.3"},  {48000, 500, 0, "1"},
                               {44100, 1000, 20, "0.5"},  {48000, 2000, 0, "0.1"},
                               {44100, 3500, 250, "0.3"}, {48000, 5000, 10, "1"},
                               {44100, 8000, 0, "0.3"},   {48000, 8000, 60, "0.05"}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.time_ms) + " ms, " +
                     std::to_string(c.predelay_ms) + " ms pre-delay, mix " + c.mix);
        const run_result result = run({"impulse", "ir.wav", "--rate", std::to_string(c.rate),
                                       "--time", std::to_string(c.time_ms), "--predelay",
                                       std::to_string(c.predelay_ms), "--mix", c.mix, "-q"},
                                      dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("Reverb Time set  " + std::to_string(c.time_ms) + " ms"),
                  std::string::npos)
            << result.out;
        char arrival[96];
        // The two delays are rounded to whole frames one by one and then added. For 100 ms at
        // 44100 Hz that is 4410 + 1310 = 5720 frames, or 129.7 ms. Rounding the sum of the times
        // could come out a frame apart.
        std::snprintf(
            arrival, sizeof arrival,
            "measured on the reverberated part, from its first arrival at %.1f ms:",
            1000.0 * (frames_for(c.predelay_ms / 1000.0, c.rate) + frames_for(0.0297, c.rate)) /
                c.rate);
        EXPECT_NE(result.out.find(arrival), std::string::npos) << result.out;
        // T30 and T20 may be off by 2% and EDT by 5%: for 800 ms that is 16 ms and 40 ms. The
        // early decay is read from the first 10 dB alone, so single reflections weigh more in it.
        EXPECT_NEAR(measured(result.out, "T30"), c.time_ms, 0.02 * c.time_ms) << result.out;
        EXPECT_NEAR(measured(result.out, "T20"), c.time_ms, 0.02 * c.time_ms) << result.out;
        EXPECT_NEAR(measured(result.out, "EDT"), c.time_ms, 0.05 * c.time_ms) << result.out;
        // The factors extend each measured range to a fall of 60 dB: 10 dB times 6, 20 dB times 3,
        // 30 dB times 2.
        for (const char *range :
             {"(0 to -10 dB, x6)\n", "(-5 to -25 dB, x3)\n", "(-5 to -35 dB, x2)\n"})
            EXPECT_NE(result.out.find(range), std::string::npos) << result.out;

        // The response rings out as a render's tail does: zeros for the
        // pre-delay plus 0.1 s at its end, a value before them.
        const audio_clip ir = read_audio(path("ir.wav"));
        EXPECT_EQ(ir.rate, c.rate);
        const size_t hold = frames_for(c.predelay_ms / 1000.0 + 0.1, c.rate);
        ASSERT_GT(ir.frame_count(), hold);
        EXPECT_EQ(peak_of(ir.frames, ir.frame_count() - hold, ir.frame_count()), 0.0);
        // The frame just before the silence must not be 0. Together with the check before it this
        // fixes the length exactly: a response cut short would have a value in its last stretch,
        // and one that went on too long would have more zeros.
        EXPECT_NE(ir.frames[ir.frame_count() - hold - 1], 0.0f);
    }
    // A mix of 0 leaves no reverberation to measure. That is a valid request and no error: the
    // program ends with 0 and says so in place of the figures.
    const run_result silent = run({"impulse", "ir.wav", "--mix", "0"}, dir);
    ASSERT_EQ(silent.status, 0) << silent.err;
    EXPECT_NE(silent.out.find("no reverberated part to measure (Reverb Mix 0)"), std::string::npos)
        << silent.out;
}

// Below about 100 ms Reverb Time changes nothing audible: the figures say
// so where T30 lies more than 20% from the time set, and only there.
TEST_F(cli_program, ImpulseNotesAT30FarFromTheReverbTimeSet) {
    struct test_case {
        const char *time_ms;
        bool noted;
    };
    const test_case cases[] = {{"0.01", true}, {"20", true}, {"100", false}, {"3000", false}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.time_ms);
        const run_result text =
            run({"impulse", "ir.wav", "--rate", "16000", "--time", c.time_ms, "-q"}, dir);
        ASSERT_EQ(text.status, 0) << text.err;
        // Both directions are tested by comparing with noted: the note has to be there for 0.01
        // and 20 ms and must be missing for 100 and 3000 ms.
        EXPECT_EQ(text.out.find("note: T30 lies ") != std::string::npos, c.noted) << text.out;
        EXPECT_EQ(text.out.find("changes nothing audible") != std::string::npos, c.noted);
        const run_result json =
            run({"impulse", "ir.wav", "--rate", "16000", "--time", c.time_ms, "-q", "--json"}, dir);
        // In the JSON the key is there in either case, with null when there is nothing to note. So
        // not finding the null means that a note was given.
        EXPECT_EQ(json.out.find("\"note\": null") == std::string::npos, c.noted) << json.out;
    }
}

// The response file has to be what the filter gives for a single sample of 1.0. The JSON is parsed
// by Python and not searched as text, so a syntax error or a number written as a string fails too.
TEST_F(cli_program, ImpulseIsTheHostApiResponseAndPrintsJson) {
    const run_result result = run({"impulse", "ir.wav", "--rate", "44100", "--time", "1500",
                                   "--predelay", "12", "--mix", "0.7", "--json", "-q"},
                                  dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const audio_clip ir = read_audio(path("ir.wav"));
    std::vector<float> impulse(1, 1.0f);
    // The input is one frame long, so a tail of one frame less than the file makes both renders
    // the same length, and every value of the file is compared.
    const std::vector<float> expected =
        direct().render(impulse, 1, 44100, {1500, 12, 0.7f}, ir.frame_count() - 1, false);
    EXPECT_EQ(count_mismatches(ir.frames, expected), 0u);

    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete when Python opens it below.
    std::ofstream(path("figures.json")) << result.out;
    // The first arrival is worked out from the parameters: 12 ms at 44100 Hz is 529 frames, and
    // with the 1310 frames of the first delay that makes 1839 frames or 41.7 ms. The decay figures
    // may be off by 75 ms, 5% of the 1500 set.
    const std::string check =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "assert d['output'] == 'ir.wav' and d['rate_hz'] == 44100, d\n"
        "assert d['frames'] == " +
        std::to_string(ir.frame_count()) +
        ", d\n"
        "assert (d['reverb_time_ms'], d['predelay_ms'], d['mix']) == (1500, 12, 0.7), d\n"
        "assert d['measured_on'] == 'reverberated part' and d['plot'] is None, d\n"
        "assert abs(d['first_arrival_ms'] - 1000 * (529 + 1310) / 44100) < 1e-9, d\n"
        "for k in ('edt_ms', 't20_ms', 't30_ms'): assert abs(d[k] - 1500) < 75, (k, d)\n";
    // A failed assertion makes Python end with a status other than 0 and print the whole object on
    // standard error, which then appears in the test's message.
    const run_result parsed = run({"-c", check, path("figures.json")}, dir, python());
    EXPECT_EQ(parsed.status, 0) << parsed.err << result.out;
}

TEST_F(cli_program, ImpulsePlotsInTheFormatOfItsExtensionAndNeverOverTheResponse) {
    struct test_case {
        const char *name;
        std::string magic;
        const char *contains;
    };
    // The extension in capitals shows that the format is chosen without regard to case. Each case
    // is checked by the bytes its format starts with, so a PNG written under the name of a PDF
    // would be found out.
    const test_case cases[] = {{"edc.png", std::string("\x89PNG\r\n\x1a\n", 8), ""},
                               {"edc.SVG", "<?xml", "<svg"},
                               {"edc.pdf", "%PDF-", ""}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        const run_result result =
            run({"impulse", "ir.wav", "--time", "700", "--plot", c.name}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("plot: ") + c.name), std::string::npos);
        const std::string drawing = slurp(path(c.name));
        ASSERT_GT(drawing.size(), 1000u);
        EXPECT_EQ(drawing.substr(0, c.magic.size()), c.magic);
        EXPECT_NE(drawing.find(c.contains), std::string::npos);
        // Removed after each case, so that the listing after the loop shows the response alone: a
        // temporary file left by the drawing would be the one extra name.
        fs::remove(path(c.name));
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"ir.wav"}));

    // Refused: another format, and the response itself under any name.
    const std::string response = slurp(path("ir.wav"));
    // The first link is symbolic and the second hard. A comparison of names sees through neither,
    // and resolving the path does not help with the hard link, which is a second name for the same
    // file and has no target to follow.
    fs::create_symlink("ir.wav", dir / "ir-link.png");
    fs::create_hard_link(dir / "ir.wav", dir / "ir-hard.png");
    struct refusal {
        std::vector<std::string> args;
        std::string message;
    };
    // In the case of new.wav neither file exists yet, so there is nothing on the disk to compare
    // and the program has to recognise two spellings of one path. The folder sub is created below
    // because a path through it must resolve.
    const refusal refusals[] = {
        {{"impulse", "ir.wav", "--plot", "ir.wav"},
         "ombrel: refusing to draw the plot 'ir.wav' over the response 'ir.wav': the same file\n"},
        {{"impulse", "ir.wav", "--plot", "./ir-link.png"},
         "ombrel: refusing to draw the plot './ir-link.png' over the response 'ir.wav': the same "
         "file\n"},
        {{"impulse", "ir.wav", "--plot", "ir-hard.png"},
         "ombrel: refusing to draw the plot 'ir-hard.png' over the response 'ir.wav': the same "
         "file\n"},
        {{"impulse", "new.wav", "--plot", "sub/../new.wav"},
         "ombrel: refusing to draw the plot 'sub/../new.wav' over the response 'new.wav': the "
         "same file\n"},
        {{"impulse", "ir2.wav", "--plot", "edc.jpg"},
         "ombrel: unknown plot format '.jpg' (use .png, .svg or .pdf)\n"},
    };
    fs::create_directory(dir / "sub");
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.args[3]);
        const run_result result = run(r.args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, r.message);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(slurp(path("ir.wav")), response);
        // Neither new.wav nor ir2.wav may appear: the program has to find the conflict or the
        // unknown format before it writes the response, and not after.
        EXPECT_EQ(listing(),
                  (std::vector<std::string>{"ir-hard.png", "ir-link.png", "ir.wav", "sub"}));
    }
}

// ---- Inputs and outputs ----------------------------------------------------------

void truncate_to(const std::string &path, size_t bytes) { fs::resize_file(path, bytes); }

// Flips bits in 200 bytes from the middle on and keeps the file's length. The header at the start
// stays whole, so the damage is met while decoding and not when the file is opened. The file must
// have at least 400 bytes for the range to fit.
void damage_middle(const std::string &path) {
    std::string bytes = slurp(path);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 200; ++i) bytes[i] ^= 0x5a;
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each case writes one second of audio, spoils the file and expects a warning, status 0 and an
// output of what could be read. The warning has to state how many frames that was, and the number
// is compared with the length of the output.
TEST_F(cli_program, TruncatedAndDamagedInputsAreReportedAndWhatWasReadIsRendered) {
    struct test_case {
        const char *name;
        int format;
        void (*spoil)(const std::string &);
        std::string reason;
        // The Ogg case has no expected length in its message, just the number of frames read, so
        // the text to look for is put together differently below.
        bool knows_expected;
    };
    // The WAV is cut after its 44-byte header, 10000 whole stereo frames of 4 bytes, and 2 bytes
    // more, 40046 in all. The cut therefore falls within a frame, and the program has to cope with
    // half of one at the end.
    const test_case cases[] = {
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         [](const std::string &p) { truncate_to(p, 44 + 2 * 2 * 10000 + 2); },
         "its header promises more data than the file holds", true},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
         [](const std::string &p) { truncate_to(p, fs::file_size(p) / 2); },
         "its header promises more data than the file holds", true},
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         [](const std::string &p) { truncate_to(p, fs::file_size(p) / 2); }, "", true},
        {"bad.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, damage_middle, "the FLAC decoder reports",
         true},
        {"bad.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, damage_middle,
         "the Ogg stream has damaged pages", false},
    };
    const int rate = 44100;
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_audio(path(c.name), c.format, 2, rate, test_signal(44100, 2, 0.5f, 11));
        c.spoil(path(c.name));
        // Without a tail the output has exactly as many frames as were read, so its length can
        // stand for the number in the warning.
        const run_result result =
            run({"render", c.name, "out.wav", "--tail", "0", "--mix", "0", "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string head = "ombrel: '" + std::string(c.name) + "' is truncated or damaged (";
        ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        // One line break means one line: a decoder that reports an error for each damaged block
        // must not flood the terminal.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        const size_t written = read_audio(path("out.wav")).frame_count();
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, 44100u);
        const std::string figures =
            c.knows_expected ? "): 44100 frames expected, " + std::to_string(written) + " read"
                             : std::to_string(written) + " read";
        EXPECT_NE(result.err.find(figures + "; rendering what was read\n"), std::string::npos)
            << result.err;
    }
    // A whole file says nothing, and neither does a WAV written to a pipe,
    // whose header states no length (a placeholder of 0xFFFFFFFF).
    write_audio(path("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, rate,
                test_signal(5000, 1, 0.5f, 12));
    EXPECT_EQ(run({"render", "whole.flac", "out.wav", "-q"}, dir).err, "");
    write_audio(path("piped.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate,
                test_signal(5000, 1, 0.5f, 12));
    std::string piped = slurp(path("piped.wav"));
    // Makes sure that the data chunk starts at byte 36, as the next line writes to fixed places:
    // the RIFF size at byte 4 and the data size at byte 40.
    ASSERT_EQ(piped.substr(36, 4), "data");
    for (const size_t field : {size_t{4}, size_t{40}}) piped.replace(field, 4, "\xff\xff\xff\xff");
    std::ofstream(path("piped.wav"), std::ios::binary) << piped;
    const run_result streamed = run({"render", "piped.wav", "out.wav", "--tail", "0", "-q"}, dir);
    EXPECT_EQ(streamed.err, "");
    EXPECT_EQ(read_audio(path("out.wav")).frame_count(), 5000u);
}

// Headers written byte by byte, saying what a damaged or hostile file says.
std::string little_endian(uint64_t value, int bytes) {
    // The low byte comes first: 48000 is 0xBB80 and gives 80 BB 00 00 in four bytes. Bits that do
    // not fit into the given number of bytes are dropped without notice, which the callers below
    // make use of.
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
    return out;
}

std::string big_endian(uint64_t value, int bytes) {
    // The same bytes turned round, so both orders drop the same high bits of a value that is too
    // large.
    std::string out = little_endian(value, bytes);
    std::reverse(out.begin(), out.end());
    return out;
}

// `frames` frames of a 16-bit mono ramp, in either byte order.
std::string ramp_bytes(size_t frames, bool big) {
    std::string out;
    // The ramp rises by 97 a frame and wraps at 16 bits: frame 676 would be 65572 and becomes 36.
    // So neighbouring samples differ, and a reader that is off by a byte or takes the wrong byte
    // order gives other audio.
    for (size_t i = 0; i < frames; ++i)
        out += big ? big_endian(i * 97, 2) : little_endian(i * 97, 2);
    return out;
}

// A mono WAV whose format chunk and data length say what is given.
std::string wav_bytes(uint32_t rate_hz, uint16_t tag, uint16_t bits, uint32_t stated_bytes,
                      size_t frames) {
    // The 16 bytes of a format chunk: tag, one channel, rate, bytes per second, bytes per frame,
    // bits. The rate is doubled in 64 bits and then cut to four bytes, so 0xffffffff still makes a
    // header. Bytes per frame stay 2 whatever the bits say.
    const std::string format = little_endian(tag, 2) + little_endian(1, 2) +
                               little_endian(rate_hz, 4) + little_endian(rate_hz * 2ull, 4) +
                               little_endian(2, 2) + little_endian(bits, 2);
    // The stated length goes into the header as given, while the samples after it are those of
    // frames. A lie about the length comes from these two disagreeing. The RIFF size in the line
    // after is true for the bytes that really follow.
    const std::string body = "WAVEfmt " + little_endian(format.size(), 4) + format + "data" +
                             little_endian(stated_bytes, 4) + ramp_bytes(frames, false);
    return "RIFF" + little_endian(body.size(), 4) + body;
}

// Two bytes a frame, so the stated length is the true one. This is the reference for the files
// whose headers lie.
std::string honest_wav(size_t frames) {
    return wav_bytes(48000, 1, 16, static_cast<uint32_t>(2 * frames), frames);
}

// A mono 16-bit AIFF of 100 frames whose rate is the 80-bit number given.
std::string aiff_bytes(const std::string &rate) {
    // The rate must be exactly 10 bytes long, since the size of the chunk is taken from the
    // string: 2 + 4 + 2 + 10 = 18 bytes for channels, frames, bits and rate. The frame count is
    // fixed at 100, as is the ramp written below.
    const std::string comm = big_endian(1, 2) + big_endian(100, 4) + big_endian(16, 2) + rate;
    // The eight zero bytes are the offset and the block size that stand in front of the samples in
    // this chunk; they count towards its size.
    const std::string ssnd = big_endian(0, 8) + ramp_bytes(100, true);
    const std::string body =
        "AIFFCOMM" + big_endian(comm.size(), 4) + comm + "SSND" + big_endian(ssnd.size(), 4) + ssnd;
    return "FORM" + big_endian(body.size(), 4) + body;
}

// A 16-bit AU at 8000 Hz holding 100 mono frames, whatever its header says.
std::string au_bytes(uint32_t offset, uint32_t stated_bytes, uint32_t channels) {
    // The true values are an offset of 24, the length of this header, and 200 bytes for 100 frames
    // of 2 bytes. A test makes a header lie by passing something else; the encoding 3 is 16-bit
    // linear samples.
    return ".snd" + big_endian(offset, 4) + big_endian(stated_bytes, 4) + big_endian(3, 4) +
           big_endian(8000, 4) + big_endian(channels, 4) + ramp_bytes(100, true);
}

// Header values are tested one lie at a time, with the rest of the file in order. A rate, sample
// size or channel count that cannot be used is refused with status 1; a wrong length is a warning
// with status 0, as the samples can still be found.
TEST_F(cli_program, HeadersThatLieAboutRateSizeOrChannelsAreRefusedOrReported) {
    const std::string range = " Hz (the program takes 1 to 1000000 Hz)\n";
    const std::string zero_rate(10, '\0');
    // An 80-bit number with exponent 0x400E, which is 15 above the bias of 0x3FFF, and 0xAC44 as
    // its upper mantissa bits, whose top one stands for 2^15: together 44100. The sign bit turns
    // 0x400E into 0xC00E. The zeros are added by count because a literal would end at the first
    // one.
    const std::string negative_rate = "\xc0\x0e\xac\x44" + std::string(6, '\0');  // -44100
    const std::string rate_44100 = "\x40\x0e\xac\x44" + std::string(6, '\0');
    struct test_case {
        const char *name;
        std::string bytes;
        int status;
        std::string message;  // after "ombrel: 'NAME' " or "ombrel: cannot read 'NAME': "
    };
    // The accepted range is tested at both ends and just outside: 1 and 1000000 pass, 0 and
    // 1000001 do not. The very large rates check besides that the number in the message is the one
    // in the header, and not a negative one from reading it as signed.
    const test_case cases[] = {
        {"300M.wav", wav_bytes(300000000, 1, 16, 200, 100), 1,
         "its header states a sample rate of 300000000" + range},
        {"max.wav", wav_bytes(2147483647, 1, 16, 200, 100), 1,
         "its header states a sample rate of 2147483647" + range},
        {"ffffffff.wav", wav_bytes(0xffffffff, 1, 16, 200, 100), 1,
         "its header states a sample rate of 4294967295" + range},
        {"0.wav", wav_bytes(0, 1, 16, 200, 100), 1, "its header states a sample rate of 0" + range},
        {"1000001.wav", wav_bytes(1000001, 1, 16, 200, 100), 1,
         "its header states a sample rate of 1000001" + range},
        {"1000000.wav", wav_bytes(1000000, 1, 16, 200, 100), 0, ""},
        {"1.wav", wav_bytes(1, 1, 16, 200, 100), 0, ""},
        {"0.aiff", aiff_bytes(zero_rate), 1, "its header states a sample rate of 0" + range},
        {"negative.aiff", aiff_bytes(negative_rate), 1,
         "its header states a sample rate of -44100" + range},
        {"44100.aiff", aiff_bytes(rate_44100), 0, ""},
        {"float16.wav", wav_bytes(48000, 3, 16, 200, 100), 1,
         "its header states float samples of 16 bits (float samples have 32 or 64)\n"},
        {"channels.au", au_bytes(24, 200, 0xffffffff), 1,
         "its header states 4294967295 channels\n"},
        {"fffffffe.au", au_bytes(24, 0xfffffffe, 1), 0,
         "has a damaged header (it states 4294967294 bytes of audio, the file holds 200): 100 "
         "frames in the file, 0 read; rendering what was read (--ignore-length reads to the "
         "end)\n"},
        {"offset.au", au_bytes(100000, 200, 1), 0,
         "is truncated or damaged (its header's data offset lies past the end of the file): 100 "
         "frames expected, 0 read; rendering what was read\n"},
        {"unknown-size.au", au_bytes(24, 0xffffffff, 1), 0, ""},
        {"data0.wav", wav_bytes(48000, 1, 16, 0, 1000), 0,
         "has a damaged header (it states 0 bytes of audio, the file holds 2000): 1000 frames in "
         "the file, 0 read; rendering what was read (--ignore-length reads to the end)\n"},
        {"short.wav", wav_bytes(48000, 1, 16, 100, 1000), 0,
         "has a damaged header (it states 100 bytes of audio, the file holds 2000): 1000 frames "
         "in the file, 50 read; rendering what was read (--ignore-length reads to the end)\n"},
        {"header-only.wav", wav_bytes(48000, 1, 16, 0, 0), 0, "holds no audio\n"},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path(c.name), std::ios::binary) << c.bytes;
        const run_result result =
            run({"render", c.name, "out.wav", "--tail", "0", "--mix", "0", "-q"}, dir);
        EXPECT_EQ(result.status, c.status) << result.err;
        const std::string name = "'" + std::string(c.name) + "'";
        // The status decides the frame around the message: refused files are said to be
        // unreadable, those that are rendered just get a remark after their name, and an empty
        // message means that standard error has to stay empty.
        const std::string said = c.message.empty() ? ""
                                 : c.status ? "ombrel: cannot read " + name + ": " + c.message
                                            : "ombrel: " + name + " " + c.message;
        EXPECT_EQ(result.err, said);
        // A refused input must leave no output, while a file without any audio still gives one.
        // The output is removed after each case so that it cannot be mistaken for that of the
        // next.
        EXPECT_EQ(fs::exists(path("out.wav")), c.status == 0);
        fs::remove(path("out.wav"));
    }

    // --ignore-length reads what the header leaves out, as from a true one.
    std::ofstream(path("true.wav"), std::ios::binary) << honest_wav(1000);
    std::ofstream(path("true.au"), std::ios::binary) << au_bytes(24, 200, 1);
    ASSERT_EQ(run({"render", "true.wav", "true-out.wav", "-q"}, dir).status, 0);
    ASSERT_EQ(run({"render", "true.au", "true-out.au", "-q"}, dir).status, 0);
    // Uses the lying files the loop above left in the folder. Each holds the same samples as the
    // honest file of its format, so with the lengths ignored both have to give the same output,
    // byte for byte.
    for (const auto &[lying, honest] : {std::pair{"data0.wav", "true-out.wav"},
                                        {"short.wav", "true-out.wav"},
                                        {"fffffffe.au", "true-out.au"}}) {
        SCOPED_TRACE(lying);
        const std::string out = std::string("read-") + lying;
        const run_result result = run({"render", lying, out, "-q", "--ignore-length"}, dir);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(slurp(path(out)), slurp(path(honest)));
    }
    // A true file reads the same with it.
    ASSERT_EQ(run({"render", "true.wav", "again.wav", "-q", "--ignore-length"}, dir).status, 0);
    EXPECT_EQ(slurp(path("again.wav")), slurp(path("true-out.wav")));
}

// ---- Metadata -------------------------------------------------------------------

// Writes `frames` with metadata set by `describe` before the samples.
void write_described(const std::string &path, int format, int channels,
                     const std::vector<float> &frames,
                     const std::function<void(SNDFILE *)> &describe) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Called before the first sample is written, because libsndfile puts this metadata into the
    // header in front of the audio; set later, it would be missing or go elsewhere.
    describe(file);
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
}

// What a file says about itself beyond its samples. Whatever the file does not hold keeps its
// default, an empty text, a false flag or an empty list, so a test can tell a missing entry from
// one with the value 0.
struct described {
    std::string title;
    bool has_broadcast = false;
    SF_BROADCAST_INFO broadcast{};
    SF_CUES cues{};
    bool has_instrument = false;
    SF_INSTRUMENT instrument{};
    std::vector<int> channel_map;
};

described read_described(const std::string &path) {
    described d;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return d;
    }
    // The text belongs to the open file, so it is copied before sf_close. A file without a title
    // gives a null pointer, which must not be assigned to a string.
    if (const char *title = sf_get_string(file, SF_STR_TITLE)) d.title = title;
    d.has_broadcast =
        sf_command(file, SFC_GET_BROADCAST_INFO, &d.broadcast, sizeof d.broadcast) == SF_TRUE;
    // The result is not looked at: without cue points the structure stays as it was initialised,
    // with a count of 0.
    sf_command(file, SFC_GET_CUE, &d.cues, sizeof d.cues);
    d.has_instrument =
        sf_command(file, SFC_GET_INSTRUMENT, &d.instrument, sizeof d.instrument) == SF_TRUE;
    // The buffer has to have exactly one entry for each channel, and its size is passed in bytes.
    // It is taken over just when the command succeeds, so a file without a layout is not confused
    // with one whose channels are all 0.
    std::vector<int> map(static_cast<size_t>(info.channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        d.channel_map = map;
    sf_close(file);
    return d;
}

// Vorbis comments with their field names in upper case, which readers take
// in any case and libsndfile writes in lower case.
std::string upper_keys(std::string comments) {
    // The state says whether the loop is in a name or a value: an equals sign ends the name, a
    // line break starts the next. So title=Night becomes TITLE=Night, and another equals sign
    // inside the value changes nothing.
    bool key = true;
    for (char &c : comments) {
        if (c == '=') key = false;
        if (c == '\n') key = true;
        if (key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return comments;
}

// A tool's standard output, its status checked.
std::string tool_output(const char *program, const std::vector<std::string> &args,
                        const fs::path &dir) {
    run_options options;
    options.program = program;
    const run_result result = run(args, dir, options);
    // An expectation and not an assertion, since the function has to return something. A tool that
    // fails or is not installed marks the test as failed, and the comparison of its output then
    // shows what is missing.
    EXPECT_EQ(result.status, 0) << program << ": " << result.err;
    return result.out;
}

// A Broadcast WAV with tags, a time reference, cue points and a loop, in 5.1
// (mask 0x60F): everything a WAV output holds is carried over, and an output
// that cannot hold some of it says what it left out.
TEST_F(cli_program, MetadataAndTheChannelLayoutAreCarriedOverWhereTheOutputHoldsThem) {
    // The order is that of the bits in the mask: the first four speakers are 0x1, 0x2, 0x4 and
    // 0x8, side left is 0x200 and side right 0x400, together 0x60F. With back speakers in their
    // place it would be the other 5.1 layout.
    const std::vector<int> side_5_1 = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                       SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                       SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    write_described(path("in.wav"), SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6,
                    test_signal(4800, 6, 0.5f, 31), [&](SNDFILE *file) {
                        sf_set_string(file, SF_STR_TITLE, "Take 7");
                        SF_BROADCAST_INFO broadcast{};
                        std::strcpy(broadcast.description, "Scene 12");
                        // 10 * 3600 * 48000 is 1728000000, which fits into the lower 32 bits, so
                        // the upper half is 0.
                        broadcast.time_reference_low = 1728000000u;  // 10 h at 48 kHz
                        broadcast.time_reference_high = 0;
                        sf_command(file, SFC_SET_BROADCAST_INFO, &broadcast, sizeof broadcast);
                        SF_CUES cues{};
                        cues.cue_count = 2;
                        // Two points, at frames 1000 and 2000, with the numbers 1 and 2. Both lie
                        // within the 4800 frames of the file, so neither can be dropped for
                        // pointing past the end.
                        for (uint32_t i = 0; i < 2; ++i) {
                            cues.cue_points[i].indx = static_cast<int32_t>(i + 1);
                            cues.cue_points[i].position = 1000 * (i + 1);
                            cues.cue_points[i].fcc_chunk = 0x61746164;  // "data"
                            cues.cue_points[i].sample_offset = 1000 * (i + 1);
                        }
                        sf_command(file, SFC_SET_CUE, &cues, sizeof cues);
                        SF_INSTRUMENT instrument{};
                        instrument.basenote = 57;
                        instrument.key_hi = instrument.velocity_hi = 127;
                        instrument.loop_count = 1;
                        instrument.loops[0] = {SF_LOOP_FORWARD, 1200, 3600, 0};
                        sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
                        sf_command(file, SFC_SET_CHANNEL_MAP_INFO,
                                   const_cast<int *>(side_5_1.data()),
                                   static_cast<int>(side_5_1.size() * sizeof(int)));
                    });
    // The output has the input's format, and that can hold everything set above, so there is
    // nothing to report and standard error has to stay empty.
    const run_result result = run({"render", "in.wav", "out.wav", "--tail", "0", "-q"}, dir);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The input is read back as well. Cue positions and loop ends are compared with what
    // libsndfile reads from it, so a change that libsndfile itself makes in storing them affects
    // both sides and is not blamed on the program.
    const described in = read_described(path("in.wav"));
    const described out = read_described(path("out.wav"));
    EXPECT_EQ(out.title, "Take 7");
    ASSERT_TRUE(out.has_broadcast);
    EXPECT_STREQ(out.broadcast.description, "Scene 12");
    EXPECT_EQ(out.broadcast.time_reference_low, 1728000000u);
    ASSERT_EQ(out.cues.cue_count, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out.cues.cue_points[i].position, in.cues.cue_points[i].position);
        EXPECT_EQ(out.cues.cue_points[i].sample_offset, 1000 * (i + 1));
    }
    ASSERT_TRUE(out.has_instrument);
    EXPECT_EQ(out.instrument.basenote, 57);
    ASSERT_EQ(out.instrument.loop_count, 1);
    EXPECT_EQ(out.instrument.loops[0].start, in.instrument.loops[0].start);
    EXPECT_EQ(out.instrument.loops[0].end, in.instrument.loops[0].end);
    EXPECT_EQ(out.channel_map, side_5_1);
    // As other programs read it.
    const std::string info = tool_output("/usr/bin/sndfile-info", {"out.wav"}, dir);
    for (const char *line :
         {"Channel Mask  : 0x60F", "INAM : Take 7", "bext : ", "Count : 2", "Loop Count   : 1"})
        EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;
    EXPECT_EQ(tool_output("/usr/bin/ffprobe",
                          {"-v", "error", "-show_entries",
                           "stream=channel_layout:format_tags=title,time_reference", "-of",
                           "default=noprint_wrappers=1", "out.wav"},
                          dir),
              "channel_layout=5.1(side)\nTAG:title=Take 7\nTAG:time_reference=1728000000\n");

    // What FLAC holds (tags) goes over; the rest is named in one line.
    const run_result flac = run({"render", "in.wav", "out.flac", "--tail", "0", "-q"}, dir);
    // FLAC takes the tags alone. What cannot be carried over is a warning and not an error: the
    // render succeeds, and the line lists what was dropped. AU holds no tags either, so its line
    // is longer by that.
    ASSERT_EQ(flac.status, 0);
    EXPECT_EQ(flac.err,
              "ombrel: 'out.flac' cannot hold the bext chunk, cue points, loops and channel "
              "layout of 'in.wav': left out\n");
    EXPECT_EQ(upper_keys(tool_output("/usr/bin/metaflac", {"--show-tag=TITLE", "out.flac"}, dir)),
              "TITLE=Take 7\n");
    EXPECT_EQ(run({"render", "in.wav", "out.au", "--tail", "0", "-q"}, dir).err,
              "ombrel: 'out.au' cannot hold the tags, bext chunk, cue points, loops and channel "
              "layout of 'in.wav': left out\n");
}

// Tags are set by an outside tool and read by others, so that the program is not tested just
// against libsndfile's own habits. The second half is about the channel layout, which a stereo
// output states when its input did or when the stereo path made it.
TEST_F(cli_program, FlacTagsAndStereoLayoutsAreCarriedAndTheStereoPathStatesOne) {
    // Tags set by metaflac reach a FLAC and a WAV output.
    write_audio(path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100,
                test_signal(4410, 1, 0.5f, 32));
    tool_output("/usr/bin/metaflac",
                {"--set-tag=TITLE=Night", "--set-tag=ARTIST=Ombrel", "--set-tag=DATE=2026",
                 "--set-tag=ALBUM=Rooms", "in.flac"},
                dir);
    ASSERT_EQ(run({"render", "in.flac", "out.flac", "-q"}, dir).err, "");
    EXPECT_EQ(upper_keys(tool_output("/usr/bin/metaflac",
                                     {"--show-tag=TITLE", "--show-tag=ARTIST", "out.flac"}, dir)),
              "TITLE=Night\nARTIST=Ombrel\n");
    ASSERT_EQ(run({"render", "in.flac", "out.wav", "-q"}, dir).err, "");
    EXPECT_EQ(tool_output("/usr/bin/ffprobe",
                          {"-v", "error", "-show_entries", "format_tags=title,artist", "-of",
                           "default=noprint_wrappers=1", "out.wav"},
                          dir),
              "TAG:title=Night\nTAG:artist=Ombrel\n");
    EXPECT_EQ(run({"render", "in.flac", "out.w64", "-q"}, dir).err,
              "ombrel: 'out.w64' cannot hold the tags of 'in.flac': left out\n");
    // MP3, where this libsndfile writes it, keeps them as ID3 tags.
    const run_result mp3 = run({"render", "in.flac", "out.mp3", "-q"}, dir);
    // Whether MP3 can be written depends on how libsndfile was built. A failed render is therefore
    // passed over here, and the content is checked just when there is a file.
    if (mp3.status == 0) {
        EXPECT_EQ(mp3.err, "");
        EXPECT_EQ(tool_output("/usr/bin/ffprobe",
                              {"-v", "error", "-show_entries", "format_tags=title,artist,album",
                               "-of", "default=noprint_wrappers=1", "out.mp3"},
                              dir),
                  "TAG:title=Night\nTAG:artist=Ombrel\nTAG:album=Rooms\n");
    }
    // AIFF keeps five kinds of tag.
    EXPECT_EQ(run({"render", "in.flac", "out.aiff", "-q"}, dir).err,
              "ombrel: 'out.aiff' cannot hold the tags (date, album) of 'in.flac': left out\n");
    EXPECT_EQ(read_described(path("out.aiff")).title, "Night");

    // A stereo 24-bit WAV keeps its mask; the stereo path of a mono input
    // states one; a plain WAV stays plain.
    write_described(path("stereo.wav"), SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2,
                    test_signal(4800, 2, 0.5f, 33), [](SNDFILE *file) {
                        int map[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
                        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
                    });
    write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000,
                test_signal(4800, 1, 0.5f, 34));
    // Three ways to a layout: taken over from a stereo input, stated because the stereo path
    // produced it, and none for a mono file. The first two must look the same to other programs.
    ASSERT_EQ(run({"render", "stereo.wav", "stereo-out.wav", "-q"}, dir).status, 0);
    ASSERT_EQ(run({"render", "mono.wav", "wide.wav", "--stereo", "-q"}, dir).status, 0);
    ASSERT_EQ(run({"render", "mono.wav", "mono-out.wav", "-q"}, dir).status, 0);
    for (const char *name : {"stereo-out.wav", "wide.wav"}) {
        EXPECT_NE(
            tool_output("/usr/bin/sndfile-info", {name}, dir).find("Channel Mask  : 0x3 (L, R)"),
            std::string::npos)
            << name;
        EXPECT_EQ(tool_output("/usr/bin/ffprobe",
                              {"-v", "error", "-show_entries", "stream=channel_layout", "-of",
                               "default=noprint_wrappers=1", name},
                              dir),
                  "channel_layout=stereo\n")
            << name;
    }
    // Bytes 20 and 21 are the format tag, low byte first: 1 is plain PCM, where the extensible
    // form would have 0xFFFE. The length is given because the string contains a zero byte, at
    // which a plain literal would end.
    EXPECT_EQ(slurp(path("mono-out.wav")).substr(20, 2), std::string("\x01\x00", 2));  // PCM
    // The extensible form goes to a pipe as the plain one does.
    run_options shell;
    shell.program = "/bin/sh";
    // The program's path is the first argument after the script, which the shell makes available
    // as $0, so it needs no quoting in the text. The status of a pipeline is that of cat, so a
    // failure of the program shows in the two comparisons of the file.
    ASSERT_EQ(run({"-c", "\"$0\" render mono.wav - -t wav --stereo -q | cat >piped-wide.wav",
                   OMBREL_PROGRAM_PATH},
                  dir, shell)
                  .status,
              0);
    EXPECT_EQ(read_audio(path("piped-wide.wav")).frames, read_audio(path("wide.wav")).frames);
    EXPECT_EQ(read_described(path("piped-wide.wav")).channel_map,
              (std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}));
    // The AIFF and CAF outputs of the stereo path state it too.
    for (const char *name : {"wide.aiff", "wide.caf"}) {
        ASSERT_EQ(run({"render", "mono.wav", name, "--stereo", "-q"}, dir).status, 0);
        EXPECT_EQ(read_described(path(name)).channel_map,
                  (std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}))
            << name;
    }
}

// A WAV that may pass what RIFF can state is written as RF64, which stays a
// WAV while small; AIFF and AU fail, before writing when the length is known
// to pass, else when it does. OMBREL_TEST_SIZE_LIMIT stands in for 4 GiB.
TEST_F(cli_program, OutputsPastWhatTheirFormatCanStateAreWrittenAsRf64OrRefused) {
    // The length is known beforehand: one second and 3600 s of tail at 192000 Hz with 8 bytes a
    // frame are 3601 * 1536000 = 5531136000 bytes, more than the 4294967296 of 4 GiB. The file
    // itself is small, so the test needs no such space.
    write_audio(path("hi.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 192000,
                test_signal(192000, 2, 0.5f, 21));
    for (const char *name : {"huge.aiff", "huge.au"}) {
        SCOPED_TRACE(name);
        const run_result result = run({"render", "hi.wav", name, "--tail", "3600", "-q"}, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string("ombrel: cannot write '") + name +
                                  "': its 5531136000 bytes of audio pass the 4 GiB an " +
                                  (std::string(name).ends_with(".aiff") ? "AIFF" : "AU") +
                                  " file can state; use .w64, .rf64 or .caf\n");
        // The refusal has to come before writing starts; the folder holds the input alone.
        EXPECT_EQ(listing(), std::vector<std::string>{"hi.wav"});
    }

    // One second of 16-bit mono: 88200 bytes, then the tail.
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
                test_signal(44100, 1, 0.5f, 22));
    ASSERT_EQ(run({"render", "in.wav", "plain.wav", "-q"}, dir).status, 0);
    EXPECT_EQ(slurp(path("plain.wav")).substr(12, 4), "fmt ");
    run_options limited;
    // The 88200 bytes of the input fit below this limit, but the length of the default tail is not
    // known at the start, so the output may pass it. That is the case in which the program has to
    // plan for RF64.
    limited.environment = {"OMBREL_TEST_SIZE_LIMIT=100000"};
    ASSERT_EQ(run({"render", "in.wav", "grown.wav", "-q"}, dir, limited).status, 0);
    // RF64 turned back into a WAV: the room for its 64-bit sizes stays, as JUNK.
    EXPECT_EQ(slurp(path("grown.wav")).substr(0, 4), "RIFF");
    EXPECT_EQ(slurp(path("grown.wav")).substr(12, 4), "JUNK");
    const audio_clip grown = read_audio(path("grown.wav"));
    // The container is masked out and just the sample format compared, since the two files are
    // laid out differently. Their samples have to agree although both are dithered, so the dither
    // does not depend on the container either.
    EXPECT_EQ(grown.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(grown.frames, read_audio(path("plain.wav")).frames);

    const run_result aiff = run({"render", "in.wav", "grown.aiff", "-q"}, dir, limited);
    EXPECT_EQ(aiff.status, 1);
    // At 100000 the input alone fits and the tail makes it too long, so the failure comes while
    // writing and the message gives no total. At 50000 the 88200 known bytes are already too many,
    // and the message below names them.
    EXPECT_EQ(aiff.err,
              "ombrel: cannot write 'grown.aiff': its audio would pass the 100000 bytes an AIFF "
              "file can state; use .w64, .rf64 or .caf\n");
    limited.environment = {"OMBREL_TEST_SIZE_LIMIT=50000"};
    EXPECT_EQ(run({"render", "in.wav", "grown.au", "-q"}, dir, limited).err,
              "ombrel: cannot write 'grown.au': its 88200 bytes of audio pass the 50000 bytes an "
              "AU file can state; use .w64, .rf64 or .caf\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"grown.wav", "hi.wav", "in.wav", "plain.wav"}));
    // Formats with 64-bit sizes, or none, have no such bound.
    for (const char *name : {"grown.w64", "grown.caf", "grown.flac"})
        EXPECT_EQ(run({"render", "in.wav", name, "-q"}, dir, limited).status, 0) << name;

    // The summary names the container the header shows, asked for or not.
    struct written_case {
        // The first element is the output's name, which the loop also uses to find the file; more
        // options may follow it.
        std::vector<std::string> args;
        bool limited;
        const char *header;
        const char *named;
    };
    const written_case written[] = {
        {{"told.rf64"}, false, "RF64", "RF64 16-bit"},
        {{"typed.wav", "-t", "rf64"}, false, "RF64", "RF64 16-bit"},
        {{"small.wav"}, true, "RIFF", "WAV 16-bit"},
        {{"small-stereo.wav", "--stereo"}, true, "RIFF", "WAV 16-bit"},
    };
    for (const written_case &c : written) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"render", "in.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The limit is 50000 by now, below the size of the input alone, yet a .wav output still
        // succeeds. Its true size is far below 4 GiB, so it ends as an ordinary WAV and the
        // summary has to call it that.
        const run_result result = run(args, dir, c.limited ? limited : run_options{});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(slurp(path(c.args[0])).substr(0, 4), c.header);
        EXPECT_TRUE(
            result.err.starts_with("ombrel: wrote '" + c.args[0] + "': " + c.named + " dithered, "))
            << result.err;
    }
}

// A FIFO with no writer yet: the program says what it waits for, then reads
// what comes.
TEST_F(cli_program, AFifoWithoutAWriterIsWaitedForAndSaidSo) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::ofstream(path("in.wav"), std::ios::binary) << honest_wav(1000);
    // The writer comes once the program has spoken (or after 30 s, and the
    // test fails).
    const std::string script =
        "\"$0\" render fifo out.wav --tail 0 -q 2>err.txt & "
        "for i in $(seq 300); do grep -q waiting err.txt && break; sleep 0.1; done; "
        "cat in.wav >fifo; wait $!";
    run_options shell;
    shell.program = "/bin/sh";
    const run_result result = run({"-c", script, OMBREL_PROGRAM_PATH}, dir, shell);
    EXPECT_EQ(result.status, 0) << result.err;
    // The whole of standard error is this one line, although -q was given: without it, a program
    // that waits for a writer would look as if it hung.
    EXPECT_EQ(slurp(path("err.txt")), "ombrel: waiting for data on 'fifo'\n");
    EXPECT_EQ(read_audio(path("out.wav")).frame_count(), 1000u);
}

TEST_F(cli_program, OutputsAreWrittenThroughLinksAndNeverOverWhatMayNotBeWritten) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050,
                test_signal(3000, 1, 0.5f, 13));
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    // Old content under a mode unlike the usual default, so the test can tell a replaced file that
    // kept its mode from one that simply got a new one. The links are relative, and each is
    // resolved from the folder it lies in.
    std::ofstream(elsewhere / "target.wav") << "old";
    fs::permissions(elsewhere / "target.wav", fs::perms(0640));
    fs::create_symlink("elsewhere/target.wav", dir / "link.wav");
    fs::create_symlink("link.wav", dir / "link2.wav");

    // Through two links: the target is replaced, keeping its mode, and the
    // links stay links.
    const run_result linked = run({"render", "in.wav", "link2.wav", "--tail", "0", "-q"}, dir);
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2.wav"));
    EXPECT_EQ(read_audio((elsewhere / "target.wav").string()).frame_count(), 3000u);
    EXPECT_EQ(fs::status(elsewhere / "target.wav").permissions() & fs::perms::all, fs::perms(0640));
    // The temporary file belongs beside the target and not beside the link, so both folders are
    // listed: neither may hold anything new.
    EXPECT_EQ(listing(elsewhere), (std::vector<std::string>{"target.wav"}));
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"elsewhere", "in.wav", "link.wav", "link2.wav"}));

    // Three links that lead nowhere: one to a missing folder, and two that point at each other.
    // Resolving the pair without a bound would not end; the system gives up with its own message,
    // which the program has to pass on.
    fs::create_symlink("nowhere/none.wav", dir / "dangling.wav");
    fs::create_symlink("loop-b.wav", dir / "loop-a.wav");
    fs::create_symlink("loop-a.wav", dir / "loop-b.wav");
    struct test_case {
        const char *output;
        std::string message;
    };
    const test_case cases[] = {
        {"elsewhere", "ombrel: cannot write 'elsewhere': it is a folder\n"},
        {"new-folder/", "ombrel: cannot write 'new-folder/': it is a folder\n"},
        {"dangling.wav",
         "ombrel: cannot write 'dangling.wav': it is a symbolic link to 'nowhere/none.wav', which "
         "does not exist\n"},
        {"loop-a.wav", "ombrel: cannot write 'loop-a.wav': Too many levels of symbolic links\n"},
        {"/dev/null", "ombrel: cannot write '/dev/null': it is not a regular file\n"},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.output);
        const run_result result = run({"render", "in.wav", c.output, "-q"}, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message);
    }
    // The device must still be a device. A program that wrote a temporary file and renamed it over
    // the name would, when run as root, have replaced it for the whole system.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(listing(elsewhere), (std::vector<std::string>{"target.wav"}));
}

// A link in one folder to a file on another file system: the temporary file
// goes beside the file, so that the rename stays on its file system.
TEST_F(cli_program, AnOutputLinkedIntoAnotherFileSystemIsReplacedThere) {
    std::string other = "/dev/shm/ombrel-cli-XXXXXX";
    // mkdtemp is reached just when the folder exists, and it writes the chosen name into other.
    // The folder lies outside dir, where TearDown does not look, so each way out of the test after
    // this line has to remove it.
    if (!fs::is_directory("/dev/shm") || !mkdtemp(other.data()))
        GTEST_SKIP() << "no /dev/shm to link into";
    struct stat here {
    }, there{};
    stat(dir.c_str(), &here);
    stat(other.c_str(), &there);
    // Equal device numbers mean one file system, where a rename from any folder would work and the
    // test would prove nothing. It is then skipped and not counted as passed.
    if (here.st_dev == there.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the same file system as " << dir;
    }
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050,
                test_signal(3000, 1, 0.5f, 16));
    const fs::path target = fs::path(other) / "target.wav";
    std::ofstream(target) << "old";
    fs::create_symlink(target, dir / "link.wav");
    const run_result result = run({"render", "in.wav", "link.wav", "--tail", "0", "-q"}, dir);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_audio(target.string()).frame_count(), 3000u);
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    // One file in the target's folder and the untouched link in the other: the old content was
    // replaced through a file on its own file system, and nothing was left on either side.
    EXPECT_EQ(listing(other), (std::vector<std::string>{"target.wav"}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "link.wav"}));
    fs::remove_all(other);
}

// Any name the file system takes works, however little room it leaves for a
// temporary name beside it.
TEST_F(cli_program, OutputNamesUpToTheLongestTheFolderTakesWork) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(800, 1, 0.5f, 17));
    // 255 bytes is the longest name a folder usually takes on Linux. A temporary name made by
    // adding to the output's would pass that limit for names well below it, so the lengths come up
    // to the limit from 245.
    for (size_t length : {245, 246, 250, 255}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".wav";
        const run_result result = run({"render", "in.wav", name, "--tail", "0", "-q"}, dir);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_audio(path(name)).frame_count(), 800u);
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", name}));
        fs::remove(path(name));
    }
    // 252 letters and the extension make 256, one more than fits. The error has to be the system's
    // and must speak of the output's name, not of a temporary one.
    const std::string too_long = std::string(252, 'n') + ".wav";
    const run_result refused = run({"render", "in.wav", too_long, "-q"}, dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ombrel: cannot write '" + too_long + "': File name too long\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav"}));
}

// Every signal whose default action ends the program, sent while a render
// waits for its input (a FIFO that gets no more than its first bytes): the
// program ends by that signal and the output's folder holds what it held.
TEST_F(cli_program, ASignalThatEndsARenderLeavesTheFolderAsItWas) {
    write_audio(path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(80000, 1, 0.5f, 18));
    // The first 32768 of about 160000 bytes: enough for the program to read a header and begin,
    // and less than the 64 KiB a pipe holds by default, so the write below does not block while
    // nobody reads.
    const std::string start = slurp(path("long.wav")).substr(0, 32768);
    const fs::path work = dir / "work";
    fs::create_directory(work);
    std::ofstream(work / "out.wav") << "old";
    std::ofstream(work / "other.wav") << "other";
    const std::vector<std::string> before = listing(work);
    // The full path, because the program is started in the folder work. The FIFO itself lies
    // outside it and so stays out of the listing that is compared.
    const std::string fifo = path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,  SIGSTKFLT, SIGIO,   SIGPWR};
    // glibc works out the bounds of the real-time signals at run time, so they cannot stand in the
    // list above and are added by a loop.
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.push_back(number);
    const std::vector<std::string> args = {"render", fifo, "out.wav", "--tail", "0", "-q"};
    std::vector<char *> argv = argv_for(OMBREL_PROGRAM_PATH, args);
    for (const int number : signals) {
        SCOPED_TRACE(std::string(strsignal(number)) + " (" + std::to_string(number) + ")");
        // Read and write: opening does not wait for the program.
        const int feed = open(fifo.c_str(), O_RDWR);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(write(feed, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        const pid_t child = fork();
        if (child == 0) {
            // Several of these signals would write a core file into the working folder, which is
            // the folder whose listing must not change.
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            // What the program is started with, whatever started the test (a
            // shell's background job ignores SIGINT and SIGQUIT).
            for (const int other : signals) std::signal(other, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            if (chdir(work.c_str()) != 0) _exit(126);
            execv(OMBREL_PROGRAM_PATH, argv.data());
            _exit(127);
        }
        // Until the temporary file is there.
        bool started = false;
        // Looks up to 1000 times, 10 ms apart, so about 10 s. The temporary file shows that the
        // program has something to clean up; a signal sent earlier could pass the test without any
        // cleaning.
        for (int wait = 0; wait < 1000 && !started; ++wait) {
            for (const std::string &name : listing(work))
                started |= name.rfind("out.wav.tmp", 0) == 0;
            if (!started) usleep(10000);
        }
        EXPECT_TRUE(started) << "no temporary file appeared";
        int status = 0;
        if (kill(child, number) != 0) {
            // Under valgrind the test may not send the signals valgrind keeps
            // for itself (the highest real-time one): that one is left out.
            EXPECT_EQ(errno, EINVAL) << std::strerror(errno);
            std::printf("signal %d left out: this process may not send it\n", number);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(feed);
            // A program ended by SIGKILL cannot tidy up after itself, so the test removes its
            // temporary file here. Left in place, it would spoil the listing for the signals that
            // follow.
            for (const std::string &name : listing(work))
                if (name.rfind("out.wav.tmp", 0) == 0) fs::remove(work / name);
            continue;
        }
        // Waits without blocking, again for about 10 s, so that a program that survives the signal
        // makes the test fail and not hang. It is then killed and waited for, as a leftover would
        // hold the FIFO for the next round.
        pid_t ended = 0;
        for (int wait = 0; wait < 1000 && ended == 0; ++wait) {
            ended = waitpid(child, &status, WNOHANG);
            if (ended == 0) usleep(10000);
        }
        if (ended == 0) {
            ADD_FAILURE() << "the program goes on after the signal";
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        // With the child gone this closes the last open end of the FIFO, and the bytes nobody read
        // are dropped. The next signal begins with an empty one.
        close(feed);
        EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
        if (WIFSIGNALED(status)) {
            // The program has to end by the signal itself and not by an exit with some code, so
            // that a shell or a script that started it learns why it stopped. A handler that
            // cleans up must therefore raise the signal again.
            EXPECT_EQ(WTERMSIG(status), number);
        }
        // The same names as before and, in the next line, the old content: the output is replaced
        // just when a render is complete, so an interrupted one changes nothing.
        EXPECT_EQ(listing(work), before);
        EXPECT_EQ(slurp((work / "out.wav").string()), "old");
    }
}

// Files this user may not write are refused with the system's message. Run
// as root, the program is run as nobody, from a copy that nobody can reach.
TEST_F(cli_program, AnOutputThatMayNotBeWrittenIsRefused) {
    // Root may write nearly everywhere, so permission errors can be tested just as another user.
    // Without root the test's own user serves, and the cases that need a change of owner are left
    // out.
    const bool root = geteuid() == 0;
    const uid_t nobody = 65534;
    run_options as_user;
    const fs::path work = dir / "work";
    fs::create_directory(work);
    // The folder was made with mode 0700, which would stop another user at the door. The inner
    // folder is open for writing to everyone, so that a refusal in it comes from the file and not
    // from the folder.
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(work, fs::perms(0777));
    if (root) {
        const fs::path bin = dir / "bin";
        fs::create_directory(bin);
        for (const char *file : {OMBREL_PROGRAM_PATH, OMBREL_MODULE_PATH, ZUN32_LIBRARY_PATH})
            fs::copy_file(file, bin / fs::path(file).filename());
        fs::permissions(bin, fs::perms(0755));
        // The options hold a pointer into this string, so it has to outlive the block it is set
        // in; as a static it does. It is assigned apart from its declaration because a static
        // initialiser would run just once.
        static std::string program;
        program = (bin / fs::path(OMBREL_PROGRAM_PATH).filename()).string();
        as_user.program = program.c_str();
        as_user.user = nobody;
        as_user.library_path = bin.string();
    }
    write_audio((work / "in.wav").string(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050,
                test_signal(3000, 1, 0.5f, 14));
    fs::permissions(work / "in.wav", fs::perms(0644));
    // A control: with the same user, copy and folder a render succeeds. So the refusals below come
    // from the permissions under test and not from a broken arrangement.
    const run_result usable = run({"render", "in.wav", "ok.wav", "-q"}, work, as_user);
    ASSERT_EQ(usable.status, 0) << usable.err;

    struct test_case {
        const char *name;
        fs::perms mode;
        bool others;  // owned by another user than the one running the program
    };
    const test_case cases[] = {{"read-only.wav", fs::perms(0444), false},
                               {"others.wav", fs::perms(0644), true}};
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.others && !root) continue;  // only root can make a file another's
        const fs::path output = work / c.name;
        std::ofstream(output) << "keep";
        // Run as root, the file starts out as root's. It is handed to the user the program runs
        // as, unless the case wants it to be another's. Thus the first case is refused for its
        // mode alone and the second for its owner.
        if (root && chown(output.c_str(), c.others ? 0 : nobody, c.others ? 0 : nobody) != 0)
            FAIL() << "chown";
        fs::permissions(output, c.mode);
        const run_result result = run({"render", "in.wav", c.name, "-q"}, work, as_user);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "ombrel: cannot write '" + std::string(c.name) + "': Permission denied\n");
        EXPECT_EQ(slurp(output.string()), "keep");
    }
    // A file this user may write in a folder it may not: the folder is named.
    const fs::path locked = work / "locked";
    fs::create_directory(locked);
    // The file is put in before the folder is closed to writing; later the test's own user could
    // no longer create it unless it is root.
    std::ofstream(locked / "out.wav") << "keep";
    if (root && chown((locked / "out.wav").c_str(), nobody, nobody) != 0) FAIL() << "chown";
    fs::permissions(locked / "out.wav", fs::perms(0644));
    fs::permissions(locked, fs::perms(0555));
    const run_result in_locked = run({"render", "in.wav", "locked/out.wav", "-q"}, work, as_user);
    EXPECT_EQ(in_locked.status, 1);
    EXPECT_EQ(in_locked.err, "ombrel: cannot create a file in 'locked': Permission denied\n");
    EXPECT_EQ(slurp((locked / "out.wav").string()), "keep");
    // Writing is allowed again, since without it TearDown could not delete the file in this folder
    // when the test does not run as root.
    fs::permissions(locked, fs::perms(0755));
    EXPECT_EQ(listing(locked), (std::vector<std::string>{"out.wav"}));
    // An input this user may not read, in the system's words too.
    write_audio((work / "secret.wav").string(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050,
                test_signal(300, 1, 0.5f, 15));
    // No permission for anyone: as root's file it is closed to the other user, and as the test
    // user's own file it is closed to its owner as well.
    fs::permissions(work / "secret.wav", fs::perms::none);
    const run_result unreadable = run({"render", "secret.wav", "out.wav", "-q"}, work, as_user);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "ombrel: cannot read 'secret.wav': Permission denied\n");
    // What should be there: in.wav, ok.wav, read-only.wav, locked and secret.wav make 5, and
    // others.wav is the sixth, created just when the test runs as root.
    EXPECT_EQ(listing(work).size(), root ? 6u : 5u) << "no temporary file is left";
}

// ---- Pipes and standard streams ---------------------------------------------------

run_options shell() {
    run_options options;
    options.program = "/bin/sh";
    return options;
}

uint32_t le32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    // Starts with the highest byte and shifts each following one in below it. The cast keeps bytes
    // from 0x80 up positive; as signed characters they would fill the upper bits with ones. Four
    // bytes from at on have to be there.
    for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
    return value;
}

// The 32-bit size fields of a WAV: RIFF's and the data chunk's.
std::pair<uint32_t, uint32_t> wav_sizes(const std::string &bytes) {
    // Chunks begin after the 12 bytes of RIFF, size and WAVE; each step skips a chunk's 8-byte
    // head and its content. The data chunk is not at a fixed place, since others may stand before
    // it. Without one the second size is 0.
    for (size_t chunk = 12; chunk + 8 <= bytes.size(); chunk += 8 + le32(bytes, chunk + 4))
        if (bytes.compare(chunk, 4, "data") == 0) return {le32(bytes, 4), le32(bytes, chunk + 4)};
    return {le32(bytes, 4), 0};
}

// Standard output may carry audio and nothing else, so messages, the summary and JSON have to move
// to standard error. The rest turns on whether the stream can be rewound: a pipe cannot, and a
// header that has already been sent cannot be corrected.
TEST_F(cli_program, StandardInputAndOutputCarryAudioAndNothingElse) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                test_signal(44100, 2, 0.5f, 19));
    const std::string program = OMBREL_PROGRAM_PATH;
    // 6 s of stereo float: more than the program holds back before it sends.
    const run_result file = run({"render", "in.wav", "file.wav", "--tail", "5", "-q"}, dir);
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string file_bytes = slurp(path("file.wav"));

    // Through pipes both ways: the same audio, the lengths stated as unknown.
    const run_result piped =
        run({"-c", "cat in.wav | " + program + " render - -t wav - --tail 5 | cat > piped.wav"},
            dir, shell());
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("ombrel: wrote '-': WAV float, 2 channels"), std::string::npos)
        << "the summary goes to standard error: " << piped.err;
    const std::string piped_bytes = slurp(path("piped.wav"));
    // 0xffffffff in both size fields is the sign for an unknown length. A number guessed at the
    // start would be worse, as readers would stop there or report a damaged file.
    EXPECT_EQ(wav_sizes(piped_bytes), std::make_pair(0xffffffffu, 0xffffffffu));
    EXPECT_EQ(
        count_mismatches(read_audio(path("piped.wav")).frames, read_audio(path("file.wav")).frames),
        0u);
    // The same size as the file written by name: streaming changes what the two length fields say
    // and adds no bytes of its own.
    EXPECT_EQ(piped_bytes.size(), file_bytes.size());

    // A 24-bit stereo input keeps its layout: the extensible WAV streams too.
    write_audio(path("in24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100,
                test_signal(44100, 2, 0.5f, 24));
    const run_result extensible =
        run({"-c", program + " render in24.wav -t wav - --tail 5 -q | cat > piped24.wav"}, dir,
            shell());
    ASSERT_EQ(extensible.status, 0) << extensible.err;
    EXPECT_EQ(wav_sizes(slurp(path("piped24.wav"))), std::make_pair(0xffffffffu, 0xffffffffu));
    EXPECT_EQ(read_audio(path("piped24.wav")).frame_count(), 6u * 44100);

    // An AU of unknown length, piped on: read to its end without a word.
    const run_result au = run({"-c", program + " render in.wav -t au - --tail 5 -q | " + program +
                                         " render - -t wav - --mix 0 --tail 0 -q | cat > au.wav"},
                              dir, shell());
    // The second program neither reverberates nor adds a tail, so its output is as long as what it
    // read: 6 s or 264600 frames. The status is that of cat, at the end of the pipeline; the empty
    // standard error covers both programs.
    EXPECT_EQ(au.status, 0);
    EXPECT_EQ(au.err, "");
    EXPECT_EQ(read_audio(path("au.wav")).frame_count(), 6u * 44100);

    // A reader that goes away ends the program by SIGPIPE, as it does cat.
    const run_result cut = run({"-c", "(" + program +
                                          " render in.wav -t wav - --tail 30 -q; echo $? > "
                                          "status) | head -c 100 > /dev/null; cat status"},
                               dir, shell());
    // A shell reports a command that died by a signal as 128 plus its number, here 141. The 30 s
    // tail makes far more output than head takes, so the program is still writing when its reader
    // has gone.
    EXPECT_EQ(cut.out, std::to_string(128 + SIGPIPE) + "\n") << cut.err;
    fs::remove(path("status"));

    // A short output fits what is held: it goes whole, with its lengths.
    const run_result short_piped = run(
        {"-c", program + " render in.wav -t wav - --tail 0 -q | cat > short.wav"}, dir, shell());
    ASSERT_EQ(short_piped.status, 0) << short_piped.err;
    const std::string short_bytes = slurp(path("short.wav"));
    // The RIFF size leaves out the first 8 bytes of the file. It is right here although the output
    // went to a pipe, because the program still held the whole of it when its length was known.
    EXPECT_EQ(wav_sizes(short_bytes).first, short_bytes.size() - 8);
    EXPECT_EQ(read_audio(path("short.wav")).frame_count(), 44100u);

    // /dev/stdout to a file, and JSON beside audio on standard output: the
    // file is the one a named output gets (but for the time in its PEAK
    // chunk), the JSON on standard error.
    const run_result to_file =
        run({"render", "in.wav", "/dev/stdout", "-t", "wav", "--tail", "5", "--json"}, dir);
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    // Here run has put a regular file behind standard output, which can be rewound, so the length
    // fields have to hold the true sizes, as in file.wav. Samples and sizes are compared, and not
    // the bytes as a whole.
    std::ofstream(path("stdout.wav"), std::ios::binary) << to_file.out;
    EXPECT_EQ(to_file.out.size(), file_bytes.size());
    EXPECT_EQ(wav_sizes(to_file.out), wav_sizes(file_bytes));
    EXPECT_EQ(count_mismatches(read_audio(path("stdout.wav")).frames,
                               read_audio(path("file.wav")).frames),
              0u);
    EXPECT_EQ(to_file.err.rfind("{\"input\": \"in.wav\", \"output\": \"/dev/stdout\"", 0), 0u)
        << to_file.err;

    // The impulse response on standard output, its figures on standard error.
    const run_result impulse = run({"impulse", "-", "-t", "wav", "--rate", "8000"}, dir);
    ASSERT_EQ(impulse.status, 0) << impulse.err;
    EXPECT_EQ(impulse.out.rfind("RIFF", 0), 0u);
    EXPECT_NE(impulse.err.find("T30 "), std::string::npos) << impulse.err;

    // `--` ends the options: a file whose name starts with a dash.
    fs::copy_file(path("in.wav"), path("-dash.wav"));
    const run_result dashed =
        run({"render", "--tail", "0", "-q", "--", "-dash.wav", "-out.wav"}, dir);
    ASSERT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(read_audio(path("-out.wav")).frame_count(), 44100u);

    struct test_case {
        const char *name;
        std::vector<std::string> args;
        std::string message;
    };
    const test_case refusals[] = {
        {"no format for standard output",
         {"-c", program + " render in.wav - | cat"},
         "ombrel: no output format for '-': it has no extension; name one with -t"},
        {"a header written last, to a pipe",
         {"-c", program + " render in.wav -t aiff - | cat"},
         "ombrel: cannot write '-': AIFF cannot go to a pipe"},
        {"an unknown -t",
         {"-c", program + " render in.wav -t xyz out.wav"},
         "ombrel: unknown output format 'xyz' (use wav, flac"},
        {"standard input into a folder",
         {"-c", program + " render - -o . < in.wav"},
         "ombrel: '-' has no name to give its output in '.'"},
        {"a CAF from a pipe",
         {"-c", "cat in.caf | " + program + " render - -t wav -"},
         "ombrel: cannot read '-': libsndfile cannot read CAF from a pipe; from a pipe only WAV, "
         "AIFF, AU, Ogg and MP3 can be read\n"},
    };
    // Made before the listing is taken, as the last case reads it and each case compares the
    // folder with that listing.
    ASSERT_EQ(run({"render", "in.wav", "in.caf", "--tail", "0", "-q"}, dir).status, 0);
    const std::vector<std::string> before = listing();
    for (const test_case &c : refusals) {
        SCOPED_TRACE(c.name);
        const run_result result = run(c.args, dir, shell());
        // The message is compared from its start, since some continue with a list of formats. The
        // exit status is left out: in a pipeline it belongs to the last command, which need not be
        // the program.
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(listing(), before);
    }
}

// A full disk is said in the system's words for every format, Ogg's encoder
// included, and leaves nothing behind.
TEST_F(cli_program, AFullDiskSaysNoSpaceLeftForEveryFormat) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(48000, 2, 0.5f, 20));
    const fs::path full = dir / "full";
    fs::create_directory(full);
    // A file system of 64 KiB is a cheap full disk. Mounting needs privileges; without them the
    // test goes on with /dev/full, where each write fails for want of space.
    const bool mounted = mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") == 0;
    for (const char *format : {"wav", "flac", "ogg", "opus"}) {
        SCOPED_TRACE(format);
        if (mounted) {
            const std::string output = std::string("full/out.") + format;
            const run_result result = run({"render", "in.wav", output, "-q"}, dir);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err,
                      "ombrel: cannot write '" + output + "': no space left on device\n");
            // The temporary file has to be gone even though no complete output took its place; on
            // a full disk it would otherwise keep the last of the space.
            EXPECT_EQ(listing(full), std::vector<std::string>{});
        }
        const run_result to_full =
            run({"-c", std::string(OMBREL_PROGRAM_PATH) + " render in.wav -t " + format +
                           " - -q > /dev/full"},
                dir, shell());
        EXPECT_EQ(to_full.status, 1);
        EXPECT_EQ(to_full.err, "ombrel: cannot write '-': no space left on device\n");
    }
    // Has to happen before TearDown, which cannot remove a folder that something is mounted on.
    if (mounted) umount(full.c_str());
    if (!mounted) std::printf("cli_test: no tmpfs could be mounted; /dev/full only\n");
}

// ---- What users ask for next --------------------------------------------------------

TEST_F(cli_program, PresetsBitsAndCompressionShapeTheOutput) {
    // Each option is tested by its effect on the file and not by the summary's words: equal bytes
    // for a preset and its written-out values, the sample format for the bits, and size and
    // samples for the compression.
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050,
                test_signal(11025, 1, 0.5f, 21));
    // A preset is its three values; an option given beside it wins.
    struct preset_case {
        std::vector<std::string> preset;
        std::vector<std::string> values;
    };
    // The second case gives a mix beside the preset. Its time and pre-delay must still come from
    // the preset, so the option replaces one value and not the whole set.
    const preset_case presets[] = {
        {{"--preset", "hall"}, {"--time", "2400", "--predelay", "22", "--mix", "0.3"}},
        {{"--preset", "slapback", "--mix", "0.5"},
         {"--time", "120", "--predelay", "90", "--mix", "0.5"}},
    };
    for (const preset_case &c : presets) {
        SCOPED_TRACE(c.preset[1]);
        std::vector<std::string> with = {"render", "in.wav", "preset.wav", "-q"};
        with.insert(with.end(), c.preset.begin(), c.preset.end());
        std::vector<std::string> without = {"render", "in.wav", "values.wav", "-q"};
        without.insert(without.end(), c.values.begin(), c.values.end());
        ASSERT_EQ(run(with, dir).status, 0);
        ASSERT_EQ(run(without, dir).status, 0);
        EXPECT_EQ(slurp(path("preset.wav")), slurp(path("values.wav")));
    }
    const run_result unknown = run({"render", "in.wav", "x.wav", "--preset", "attic"}, dir);
    // A mistake in the command line itself ends with 2, a request that fails on the files or
    // formats with 1. The tables of refusals in this file hold the program to that difference.
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("ombrel: --preset: 'attic' is not a preset (small-room, hall,", 0),
              0u)
        << unknown.err;
    const run_result info = run({"info"}, dir);
    EXPECT_NE(info.out.find("  cathedral     Cathedral"), std::string::npos) << info.out;

    // -b picks the integer samples, whatever the input's.
    struct bits_case {
        const char *output;
        const char *bits;
        int subtype;
    };
    // The format the file gets depends on the container as well: 8-bit samples are unsigned in a
    // WAV and signed in an AIFF.
    const bits_case bits[] = {{"b8.wav", "8", SF_FORMAT_PCM_U8},
                              {"b24.wav", "24", SF_FORMAT_PCM_24},
                              {"b32.wav", "32", SF_FORMAT_PCM_32},
                              {"b8.aiff", "8", SF_FORMAT_PCM_S8},
                              {"b24.flac", "24", SF_FORMAT_PCM_24}};
    for (const bits_case &c : bits) {
        SCOPED_TRACE(c.output);
        const run_result result = run({"render", "in.wav", c.output, "-b", c.bits, "-q"}, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_audio(path(c.output)).format & SF_FORMAT_SUBMASK, c.subtype);
    }
    // 24 bits hold every host value: the float render, to the bit.
    ASSERT_EQ(run({"render", "in.wav", "float.wav", "--float", "-q"}, dir).status, 0);
    EXPECT_EQ(
        count_mismatches(read_audio(path("b24.wav")).frames, read_audio(path("float.wav")).frames),
        0u);

    // The compression level changes the file, not the samples.
    ASSERT_EQ(run({"render", "in.wav", "c0.flac", "--compression", "0", "-q"}, dir).status, 0);
    ASSERT_EQ(run({"render", "in.wav", "c1.flac", "--compression", "1", "-q"}, dir).status, 0);
    // The two ends of the scale, so the difference in size is sure to show. A level of 1 has to
    // give the smaller file, which fixes the direction of the scale.
    EXPECT_LT(fs::file_size(path("c1.flac")), fs::file_size(path("c0.flac")));
    EXPECT_EQ(
        count_mismatches(read_audio(path("c0.flac")).frames, read_audio(path("c1.flac")).frames),
        0u);

    // MP3 where this libsndfile writes it.
    SF_INFO mp3{};
    mp3.samplerate = 22050;
    mp3.channels = 1;
    mp3.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    const run_result mp3_render = run({"render", "in.wav", "out.mp3", "-q"}, dir);
    // The test asks libsndfile whether it can write this format, which needs the rate and channel
    // count filled in. Either answer leads to a check: a readable file, or a message that says
    // what is lacking.
    if (sf_format_check(&mp3)) {
        ASSERT_EQ(mp3_render.status, 0) << mp3_render.err;
        // At least and not exactly, because an MP3 consists of blocks of fixed length and may come
        // back longer than what went in.
        EXPECT_GE(read_audio(path("out.mp3")).frame_count(), 11025u);
    } else {
        EXPECT_EQ(mp3_render.status, 1);
        EXPECT_EQ(mp3_render.err.rfind("ombrel: this libsndfile cannot write '.mp3' files", 0), 0u);
    }

    struct test_case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const test_case refusals[] = {
        {"bits beside float",
         {"render", "in.wav", "x.wav", "-b", "16", "--float"},
         2,
         "ombrel: --bits and --float exclude each other (see ombrel render --help)\n"},
        {"bits outside the four",
         {"render", "in.wav", "x.wav", "-b", "12"},
         2,
         "ombrel: --bits: '12' is not 8, 16, 24 or 32 (see ombrel render --help)\n"},
        {"bits of a lossy codec",
         {"render", "in.wav", "x.ogg", "-b", "16"},
         1,
         "ombrel: --bits: '.ogg' files hold no integer samples\n"},
        {"bits the container lacks",
         {"render", "in.wav", "x.flac", "-b", "32"},
         1,
         "ombrel: --bits 32: '.flac' files hold no 32-bit samples\n"},
        {"compression of an uncompressed format",
         {"render", "in.wav", "x.wav", "--compression", "0.5"},
         1,
         "ombrel: --compression: WAV 16-bit is not compressed (use .flac, .ogg, .opus or .mp3)\n"},
        {"compression out of range",
         {"render", "in.wav", "x.flac", "--compression", "2"},
         2,
         "ombrel: --compression: 2 is outside 0 to 1 (see ombrel render --help)\n"},
    };
    for (const test_case &c : refusals) {
        SCOPED_TRACE(c.name);
        const run_result result = run(c.args, dir);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.message);
        // Element 2 is the output's name in each case, so its extension gives the file that must
        // not exist, such as x.flac. Names in the table have to keep that form.
        EXPECT_FALSE(fs::exists(path(std::string("x.") + extension_of_name(c.args[2]))));
    }
}

// Four inputs, of which one is no audio and one would get the same output name as an earlier one.
// The others have to be rendered all the same, and the status still has to tell that something
// failed.
TEST_F(cli_program, SeveralInputsRenderIntoAFolderAndAFailureStopsOnlyItsOwn) {
    write_audio(path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050,
                test_signal(2000, 1, 0.5f, 22));
    write_audio(path("b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 22050,
                test_signal(3000, 2, 0.5f, 23));
    std::ofstream(path("text.wav")) << "not audio\n";
    fs::create_directory(dir / "sub");
    fs::copy_file(path("a.wav"), dir / "sub" / "a.wav");
    fs::create_directory(dir / "out");
    const run_result result = run({"render", "a.wav", "text.wav", "b.flac", "sub/a.wav", "-o",
                                   "out", "--tail", "0", "-q", "--json"},
                                  dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(listing(dir / "out"), (std::vector<std::string>{"a.wav", "b.flac"}));
    EXPECT_EQ(read_audio(path("out/a.wav")).frame_count(), 2000u);
    EXPECT_EQ(read_audio(path("out/b.flac")).channels, 2);
    // The second a.wav is turned away and does not replace the first, whose 2000 frames were
    // checked above. It counts as a failure, which makes 2 of 4. The lines come in the order of
    // the inputs.
    EXPECT_EQ(result.err,
              "ombrel: cannot read 'text.wav': format not recognised\n"
              "ombrel: not writing 'out/a.wav' for 'sub/a.wav': an input before it of the same "
              "name was written there\n"
              "ombrel: 2 of 4 inputs failed\n");
    std::ofstream(path("render.json")) << result.out;
    // The list has one entry for each input, in the order given, failed ones included: those have
    // a text under error where the others have null. A caller can therefore match results to
    // inputs by position.
    const char *check =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "assert [r['input'] for r in d] == ['a.wav', 'text.wav', 'b.flac', 'sub/a.wav'], d\n"
        "assert [r['error'] is None for r in d] == [True, False, True, False], d\n"
        "assert d[0]['frames'] == 2000 and d[0]['tail_s'] == 0 and d[0]['channels'] == 1, d\n"
        "assert d[2]['output'] == 'out/b.flac' and d[2]['format'] == 'FLAC 16-bit', d\n";
    const run_result parsed = run({"-c", check, path("render.json")}, dir, python());
    EXPECT_EQ(parsed.status, 0) << parsed.err << result.out;

    // -t names every output's format.
    const run_result typed =
        run({"render", "a.wav", "b.flac", "-o", "out", "-t", "ogg", "-q"}, dir);
    EXPECT_EQ(typed.status, 0) << typed.err;
    // The new files stand beside those of the first run. The names were formed by exchanging the
    // extension, so a.wav became a.ogg and nothing was replaced.
    EXPECT_EQ(listing(dir / "out"),
              (std::vector<std::string>{"a.ogg", "a.wav", "b.flac", "b.ogg"}));
    const run_result no_folder = run({"render", "a.wav", "-o", "nowhere"}, dir);
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_EQ(no_folder.err, "ombrel: cannot write into 'nowhere': No such file or directory\n");
}

// A run that fails leaves no new file, whichever command and whichever file
// failed.
TEST_F(cli_program, ARunThatFailsLeavesNoNewFile) {
    std::ofstream(path("afile")) << "x";
    struct test_case {
        const char *name;
        std::vector<std::string> args;
        std::string message;
    };
    // A path in a folder that does not exist, so the module is missing for sure. It is absolute,
    // and the message has to repeat it as given.
    const std::string missing = path("nowhere/ombrel.so");
    const test_case cases[] = {
        {"a plot with nothing to draw",
         {"impulse", "ir.wav", "--mix", "0", "--plot", "p.png"},
         "ombrel: nothing to plot: the response has no reverberated part\n"},
        {"demo into a file", {"demo", "afile"}, "ombrel: 'afile' is a file, not a folder\n"},
        {"demo whose filter is missing",
         {"demo", "new/folder", "--filter", missing},
         "ombrel: filter module '" + missing + "': No such file or directory\n"},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        const run_result result = run(c.args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message);
        // The same single file after each case. The response must not stay when its plot cannot be
        // drawn, and demo must not leave the folders it would have written into, new and
        // new/folder.
        EXPECT_EQ(listing(), std::vector<std::string>{"afile"});
    }
}

// ---- The command line -------------------------------------------------------------

TEST_F(cli_program, EachErrorNamesItsCauseAndLeavesNoOutputBehind) {
    // A table of mistakes, each with its status and the start of its message. Further checks hold
    // for the whole table: one line on standard error, nothing on standard output, and a folder
    // that is the same as before.
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                test_signal(44100, 2, 0.5f, 5));
    write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
                test_signal(1000, 1, 0.5f, 6));
    std::ofstream(path("text.wav")) << "not audio\n";
    const std::string input_bytes = slurp(path("in.wav"));
    // In sorted order, as listing() returns it; a name added here has to go in its place.
    const std::vector<std::string> inputs{"in.wav", "mono.wav", "text.wav"};

    struct test_case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string message;
        // Just one case sets this. Its output of one second has 44100 * 8 = 352800 bytes of
        // samples, well over the 64 KiB it allows, so the write fails when part of the file is
        // already there and has to be cleaned up.
        rlim_t file_limit = 0;
    };
    const std::string missing_module = path("nowhere/ombrel.so");
    const test_case cases[] = {
        {"missing input",
         {"render", "absent.wav", "out.wav"},
         1,
         "ombrel: cannot read 'absent.wav': No such file or directory\n"},
        {"unreadable input",
         {"render", "text.wav", "out.wav"},
         1,
         "ombrel: cannot read 'text.wav': format not recognised\n"},
        {"folder as input",
         {"render", ".", "out.wav"},
         1,
         "ombrel: cannot read '.': it is a folder\n"},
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
         "ombrel: --time: 'long' is not a number (see ombrel render --help)\n"},
        {"non-finite mix",
         {"render", "in.wav", "out.wav", "--mix", "nan"},
         2,
         "ombrel: --mix: 'nan' is not a finite number (see ombrel render --help)\n"},
        {"time out of range",
         {"render", "in.wav", "out.wav", "--time", "10000"},
         2,
         "ombrel: --time: 10000 is outside 0.01 to 8000 ms (see ombrel render --help)\n"},
        {"time below range",
         {"render", "in.wav", "out.wav", "--time", "0.001"},
         2,
         "ombrel: --time: 0.001 is outside 0.01 to 8000 ms (see ombrel render --help)\n"},
        {"mix out of range",
         {"render", "in.wav", "out.wav", "--mix", "2"},
         2,
         "ombrel: --mix: 2 is outside 0 to 1 (see ombrel render --help)\n"},
        {"negative pre-delay",
         {"impulse", "out.wav", "--predelay", "-1"},
         2,
         "ombrel: --predelay: -1 is outside 0 to 250 ms (see ombrel impulse --help)\n"},
        {"negative tail",
         {"render", "in.wav", "out.wav", "--tail", "-1"},
         2,
         "ombrel: --tail: -1 is outside 0 to 3600 s (see ombrel render --help)\n"},
        {"demo tail out of range",
         {"demo", "sounds", "--tail", "4000"},
         2,
         "ombrel: --tail: 4000 is outside 0 to 3600 s (see ombrel demo --help)\n"},
        {"rate out of range",
         {"impulse", "out.wav", "--rate", "0"},
         2,
         "ombrel: --rate: 0 is outside 1 to 1000000 Hz (see ombrel impulse --help)\n"},
        {"fractional rate",
         {"impulse", "out.wav", "--rate", "44100.5"},
         2,
         "ombrel: --rate: 44100.5 is not a whole number (see ombrel impulse --help)\n"},
        {"option given twice",
         {"render", "in.wav", "out.wav", "--time", "1", "--time", "2"},
         2,
         "ombrel: render: --time is given more than once (see ombrel render --help)\n"},
        {"option without its value",
         {"render", "in.wav", "out.wav", "--time"},
         2,
         "ombrel: render: --time needs a value (see ombrel render --help)\n"},
        {"missing output argument",
         {"render", "in.wav"},
         2,
         "ombrel: render: OUTPUT is missing (see ombrel render --help)\n"},
        {"no command", {}, 2, "ombrel: no command given (render, impulse, info or demo)"},
        {"unknown command",
         {"frobnicate", "x"},
         2,
         "ombrel: unknown command 'frobnicate' (render, impulse, info or demo)"},
        {"unknown option before the command", {"--bogus"}, 2, "ombrel: unknown option '--bogus'"},
        {"option of another command",
         {"render", "in.wav", "out.wav", "--rate", "44100"},
         2,
         "ombrel: render: unknown option '--rate' (see ombrel render --help)\n"},
        {"extra argument",
         {"render", "in.wav", "out.wav", "44100"},
         2,
         "ombrel: render: unexpected argument '44100' (see ombrel render --help)\n"},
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
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        const run_result result = run(c.args, dir, file_limit(c.file_limit));
        EXPECT_EQ(result.status, c.status) << result.err;
        // Just the start is compared, as several messages in the table go on with a list of
        // formats or with the system's or the loader's own words. Where a table entry ends in a
        // line break, it covers the whole message.
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        // Exactly one line: an error reported by two layers of the program, or followed by a usage
        // text, would fail here.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(listing(), inputs) << "no output and no temporary file left";
    }
    EXPECT_EQ(slurp(path("in.wav")), input_bytes) << "the input is untouched";

    // The same file under another name (a symbolic link) is refused too.
    fs::create_symlink("in.wav", dir / "link.wav");
    const run_result linked = run({"render", "in.wav", "link.wav"}, dir);
    // The link has another name and another path, so the check must compare the files they lead
    // to. Had the output been opened first, the input would have been lost before it was read.
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "ombrel: refusing to write over the input 'in.wav'\n");
    EXPECT_EQ(slurp(path("in.wav")), input_bytes);
}

// Version and help are answers and not errors, so they go to standard output with status 0. The
// texts are searched for single entries, which leaves their wording and layout free to change.
TEST_F(cli_program, VersionAndHelpAreCleanAndEachCommandListsItsOptions) {
    for (const char *flag : {"--version", "-V"}) {
        const run_result version = run({flag}, dir);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string("ombrel ") + OMBREL_VERSION + "\n");
        EXPECT_EQ(version.err, "");
    }
    const run_result help = run({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("ombrel: reverberates audio files", 0), 0u) << help.out;
    for (const char *text : {"Usage: ombrel [OPTIONS] [COMMAND]", "-V,--version",
                             "Commands:", "Scaling:", "Tail:", "Exit status:"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;

    struct command_case {
        const char *name;
        std::vector<const char *> options;
    };
    const command_case commands[] = {
        {"render",
         {"--time MS", "--predelay MS", "--mix X", "--tail SECONDS", "--stereo", "--float",
          "-D,--no-dither", "-q,--quiet", "--filter PATH"}},
        {"impulse",
         {"--rate HZ", "--time MS", "--plot FILE", "--json", "-q,--quiet", "--filter PATH"}},
        {"info", {"--json", "-q,--quiet", "--filter PATH"}},
        {"demo", {"--time MS", "--tail SECONDS", "-q,--quiet", "--filter PATH"}},
    };
    for (const command_case &command : commands) {
        SCOPED_TRACE(command.name);
        const run_result result = run({command.name, "--help"}, dir);
        EXPECT_EQ(result.status, 0);
        for (const char *option : command.options)
            EXPECT_NE(result.out.find(option), std::string::npos) << option << "\n" << result.out;
        // The general sections belong to the top level help; repeated under each command, they
        // would bury its options.
        EXPECT_EQ(result.out.find("Scaling:"), std::string::npos) << "said once, at the top";
        EXPECT_EQ(result.out.find("Exit status:"), std::string::npos);
    }
}

// Progress in a 40-column terminal: no line wider than the terminal, at most
// about ten redraws a second, each redraw clearing what the last left, and
// the bar gone before any other line.
TEST_F(cli_program, ProgressFitsANarrowTerminalAndGivesWayToMessages) {
    const int rate = 48000;
    // Two minutes of audio give the render enough time for the bar to be drawn, and the loud tone
    // with a mix of 1 builds up until it clips, so that a warning has to come out beside the bar.
    std::vector<float> input(static_cast<size_t>(rate) * 120, 0.0f);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(0.99 * std::sin(2 * 3.14159265358979 * 110.0 * i / rate));
    write_audio(path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, input);
    const terminal_result result =
        run_in_terminal({"render", "long.wav", "out.wav", "--time", "4000", "--mix", "1"}, dir, 40);
    ASSERT_EQ(result.status, 0) << result.screen;

    // The screen's lines (the terminal turns \n into \r\n), and the redraws
    // within them.
    std::vector<std::string> lines;
    // First split into lines at the line break, then each line at its carriage returns below. What
    // lies between two returns is one state of the terminal's line, as a return sends the cursor
    // back to its start.
    std::istringstream screen(result.screen);
    for (std::string line; std::getline(screen, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 2u) << result.screen;
    size_t redraws = 0;
    for (const std::string &line : lines) {
        size_t begin = 0;
        // The bound includes the size itself, so that the empty piece after a final return is
        // looked at too. When no return is left, end becomes the size and begin goes past it,
        // which ends the loop.
        while (begin <= line.size()) {
            size_t end = line.find('\r', begin);
            if (end == std::string::npos) end = line.size();
            std::string shown = line.substr(begin, end - begin);
            // A redraw (or the bar's last clearing) ends by erasing the rest
            // of the line; messages are lines of their own.
            const std::string erase_rest = "\033[K";
            // When a message follows the bar, the sequence that cleared the line stands in front
            // of it. It is taken off here so that the piece counts as a message and not as a
            // redraw with text after its end.
            if (shown.rfind(erase_rest + "ombrel: ", 0) == 0) shown.erase(0, erase_rest.size());
            const size_t erase = shown.find(erase_rest);
            if (erase != std::string::npos) {
                // The sequence is 3 characters long, so it has to be the last thing in the piece.
                // Erasing at the end takes away the rest of a longer line drawn before; text after
                // it would be left over for the next redraw.
                EXPECT_EQ(erase + 3, shown.size()) << "a redraw ends by clearing the rest";
                shown.resize(erase);
                // Less than 40 and not equal to it: a line that fills the last column can make the
                // terminal go on to the next, and the return would then no longer lead back to the
                // bar.
                EXPECT_LT(shown.size(), 40u) << '"' << shown << '"';
                if (!shown.empty()) ++redraws;
            } else if (shown.rfind("ombrel: ", 0) != 0) {
                EXPECT_EQ(shown, "") << "the bar's line is cleared before a message";
            }
            begin = end + 1;
        }
    }
    EXPECT_GE(redraws, 1u);
    // The time includes the program's start and end, and two redraws are allowed on top, for a
    // first and a last one outside the rhythm. At 3 s the limit is 32.
    EXPECT_LE(redraws, 10 * result.seconds + 2) << result.seconds << " s";
    // The clip warning and the summary each start a line of their own.
    const std::string cleared = "\r\033[K";
    for (const std::string text : {"ombrel: ", "ombrel: wrote 'out.wav'"}) {
        const size_t at = result.screen.find(text);
        ASSERT_NE(at, std::string::npos) << result.screen;
        EXPECT_TRUE(at == 0 ||
                    result.screen.compare(at - cleared.size(), cleared.size(), cleared) == 0 ||
                    result.screen[at - 1] == '\n')
            << result.screen.substr(at > 60 ? at - 60 : 0, 120);
    }
    EXPECT_NE(result.screen.find("samples clipped at full scale"), std::string::npos);
}

// ---- info and demo --------------------------------------------------------------

TEST_F(cli_program, InfoListsTheProviderAndBothInterfacesAndItsJsonParses) {
    // The text is checked for a few lines and the JSON for its structure. Both have to give what
    // the filter module itself registers, so a change of its entries, tokens or parameter ranges
    // shows up here.
    const run_result text = run({"info"}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("provider  Ombrel Filter, version 256"), std::string::npos);
    EXPECT_NE(text.out.find("interface \"ZUN pipeline filter\", 11 entries"), std::string::npos);
    EXPECT_NE(text.out.find("interface \"Pipeline filter sample services\", 11 entries"),
              std::string::npos);

    const run_result json = run({"info", "--json"}, dir);
    ASSERT_EQ(json.status, 0) << json.err;
    std::ofstream(path("info.json")) << json.out;
    // The entries of both interfaces are put in one table under type and name, because the same
    // name may occur with different types. A function has null as its token: an address would
    // differ from run to run and mean nothing to a reader.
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
    const run_result parsed = run({"-c", check, path("info.json")}, dir, python());
    EXPECT_EQ(parsed.status, 0) << parsed.err << json.out;
}

// The folder sounds does not exist beforehand, so the command has to create it. The dry file then
// serves as the input of a direct render, which ties the wet one to the filter without knowing how
// the demo's sounds are made.
TEST_F(cli_program, DemoWritesTheDryAndTheWetFileSideBySide) {
    const run_result result = run({"demo", "sounds"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("dry: sounds/ombrel-demo-dry.wav"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("wet: sounds/ombrel-demo-wet.wav"), std::string::npos) << result.out;

    const audio_clip dry = read_audio(path("sounds/ombrel-demo-dry.wav"));
    const audio_clip wet = read_audio(path("sounds/ombrel-demo-wet.wav"));
    EXPECT_EQ(dry.channels, 1);
    EXPECT_EQ(dry.rate, 48000);
    // Four seconds exactly, asserted because the loop below reads up to that frame.
    ASSERT_EQ(dry.frame_count(), 4u * 48000);
    EXPECT_EQ(wet.channels, 2);
    // Hits with silence between them: the last half second of the dry file is
    // silent, while the reverberation still rings there.
    double dry_end = 0, wet_end = 0;
    // From 3.5 s to 4 s, frames 168000 to 191999. The dry file is mono, so the frame is the index;
    // in the stereo file 2 * f is the left value. Sums of magnitudes are used so that positive and
    // negative values cannot cancel out.
    for (size_t f = 3 * 48000 + 24000; f < 4 * 48000; ++f) {
        dry_end += std::fabs(dry.frames[f]);
        wet_end += std::fabs(wet.frames[2 * f]);
    }
    EXPECT_EQ(dry_end, 0.0);
    EXPECT_GT(wet_end, 1.0);
    // The default tail: the stereo path's values until they have been 0 for 0.1 s.
    const std::vector<float> full =
        direct().render(dry.frames, 1, 48000, {3000, 0, 0.3f}, frames_for(30, 48000), true);
    // The parameters of the direct render are 3000 ms, no pre-delay and a mix of 0.3, the defaults
    // that info lists, as the demo was run without options. With no pre-delay the hold is 0.1 s or
    // 4800 frames.
    ASSERT_EQ(wet.frame_count(), expected_length(full, 2, dry.frame_count(), 0, 48000,
                                                 [](float value) { return value != 0.0f; }));
    EXPECT_EQ(count_mismatches(wet.frames,
                               std::vector<float>(full.begin(), full.begin() + wet.frames.size())),
              0u);
}

}  // namespace
