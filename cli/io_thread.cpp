/*
 * One mutex guards the queue, the count and the flags, and both sides meet there. post() appends a
 * job; run() takes the front one, runs it unlocked and counts it off. unfinished_ covers the
 * queued jobs plus the one running, so a waiter watches that number alone. A job's exception is
 * parked in error_ until wait_until_at_most() rethrows it.
 */
#include "cli/io_thread.h"

#include <pthread.h>

#include <csignal>

io_thread::io_thread() {
    // Interruptions go to the main thread, which removes the temporary files.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
    // A new thread inherits its creator's mask, so blocking comes before the start; inside run()
    // it would leave a gap.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

io_thread::~io_thread() {
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void io_thread::post(std::function<void()> job) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) return;  // the jobs after a failure are dropped
        queue_.push_back(std::move(job));
        ++unfinished_;
        wake = idle_;
    }
    // Waking a thread costs far more than a lock: only when it sleeps.
    if (wake) work_.notify_one();
}

void io_thread::wait_until_at_most(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (unfinished_ > count) {
        waiting_ = true;
        done_.wait(lock, [&] { return unfinished_ <= count; });
        waiting_ = false;
    }
    if (error_) {
        std::exception_ptr error = error_;
        // Cleared so that the next wait does not throw it again; failed_ stays set, so later posts
        // are still dropped.
        error_ = nullptr;
        std::rethrow_exception(error);
    }
}

void io_thread::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The running job has left the queue but is still counted, so 0 or 1 remains.
    unfinished_ -= queue_.size();
    queue_.clear();
    waiting_ = true;
    done_.wait(lock, [&] { return unfinished_ == 0; });
    waiting_ = false;
}

void io_thread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            idle_ = true;
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            idle_ = false;
        }
        if (queue_.empty()) return;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        --unfinished_;
        if (error) {
            failed_ = true;
            error_ = error;
            unfinished_ -= queue_.size();
            queue_.clear();
        }
        if (waiting_) done_.notify_one();
    }
}
