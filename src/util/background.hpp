#pragma once

// Work that overlaps the caller's: the next page of a listing fetched while this one is decoded.
// A thread started once and woken for each job begins it within microseconds; a thread started
// for the job often waits until its parent's CPU is free (a millisecond and more while the parent
// computes), which is as long as the work it was meant to overlap.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace zil {

// One thread that runs the jobs given to it one after another, in order. The thread starts with
// the object (start it before the caller blocks, so that it is ready when the first job comes);
// when it cannot be started, Run runs nothing and returns an invalid future, and the caller does
// the work itself. Destruction waits for the jobs already given.
class Background {
public:
    Background();
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    template <class F>
    std::future<std::invoke_result_t<F&>> Run(F job) {
        using R = std::invoke_result_t<F&>;
        if (!thread_.joinable()) {
            return {};
        }
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
        std::future<R> result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }

private:
    void post(std::function<void()> job);
    void loop();

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zil
