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

// Whether process `pid` has ended within `guard`. A process already reaped
// (no such process) has ended.
inline bool process_ended_within(pid_t pid, std::chrono::milliseconds guard) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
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
