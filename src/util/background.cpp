/*
 * Runs queued jobs in order on one thread: post appends under the mutex and wakes loop, and
 * destruction lets the queue drain before joining.
 */
#include "util/background.hpp"

#include <system_error>

namespace zil {

Background::Background() {
    try {
        // thread_ is declared last, so the mutex, queue and flag that loop uses already exist.
        thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
        // No thread: Run leaves every job to the caller.
    }
}

Background::~Background() {
    if (!thread_.joinable()) {
        return;
    }
    {
        // Under the lock, so the flag cannot change between loop's test and its sleep, which would
        // lose the wake-up.
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Background::post(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void Background::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;  // stopping, and every job given is done
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, so post need not wait for a long job.
        job();
    }
}

}  // namespace zil
