#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "progress/writer.hpp"
#include "util/time.hpp"

namespace zil::progress {

// The braille-dot spinner style.
inline constexpr int kSpinnerDots = 14;

// How a TerminalBar draws. The defaults draw a plain bar of 40 cells with its percentage.
struct TerminalBarOptions {
    int64_t max = -1;  // the total; 0 or less: unknown (an indeterminate spinner)
    Writer writer{};   // empty: standard error
    std::string description{};
    bool visible = true;                   // false: nothing is drawn (the completion action still runs)
    Duration throttle{0};                  // least time between two redraws; finishing always draws
    bool clearOnFinish = false;            // erase the line when finished instead of leaving the last state
    std::function<void()> onCompletion{};  // runs once, after finishing
    int width = 40;                        // bar cells
    bool showBytes = false;                // counts and rates as byte sizes ("1.5 MB")
    bool showCount = false;                // "(current/total)"
    bool showRate = false;                 // items or bytes per second
    bool showElapsed = false;              // "[elapsed]"
    bool predictTime = false;              // "[elapsed:remaining]" once the total is known
    int spinnerType = -1;                  // kSpinnerDots shows a spinner glyph; an unknown total always does
    bool fullWidth = false;                // the bar takes what the terminal width leaves
    bool renderBlank = false;              // draw once at creation
    Duration animate{0};                   // > 0: redraw from a background thread at this interval
    std::function<int()> termWidth{};      // empty: the writer's terminal width, else 80
    std::function<std::chrono::steady_clock::time_point()> now{};  // empty: steady_clock::now
};

// A one-line progress display redrawn in place with a carriage return. Thread-safe; the
// animation thread, when asked for, is stopped and joined by Finish or the destructor.
class TerminalBar {
public:
    using Clock = std::chrono::steady_clock;

    explicit TerminalBar(TerminalBarOptions options);
    // Stops the animation without drawing or running the completion action.
    ~TerminalBar();
    TerminalBar(const TerminalBar&) = delete;
    TerminalBar& operator=(const TerminalBar&) = delete;

    // Adds n to the current count; reaching a known total finishes the bar.
    void Add(int64_t n);
    // Sets the current count; reaching a known total finishes the bar.
    void Set(int64_t value);
    void ChangeMax(int64_t max);
    void Describe(std::string description);
    // Draws the final state (or erases it) and runs the completion action; later calls do nothing.
    void Finish();
    bool IsFinished() const;
    // The line as it would be drawn now, without control characters.
    std::string Line() const;

private:
    void renderLocked(bool force);
    std::string lineLocked(Clock::time_point now) const;
    void finishIfComplete(bool complete);
    void animationLoop();

    TerminalBarOptions opts_;
    mutable std::mutex mu_;
    std::condition_variable wake_;
    int64_t current_ = 0;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool drawn_ = false;
    size_t frame_ = 0;
    bool finished_ = false;
    bool stopping_ = false;
    std::thread animation_;
};

}  // namespace zil::progress
