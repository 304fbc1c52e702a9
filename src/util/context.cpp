#include "util/context.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace zil {

namespace {
constexpr int64_t kNotCanceled = std::numeric_limits<int64_t>::max();

int64_t ticks(Context::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

struct Context::State {
    std::shared_ptr<State> parent;
    std::optional<Clock::time_point> deadline;  // already the earlier of the parent's and its own
    // When Cancel was first called on this context (steady-clock nanoseconds), kNotCanceled before.
    std::atomic<int64_t> canceledAt{kNotCanceled};
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::Background() {
    return Context();
}

Context Context::derive(std::optional<Clock::time_point> deadline) const {
    auto child = std::make_shared<State>();
    child->parent = state_;
    std::optional<Clock::time_point> inherited = state_ ? state_->deadline : std::nullopt;
    if (inherited && (!deadline || *inherited < *deadline)) {
        deadline = inherited;
    }
    child->deadline = deadline;
    return Context(std::move(child));
}

Context Context::WithTimeout(Duration d) const {
    return derive(Clock::now() + d);
}

Context Context::WithCancel() const {
    return derive(std::nullopt);
}

void Context::Cancel() const {
    if (!state_) {
        return;
    }
    int64_t expected = kNotCanceled;
    // Only the first cancellation counts, so that Err keeps reporting what ended the context first.
    state_->canceledAt.compare_exchange_strong(expected, ticks(Clock::now()));
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
    return state_ ? state_->deadline : std::nullopt;
}

std::optional<Duration> Context::Remaining() const {
    auto deadline = Deadline();
    if (!deadline) {
        return std::nullopt;
    }
    auto left = std::chrono::duration_cast<Duration>(*deadline - Clock::now());
    return std::max(left, Duration(0));
}

Error Context::Err() const {
    if (!state_) {
        return {};
    }
    // The earliest cancellation along the chain to the root; a parent's deadline is never earlier
    // than ours, so our own deadline stands for all of them.
    int64_t canceledAt = kNotCanceled;
    for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
        canceledAt = std::min(canceledAt, s->canceledAt.load(std::memory_order_acquire));
    }
    const auto& deadline = state_->deadline;
    if (canceledAt != kNotCanceled && (!deadline || canceledAt < ticks(*deadline))) {
        return ErrCanceled();
    }
    if (deadline && (canceledAt != kNotCanceled || Clock::now() >= *deadline)) {
        return ErrDeadlineExceeded();
    }
    return {};
}

Error ErrDeadlineExceeded() {
    static const Error err = MakeError<DeadlineExceededError>();
    return err;
}

Error ErrCanceled() {
    static const Error err = MakeError<CanceledError>();
    return err;
}

}  // namespace zil
