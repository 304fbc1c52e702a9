/*
 * Keeps one terminal line up to date by erasing and rewriting it. Add, Set, ChangeMax and Describe
 * change the state under mu_ and request a redraw, which renderLocked drops if the last one was
 * too recent; an optional thread forces redraws at its own pace. lineLocked composes the text from
 * the current state. Finish, called directly or on reaching a positive total, stops the thread,
 * clears or redraws the line and runs the completion callback, once.
 */
#include "progress/terminal_bar.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "util/format.hpp"
#include "util/terminal.hpp"

namespace zil::progress {
namespace {

constexpr std::array<std::string_view, 10> kDots = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::array<std::string_view, 4> kLine = {"|", "/", "-", "\\"};
// Returns to the start of the line and erases it.
constexpr std::string_view kClearLine = "\r\033[K";
constexpr int kMinFullWidthBar = 10;

// The frame counter keeps growing and the remainder picks the glyph: frame 12 of the ten dots
// gives index 2. Types other than kSpinnerDots, negative ones included, use the line glyphs.
std::string_view spinnerFrame(int type, size_t frame) {
    if (type == kSpinnerDots) {
        return kDots[frame % kDots.size()];
    }
    return kLine[frame % kLine.size()];
}

// Display columns of UTF-8 text, one per code point.
size_t columns(std::string_view s) {
    // UTF-8 continuation bytes have 10 as their top bits, so counting the other bytes counts code
    // points: "é" is two bytes but one column.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The longest prefix of s that fits in cols columns, cut at a code point boundary.
std::string_view fitColumns(std::string_view s, size_t cols) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            // Cuts only where the next code point starts, so the last one kept retains its
            // continuation bytes.
            if (seen == cols) {
                return s.substr(0, i);
            }
            ++seen;
        }
    }
    return s;
}

std::string humanBytes(double n) {
    static constexpr std::array<std::string_view, 6> kUnits = {"kB", "MB", "GB", "TB", "PB", "EB"};
    if (n < 1000) {
        return Sprintf("%d B", static_cast<int64_t>(n));
    }
    size_t unit = 0;
    n /= 1000;
    while (n >= 1000 && unit + 1 < kUnits.size()) {
        n /= 1000;
        ++unit;
    }
    return Sprintf("%.1f %s", n, kUnits[unit]);
}

// Negative durations count as zero, which covers a remaining time computed after the count has
// passed the total.
std::string seconds(Duration d) {
    return FormatDuration(std::chrono::round<std::chrono::seconds>(std::max(d, Duration::zero())));
}

// max must be positive, as it is the divisor. For 5 of 10 at width 15, 7.5 truncates to 7 filled
// cells: six '=', one '>' and eight spaces.
std::string barCells(int64_t current, int64_t max, int width) {
    const double ratio = std::clamp(static_cast<double>(current) / static_cast<double>(max), 0.0, 1.0);
    const int filled = static_cast<int>(ratio * width);
    std::string cells = "[";
    if (filled >= width) {
        cells.append(static_cast<size_t>(width), '=');
    } else {
        if (filled > 0) {
            cells.append(static_cast<size_t>(filled - 1), '=');
            cells += '>';
        }
        cells.append(static_cast<size_t>(width - filled), ' ');
    }
    cells += ']';
    return cells;
}

}  // namespace

TerminalBar::TerminalBar(TerminalBarOptions options) : opts_(std::move(options)) {
    if (!opts_.writer) {
        opts_.writer = StderrWriter();
    }
    if (!opts_.now) {
        opts_.now = [] { return Clock::now(); };
    }
    if (!opts_.termWidth) {
        const int fd = opts_.writer.fd;
        opts_.termWidth = [fd] { return fd >= 0 ? TerminalWidth(fd, 80) : 80; };
    }
    opts_.width = std::max(opts_.width, 1);
    start_ = opts_.now();
    if (opts_.renderBlank) {
        std::lock_guard lock(mu_);
        renderLocked(true);
    }
    // Started last, because the loop uses the defaults filled in above.
    if (opts_.animate > Duration::zero()) {
        animation_ = std::thread([this] { animationLoop(); });
    }
}

// Stops the thread without a final draw or the completion callback. The join must come before the
// members the loop uses are destroyed; after Finish there is no thread left to join.
TerminalBar::~TerminalBar() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (animation_.joinable()) {
        animation_.join();
    }
}

void TerminalBar::animationLoop() {
    std::unique_lock lock(mu_);
    // The wait releases mu_ while sleeping, so updates can proceed. A timeout draws a frame
    // regardless of the throttle; setting stopping_ ends the loop.
    while (!wake_.wait_for(lock, opts_.animate, [this] { return stopping_; })) {
        renderLocked(true);
    }
}

void TerminalBar::Add(int64_t n) {
    bool complete = false;
    {
        std::lock_guard lock(mu_);
        if (finished_) {
            return;
        }
        current_ += n;
        // Decided under the lock but acted on after its release, because Finish takes mu_ itself.
        // The draw is skipped on completion since Finish settles the line's last state.
        complete = opts_.max > 0 && current_ >= opts_.max;
        if (!complete) {
            renderLocked(false);
        }
    }
    finishIfComplete(complete);
}

void TerminalBar::Set(int64_t value) {
    bool complete = false;
    {
        std::lock_guard lock(mu_);
        if (finished_) {
            return;
        }
        current_ = value;
        complete = opts_.max > 0 && current_ >= opts_.max;
        if (!complete) {
            renderLocked(false);
        }
    }
    finishIfComplete(complete);
}

void TerminalBar::finishIfComplete(bool complete) {
    if (complete) {
        Finish();
    }
}

void TerminalBar::ChangeMax(int64_t max) {
    std::lock_guard lock(mu_);
    // Lowering the total to the current count or below does not finish the bar; the next Add or
    // Set does.
    opts_.max = max;
    if (!finished_) {
        renderLocked(false);
    }
}

void TerminalBar::Describe(std::string description) {
    std::lock_guard lock(mu_);
    opts_.description = std::move(description);
    if (!finished_) {
        renderLocked(false);
    }
}

void TerminalBar::Finish() {
    std::thread animation;
    {
        std::lock_guard lock(mu_);
        if (finished_) {
            return;
        }
        finished_ = true;
        stopping_ = true;
        // Taking the thread out under the lock gives it a single owner. The join has to wait until
        // the lock is released, since the loop needs mu_ to wake up and leave.
        animation = std::move(animation_);
    }
    wake_.notify_all();
    if (animation.joinable()) {
        animation.join();
    }
    {
        std::lock_guard lock(mu_);
        if (opts_.visible) {
            if (!opts_.clearOnFinish) {
                renderLocked(true);
            } else if (drawn_) {
                opts_.writer(kClearLine);
            }
        }
    }
    // Runs without mu_ held, so the callback may itself call methods that lock it, such as
    // IsFinished.
    if (opts_.onCompletion) {
        opts_.onCompletion();
    }
}

bool TerminalBar::IsFinished() const {
    std::lock_guard lock(mu_);
    return finished_;
}

std::string TerminalBar::Line() const {
    std::lock_guard lock(mu_);
    return lineLocked(opts_.now());
}

void TerminalBar::renderLocked(bool force) {
    if (!opts_.visible) {
        return;
    }
    const auto now = opts_.now();
    // A skipped draw loses no data: the state is already updated and shows in the next draw. The
    // first draw is never throttled.
    if (!force && drawn_ && now - lastDraw_ < opts_.throttle) {
        return;
    }
    std::string out(kClearLine);
    out += lineLocked(now);
    opts_.writer(out);
    // Advances per draw, not per unit of time, so without the animation thread the spinner turns
    // only as updates are drawn.
    ++frame_;
    lastDraw_ = now;
    drawn_ = true;
}

std::string TerminalBar::lineLocked(Clock::time_point now) const {
    const Duration elapsed = now - start_;
    const bool known = opts_.max > 0;
    auto amount = [this](double n) { return opts_.showBytes ? humanBytes(n) : Sprintf("%d", static_cast<int64_t>(n)); };

    std::string stats;
    if (opts_.showCount) {
        stats = amount(static_cast<double>(current_));
        if (known) {
            stats += "/" + amount(static_cast<double>(opts_.max));
        }
    }
    if (opts_.showRate) {
        const double secs = std::chrono::duration<double>(elapsed).count();
        const double rate = secs > 0 ? static_cast<double>(current_) / secs : 0;
        if (!stats.empty()) {
            stats += ", ";
        }
        stats += opts_.showBytes ? humanBytes(rate) + "/s" : Sprintf("%.2f it/s", rate);
    }
    std::string timing;
    if (opts_.showElapsed || opts_.predictTime) {
        timing = "[" + seconds(elapsed);
        if (opts_.predictTime && known) {
            std::string remaining = "?";
            if (current_ > 0) {
                // Assumes the average pace so far continues: 30 of 120 after 10 seconds gives
                // 90/30 = 3, so 30 seconds remain. Before any progress "?" stands in, avoiding a
                // division by zero.
                const double left = static_cast<double>(opts_.max - current_) / static_cast<double>(current_);
                remaining = seconds(std::chrono::duration_cast<Duration>(elapsed * left));
            }
            timing += ":" + remaining;
        }
        timing += "]";
    }

    std::vector<std::string> before;
    // An unknown total gets a spinner glyph even if none was chosen, as there are no bar cells to
    // show activity.
    if (opts_.spinnerType >= 0 || !known) {
        before.emplace_back(spinnerFrame(opts_.spinnerType, frame_));
    }
    if (!opts_.description.empty()) {
        before.push_back(opts_.description);
    }
    std::string percent;
    if (known) {
        const double pct = std::clamp(static_cast<double>(current_) * 100 / static_cast<double>(opts_.max), 0.0, 100.0);
        // The cast truncates, so 199 of 200 (99.5) shows 99% and 100% appears only once the total
        // is reached.
        percent = Sprintf("%3d%%", static_cast<int64_t>(pct));
        before.push_back(percent);
    }
    std::vector<std::string> after;
    if (!stats.empty()) {
        after.push_back("(" + stats + ")");
    }
    if (!timing.empty()) {
        after.push_back(timing);
    }

    auto join = [](const std::vector<std::string>& parts) {
        std::string s;
        for (const auto& p : parts) {
            if (!s.empty()) {
                s += ' ';
            }
            s += p;
        }
        return s;
    };
    const std::string head = join(before);
    const std::string tail = join(after);
    const int termWidth = opts_.termWidth();
    std::string line = head;
    if (known) {
        int width = opts_.width;
        if (opts_.fullWidth) {
            const int spaces = (head.empty() ? 0 : 1) + (tail.empty() ? 0 : 1);
            const int used = static_cast<int>(columns(head) + columns(tail)) + spaces + 2;  // 2: the brackets
            // On 80 columns, a 20-column head and a 30-column tail use 54 with two spaces and the
            // brackets, leaving 79 - 54 = 25 cells. The minimum width can make the line too long;
            // the cut below then shortens it.
            width = std::max(termWidth - 1 - used, kMinFullWidthBar);
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += barCells(current_, opts_.max, width);
    }
    if (!tail.empty()) {
        if (!line.empty()) {
            line += ' ';
        }
        line += tail;
    }
    // A line longer than the terminal wraps, and the carriage return would then redraw only its end.
    if (termWidth > 1) {
        // Keeps the last column free. A reported width of 1 or less leaves the line uncut.
        line = std::string(fitColumns(line, static_cast<size_t>(termWidth - 1)));
    }
    return line;
}

}  // namespace zil::progress
