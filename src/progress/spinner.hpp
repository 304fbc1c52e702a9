#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "progress/terminal_bar.hpp"
#include "progress/writer.hpp"
#include "util/time.hpp"

namespace zil::progress {

// What a spinner draws on and how it decides whether to animate.
struct SpinnerDeps {
    Writer out{};                        // empty: standard error
    std::function<bool()> isTerminal{};  // empty: whether out's descriptor is a terminal
    std::function<bool()> quiet{};       // empty: not quiet (the caller passes --quiet in)
    std::function<int()> termWidth{};    // empty: out's terminal width
    Duration frameInterval = std::chrono::milliseconds(100);
};

// An animated line shown while a slow operation runs, ended by a closing line. The animation
// is drawn on standard error, only when it is a terminal and deps.quiet (--quiet) is off; standard
// output never sees it. Quiet also leaves out the closing line (the command's own result and any
// error are still printed). Used from one thread.
class Spinner {
public:
    Spinner(Spinner&&) noexcept = default;
    Spinner& operator=(Spinner&&) noexcept;
    // Stops and erases the animation if Stop was not called; writes no closing line.
    ~Spinner();

    // Stops the animation (once) and writes "\r", message and "\n" to standard error unless quiet.
    // success does not change the output: message is already decorated by the caller.
    void Stop(bool success, std::string_view message);
    bool Finished() const { return finished_; }

private:
    friend Spinner NewSpinner(std::string_view text, bool enabled, const SpinnerDeps& deps);
    explicit Spinner(Writer out) : out_(std::move(out)) {}

    std::unique_ptr<TerminalBar> indicator_;  // absent when nothing is animated
    bool finished_ = false;
    bool quiet_ = false;
    Writer out_;
};

// A spinner with text as its description. Not enabled: already finished, nothing is drawn
// until Stop writes the closing line.
Spinner NewSpinner(std::string_view text, bool enabled, const SpinnerDeps& deps = {});

}  // namespace zil::progress
