// Waiting for a process to end, whoever its parent is, up to a guard: a
// process file descriptor becomes readable when the process ends (a zombie
// has ended), so the wait is for that state, not a poll.
#ifndef OMBREL_TESTS_PROCESS_END_H
#define OMBREL_TESTS_PROCESS_END_H

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// Whether /proc shows process `pid` ended: gone, or a zombie.
inline bool process_shown_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string number, name, state;
    return !(stat >> number >> name >> state) || state == "Z";
}

// Whether process `pid` has ended within `guard`. A process already reaped
// (no such process) has ended. Where the system call is missing (valgrind
// 3.19 does not know it), /proc is looked at every 20 ms instead.
inline bool process_ended_within(pid_t pid, std::chrono::milliseconds guard) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 && errno == ENOSYS) {
        const auto deadline = std::chrono::steady_clock::now() + guard;
        while (!process_shown_ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return process_shown_ended(pid);
    }
    if (fd < 0) return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    pollfd end{fd, POLLIN, 0};
    int ready = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ready = poll(&end, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready >= 0 || errno != EINTR) break;
    }
    close(fd);
    return ready > 0;
}

#endif
