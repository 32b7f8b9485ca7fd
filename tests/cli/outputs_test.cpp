// Output files: written through links, beside their target, never over
// what may not be written, removed on a signal, a full disk or a failed run.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/cli/cli_fixture.h"
#include "tests/support/process_end.h"

namespace cli_test {
namespace {

TEST_F(cli_program, OutputsAreWrittenThroughLinksAndNeverOverWhatMayNotBeWritten) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050,
                test_signal(3000, 1, 0.5f, 13));
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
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
    EXPECT_EQ(listing(elsewhere), (std::vector<std::string>{"target.wav"}));
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"elsewhere", "in.wav", "link.wav", "link2.wav"}));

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
        {"loop-a.wav", "ombrel: cannot write 'loop-a.wav': too many levels of symbolic links\n"},
        {"/dev/zero", "ombrel: cannot write '/dev/zero': it is not a regular file\n"},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.output);
        const run_result result = run({"render", "in.wav", c.output, "-q"}, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message);
    }
    EXPECT_EQ(listing(elsewhere), (std::vector<std::string>{"target.wav"}));
}

// /dev/null, under its name or through a link, takes a render to measure it:
// the figures of a file, any format, and nothing kept, nothing left beside.
// As root the test writes to a null device of its own (the same device under
// another name), so that a program that took it for a file could replace
// only that; /dev/null itself is written by a user who may not replace it.
TEST_F(cli_program, DevNullTakesARenderToMeasureIt) {
    fs::permissions(dir, fs::perms(0755));
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050,
                test_signal(4000, 2, 0.5f, 29));
    fs::permissions(path("in.wav"), fs::perms(0644));
    struct stat null_device {};
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    ASSERT_TRUE(S_ISCHR(null_device.st_mode));
    const bool root = geteuid() == 0;
    const std::string null_path = root ? path("null") : "/dev/null";
    if (root) {
        ASSERT_EQ(mknod(null_path.c_str(), S_IFCHR | 0666, null_device.st_rdev), 0);
    }
    fs::create_symlink(null_path, dir / "discard.wav");
    const auto summary = [this](const std::string &output, const std::vector<std::string> &more,
                                const run_options &options) {
        std::vector<std::string> args = {"render", "in.wav", output, "--tail", "0.2", "--json"};
        args.insert(args.end(), more.begin(), more.end());
        const run_result result = run(args, dir, options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The figures without the output's name.
        return result.out.substr(result.out.find("\"error\""));
    };
    const std::string file = summary("out.wav", {}, {});
    const run_options unprivileged = as_unprivileged(dir / "bin");
    EXPECT_EQ(summary("/dev/null", {}, unprivileged), file) << "WAV at the input's depth";
    EXPECT_EQ(summary(null_path, {}, {}), file);
    EXPECT_EQ(summary("discard.wav", {}, {}), file);
    EXPECT_NE(summary(null_path, {"-t", "aiff"}, {}).find("\"format\": \"AIFF 16-bit\""),
              std::string::npos)
        << "any format, even one that cannot go to a pipe";
    for (const std::string &name : {std::string("/dev/null"), null_path}) {
        struct stat after {};
        EXPECT_EQ(lstat(name.c_str(), &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode) && after.st_rdev == null_device.st_rdev) << name;
    }
    EXPECT_EQ(slurp("/dev/null"), "");
    std::vector<std::string> expected = {"discard.wav", "in.wav", "out.wav"};
    if (root) expected = {"bin", "discard.wav", "in.wav", "null", "out.wav"};
    EXPECT_EQ(listing(), expected);
}

// A link in one folder to a file on another file system: the temporary file
// goes beside the file, so that the rename stays on its file system.
TEST_F(cli_program, AnOutputLinkedIntoAnotherFileSystemIsReplacedThere) {
    std::string other = "/dev/shm/ombrel-cli-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !mkdtemp(other.data()))
        GTEST_SKIP() << "no /dev/shm to link into";
    struct stat here {
    }, there{};
    stat(dir.c_str(), &here);
    stat(other.c_str(), &there);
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
    EXPECT_EQ(listing(other), (std::vector<std::string>{"target.wav"}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", "link.wav"}));
    fs::remove_all(other);
}

// Any name the file system takes works, however little room it leaves for a
// temporary name beside it.
TEST_F(cli_program, OutputNamesUpToTheLongestTheFolderTakesWork) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(800, 1, 0.5f, 17));
    for (size_t length : {245, 246, 250, 255}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".wav";
        const run_result result = run({"render", "in.wav", name, "--tail", "0", "-q"}, dir);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_audio(path(name)).frame_count(), 800u);
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", name}));
        fs::remove(path(name));
    }
    const std::string too_long = std::string(252, 'n') + ".wav";
    const run_result refused = run({"render", "in.wav", too_long, "-q"}, dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ombrel: cannot write '" + too_long + "': file name too long\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav"}));
}

// Starts the program with `args` in `folder` as a shell would, whatever
// started the test (a shell's background job ignores SIGINT and SIGQUIT):
// `signals` at their default actions, none blocked, no core file, its
// streams on /dev/null.
pid_t start_program(const std::vector<std::string> &args, const fs::path &folder,
                    const std::vector<int> &signals) {
    std::vector<char *> argv = argv_for(OMBREL_PROGRAM_PATH, args);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        for (const int other : signals) std::signal(other, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execv(OMBREL_PROGRAM_PATH, argv.data());
        _exit(127);
    }
    return child;
}

// Looks until `reached` holds, for at most ten seconds; whether it did.
template <class state_function>
bool eventually(state_function reached) {
    for (int look = 0; look < 1000; ++look) {
        if (reached()) return true;
        usleep(10000);
    }
    return reached();
}

// How `child` ended; killed, failing the test, when it goes on for ten
// seconds.
int ended_status(pid_t child) {
    if (!process_ended_within(child, std::chrono::seconds(10))) {
        ADD_FAILURE() << "the program goes on after the signal";
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Every signal whose default action ends the program, sent while a render
// waits for its input (a FIFO that gets no more than its first bytes): the
// program ends by that signal and the output's folder holds what it held.
TEST_F(cli_program, ASignalThatEndsARenderLeavesTheFolderAsItWas) {
    write_audio(path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(80000, 1, 0.5f, 18));
    const std::string start = slurp(path("long.wav")).substr(0, 32768);
    const fs::path work = dir / "work";
    fs::create_directory(work);
    std::ofstream(work / "out.wav") << "old";
    std::ofstream(work / "other.wav") << "other";
    const std::vector<std::string> before = listing(work);
    const std::string fifo = path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,  SIGSTKFLT, SIGIO,   SIGPWR};
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.push_back(number);
    const std::vector<std::string> args = {"render", fifo, "out.wav", "--tail", "0", "-q"};
    for (const int number : signals) {
        SCOPED_TRACE(std::string(strsignal(number)) + " (" + std::to_string(number) + ")");
        // Read and write: opening does not wait for the program.
        const int feed = open(fifo.c_str(), O_RDWR);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(write(feed, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        const pid_t child = start_program(args, work, signals);
        EXPECT_TRUE(eventually([&] {
            for (const std::string &name : listing(work))
                if (name.rfind("out.wav.tmp", 0) == 0) return true;
            return false;
        })) << "no temporary file appeared";
        int status = 0;
        if (kill(child, number) != 0) {
            // Under valgrind the test may not send the signals valgrind keeps
            // for itself (the highest real-time one): that one is left out.
            EXPECT_EQ(errno, EINVAL) << std::strerror(errno);
            std::printf("signal %d left out: this process may not send it\n", number);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(feed);
            for (const std::string &name : listing(work))
                if (name.rfind("out.wav.tmp", 0) == 0) fs::remove(work / name);
            continue;
        }
        status = ended_status(child);
        close(feed);
        EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), number);
        }
        EXPECT_EQ(listing(work), before);
        EXPECT_EQ(slurp((work / "out.wav").string()), "old");
    }
}

// A signal while the fifth output of a batch is written (its input a FIFO
// that gets no more than its first bytes), one at a time or several at once
// (-j, where the signal reaches the program and not its workers, SIGKILL
// too): the program ends by it, the four completed outputs stay and no
// temporary file.
TEST_F(cli_program, ASignalDuringTheFifthOutputOfABatchLeavesNoTemporaryFile) {
    for (const char *name : {"a.wav", "b.wav", "c.wav", "d.wav"})
        write_audio(path(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                    test_signal(800, 1, 0.5f, 33));
    write_audio(path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(80000, 1, 0.5f, 34));
    const std::string start = slurp(path("long.wav")).substr(0, 32768);
    const std::string fifo = path("e.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> completed = {"a.wav", "b.wav", "c.wav", "d.wav"};
    for (const char *jobs : {"1", "2"})
        for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
            // SIGKILL cannot be caught: only workers, told by the system that
            // their parent has gone, still clean up.
            if (number == SIGKILL && jobs == std::string("1")) continue;
            SCOPED_TRACE(std::string("-j ") + jobs + ", " + strsignal(number));
            const fs::path work = dir / "work";
            fs::remove_all(work);
            fs::create_directory(work);
            const int feed = open(fifo.c_str(), O_RDWR);
            ASSERT_GE(feed, 0);
            ASSERT_EQ(write(feed, start.data(), start.size()), static_cast<ssize_t>(start.size()));
            const pid_t child =
                start_program({"render", "a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "-o", "work",
                               "-j", jobs, "--tail", "0", "-q"},
                              dir, {SIGTERM, SIGINT, SIGHUP});
            // Until the four are complete and the fifth's temporary file is
            // there.
            EXPECT_TRUE(eventually([&] {
                const std::vector<std::string> names = listing(work);
                return names.size() == 5 && names[4].rfind("e.wav.tmp", 0) == 0 &&
                       std::vector<std::string>(names.begin(), names.begin() + 4) == completed;
            })) << "the fifth output never began";
            ASSERT_EQ(kill(child, number), 0);
            const int status = ended_status(child);
            close(feed);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << "status " << status;
            // Workers told of a parent's SIGKILL end a moment after it.
            EXPECT_TRUE(eventually([&] { return listing(work) == completed; }));
            EXPECT_EQ(listing(work), completed);
        }
}

// What comes to stand at the output while it is rendered (here a FIFO, as
// well a device) is never renamed over: the render fails and leaves it.
TEST_F(cli_program, AnOutputThatBecomesNoRegularFileWhileRenderedStaysAsItIs) {
    write_audio(path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(80000, 1, 0.5f, 41));
    const std::string bytes = slurp(path("long.wav"));
    const std::string fifo = path("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path work = dir / "work";
    fs::create_directory(work);
    // Read and write, so that opening does not wait; not left open in the
    // program, which would then never see the input end.
    const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    ASSERT_EQ(write(feed, bytes.data(), 32768), 32768);
    const pid_t child = start_program({"render", fifo, "out.wav", "--tail", "0", "-q"}, work, {});
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> names = listing(work);
        return names.size() == 1 && names[0].rfind("out.wav.tmp", 0) == 0;
    })) << "the render never began";
    ASSERT_EQ(mkfifo((work / "out.wav").c_str(), 0644), 0);
    // The rest, then the end of the input.
    for (size_t done = 32768; done < bytes.size();) {
        const ssize_t written = write(feed, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(written, 0);
        done += static_cast<size_t>(written);
    }
    close(feed);
    const int status = ended_status(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_TRUE(fs::is_fifo(work / "out.wav"));
    EXPECT_EQ(listing(work), std::vector<std::string>{"out.wav"});
}

// Files this user may not write are refused with the system's message. Run
// as root, the program is run as nobody, from a copy that nobody can reach.
TEST_F(cli_program, AnOutputThatMayNotBeWrittenIsRefused) {
    const bool root = geteuid() == 0;
    const run_options as_user = as_unprivileged(dir / "bin");
    const fs::path work = dir / "work";
    fs::create_directory(work);
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(work, fs::perms(0777));
    write_audio((work / "in.wav").string(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050,
                test_signal(3000, 1, 0.5f, 14));
    fs::permissions(work / "in.wav", fs::perms(0644));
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
        if (root && chown(output.c_str(), c.others ? 0 : nobody, c.others ? 0 : nobody) != 0)
            FAIL() << "chown";
        fs::permissions(output, c.mode);
        const run_result result = run({"render", "in.wav", c.name, "-q"}, work, as_user);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "ombrel: cannot write '" + std::string(c.name) + "': permission denied\n");
        EXPECT_EQ(slurp(output.string()), "keep");
    }
    // A file this user may write in a folder it may not: the folder is named.
    const fs::path locked = work / "locked";
    fs::create_directory(locked);
    std::ofstream(locked / "out.wav") << "keep";
    if (root && chown((locked / "out.wav").c_str(), nobody, nobody) != 0) FAIL() << "chown";
    fs::permissions(locked / "out.wav", fs::perms(0644));
    fs::permissions(locked, fs::perms(0555));
    const run_result in_locked = run({"render", "in.wav", "locked/out.wav", "-q"}, work, as_user);
    EXPECT_EQ(in_locked.status, 1);
    EXPECT_EQ(in_locked.err, "ombrel: cannot create a file in 'locked': permission denied\n");
    EXPECT_EQ(slurp((locked / "out.wav").string()), "keep");
    fs::permissions(locked, fs::perms(0755));
    EXPECT_EQ(listing(locked), (std::vector<std::string>{"out.wav"}));
    // In a sticky folder (as /tmp is) another user's file, though this user
    // may write it, can only be replaced by its owner: refused before
    // rendering, while this user's own file there is replaced.
    const fs::path sticky = work / "sticky";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms(01777));
    std::ofstream(sticky / "theirs.wav") << "keep";
    fs::permissions(sticky / "theirs.wav", fs::perms(0666));
    std::ofstream(sticky / "mine.wav") << "mine";
    if (root) {
        if (chown((sticky / "mine.wav").c_str(), nobody, nobody) != 0) FAIL() << "chown";
        const run_result theirs =
            run({"render", "in.wav", "sticky/theirs.wav", "-q"}, work, as_user);
        EXPECT_EQ(theirs.status, 1);
        EXPECT_EQ(theirs.err,
                  "ombrel: cannot write 'sticky/theirs.wav': it belongs to another user, in a "
                  "folder with the sticky bit where only its owner may replace it\n");
        EXPECT_EQ(slurp((sticky / "theirs.wav").string()), "keep");
    }
    const run_result mine =
        run({"render", "in.wav", "sticky/mine.wav", "--tail", "0", "-q"}, work, as_user);
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(read_audio((sticky / "mine.wav").string()).frame_count(), 3000u);
    EXPECT_EQ(listing(sticky), (std::vector<std::string>{"mine.wav", "theirs.wav"}));
    // An input this user may not read, in the system's words too.
    write_audio((work / "secret.wav").string(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050,
                test_signal(300, 1, 0.5f, 15));
    fs::permissions(work / "secret.wav", fs::perms::none);
    const run_result unreadable = run({"render", "secret.wav", "out.wav", "-q"}, work, as_user);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "ombrel: cannot read 'secret.wav': permission denied\n");
    EXPECT_EQ(listing(work).size(), root ? 7u : 6u) << "no temporary file is left";
}

// A new output gets the mode that the umask leaves of 0666, as a file that
// any program creates, for root and for another user alike.
TEST_F(cli_program, ANewOutputTakesTheModeTheUmaskLeaves) {
    const fs::path work = dir / "work";
    fs::create_directory(work);
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(work, fs::perms(0777));
    write_audio((work / "in.wav").string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                test_signal(800, 1, 0.5f, 19));
    fs::permissions(work / "in.wav", fs::perms(0644));
    const struct {
        int umask;
        fs::perms mode;
    } cases[] = {{077, fs::perms(0600)}, {022, fs::perms(0644)}, {027, fs::perms(0640)}};
    for (const bool unprivileged : {false, true}) {
        run_options options = unprivileged ? as_unprivileged(dir / "bin") : run_options{};
        for (const auto &c : cases) {
            SCOPED_TRACE((unprivileged ? "another user, umask " : "umask ") +
                         std::to_string(c.umask));
            options.umask = c.umask;
            const std::string name = "new-" + std::to_string(c.umask) + ".wav";
            fs::remove(work / name);
            for (const std::vector<std::string> &args :
                 {std::vector<std::string>{"render", "in.wav", name, "--tail", "0", "-q"},
                  std::vector<std::string>{"impulse", "ir.wav", "--rate", "8000", "--time", "100",
                                           "--plot", "plot-" + name + ".png", "-q"}}) {
                const run_result result = run(args, work, options);
                ASSERT_EQ(result.status, 0) << result.err;
            }
            for (const std::string &file : {name, std::string("ir.wav"), "plot-" + name + ".png"}) {
                EXPECT_EQ(fs::status(work / file).permissions() & fs::perms::all, c.mode) << file;
                fs::remove(work / file);
            }
        }
    }
}

// A full disk is said in the system's words for every format, Ogg's encoder
// included, and leaves nothing behind; a WAV, whose size is known, is
// refused before it is written.
TEST_F(cli_program, AFullDiskSaysNoSpaceLeftForEveryFormat) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(48000, 2, 0.5f, 20));
    const fs::path full = dir / "full";
    fs::create_directory(full);
    const bool mounted = mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") == 0;
    for (const char *format : {"wav", "flac", "ogg", "opus"}) {
        SCOPED_TRACE(format);
        if (mounted) {
            const std::string output = std::string("full/out.") + format;
            const run_result result = run({"render", "in.wav", output, "-q"}, dir);
            EXPECT_EQ(result.status, 1);
            if (output.ends_with(".wav"))
                EXPECT_TRUE(result.err.starts_with("ombrel: cannot write '" + output +
                                                   "': its audio would take about "))
                    << result.err;
            else
                EXPECT_EQ(result.err,
                          "ombrel: cannot write '" + output + "': no space left on device\n");
            EXPECT_EQ(listing(full), std::vector<std::string>{});
        }
        const run_result to_full =
            run({"-c", std::string(OMBREL_PROGRAM_PATH) + " render in.wav -t " + format +
                           " - -q > /dev/full"},
                dir, shell());
        EXPECT_EQ(to_full.status, 1);
        EXPECT_EQ(to_full.err, "ombrel: cannot write '-': no space left on device\n");
    }
    // A plot that does not fit: 8 KB left, where each plot takes more. Its
    // write is checked as the audio's is, and the response goes too.
    if (mounted) {
        std::ofstream(full / "filler", std::ios::binary) << std::string(56 * 1024, 'x');
        for (const char *plot : {"full/p.png", "full/p.svg", "full/p.pdf"}) {
            SCOPED_TRACE(plot);
            const run_result result =
                run({"impulse", "ir.wav", "--rate", "8000", "--time", "300", "--plot", plot, "-q"},
                    dir);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "ombrel: cannot write '" + std::string(plot) +
                                      "': no space left on device\n");
            EXPECT_EQ(listing(full), std::vector<std::string>{"filler"});
            EXPECT_FALSE(fs::exists(dir / "ir.wav"));
        }
        umount(full.c_str());
    }
    if (!mounted) std::printf("cli_test: no tmpfs could be mounted; /dev/full only\n");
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
    const std::string missing = path("nowhere/ombrel.so");
    const test_case cases[] = {
        {"a plot with nothing to draw",
         {"impulse", "ir.wav", "--mix", "0", "--plot", "p.png"},
         "ombrel: nothing to plot: the response has no reverberated part\n"},
        {"demo into a file", {"demo", "afile"}, "ombrel: 'afile' is a file, not a folder\n"},
        {"demo whose filter is missing",
         {"demo", "new/folder", "--filter", missing},
         "ombrel: filter module '" + missing + "': no such file or directory\n"},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.name);
        const run_result result = run(c.args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(listing(), std::vector<std::string>{"afile"});
    }
}

}  // namespace
}  // namespace cli_test
