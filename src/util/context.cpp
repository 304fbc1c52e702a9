/*
 * Keeps contexts as a chain of shared states in which each child holds its parent alive. Deadline
 * and budget are copied down when a child is derived, so reading them needs no walk. Cancellation
 * is instead looked up by walking to the root in Err, so a Cancel on an ancestor still reaches
 * children derived before it.
 */
#include "util/context.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

#include "util/format.hpp"

namespace zil {

namespace {
// The largest value, so that taking the minimum along the chain leaves it only when no context was
// cancelled.
constexpr int64_t kNotCanceled = std::numeric_limits<int64_t>::max();

int64_t ticks(Context::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

struct Context::State {
    std::shared_ptr<State> parent;
    std::optional<Clock::time_point> deadline;  // already the earlier of the parent's and its own
    std::shared_ptr<NetworkBudget> budget;      // inherited from the parent unless set here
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
    // The earlier deadline wins: with 10 s left on the parent, a child asking for 30 s gets 10 s
    // and one asking for 5 s keeps 5 s.
    if (inherited && (!deadline || *inherited < *deadline)) {
        deadline = inherited;
    }
    child->deadline = deadline;
    if (state_) {
        child->budget = state_->budget;
    }
    return Context(std::move(child));
}

Context Context::WithTimeout(Duration d) const {
    return derive(Clock::now() + d);
}

Context Context::WithCancel() const {
    return derive(std::nullopt);
}

Context Context::WithNetworkBudget(Duration limit) const {
    Context child = derive(std::nullopt);
    // Writing to the state is sound here because derive has just made it and no other context
    // shares it yet. A negative limit removes the budget as zero does.
    child.state_->budget = limit > Duration(0) ? std::make_shared<NetworkBudget>(limit) : nullptr;
    return child;
}

const std::shared_ptr<NetworkBudget>& Context::Budget() const {
    // A static null pointer, since the function returns a reference; state_ is null only in a
    // moved-from context.
    static const std::shared_ptr<NetworkBudget> none;
    return state_ ? state_->budget : none;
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
    // Cancelled at 3 s with a deadline at 5 s, the context reports cancellation even when asked at
    // 8 s; cancelled at 7 s, it reports the deadline.
    if (canceledAt != kNotCanceled && (!deadline || canceledAt < ticks(*deadline))) {
        return ErrCanceled();
    }
    // A cancellation that gets here came no earlier than the deadline, so the deadline has passed
    // and the clock need not be read.
    if (deadline && (canceledAt != kNotCanceled || Clock::now() >= *deadline)) {
        return ErrDeadlineExceeded();
    }
    return {};
}

std::string NetworkTimeExceededError::text() const {
    return Sprintf("network time limit of %v exceeded (config key network_timeout)", limit_);
}

Error NetworkTimeExceededError::unwrap() const {
    return ErrDeadlineExceeded();
}

Duration NetworkBudget::Remaining() const {
    // Spending may overshoot: 2.5 s spent of 2 s gives -0.5 s, returned as zero.
    const int64_t left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(limit_).count() - spentNs_.load(std::memory_order_relaxed);
    return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(std::max<int64_t>(left, 0)));
}

void NetworkBudget::Spend(Duration d) {
    // An atomic add keeps concurrent spends from being lost; relaxed order suffices because the
    // counter publishes no other data.
    spentNs_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), std::memory_order_relaxed);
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
