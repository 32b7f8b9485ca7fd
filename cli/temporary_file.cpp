#include "cli/temporary_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "engine/errors.h"

namespace {

// Names of the temporary files in progress, for the signal handler: plain
// storage, written before the handler can need them.
constexpr size_t pending_slots = 4;
constexpr size_t pending_name_bytes = 4096;
char pending_names[pending_slots][pending_name_bytes];
volatile sig_atomic_t pending_used[pending_slots];

// Worker processes rendering for this one (render -j), by process id; 0 for
// a free slot.
constexpr size_t worker_slots = most_workers;
volatile sig_atomic_t worker_ids[worker_slots];

void on_interrupt(int signal_number) {
    // The workers end by the same signal, removing their own temporary files,
    // before this process does.
    for (size_t i = 0; i < worker_slots; ++i)
        if (worker_ids[i] > 0) kill(static_cast<pid_t>(worker_ids[i]), signal_number);
    for (size_t i = 0; i < worker_slots; ++i)
        if (worker_ids[i] > 0) waitpid(static_cast<pid_t>(worker_ids[i]), nullptr, 0);
    for (size_t i = 0; i < pending_slots; ++i)
        if (pending_used[i]) unlink(pending_names[i]);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void remember_pending(const std::string &name) {
    if (name.size() >= pending_name_bytes) return;
    for (size_t i = 0; i < pending_slots; ++i)
        if (!pending_used[i]) {
            std::memcpy(pending_names[i], name.c_str(), name.size() + 1);
            pending_used[i] = 1;
            return;
        }
}

void forget_pending(const std::string &name) {
    for (size_t i = 0; i < pending_slots; ++i)
        if (pending_used[i] && name == pending_names[i]) pending_used[i] = 0;
}

}  // namespace

// Every signal whose default action ends the process, except SIGKILL and
// SIGSTOP, which cannot be caught, and SIGXFSZ, which is ignored so that an
// oversized write fails with EFBIG.
std::vector<int> ending_signals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                                SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE,
                                SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
    signals.push_back(SIGIO);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.push_back(number);
#endif
    return signals;
}

bool remember_worker(pid_t id) {
    for (size_t i = 0; i < worker_slots; ++i)
        if (worker_ids[i] == 0) {
            worker_ids[i] = id;
            return true;
        }
    return false;
}

void forget_worker(pid_t id) {
    for (size_t i = 0; i < worker_slots; ++i)
        if (worker_ids[i] == id) worker_ids[i] = 0;
}

void forget_all_workers() {
    for (size_t i = 0; i < worker_slots; ++i) worker_ids[i] = 0;
}

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : ending_signals()) {
        // A signal ignored by whoever started the program (nohup) stays so.
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal_number, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

temporary_file::temporary_file(const output_target &target) : target_(target) {
    if (target.standard_output || target.null_device) {
        fd_ = target.standard_output ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                     : open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) cannot_write(target.given, system_text(errno));
        done_ = true;  // nothing to rename or remove
        return;
    }
    // OUTPUT.tmpXXXXXX, or where that name is too long for the folder a
    // short one in the same folder (a rename never crosses file systems).
    // Signals wait until the name is remembered for their handler.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::string name = target.path + ".tmpXXXXXX";
    fd_ = mkstemp(name.data());
    if (fd_ < 0 && errno == ENAMETOOLONG) {
        name = folder_of(target.path) + ".ombrel-XXXXXX";
        fd_ = mkstemp(name.data());
    }
    const int error = errno;
    if (fd_ >= 0) {
        path_ = name;
        remember_pending(path_);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
        // The file may be writable while its folder is not: name the folder.
        if (error == EACCES || error == EPERM || error == EROFS) {
            std::string folder = folder_of(target.path);
            if (folder.size() > 1) folder.pop_back();
            throw failure("cannot create a file in " + quote(folder.empty() ? "." : folder) + ": " +
                          system_text(error));
        }
        cannot_write(target.given, system_text(error));
    }
    // mkstemp makes the file private to its owner; the output gets the mode
    // of the file it replaces, or that of a new file.
    mode_t mode = target.mode;
    if (!target.exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    } else if (geteuid() == 0 && fchown(fd_, target.owner, target.group) != 0) {
        mode &= 0777;  // no set-id bits on a file of another owner
    }
    fchmod(fd_, mode);
}

temporary_file::~temporary_file() { discard(); }

int temporary_file::take_descriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void temporary_file::commit() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (target_.standard_output || target_.null_device) return;
    // Whatever came to stand at the target since it was checked, the rename
    // replaces only a regular file: never a device such as /dev/null.
    struct stat standing;
    if (lstat(target_.path.c_str(), &standing) == 0 && !S_ISREG(standing.st_mode)) {
        discard();
        cannot_write(target_.given, "it is not a regular file");
    }
    if (rename(path_.c_str(), target_.path.c_str()) != 0) {
        const std::string reason = system_text(errno);
        discard();
        cannot_write(target_.given, reason);
    }
    forget_pending(path_);
    done_ = true;
}

void temporary_file::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (done_) return;
    unlink(path_.c_str());
    forget_pending(path_);
    done_ = true;
}
