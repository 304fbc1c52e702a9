#include "util/interrupt.hpp"

#include <signal.h>

#include <atomic>
#include <cassert>

namespace zil {
namespace {

// The context the handler cancels. A signal handler reaches its target only through a global;
// Context::Cancel is a compare-and-swap on a lock-free atomic and a clock read, both safe there.
std::atomic<const Context*> gTarget{nullptr};

void onInterrupt(int) {
    if (const Context* ctx = gTarget.load()) {
        ctx->Cancel();
    }
}

}  // namespace

struct CancelOnInterrupt::Saved {
    struct sigaction previous {};
};

CancelOnInterrupt::CancelOnInterrupt(const Context& ctx) : ctx_(ctx), saved_(std::make_unique<Saved>()) {
    [[maybe_unused]] const Context* before = gTarget.exchange(&ctx_);
    assert(before == nullptr);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &saved_->previous);
}

CancelOnInterrupt::~CancelOnInterrupt() {
    sigaction(SIGINT, &saved_->previous, nullptr);
    gTarget.store(nullptr);
}

}  // namespace zil
