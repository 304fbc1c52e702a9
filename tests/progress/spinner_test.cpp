/*
 * Compares the exact bytes a spinner writes when it is disabled, off a terminal, quiet, animated,
 * stopped twice, dropped or replaced. Most tests collect the output in a plain string through
 * deps(), whose long frame interval leaves the first frame as the one drawn, so the whole text is
 * predictable. The animation test uses a 1 ms interval instead, and a locked sink, because there a
 * second thread writes while the test waits.
 */
#include "progress/spinner.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace zil::progress {
namespace {

using namespace std::chrono_literals;

// A writer that the animation thread and the test can share.
struct SyncSink {
    // Guards out and writes while the animation thread is running.
    std::mutex mu;
    std::condition_variable cv;
    std::string out;
    int writes = 0;

    // The writer keeps a pointer to this sink, so the sink has to outlive the spinner that holds
    // it.
    Writer writer() {
        return {.write = [this](std::string_view s) {
            {
                // The inner block releases the lock before the notify, so a woken waiter can take
                // the mutex at once.
                std::lock_guard lock(mu);
                out.append(s);
                ++writes;
            }
            cv.notify_all();
        }};
    }
    // The predicate also counts writes made before the call, so no wakeup is missed. After 10 s it
    // returns false, which fails the test instead of hanging it.
    bool waitForWrites(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 10s, [&] { return writes >= n; });
    }
    std::string text() {
        std::lock_guard lock(mu);
        return out;
    }
};

SpinnerDeps deps(std::string& out, bool terminal, bool quiet, Duration interval = 1h) {
    return {.out = StringWriter(out),
            .isTerminal = [terminal] { return terminal; },
            .quiet = [quiet] { return quiet; },
            .termWidth = [] { return 80; },
            .frameInterval = interval};
}

TEST(Spinner, WithoutAnimationOnlyClosingLinesAreWritten) {
    struct Case {
        const char* name;
        bool enabled, terminal, quiet;
    };
    const Case cases[] = {
        {"disabled", false, true, false},
        {"not a terminal", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        Spinner s = NewSpinner("Fetching", c.enabled, deps(out, c.terminal, c.quiet));
        EXPECT_EQ(out, "");
        s.Stop(true, "✓ Done");
        EXPECT_EQ(out, "\r✓ Done\n");
        // A later Stop still prints its closing line.
        s.Stop(false, "✗ Again");
        EXPECT_EQ(out, "\r✓ Done\n\r✗ Again\n");
        EXPECT_TRUE(s.Finished());
    }
}

TEST(Spinner, QuietWritesNothingAtAll) {
    for (bool enabled : {true, false}) {
        std::string out;
        Spinner s = NewSpinner("Fetching", enabled, deps(out, true, true));
        s.Stop(false, "✗ Failed");
        EXPECT_EQ(out, "");
        EXPECT_TRUE(s.Finished());
    }
    // Without a quiet decision the spinner is not quiet: the command-line layer passes --quiet in.
    std::string out;
    SpinnerDeps d = deps(out, false, false);
    d.quiet = nullptr;
    Spinner s = NewSpinner("Fetching", true, d);
    s.Stop(true, "done");
    EXPECT_EQ(out, "\rdone\n");
}

TEST(Spinner, OnATerminalDrawsAtOnceAndErasesOnlyOnFirstStop) {
    std::string out;
    Spinner s = NewSpinner("Fetching open pull requests for o/r", true, deps(out, true, false));
    EXPECT_EQ(out, "\r\033[K⠋ Fetching open pull requests for o/r");
    s.Stop(true, "✓ Pull requests fetched");
    // The first Stop appends an erase sequence and then the closing line; the second appends just
    // "\rsecond\n", as no frame is left to erase.
    EXPECT_EQ(out, "\r\033[K⠋ Fetching open pull requests for o/r\r\033[K\r✓ Pull requests fetched\n");
    s.Stop(false, "second");
    EXPECT_EQ(out, "\r\033[K⠋ Fetching open pull requests for o/r\r\033[K\r✓ Pull requests fetched\n\rsecond\n");
}

TEST(Spinner, AnimatesOnItsOwnThreadUntilStopped) {
    SyncSink sink;
    SpinnerDeps d{.out = sink.writer(),
                  .isTerminal = [] { return true; },
                  .quiet = [] { return false; },
                  .termWidth = [] { return 80; },
                  .frameInterval = 1ms};
    Spinner s = NewSpinner("Working", true, d);
    ASSERT_TRUE(sink.waitForWrites(3));
    s.Stop(true, "ok");
    const std::string out = sink.text();
    // Searching backwards from position 0 makes this a prefix check: more frames may follow the
    // first three before Stop takes effect.
    EXPECT_EQ(out.rfind("\r\033[K⠋ Working\r\033[K⠙ Working\r\033[K⠹ Working", 0), 0u) << out;
    // The tail is 8 bytes: 4 for the erase sequence and 4 for "\rok\n".
    EXPECT_EQ(out.substr(out.size() - 8), "\r\033[K\rok\n");

    const int writes = sink.writes;  // the thread is joined: nothing more arrives
    s.Stop(true, "again");
    EXPECT_EQ(sink.text().substr(out.size()), "\ragain\n");
    EXPECT_EQ(sink.writes, writes + 1);
}

TEST(Spinner, DroppedOrReplacedSpinnerErasesItsLineWithoutClosingLine) {
    std::string out;
    { Spinner s = NewSpinner("a", true, deps(out, true, false)); }
    EXPECT_EQ(out, "\r\033[K⠋ a\r\033[K");

    out.clear();
    Spinner first = NewSpinner("b", true, deps(out, true, false));
    Spinner moved = std::move(first);
    // The new spinner draws its frame before the assignment drops the old one, so "c" appears
    // ahead of the erase that belongs to "b".
    moved = NewSpinner("c", true, deps(out, true, false));
    EXPECT_EQ(out, "\r\033[K⠋ b\r\033[K⠋ c\r\033[K");
    moved.Stop(true, "done");
    EXPECT_EQ(out, "\r\033[K⠋ b\r\033[K⠋ c\r\033[K\r\033[K\rdone\n");
}

}  // namespace
}  // namespace zil::progress
