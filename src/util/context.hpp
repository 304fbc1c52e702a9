#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "util/error.hpp"
#include "util/time.hpp"

namespace zil {

// The error kind of an expired deadline: "context deadline exceeded".
class DeadlineExceededError final : public ErrorBase {
public:
    std::string text() const override { return "context deadline exceeded"; }
};

// The error kind of a cancelled context: "context canceled".
class CanceledError final : public ErrorBase {
public:
    std::string text() const override { return "context canceled"; }
};

// The error kind of a spent network budget: "network time limit of 2s exceeded ...". It wraps
// the deadline error, so Is<DeadlineExceededError> holds for it too.
class NetworkTimeExceededError final : public WrappingError {
public:
    explicit NetworkTimeExceededError(Duration limit) : limit_(limit) {}
    std::string text() const override;
    Error unwrap() const override;
    Duration limit() const { return limit_; }

private:
    Duration limit_;
};

// The time a command may spend waiting on the network, summed over its exchanges (time spent
// on prompts, editors or waits between requests does not count). Shared by every context
// derived from the one that set it; safe to use from several threads.
class NetworkBudget {
public:
    explicit NetworkBudget(Duration limit) : limit_(limit) {}
    Duration Limit() const { return limit_; }
    // What is left (never negative).
    Duration Remaining() const;
    // Counts d as spent.
    void Spend(Duration d);

private:
    Duration limit_;
    std::atomic<int64_t> spentNs_{0};
};

// Carries an optional deadline and a cancellation flag shared with the contexts derived from it.
// Cheap to copy; copies share the cancellation state.
class Context {
public:
    using Clock = std::chrono::steady_clock;

    // A context without deadline that is never cancelled unless Cancel is called on it.
    static Context Background();
    // The same as Background().
    Context();

    // A child that expires after d (or at the parent's deadline, whichever is earlier).
    Context WithTimeout(Duration d) const;
    // A child with its own cancellation flag; cancelling the parent also cancels it.
    Context WithCancel() const;
    // A child whose network exchanges together may take at most limit, or without any limit
    // when limit is zero (a parent's budget is replaced for this branch). Requests read it
    // through Budget().
    Context WithNetworkBudget(Duration limit) const;
    // The network budget in force, or null.
    const std::shared_ptr<NetworkBudget>& Budget() const;

    // Cancels this context and every context derived from it.
    void Cancel() const;

    std::optional<Clock::time_point> Deadline() const;
    // Time left until the deadline; nullopt without deadline (never negative).
    std::optional<Duration> Remaining() const;
    // Null while the context is live; DeadlineExceededError or CanceledError afterwards.
    Error Err() const;
    bool Done() const { return static_cast<bool>(Err()); }

private:
    // The deadline and the cancellation time of one context; copies of a Context share it and
    // derived contexts point to their parent's.
    struct State;
    explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Context derive(std::optional<Clock::time_point> deadline) const;

    std::shared_ptr<State> state_;
};

// The shared error values returned by Context::Err.
Error ErrDeadlineExceeded();
Error ErrCanceled();

}  // namespace zil
