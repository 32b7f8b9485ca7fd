// A thread of its own for a file's reads or writes: the program reads the
// next block and writes the last one there while the main thread runs the
// filter, which is only ever called from the main thread.
#ifndef OMBREL_CLI_IO_THREAD_H
#define OMBREL_CLI_IO_THREAD_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Frames that one read or write on a file's own thread takes at least: few
// enough hand-overs that waking the thread costs nothing to speak of.
inline constexpr size_t io_block_frames = 131072;
// What such a block of float samples may hold at most, so that the blocks
// of a file of many channels stay small; a read or write of a caller's
// piece is never split, whatever its size.
inline constexpr size_t io_block_bytes = size_t{4} << 20;

// The frames of a block for `channels` channels: io_block_frames, fewer where
// they would pass io_block_bytes.
inline size_t io_block_frames_for(size_t channels) {
    const size_t held = io_block_bytes / (channels * sizeof(float));
    return held < io_block_frames ? (held ? held : 1) : io_block_frames;
}

// Runs the jobs posted to it one after another, in the order posted. Once a
// job throws, the jobs after it are dropped and the exception reaches the
// next wait.
class io_thread {
   public:
    io_thread();
    ~io_thread();  // drops what is still queued and ends the thread
    io_thread(const io_thread &) = delete;
    io_thread &operator=(const io_thread &) = delete;

    void post(std::function<void()> job);

    // Waits until at most `count` posted jobs are still queued or running,
    // then rethrows (once) what a job threw.
    void wait_until_at_most(size_t count);

    // Drops the queued jobs and waits for the one running.
    void stop();

   private:
    void run();

    std::mutex mutex_;
    std::condition_variable work_;  // for the thread: a job, or the end
    std::condition_variable done_;  // for a waiter: a job has finished
    std::deque<std::function<void()>> queue_;
    size_t unfinished_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    bool idle_ = false;     // the thread sleeps for want of a job
    bool waiting_ = false;  // someone waits for jobs to finish
    std::exception_ptr error_;
    std::thread thread_;
};

#endif
