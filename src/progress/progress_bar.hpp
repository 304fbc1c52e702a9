#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "progress/writer.hpp"
#include "util/time.hpp"

namespace zil::progress {

// A progress display fed with counts. Implementations: the terminal bar and the plain-text reporter.
class ProgressBar {
public:
    virtual ~ProgressBar() = default;
    virtual void Add(int64_t increment) = 0;
    virtual void Finish() = 0;
    virtual void SetCurrent(int64_t value) = 0;
    virtual void SetDescription(std::string_view description) = 0;
    virtual void SetTotal(int64_t total) = 0;
};

// Bar characters; kept for callers that set them, the terminal renderer draws its own look.
struct Theme {
    std::string Color;
    std::string BarStart;
    std::string BarEnd;
    std::string BarFill;
    std::string BarEmpty;
};

struct ProgressBarConfig {
    int64_t Max = 0;  // 0 or less: the total is not known
    std::string Description{};
    bool ShowBytes = false;
    bool ShowCounters = false;
    bool ShowIterations = false;
    bool ShowTime = false;
    bool ShowPercent = false;
    bool ShowSpinner = false;
    bool ShowETA = false;
    bool ShowSpeed = false;
    Duration ThrottleDuration{0};  // 0 or less on a terminal: 65 ms
    progress::Writer Writer{};     // empty: standard error
    progress::Theme Theme{};
    bool EnableColor = false;  // on a terminal: the bar takes the full width
    bool IsTTY = false;        // false: plain text lines instead of a redrawn bar
};

// A terminal bar when config.IsTTY, otherwise a plain-text reporter writing one line per
// change ("desc: 50/200 (25.0%)" or "desc: 7 processed") and "desc: Complete" on Finish.
std::unique_ptr<ProgressBar> NewProgressBar(ProgressBarConfig config);

// A byte-counting bar for downloads: sizes, counts, time, percent, ETA and speed; drawn as a
// terminal bar exactly when writer is a file on a character device, else as plain text lines.
std::unique_ptr<ProgressBar> NewDownloadProgressBar(std::string_view description, int64_t totalBytes, Writer writer);

}  // namespace zil::progress
