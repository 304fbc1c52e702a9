/*
 * Checks that jobs run one after another on a single separate thread and report through futures.
 * Run queues a job and returns its future at once; the destructor waits until the queue is empty,
 * and an exception goes to the job's own future without stopping the thread.
 */
#include "util/background.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zil {
namespace {

TEST(Background, RunsJobsInOrderOnItsOwnThreadAndHandsBackResults) {
    Background bg;
    std::vector<int> order;  // written only by the background thread
    std::vector<std::future<std::thread::id>> ids;
    for (int i = 0; i < 20; ++i) {
        // i is captured by value because the job may run after the loop has moved on.
        ids.push_back(bg.Run([&order, i] {
            order.push_back(i);
            return std::this_thread::get_id();
        }));
    }
    std::thread::id first = ids.front().get();
    EXPECT_NE(first, std::this_thread::get_id());
    for (auto& f : ids) {
        // get() empties a future, so the first one, already read above, is skipped here.
        if (f.valid()) {
            EXPECT_EQ(f.get(), first);
        }
    }
    // Reading order in a job of its own puts the read after the twenty writes and on the same
    // thread, so no lock is needed.
    auto last = bg.Run([&order] { return order; });
    std::vector<int> want(20);
    for (int i = 0; i < 20; ++i) {
        want[i] = i;
    }
    EXPECT_EQ(last.get(), want);
}

TEST(Background, DestructionWaitsForTheJobsAlreadyGiven) {
    std::atomic<int> done{0};
    {
        Background bg;
        for (int i = 0; i < 3; ++i) {
            // Results nobody waits for: the jobs still run to the end before bg is gone.
            (void)bg.Run([&done] {
                // The delay makes it likely that jobs are still waiting when bg goes out of scope.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 3);
}

TEST(Background, AJobThatThrowsReportsThroughItsFutureAndTheThreadGoesOn) {
    Background bg;
    auto bad = bg.Run([]() -> int { throw std::runtime_error("boom"); });
    auto good = bg.Run([] { return std::string("after"); });
    EXPECT_THROW(bad.get(), std::runtime_error);
    EXPECT_EQ(good.get(), "after");
}

}  // namespace
}  // namespace zil
