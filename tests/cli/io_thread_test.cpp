// The file thread: jobs run in the order posted, waits see them finished, and
// the first failure reaches the next wait once, with the jobs after it dropped.
#include "cli/io_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(IoThreadTest, JobsRunInOrderAndWaitsSeeThemDone) {
    io_thread io;
    std::vector<int> done;  // written by the thread only, read after the waits
    for (int i = 0; i < 1000; ++i) {
        io.post([&done, i] { done.push_back(i); });
        // At i = 99 a hundred jobs have been posted, so the size must be exactly 100.
        if (i % 100 == 99) {
            // The vector has no lock, so it may be read here only once no job is left unfinished.
            io.wait_until_at_most(0);
            ASSERT_EQ(done.size(), static_cast<size_t>(i + 1));
        }
    }
    io.wait_until_at_most(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(done[static_cast<size_t>(i)], i);
}

TEST(IoThreadTest, WaitingForAllButOneLeavesOnlyTheLastUnfinished) {
    io_thread io;
    std::atomic<bool> release{false};
    std::atomic<int> finished{0};
    io.post([&] { ++finished; });
    io.post([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++finished;
    });
    // The second job spins until release is set, so waiting for zero here would never return.
    io.wait_until_at_most(1);
    EXPECT_EQ(finished, 1);
    release = true;
    io.wait_until_at_most(0);
    EXPECT_EQ(finished, 2);
}

TEST(IoThreadTest, AFailureReachesTheNextWaitOnceAndDropsTheJobsAfterIt) {
    io_thread io;
    std::atomic<int> ran{0};
    io.post([&] { ++ran; });
    io.post([] { throw std::runtime_error("disk full"); });
    io.post([&] { ran += 10; });
    EXPECT_THROW(
        {
            try {
                io.wait_until_at_most(0);
            } catch (const std::runtime_error &e) {
                // Checks the message, then rethrows so that EXPECT_THROW still sees the exception
                // and its type.
                EXPECT_STREQ(e.what(), "disk full");
                throw;
            }
        },
        std::runtime_error);
    io.post([&] { ran += 100; });  // after a failure: dropped
    EXPECT_NO_THROW(io.wait_until_at_most(0));
    // Only the first job counts; had the dropped ones run too, this would be 111.
    EXPECT_EQ(ran, 1);
}

TEST(IoThreadTest, StopDropsTheQueuedJobsAndWaitsForTheRunningOne) {
    std::atomic<int> ran{0};
    {
        io_thread io;
        std::atomic<bool> started{false}, dropped{false};
        // The running job finishes only once the queued jobs are gone: the
        // last copy of `token`, which they hold, sets `dropped` as it goes.
        // (A stop that does not drop them would leave it waiting: after ten
        // seconds it finishes anyway, and the queued jobs then run.)
        std::shared_ptr<void> token(nullptr, [&](void *) { dropped = true; });
        io.post([&] {
            started = true;
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!dropped && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
            ++ran;
        });
        for (int i = 0; i < 10; ++i) io.post([&ran, token] { ran += 100; });
        token.reset();
        while (!started) std::this_thread::yield();
        io.stop();
        EXPECT_TRUE(dropped);
        EXPECT_EQ(ran, 1);
    }
    EXPECT_EQ(ran, 1);
}

}  // namespace
