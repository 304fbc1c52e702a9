#include "util/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zil {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until ctx reports an error.
bool waitDone(const Context& ctx, Duration limit = 2s) {
    auto until = Context::Clock::now() + limit;
    while (!ctx.Done() && Context::Clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    return ctx.Done();
}

TEST(Context, BackgroundIsLiveWithoutDeadline) {
    Context ctx = Context::Background();
    EXPECT_FALSE(ctx.Err());
    EXPECT_FALSE(ctx.Deadline());
    EXPECT_FALSE(ctx.Remaining());

    Context other;  // a separate background: cancelling it leaves ctx alone
    Context child = other.WithCancel();
    other.Cancel();
    EXPECT_TRUE(IsSame(child.Err(), ErrCanceled()));
    EXPECT_FALSE(ctx.Err());
}

TEST(Context, CancellationReachesDescendantsOnly) {
    Context root = Context::Background();
    Context parent = root.WithCancel();
    Context child = parent.WithTimeout(1h);
    Context grandchild = child.WithCancel();
    Context sibling = root.WithCancel();

    grandchild.Cancel();
    EXPECT_TRUE(IsSame(grandchild.Err(), ErrCanceled()));
    EXPECT_FALSE(child.Err());

    Context copy = parent;  // copies share the state
    copy.Cancel();
    for (const Context* c : {&parent, &child, &grandchild}) {
        EXPECT_TRUE(IsSame(c->Err(), ErrCanceled()));
        EXPECT_EQ(c->Err().text(), "context canceled");
    }
    EXPECT_FALSE(root.Err());
    EXPECT_FALSE(sibling.Err());
    // Derived after the cancellation: born cancelled.
    EXPECT_TRUE(IsSame(parent.WithTimeout(1h).Err(), ErrCanceled()));
}

TEST(Context, TimeoutExpires) {
    Context ctx = Context::Background().WithTimeout(5ms);
    ASSERT_TRUE(ctx.Deadline());
    EXPECT_LE(*ctx.Remaining(), Duration(5ms));
    ASSERT_TRUE(waitDone(ctx));
    EXPECT_TRUE(IsSame(ctx.Err(), ErrDeadlineExceeded()));
    EXPECT_EQ(ctx.Err().text(), "context deadline exceeded");
    EXPECT_EQ(*ctx.Remaining(), Duration(0));
    // What ended the context first stays its error.
    ctx.Cancel();
    EXPECT_TRUE(IsSame(ctx.Err(), ErrDeadlineExceeded()));

    EXPECT_TRUE(IsSame(Context::Background().WithTimeout(0s).Err(), ErrDeadlineExceeded()));
    EXPECT_TRUE(IsSame(Context::Background().WithTimeout(-1s).Err(), ErrDeadlineExceeded()));
}

TEST(Context, ChildTakesTheEarlierDeadline) {
    Context shortParent = Context::Background().WithTimeout(5ms);
    Context longChild = shortParent.WithTimeout(1h);
    EXPECT_EQ(longChild.Deadline(), shortParent.Deadline());
    EXPECT_EQ(shortParent.WithCancel().Deadline(), shortParent.Deadline());
    ASSERT_TRUE(waitDone(longChild));
    EXPECT_TRUE(IsSame(longChild.Err(), ErrDeadlineExceeded()));

    Context longParent = Context::Background().WithTimeout(1h);
    Context shortChild = longParent.WithTimeout(5ms);
    EXPECT_LT(*shortChild.Deadline(), *longParent.Deadline());
    ASSERT_TRUE(waitDone(shortChild));
    EXPECT_FALSE(longParent.Err());

    // Cancelled before its deadline: cancellation is what it reports.
    Context early = longParent.WithTimeout(1h);
    longParent.Cancel();
    EXPECT_TRUE(IsSame(early.Err(), ErrCanceled()));
}

TEST(Context, CancelFromAnotherThread) {
    Context ctx = Context::Background().WithCancel();
    Context child = ctx.WithTimeout(1h);
    std::thread canceller([ctx] { ctx.Cancel(); });
    canceller.join();
    EXPECT_TRUE(waitDone(child));
    EXPECT_TRUE(IsSame(child.Err(), ErrCanceled()));
}

}  // namespace
}  // namespace zil
