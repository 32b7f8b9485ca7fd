// The LV2 bundle in hosts that no one here wrote: lv2_validate checks its
// Turtle files; lv2ls and lv2info list it; lv2apply, ffmpeg and ecasound run
// every plugin, and what they write must equal what the renderers make of the
// same input; jalv runs each plugin live on a JACK server.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/plugin_support/host_harness.h"

namespace {

using namespace host_harness;

const render_settings settings = {"1500", "20", "0.4"};

struct plugin_case {
    const char *uri;
    const char *ffmpeg_name;  // the URI with ffmpeg's option separators escaped
    bool stereo_input;
    bool stereo_path;  // mono in, stereo out
};

const plugin_case plugins[] = {
    {"urn:ombrel:mono", "urn\\\\:ombrel\\\\:mono", false, false},
    {"urn:ombrel:stereo", "urn\\\\:ombrel\\\\:stereo", true, false},
    {"urn:ombrel:mono-to-stereo", "urn\\\\:ombrel\\\\:mono-to-stereo", false, true},
};

class lv2_hosts : public host_fixture {
   protected:
    lv2_hosts() : host_fixture(20000) {}

    void SetUp() override {
        host_fixture::SetUp();
        link_system_lv2_bundles(dir_ / "system-lv2");
    }

    // The bundle's folder, then the system's LV2 bundles, which define
    // lv2:ReverbPlugin and the units, without an installed copy of ours.
    environment_variables host_environment() const override {
        return {{"LV2_PATH", std::string(BUNDLE_PARENT) + ":" + (dir_ / "system-lv2").string()}};
    }

    const fs::path &input(const plugin_case &p) const { return p.stereo_input ? stereo_ : mono_; }

    // Every plugin through `host_argv(plugin, input, output)`, each output
    // compared with every renderer's.
    template <typename argv_list>
    void expect_renderers_equal(const char *host_name, argv_list host_argv) {
        for (const plugin_case &p : plugins) {
            SCOPED_TRACE(std::string(host_name) + " " + p.uri);
            const fs::path output = dir_ / (std::string(host_name) + ".wav");
            fs::remove(output);
            ASSERT_NO_FATAL_FAILURE(host_ok(host_argv(p, input(p), output)));
            const audio_data actual = read_audio(output);
            for (const std::string &renderer : renderers()) {
                SCOPED_TRACE(renderer);
                EXPECT_TRUE(same_audio(
                    rendered(renderer, input(p), settings, p.stereo_path, "expected.wav"), actual));
            }
        }
    }
};

TEST_F(lv2_hosts, Lv2ValidateFindsNoError) {
    std::vector<std::string> argv = {LV2_VALIDATE_PATH};
    for (const char *file : {"manifest.ttl", "ombrel.ttl", "presets.ttl"})
        argv.push_back((fs::path(BUNDLE_PARENT) / "ombrel.lv2" / file).string());
    const host_outcome o = host(argv);
    ASSERT_TRUE(o.ok()) << describe(argv, o);
    EXPECT_NE((o.out + o.err).find("Found 0 errors"), std::string::npos) << describe(argv, o);
    EXPECT_EQ((o.out + o.err).find("arning"), std::string::npos) << describe(argv, o);
}

TEST_F(lv2_hosts, Lv2lsListsThreePlugins) {
    const host_outcome o = host({LV2LS_PATH});
    ASSERT_TRUE(o.ok()) << o.err;
    for (const plugin_case &p : plugins)
        EXPECT_NE(o.out.find(std::string(p.uri) + "\n"), std::string::npos) << o.out;
}

// Ports in order with symbols, names, bounds and defaults from the parameter
// table, units in milliseconds and Reverb Time logarithmic; the class, the
// author, no latency, hard real-time capable, and the presets.
TEST_F(lv2_hosts, Lv2infoShowsPortsUnitsAndPresets) {
    const char *const controls[] = {
        "Symbol:      time\n\t\tName:        Reverb Time\n\t\tMinimum:     0.010000\n"
        "\t\tMaximum:     8000.000000\n\t\tDefault:     3000.000000\n"
        "\t\tProperties:  http://lv2plug.in/ns/ext/port-props#logarithmic\n",
        "Symbol:      predelay\n\t\tName:        Reverb PreDelay\n\t\tMinimum:     0.000000\n"
        "\t\tMaximum:     250.000000\n\t\tDefault:     0.000000\n",
        "Symbol:      mix\n\t\tName:        Reverb Mix\n\t\tMinimum:     0.000000\n"
        "\t\tMaximum:     1.000000\n\t\tDefault:     0.300000\n"};
    const std::vector<std::string> audio_ports[] = {
        {"Symbol:      in\n", "Symbol:      out\n"},
        {"Symbol:      in_left\n", "Symbol:      in_right\n", "Symbol:      out_left\n",
         "Symbol:      out_right\n"},
        {"Symbol:      in\n", "Symbol:      out_left\n", "Symbol:      out_right\n"}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(plugins[k].uri);
        const std::vector<std::string> argv = {LV2INFO_PATH, plugins[k].uri};
        const host_outcome o = host(argv);
        ASSERT_TRUE(o.ok()) << describe(argv, o);
        for (const char *line :
             {"Class:             Reverb Plugin\n", "Author:            The Ombrel developers\n",
              "Has latency:       no\n",
              "Optional Features: http://lv2plug.in/ns/lv2core#hardRTCapable\n", "Small Room\n",
              "Concert Hall\n", "Cathedral\n", "Slapback\n"})
            EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
        size_t at = 0;
        for (size_t port = 0; port < 3 + audio_ports[k].size(); ++port) {
            const std::string expected = "Port " + std::to_string(port) + ":";
            at = o.out.find(expected, at);
            ASSERT_NE(at, std::string::npos) << expected << "\n" << o.out;
            const std::string symbol = port < 3 ? controls[port] : audio_ports[k][port - 3];
            EXPECT_EQ(o.out.find(symbol, at), o.out.find("Symbol:", at)) << symbol << o.out;
        }
        // lv2info prints no units; the description it writes holds them, one
        // per control port in milliseconds (pre-delay and time), the bundle's
        // wet share for mix.
        const fs::path description = dir_ / "description.ttl";
        fs::remove(description);
        const std::vector<std::string> write = {LV2INFO_PATH, "-p", description.string(),
                                                plugins[k].uri};
        const host_outcome written = host(write);
        ASSERT_TRUE(written.ok()) << describe(write, written);
        const std::string ttl = slurp(description);
        const std::string ms =
            "<http://lv2plug.in/ns/extensions/units#unit> "
            "<http://lv2plug.in/ns/extensions/units#ms>";
        size_t count = 0;
        for (size_t p = ttl.find(ms); p != std::string::npos; p = ttl.find(ms, p + 1)) ++count;
        EXPECT_EQ(count, 2u) << ttl;
        const size_t mix = ttl.find("lv2:symbol \"mix\"");
        ASSERT_NE(mix, std::string::npos) << ttl;
        const size_t block = ttl.rfind("[", mix);
        EXPECT_NE(ttl.substr(block, mix - block)
                      .find("<http://lv2plug.in/ns/extensions/units#unit> "
                            "<urn:ombrel:unit:wet-share>"),
                  std::string::npos)
            << ttl;
    }
}

// lv2apply runs the plugin one frame at a time.
TEST_F(lv2_hosts, Lv2applyEqualsTheRenderedFile) {
    expect_renderers_equal(
        "lv2apply", [&](const plugin_case &p, const fs::path &in, const fs::path &out) {
            return std::vector<std::string>{
                LV2APPLY_PATH, "-i",          in.string(), "-o",       out.string(),      "-c",
                "time",        settings.time, "-c",        "predelay", settings.predelay, "-c",
                "mix",         settings.mix,  p.uri};
        });
}

TEST_F(lv2_hosts, FfmpegEqualsTheRenderedFile) {
    expect_renderers_equal(
        "ffmpeg", [&](const plugin_case &p, const fs::path &in, const fs::path &out) {
            const std::string filter = std::string("lv2=p=") + p.ffmpeg_name +
                                       ":c=time=" + settings.time +
                                       "|predelay=" + settings.predelay + "|mix=" + settings.mix;
            return std::vector<std::string>{FFMPEG_PATH, "-nostdin", "-hide_banner", "-loglevel",
                                            "error",     "-i",       in.string(),    "-af",
                                            filter,      "-c:a",     "pcm_f32le",    out.string()};
        });
}

// ecasound sets the control ports in order; the output format is stated, with
// two channels where the plugin makes two.
TEST_F(lv2_hosts, EcasoundEqualsTheRenderedFile) {
    expect_renderers_equal("ecasound",
                           [&](const plugin_case &p, const fs::path &in, const fs::path &out) {
                               const bool stereo_out = p.stereo_input || p.stereo_path;
                               return std::vector<std::string>{
                                   ECASOUND_PATH,
                                   "-q",
                                   std::string("-f:f32_le,") + (stereo_out ? "2" : "1") + ",44100",
                                   "-i",
                                   in.string(),
                                   "-o",
                                   out.string(),
                                   std::string("-elv2:") + p.uri + "," + settings.time + "," +
                                       settings.predelay + "," + settings.mix};
                           });
}

// How long a host program may take to reach a state the test waits for, or
// to end once asked: a guard against a hung program, far beyond what any run
// takes on a loaded machine.
constexpr auto hang_guard = std::chrono::seconds(60);

// Interrupts a child and waits for it to end, killing it at the guard.
// Returns its wait status.
int stop(pid_t pid, int signal_number = SIGTERM) {
    kill(pid, signal_number);
    if (!process_ended_within(pid, hang_guard)) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Reads from `fd` into `text` until `wanted` is in it. False when the writer
// closes its end first, or at the guard.
bool read_until(int fd, std::string &text, const std::string &wanted) {
    const auto deadline = std::chrono::steady_clock::now() + hang_guard;
    while (text.find(wanted) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        text.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// Writes `text` into a pipe whose reader may have ended already: then the
// write fails, without a SIGPIPE that would end the test process.
bool write_to_pipe(int fd, const std::string &text) {
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const ssize_t written = write(fd, text.data(), text.size());
    sigaction(SIGPIPE, &previous, nullptr);
    return written == static_cast<ssize_t>(text.size());
}

// Reads from `fd` into `text` until the writer closes its end.
void read_to_end(int fd, std::string &text) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// In a child before exec: the child is ended when the process that forked it
// ends, however it ends (crashed, or killed by ctest's timeout), so that no
// server outlives its test.
void end_with_parent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);  // the parent ended before prctl
}

// A JACK server of its own, on the dummy backend, under a name no other test
// uses; stopped at the end of the test, or when the test process ends.
class jack_server {
   public:
    explicit jack_server(const fs::path &dir)
        : name_("ombrel-test-" + std::to_string(getpid())), dir_(dir) {
        start();
    }
    ~jack_server() {
        if (pid_ > 0 && !ended_) stop(pid_);
    }
    jack_server(const jack_server &) = delete;
    jack_server &operator=(const jack_server &) = delete;

    pid_t pid() const { return pid_; }

    // What a JACK client needs to reach this server and no other.
    environment_variables environment() const {
        return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}};
    }

    // What jack_lsp lists once it reaches the server. Every jack_lsp's
    // client is named "lsp", and a JACK client's notification socket is
    // named after the client alone, whatever its server: one that starts
    // while another test's does may find its socket taken and fail. Not ok
    // if the server ends first.
    host_outcome ports() {
        const auto deadline = std::chrono::steady_clock::now() + hang_guard;
        for (;;) {
            host_outcome listed =
                run({JACK_LSP_PATH}, dir_, environment(), {"", false, hang_guard});
            int status = 0;
            if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
            if (listed.ok() || ended_ || std::chrono::steady_clock::now() > deadline) return listed;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Waits for the server to answer a client. JACK has room for eight
    // servers on a machine, whoever runs them: a server that finds none is
    // started again until another server has ended.
    bool ready() {
        const auto deadline = std::chrono::steady_clock::now() + hang_guard;
        while (!ports().ok()) {
            const bool no_room =
                slurp(dir_ / "jackd.log").find("Too many servers already active") !=
                std::string::npos;
            if (!ended_ || !no_room || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            start();
        }
        return true;
    }

   private:
    void start() {
        const pid_t parent = getpid();
        ended_ = false;
        pid_ = fork();
        if (pid_ == 0) {
            end_with_parent(parent);
            const std::string log = (dir_ / "jackd.log").string();
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
            execl(JACKD_PATH, JACKD_PATH, "-n", name_.c_str(), "--no-realtime", "-d", "dummy", "-r",
                  "48000", "-p", "256", static_cast<char *>(nullptr));
            _exit(127);
        }
    }

    std::string name_;
    fs::path dir_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// jalv loads each plugin as a JACK client, shows its ports and loads one of
// the bundle's presets, which it applies only once its audio thread has
// paused in a cycle of the server, and runs on; interrupted, it exits
// cleanly, having said nothing of an error.
TEST_F(lv2_hosts, JalvRunsEachPluginOnJack) {
    struct preset_case {
        const char *key;
        const char *controls;  // as jalv prints them
    };
    const preset_case presets[] = {
        {"hall", "time = 2400.000000\npredelay = 22.000000\nmix = 0.300000\n"},
        {"cathedral", "time = 7000.000000\npredelay = 45.000000\nmix = 0.400000\n"},
        {"slapback", "time = 120.000000\npredelay = 90.000000\nmix = 0.350000\n"}};
    jack_server server(dir_);
    ASSERT_TRUE(server.ready()) << slurp(dir_ / "jackd.log");
    // A JACK client's notification socket is named after the client alone,
    // whatever its server: a name of the test process's own, so that no
    // other test's jalv takes it while both start.
    const std::string client = "ombrel-" + std::to_string(getpid());
    const std::vector<std::string> port_names[] = {{"in", "out"},
                                                   {"in_left", "in_right", "out_left", "out_right"},
                                                   {"in", "out_left", "out_right"}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(plugins[k].uri);
        const environment_variables env = with_host_environment(server.environment());
        // jalv reads commands from its input and quits at its end: a pipe
        // stays open until it is interrupted. What it prints comes through
        // another, a line at a time (stdbuf: jalv's output is a pipe, which
        // the C library would otherwise fill before passing on).
        int commands[2], printed[2];
        ASSERT_EQ(pipe2(commands, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(printed, O_CLOEXEC), 0);
        const fs::path err_path = dir_ / "jalv.err";
        const pid_t parent = getpid();
        const pid_t jalv = fork();
        if (jalv == 0) {
            end_with_parent(parent);
            dup2(commands[0], 0);
            dup2(printed[1], 1);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            execl(STDBUF_PATH, STDBUF_PATH, "-oL", JALV_PATH, "-x", "-n", client.c_str(),
                  plugins[k].uri, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(commands[0]);
        close(printed[1]);
        // "presets" lists (and so loads) the presets, then one is set, and
        // the controls printed. jalv reads its commands once its client is
        // active, with its ports.
        const std::string commands_text =
            std::string("presets\npreset urn:ombrel:preset:") + presets[k].key + "\ncontrols\n";
        const bool sent = write_to_pipe(commands[1], commands_text);
        std::string out;
        const bool applied = read_until(printed[0], out, presets[k].controls);
        const host_outcome listed = server.ports();
        int status = 0;
        const bool still_running = waitpid(jalv, &status, WNOHANG) == 0;
        if (still_running) status = stop(jalv, SIGINT);
        close(commands[1]);
        read_to_end(printed[0], out);
        close(printed[0]);
        const std::string err = slurp(err_path);
        const std::string said = "stdout:\n" + out + "\nstderr:\n" + err;
        EXPECT_TRUE(sent) << said;
        EXPECT_TRUE(applied) << said;
        EXPECT_TRUE(still_running) << said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
        for (const char *word : {"error", "rror:", "ombrel-lv2:"})
            EXPECT_EQ((out + err).find(word), std::string::npos) << word << "\n" << said;
        for (const std::string &name : port_names[k]) {
            const std::string port = client + ":" + name;
            EXPECT_NE(listed.out.find(port + "\n"), std::string::npos)
                << port << "\n"
                << describe({JACK_LSP_PATH}, listed) << "\njackd:\n"
                << slurp(dir_ / "jackd.log");
        }
    }
}

// A test process killed with its server running takes the server with it.
TEST_F(lv2_hosts, JackServerEndsWithAKilledTestProcess) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t test_process = fork();
    if (test_process == 0) {
        close(report[0]);
        jack_server server(dir_);
        const pid_t server_pid = server.ready() ? server.pid() : 0;
        (void)!write(report[1], &server_pid, sizeof server_pid);
        raise(SIGKILL);  // no destructor runs
    }
    close(report[1]);
    pid_t server_pid = 0;
    ASSERT_EQ(read(report[0], &server_pid, sizeof server_pid),
              static_cast<ssize_t>(sizeof server_pid));
    close(report[0]);
    waitpid(test_process, nullptr, 0);
    ASSERT_GT(server_pid, 0) << slurp(dir_ / "jackd.log");
    // Gone, or a zombie waiting for whoever adopted it.
    const bool ended = process_ended_within(server_pid, hang_guard);
    EXPECT_TRUE(ended) << "jackd " << server_pid << " outlived its test process";
    if (!ended) kill(server_pid, SIGKILL);
}

}  // namespace
