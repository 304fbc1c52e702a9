/*
 * Chooses between two ProgressBar implementations: one prints a text line per count change, the
 * other forwards to a TerminalBar that redraws a single line. NewProgressBar supplies a default
 * writer and throttle and translates the display flags into bar options. NewDownloadProgressBar
 * builds a fixed configuration and goes through it. The choice is made once, at construction, so
 * callers deal only with the interface afterwards.
 */
#include "progress/progress_bar.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "progress/terminal_bar.hpp"
#include "util/format.hpp"
#include "util/terminal.hpp"

namespace zil::progress {
namespace {

constexpr Duration kDefaultThrottle = std::chrono::milliseconds(65);
constexpr int kByteBarWidth = 15;

// Text lines for output that is not a terminal; safe for concurrent use.
class PlainTextReporter final : public ProgressBar {
public:
    PlainTextReporter(progress::Writer writer, std::string description, int64_t max)
        : writer_(std::move(writer)), description_(std::move(description)), max_(max) {}

    void Add(int64_t increment) override {
        std::lock_guard lock(mu_);
        // Counts arriving after Finish are dropped, so no count line follows the "Complete" line.
        if (finished_) {
            return;
        }
        current_ += increment;
        writeLineLocked();
    }

    void SetCurrent(int64_t value) override {
        std::lock_guard lock(mu_);
        if (finished_) {
            return;
        }
        current_ = value;
        writeLineLocked();
    }

    void SetDescription(std::string_view description) override {
        std::lock_guard lock(mu_);
        // Prints nothing by itself; the new text appears with the next count line or with
        // "Complete". SetTotal works the same way.
        description_ = std::string(description);
    }

    void SetTotal(int64_t total) override {
        std::lock_guard lock(mu_);
        max_ = total;
    }

    void Finish() override {
        std::lock_guard lock(mu_);
        if (finished_) {
            return;
        }
        finished_ = true;
        writer_(Sprintf("%s: Complete\n", description_));
    }

private:
    // The caller must hold mu_, which also keeps lines from concurrent calls in the order of their
    // counts. With 30 of 80 the ratio 0.375 prints as 37.5%; a total of 0 or less skips the
    // division and prints the count alone.
    void writeLineLocked() {
        if (max_ > 0) {
            const double percent = static_cast<double>(current_) / static_cast<double>(max_) * 100;
            writer_(Sprintf("%s: %d/%d (%.1f%%)\n", description_, current_, max_, percent));
        } else {
            writer_(Sprintf("%s: %d processed\n", description_, current_));
        }
    }

    progress::Writer writer_;
    std::string description_;
    int64_t max_;
    int64_t current_ = 0;
    std::mutex mu_;
    bool finished_ = false;
};

// Leaves locking, throttling and completion to TerminalBar. There, Add or Set reaching a positive
// total finishes the bar, while the plain-text reporter ends only on Finish.
class TerminalProgressBar final : public ProgressBar {
public:
    explicit TerminalProgressBar(TerminalBarOptions options) : bar_(std::move(options)) {}

    void Add(int64_t increment) override { bar_.Add(increment); }
    void Finish() override { bar_.Finish(); }
    void SetCurrent(int64_t value) override { bar_.Set(value); }
    void SetDescription(std::string_view description) override { bar_.Describe(std::string(description)); }
    void SetTotal(int64_t total) override { bar_.ChangeMax(total); }

private:
    TerminalBar bar_;
};

}  // namespace

std::unique_ptr<ProgressBar> NewProgressBar(ProgressBarConfig config) {
    if (!config.Writer) {
        config.Writer = StderrWriter();
    }
    if (!config.IsTTY) {
        return std::make_unique<PlainTextReporter>(std::move(config.Writer), std::move(config.Description), config.Max);
    }

    // On completion the bar is erased first and onCompletion then writes a line feed. The lambda
    // holds its own copy of the writer because config is gone once this function returns.
    TerminalBarOptions opts{
        .max = config.Max,
        .writer = config.Writer,
        .description = config.Description,
        .visible = true,
        .throttle = config.ThrottleDuration > Duration::zero() ? config.ThrottleDuration : kDefaultThrottle,
        .clearOnFinish = true,
        .onCompletion = [writer = config.Writer] { writer("\n"); },
    };
    if (config.ShowBytes) {
        opts.width = kByteBarWidth;
        opts.showBytes = true;
    }
    if (config.ShowCounters) {
        opts.showCount = true;
    }
    // These four flags share one effect, the rate display. The percentage needs no option, since
    // the bar shows it whenever the total is positive.
    if (config.ShowIterations || config.ShowTime || config.ShowPercent || config.ShowSpeed) {
        opts.showRate = true;
    }
    // Draws the line at construction, before the first count arrives.
    if (config.ShowTime) {
        opts.renderBlank = true;
    }
    if (config.ShowSpinner) {
        opts.spinnerType = kSpinnerDots;
    }
    if (config.ShowETA) {
        opts.showRate = true;
        opts.showElapsed = true;
        opts.predictTime = true;
    }
    if (config.EnableColor) {
        opts.fullWidth = true;
    }
    return std::make_unique<TerminalProgressBar>(std::move(opts));
}

std::unique_ptr<ProgressBar> NewDownloadProgressBar(std::string_view description, int64_t totalBytes,
                                                    progress::Writer writer) {
    // Must be worked out before writer is moved into the configuration below. An empty writer or a
    // negative descriptor gives text lines.
    const bool tty = writer && writer.fd >= 0 && IsCharDevice(writer.fd);
    return NewProgressBar(ProgressBarConfig{
        .Max = totalBytes,
        .Description = std::string(description),
        .ShowBytes = true,
        .ShowCounters = true,
        .ShowTime = true,
        .ShowPercent = true,
        .ShowETA = true,
        .ShowSpeed = true,
        .Writer = std::move(writer),
        .IsTTY = tty,
    });
}

}  // namespace zil::progress
