#include "cli/batch_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/progress.h"
#include "cli/report.h"
#include "cli/temporary_file.h"
#include "engine/errors.h"

namespace {

struct worker {
    pid_t id = -1;
    int from = -1;  // the read end of its pipe
    size_t input = 0;
    std::string sent;
};

// A worker's whole message: whether its input failed, then its JSON object.
void send_outcome(int to, const batch_outcome &outcome) {
    const std::string message = (outcome.failed ? "1" : "0") + outcome.json;
    for (size_t done = 0; done < message.size();) {
        const ssize_t written = write(to, message.data() + done, message.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<size_t>(written);
    }
}

// Starts a worker on one input; signals wait until the parent knows it.
worker start(const std::vector<planned_render> &plan, size_t input, const batch_step &step) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw failure("cannot start a worker: " + system_text(errno));
    std::fflush(stdout);
    std::fflush(stderr);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const pid_t parent = getpid();
    const pid_t id = fork();
    if (id == 0) {
        // A parent that ends by SIGKILL, which it cannot pass on, still ends
        // its workers, which then remove their temporary files.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        forget_all_workers();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        close(ends[0]);
        // The step reports its input's failure itself; should it throw still,
        // the worker ends without a report, which fails the input.
        batch_outcome outcome;
        try {
            outcome = step(plan[input]);
        } catch (...) {
            std::fflush(stderr);
            _exit(1);
        }
        send_outcome(ends[1], outcome);
        std::fflush(stderr);
        _exit(0);
    }
    const int error = errno;
    if (id > 0) remember_worker(id);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(ends[1]);
    if (id < 0) {
        close(ends[0]);
        throw failure("cannot start a worker: " + system_text(error));
    }
    return {id, ends[0], input, {}};
}

// The worker's outcome once its pipe has ended, and the worker reaped.
batch_outcome finish(worker &done, const planned_render &planned) {
    close(done.from);
    int status = 0;
    while (waitpid(done.id, &status, 0) < 0 && errno == EINTR) {
    }
    forget_worker(done.id);
    if (!done.sent.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {done.sent.substr(1), done.sent[0] == '1'};
    render_report report;
    report.input = planned.input;
    report.output = planned.output;
    report.error = "the worker rendering " + quote(planned.input) + " ended " +
                   (WIFSIGNALED(status) ? std::string("by signal ") + strsignal(WTERMSIG(status))
                                        : "without a report");
    say(report.error);
    return {render_json(report), true};
}

}  // namespace

std::vector<batch_outcome> run_in_workers(const std::vector<planned_render> &plan, size_t jobs,
                                          const batch_step &step) {
    std::vector<batch_outcome> outcomes(plan.size());
    std::vector<worker> running;
    size_t next = 0;
    while (next < plan.size() || !running.empty()) {
        while (next < plan.size() && running.size() < std::min(jobs, most_workers)) {
            try {
                running.push_back(start(plan, next, step));
            } catch (const failure &error) {
                say(error.what());
                render_report report;
                report.input = plan[next].input;
                report.output = plan[next].output;
                report.error = error.what();
                outcomes[next] = {render_json(report), true};
            }
            ++next;
        }
        if (running.empty()) continue;
        // Read what the workers send until one's pipe ends.
        std::vector<pollfd> pipes;
        for (const worker &w : running) pipes.push_back({w.from, POLLIN, 0});
        if (poll(pipes.data(), pipes.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw failure("cannot wait for the workers: " + system_text(errno));
        }
        for (size_t i = running.size(); i-- > 0;) {
            if (!(pipes[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char bytes[4096];
            const ssize_t got = read(running[i].from, bytes, sizeof bytes);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                running[i].sent.append(bytes, static_cast<size_t>(got));
                continue;
            }
            outcomes[running[i].input] = finish(running[i], plan[running[i].input]);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return outcomes;
}
