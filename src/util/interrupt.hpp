#pragma once

// Ctrl+C as a cancellation: for long-running loops that must stop cleanly (and report it) rather
// than be killed in the middle of a change.

#include <memory>

#include "util/context.hpp"

namespace zil {

// While it lives, SIGINT cancels ctx instead of ending the process; the signal's previous
// disposition comes back when it is destroyed. One at a time per process.
class CancelOnInterrupt {
public:
    explicit CancelOnInterrupt(const Context& ctx);
    ~CancelOnInterrupt();
    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

private:
    Context ctx_;
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace zil
