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

#include "cli_fixture.h"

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
        {"/dev/null", "ombrel: cannot write '/dev/null': it is not a regular file\n"},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.output);
        const run_result result = run({"render", "in.wav", c.output, "-q"}, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message);
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(listing(elsewhere), (std::vector<std::string>{"target.wav"}));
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
    std::vector<char *> argv = argv_for(OMBREL_PROGRAM_PATH, args);
    for (const int number : signals) {
        SCOPED_TRACE(std::string(strsignal(number)) + " (" + std::to_string(number) + ")");
        // Read and write: opening does not wait for the program.
        const int feed = open(fifo.c_str(), O_RDWR);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(write(feed, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        const pid_t child = fork();
        if (child == 0) {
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
            for (const std::string &name : listing(work))
                if (name.rfind("out.wav.tmp", 0) == 0) fs::remove(work / name);
            continue;
        }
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
        close(feed);
        EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), number);
        }
        EXPECT_EQ(listing(work), before);
        EXPECT_EQ(slurp((work / "out.wav").string()), "old");
    }
}

// Files this user may not write are refused with the system's message. Run
// as root, the program is run as nobody, from a copy that nobody can reach.
TEST_F(cli_program, AnOutputThatMayNotBeWrittenIsRefused) {
    const bool root = geteuid() == 0;
    const uid_t nobody = 65534;
    run_options as_user;
    const fs::path work = dir / "work";
    fs::create_directory(work);
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(work, fs::perms(0777));
    if (root) {
        const fs::path bin = dir / "bin";
        fs::create_directory(bin);
        for (const char *file : {OMBREL_PROGRAM_PATH, OMBREL_MODULE_PATH, ZUN32_LIBRARY_PATH})
            fs::copy_file(file, bin / fs::path(file).filename());
        fs::permissions(bin, fs::perms(0755));
        static std::string program;
        program = (bin / fs::path(OMBREL_PROGRAM_PATH).filename()).string();
        as_user.program = program.c_str();
        as_user.user = nobody;
        as_user.library_path = bin.string();
    }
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
    // An input this user may not read, in the system's words too.
    write_audio((work / "secret.wav").string(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050,
                test_signal(300, 1, 0.5f, 15));
    fs::permissions(work / "secret.wav", fs::perms::none);
    const run_result unreadable = run({"render", "secret.wav", "out.wav", "-q"}, work, as_user);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "ombrel: cannot read 'secret.wav': permission denied\n");
    EXPECT_EQ(listing(work).size(), root ? 6u : 5u) << "no temporary file is left";
}

// A full disk is said in the system's words for every format, Ogg's encoder
// included, and leaves nothing behind.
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
    if (mounted) umount(full.c_str());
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
