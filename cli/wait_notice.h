// The line a reader waiting on a FIFO gets when no writer comes.
#ifndef OMBREL_CLI_WAIT_NOTICE_H
#define OMBREL_CLI_WAIT_NOTICE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "cli/progress.h"
#include "engine/errors.h"

// Says "waiting for data on 'NAME'" once, if it lives longer than a second.
class wait_notice {
   public:
    explicit wait_notice(const std::string &name) {
        if (name.empty()) return;
        thread_ = std::thread([this, name] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!woken_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; }))
                say("waiting for data on " + quote(name));
        });
    }
    ~wait_notice() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        woken_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    wait_notice(const wait_notice &) = delete;
    wait_notice &operator=(const wait_notice &) = delete;

   private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread thread_;
};

#endif
