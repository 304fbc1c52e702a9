/*
 * Asks one question with a list of choices and returns the index picked, either by redrawing the
 * list as keys arrive or by printing it and reading whole lines. SelectOne picks the route. On a
 * terminal KeyReader turns bytes into key presses, selectOnTerminal moves the current index, and
 * ListView gets its lines from selectFrame and writes what changed. When standard input is read
 * directly, RawTerminal must be set up before the first draw and outlive the last one; it shares
 * gRawMode and gResized with the signal handlers. Both routes use optionForKey for shortcuts and
 * fitLine for clean text.
 */
#include "interactive/select.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "output/table.hpp"
#include "output/utf8.hpp"
#include "util/format.hpp"
#include "util/masked_input.hpp"
#include "util/terminal.hpp"
#include "util/terminal_text.hpp"

namespace zil::interactive {
namespace {

// Bounds on waiting for the user: key presses (and resizes) per question, answers off a terminal.
constexpr size_t kMaxEvents = 1000000;
constexpr int kMaxAttempts = 100;
// The bracket stays open here; ListView appends kBackHint when there is a "Back" option and then
// the closing "]", giving " [↑/↓ or j/k, Enter, 0 back]".
constexpr char kHint[] = " [↑/↓ or j/k, Enter";
constexpr char kBackHint[] = ", 0 back";

// The state a terminating signal needs to put the terminal back. A signal handler can reach
// nothing else, so this one record is process-wide; it is set only while a prompt runs.
struct RawModeRecord {
    // Nonzero means saved holds settings worth restoring, so it must be set only after saved is
    // filled.
    volatile sig_atomic_t active = 0;
    termios saved{};
};
RawModeRecord gRawMode;
// Set by noteResize and cleared by readStdinByte, which reports the resize as kResized. The
// handler does no drawing itself, as stream output is not allowed there.
volatile sig_atomic_t gResized = 0;

// RawTerminal::previous_ runs parallel to this array: entry i holds the old action of signal i.
constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";

// Limited to calls that POSIX allows in a signal handler, which is why it writes to standard error
// directly and does not use the prompt's stream.
void restoreOnSignal(int sig) {
    if (gRawMode.active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gRawMode.saved);
        ssize_t ignored = ::write(STDERR_FILENO, kShowCursor, sizeof kShowCursor - 1);
        (void)ignored;
        gRawMode.active = 0;
    }
    // The signal is blocked while its handler runs, so the raised copy takes effect once the
    // handler returns. With the default action back in place the process then ends by that signal,
    // and its parent sees the true cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void noteResize(int) {
    gResized = 1;
}

// Tries standard error first, where the prompt goes by default, so the size is still found when
// other streams are redirected. A terminal reporting zero columns or rows counts as unknown, and
// the default 80x24 is the last resort.
TerminalSize processTerminalSize() {
    for (int fd : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
        winsize ws{};
        if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            return {ws.ws_col, ws.ws_row};
        }
    }
    return {};
}

// The process's terminal in raw mode for as long as the object lives, with the cursor hidden,
// the terminating signals routed through restoreOnSignal and resizes noted.
class RawTerminal {
public:
    explicit RawTerminal(std::ostream& out) : out_(out) {
        if (tcgetattr(STDIN_FILENO, &gRawMode.saved) != 0) {
            return;
        }
        termios t = gRawMode.saved;
        // Without ISIG Ctrl+C arrives as a byte; TCSANOW keeps keys typed ahead.
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
        // Without IXON, Ctrl+S and Ctrl+Q no longer stop and start output; without ICRNL, Enter
        // arrives as '\r', which KeyReader accepts alongside '\n'.
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        // A read returns as soon as one byte is there and has no timer of its own; timeouts come
        // from poll in readStdinByte.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        struct sigaction sa {};
        sa.sa_handler = restoreOnSignal;
        sigemptyset(&sa.sa_mask);
        // The handlers go in before the terminal changes mode, so a signal arriving between the
        // two steps still finds its way to restoreOnSignal.
        for (size_t i = 0; i < std::size(kTerminatingSignals); ++i) {
            sigaction(kTerminatingSignals[i], &sa, &previous_[i]);
        }
        struct sigaction winch {};
        winch.sa_handler = noteResize;
        sigemptyset(&winch.sa_mask);  // no SA_RESTART: a resize wakes the wait for a key
        sigaction(SIGWINCH, &winch, &previousWinch_);
        gResized = 0;
        // Set before tcsetattr for the same reason: restoring settings that have not changed yet
        // does no harm, while a raw terminal with active at 0 would be left raw by a signal.
        gRawMode.active = 1;
        raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
        if (!raw_) {
            gRawMode.active = 0;
        }
        out_ << kHideCursor;
        out_.flush();
    }
    ~RawTerminal() {
        out_ << kShowCursor;
        out_.flush();
        // The settings go back while restoreOnSignal is still installed; the old signal actions
        // return last, when nothing is left to undo.
        if (raw_) {
            tcsetattr(STDIN_FILENO, TCSANOW, &gRawMode.saved);
        }
        gRawMode.active = 0;
        for (size_t i = 0; i < std::size(kTerminatingSignals); ++i) {
            sigaction(kTerminatingSignals[i], &previous_[i], nullptr);
        }
        sigaction(SIGWINCH, &previousWinch_, nullptr);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    std::ostream& out_;
    bool raw_ = false;
    struct sigaction previous_[std::size(kTerminatingSignals)]{};
    struct sigaction previousWinch_ {};
};

// Both values lie outside 0 to 255 and differ from -1, so one int can carry a byte, the end of
// input or either event.
constexpr int kResized = -2;
constexpr int kNoByte = -3;

// One byte of standard input: -1 at its end, kResized when a resize interrupted the wait,
// kNoByte when timeoutMs passed.
int readStdinByte(int timeoutMs) {
    // An interrupted poll or read comes back to the top, where the resize flag is looked at before
    // waiting again. Signals other than a resize just use up one of the 100 tries, after which the
    // input counts as ended.
    for (int tries = 0; tries < 100; ++tries) {
        if (gResized) {
            gResized = 0;
            return kResized;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            return kNoByte;
        }
        unsigned char c = 0;
        ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 1) {
            return c;
        }
        if (got == 0 || errno != EINTR) {
            return -1;
        }
    }
    return -1;
}

// None stands for input without a meaning here; the event loop counts it but does not redraw.
enum class Key { None, Up, Down, Home, End, Enter, Interrupt, EndOfInput, Resize, Char };

struct KeyPress {
    Key key = Key::None;
    char ch = 0;
};

// Decodes bytes into key presses, taking them from io.readByte when it is set and from standard
// input otherwise. It keeps a reference to io, which must outlive it.
class KeyReader {
public:
    explicit KeyReader(const PromptIO& io) : io_(io) {}

    KeyPress next() {
        int b = byte(-1);
        switch (b) {
            case kResized:
                return {Key::Resize};
            case -1:
            // With ICANON and ISIG off, Ctrl+D arrives as byte 4 and Ctrl+C as byte 3 instead of
            // being acted on by the terminal driver.
            case 4:
                return {Key::EndOfInput};
            case 3:
                return {Key::Interrupt};
            case '\r':
            case '\n':
                return {Key::Enter};
            case 27:
                return escape();
            default:
                break;
        }
        // Shortcuts are single ASCII characters. NUL and bytes from 0x80 up give None, so a typed
        // "é" in UTF-8 is two ignored presses.
        if (b > 0 && b < 0x80) {
            return {Key::Char, static_cast<char>(b)};
        }
        return {};
    }

private:
    int byte(int timeoutMs) {
        if (io_.readByte) {
            return io_.readByte();
        }
        int b = readStdinByte(timeoutMs);
        return b == kNoByte ? -1 : b;
    }

    // Called after the ESC byte has been consumed. Arrow keys come as ESC "[" A or ESC "O" A
    // depending on the terminal's mode, so both introducers lead to the same decoding.
    KeyPress escape() {
        // A lone Escape is followed by nothing within a moment.
        int b = io_.readByte ? io_.readByte() : readStdinByte(50);
        if (b == kNoByte || b == kResized) {
            return {};
        }
        // ESC followed by another character, as Alt plus a key sends it, is swallowed as a pair,
        // so the second byte does not act as a shortcut.
        if (b != '[' && b != 'O') {
            return b == -1 ? KeyPress{Key::EndOfInput} : KeyPress{};
        }
        std::string params;
        // Collects parameter bytes until a final byte in 0x40 to 0x7e. For ESC "[1~", '1' (0x31)
        // goes into params and '~' (0x7e) ends the loop, which gives Home. The limit of 16 keeps a
        // malformed sequence from being read forever.
        for (int i = 0; i < 16; ++i) {
            b = byte(-1);
            if (b < 0) {
                return {b == -1 ? Key::EndOfInput : Key::None};
            }
            if (b >= 0x40 && b <= 0x7e) {
                break;
            }
            params += static_cast<char>(b);
        }
        switch (b) {
            case 'A':
                return {Key::Up};
            case 'B':
                return {Key::Down};
            case 'H':
                return {Key::Home};
            case 'F':
                return {Key::End};
            case '~':
                if (params == "1" || params == "7") {
                    return {Key::Home};
                }
                if (params == "4" || params == "8") {
                    return {Key::End};
                }
                return {};
            default:
                return {};
        }
    }

    const PromptIO& io_;
};

// True as soon as one option starts like "[q] ". That single option turns off selection by
// position for the whole list, both in optionForKey and in the printed numbering.
bool hasShortcuts(const std::vector<std::string>& options) {
    return std::any_of(options.begin(), options.end(),
                       [](const std::string& o) { return o.size() >= 4 && o[0] == '[' && o[2] == ']' && o[3] == ' '; });
}

// Terminal drawing of the list: the frame on screen and what changes it.
class ListView {
public:
    ListView(std::ostream& out, std::string_view message, const std::vector<std::string>& options,
             std::function<TerminalSize()> size)
        : out_(out), question_(message), options_(options), size_(std::move(size)) {
        // Has to match the text optionForKey looks for on '0', or the hint would promise a key
        // that does nothing.
        const bool back = std::find(options.begin(), options.end(), "Back") != options.end();
        message_ = std::string(message) + kHint + (back ? kBackHint : "") + "]";
    }

    void draw(size_t current) {
        TerminalSize sz = size_();
        auto frame = selectFrame(message_, options_, current, sz);
        std::string buf;
        if (shown_.empty()) {
            for (const auto& line : frame) {
                buf += line + "\n";
            }
        } else if (frame.size() != shown_.size() || sz.columns != columns_) {
            // With another line count or width the old rows no longer match the new ones one to
            // one, so the list is wiped and drawn afresh.
            buf += eraseSequence(sz.columns);
            for (const auto& line : frame) {
                buf += line + "\n";
            }
        } else {
            // Only the lines that differ: up to each, rewrite it, back down.
            const size_t h = frame.size();
            for (size_t i = 0; i < h; ++i) {
                if (frame[i] != shown_[i]) {
                    const size_t up = h - i;
                    buf +=
                        "\x1b[" + std::to_string(up) + "A\r\x1b[2K" + frame[i] + "\x1b[" + std::to_string(up) + "B\r";
                }
            }
        }
        shown_ = std::move(frame);
        columns_ = sz.columns;
        write(buf);
    }

    // Replaces the list with one answer line (or nothing when answer is empty).
    void collapse(std::string_view answer) {
        std::string buf = eraseSequence(size_().columns);
        if (!answer.empty()) {
            buf += fitLine(question_ + " " + std::string(answer), static_cast<size_t>(std::max(1, columns_ - 1)));
            buf += "\n";
        }
        // An empty shown_ makes a later draw start a new list below instead of moving up over the
        // answer.
        shown_.clear();
        write(buf);
    }

private:
    // Moves to the first line of the list and clears to the end of the screen. After a narrowing
    // the terminal may have wrapped the old lines, so their height is counted at the new width.
    std::string eraseSequence(int newColumns) const {
        size_t lines = 0;
        const size_t cols = static_cast<size_t>(std::max(1, newColumns));
        for (const auto& line : shown_) {
            size_t w = output::DisplayWidth(line);
            lines += w == 0 ? 1 : (w + cols - 1) / cols;
        }
        std::string buf;
        if (lines > 0) {
            buf += "\x1b[" + std::to_string(lines) + "A";
        }
        buf += "\r\x1b[J";
        return buf;
    }

    void write(const std::string& buf) {
        // The update is assembled first and sent in one write with a flush, which keeps half-drawn
        // frames off the screen.
        out_.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        out_.flush();
    }

    std::ostream& out_;
    std::string question_;
    std::string message_;
    const std::vector<std::string>& options_;
    std::function<TerminalSize()> size_;
    std::vector<std::string> shown_;
    int columns_ = 0;
};

Result<size_t> selectOnTerminal(std::ostream& out, std::string_view message, const std::vector<std::string>& options,
                                const SelectOptions& opts, const PromptIO& io) {
    // Declared before the view and destroyed after every return below, so collapse still runs in
    // raw mode. With io.readByte set, the process's terminal is left untouched.
    std::optional<RawTerminal> raw;
    if (!io.readByte) {
        raw.emplace(out);
    }
    ListView view(out, message, options, opts.size ? opts.size : processTerminalSize);
    KeyReader keys(io);
    // A default outside the list falls back to the first option, so current is a valid index from
    // here on.
    size_t current = opts.defaultIndex && *opts.defaultIndex < options.size() ? *opts.defaultIndex : 0;
    const size_t n = options.size();
    view.draw(current);
    for (size_t events = 0; events < kMaxEvents; ++events) {
        KeyPress k = keys.next();
        switch (k.key) {
            case Key::Interrupt:
                view.collapse("");
                return MakeError<InterruptError>();
            case Key::EndOfInput:
                view.collapse("");
                return MakeError<EndOfInputError>();
            case Key::Enter:
                view.collapse(options[current]);
                return current;
            case Key::Up:
                // Moves wrap at both ends. SelectOne has ruled out an empty list, so n - 1 and the
                // remainder by n below are well defined.
                current = current == 0 ? n - 1 : current - 1;
                break;
            case Key::Down:
                current = (current + 1) % n;
                break;
            case Key::Home:
                current = 0;
                break;
            case Key::End:
                current = n - 1;
                break;
            // Nothing moves, but leaving the switch reaches draw, which asks for the new size.
            case Key::Resize:
                break;
            case Key::Char:
                // The movement letters are tested before shortcuts, so j and k keep moving the
                // cursor here whatever the options say.
                if (k.ch == 'k') {
                    current = current == 0 ? n - 1 : current - 1;
                } else if (k.ch == 'j') {
                    current = (current + 1) % n;
                } else if (auto picked = optionForKey(options, k.ch)) {
                    view.collapse(options[*picked]);
                    return *picked;
                } else {
                    // An unknown key leaves the frame as it is, so the redraw is skipped; it still
                    // counts toward kMaxEvents.
                    continue;
                }
                break;
            default:
                continue;
        }
        view.draw(current);
    }
    view.collapse("");
    return NewError("too many key presses without a choice");
}

std::string trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Prints the list, reads a line and tries it as a shortcut or number, then as an option's exact
// text. A wrong answer prints the list again, up to kMaxAttempts times.
Result<size_t> selectByLine(std::ostream& out, std::string_view message, const std::vector<std::string>& options,
                            const SelectOptions& opts, const PromptIO& io) {
    const bool numbered = !hasShortcuts(options);
    // Reads one byte per call, so nothing past the newline is taken from input that later code may
    // want.
    auto readByte = io.readByte ? io.readByte : []() -> int {
        unsigned char c = 0;
        for (int tries = 0; tries < 100; ++tries) {
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n == 1) {
                return c;
            }
            if (n == 0 || errno != EINTR) {
                return -1;
            }
        }
        return -1;
    };
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::string buf = std::string(message) + "\n";
        for (size_t i = 0; i < options.size(); ++i) {
            buf += numbered ? Sprintf("  %d) %s\n", i + 1, fitLine(options[i], 1000))
                            : "  " + fitLine(options[i], 1000) + "\n";
        }
        buf += "Choice: ";
        out << buf;
        out.flush();
        std::string line;
        bool ended = false;
        for (size_t i = 0; i < 65536; ++i) {
            int b = readByte();
            // The end of input does not discard what came before it: a final "2" without a newline
            // is still tried as an answer.
            if (b < 0) {
                ended = true;
                break;
            }
            if (b == '\n') {
                break;
            }
            if (b == 3) {
                out << "\n";
                return MakeError<InterruptError>();
            }
            line += static_cast<char>(b);
        }
        out << "\n";
        std::string answer = trimmed(line);
        if (answer.empty()) {
            // Ended input wins over the default, so a closed stream is never taken as the user
            // accepting it.
            if (ended) {
                return MakeError<EndOfInputError>();
            }
            if (opts.defaultIndex && *opts.defaultIndex < options.size()) {
                return *opts.defaultIndex;
            }
            continue;
        }
        if (answer.size() == 1) {
            if (auto picked = optionForKey(options, answer[0])) {
                return *picked;
            }
        }
        for (size_t i = 0; i < options.size(); ++i) {
            if (answer == options[i]) {
                return i;
            }
        }
        out << "✗ " << Sprintf("%q is not one of the choices", answer) << "\n";
        // No further bytes will come, so asking again would be pointless.
        if (ended) {
            return MakeError<EndOfInputError>();
        }
    }
    return NewError("too many invalid answers");
}

}  // namespace

// Tries three rules in order: a bracketed shortcut, '0' for "Back", then position. An option "[0]
// Exit" therefore takes '0' ahead of "Back". Without shortcuts, '3' gives index 2.
std::optional<size_t> optionForKey(const std::vector<std::string>& options, char key) {
    for (size_t i = 0; i < options.size(); ++i) {
        const auto& o = options[i];
        if (o.size() >= 4 && o[0] == '[' && o[1] == key && o[2] == ']' && o[3] == ' ') {
            return i;
        }
    }
    if (key == '0') {
        for (size_t i = 0; i < options.size(); ++i) {
            if (options[i] == "Back") {
                return i;
            }
        }
    }
    if (key >= '1' && key <= '9' && !hasShortcuts(options)) {
        size_t i = static_cast<size_t>(key - '1');
        if (i < options.size()) {
            return i;
        }
    }
    return std::nullopt;
}

std::string fitLine(std::string_view s, size_t width) {
    std::string visible = VisibleControls(s);
    std::replace(visible.begin(), visible.end(), '\n', ' ');
    std::replace(visible.begin(), visible.end(), '\t', ' ');
    std::string clean;
    for (size_t i = 0; i < visible.size();) {
        // Each invalid sequence becomes U+FFFD, so the cutting loop below works on valid UTF-8 and
        // never splits a character.
        auto d = output::DecodeRune(visible, i);
        if (!d.valid) {
            clean += "\xEF\xBF\xBD";
        } else {
            clean.append(visible, i, d.size);
        }
        i += d.size;
    }
    if (output::DisplayWidth(clean) <= width) {
        return clean;
    }
    std::string out;
    size_t used = 0;
    for (size_t i = 0; i < clean.size();) {
        auto d = output::DecodeRune(clean, i);
        size_t w = output::DisplayWidth(std::string_view(clean).substr(i, d.size));
        // Reserves one column for the "…". At width 5 "abcdefg" becomes "abcd…"; at width 4 three
        // double-width characters become one plus "…", 3 columns, since a second would need 2 + 2
        // + 1 = 5.
        if (used + w + 1 > width) {
            break;
        }
        out.append(clean, i, d.size);
        used += w;
        i += d.size;
    }
    if (width > 0) {
        out += "…";
    }
    return out;
}

std::vector<std::string> selectFrame(std::string_view message, const std::vector<std::string>& options, size_t current,
                                     TerminalSize size) {
    // Leaves the last column free, so a full line does not make the terminal wrap; at least one
    // column remains.
    const size_t width = static_cast<size_t>(std::max(2, size.columns) - 1);
    // The message, the options and the line the cursor rests on must fit.
    const size_t room = static_cast<size_t>(std::max(1, size.rows - 2));
    const size_t visible = std::min(options.size(), room);
    size_t first = 0;
    // Scrolls just far enough to put current on the bottom row. With 10 rows, room is 8; for 20
    // options and current 12, first is 12 - 8 + 1 = 5, showing options 5 to 12 under a "(13/20)"
    // counter.
    if (current >= visible) {
        first = current - visible + 1;
    }
    std::vector<std::string> lines;
    std::string head(message);
    if (visible < options.size()) {
        head += Sprintf(" (%d/%d)", current + 1, options.size());
    }
    lines.push_back(fitLine(head, width));
    for (size_t i = first; i < first + visible; ++i) {
        lines.push_back(fitLine((i == current ? "> " : "  ") + options[i], width));
    }
    return lines;
}

Result<size_t> SelectOne(std::string_view message, const std::vector<std::string>& options, const SelectOptions& opts,
                         const PromptIO& io) {
    if (options.empty()) {
        return NewError("no options to select from");
    }
    std::ostream& out = io.out ? *io.out : std::cerr;
    // An explicit io.terminal decides. Otherwise a supplied readByte means line mode, even when
    // standard input is a terminal.
    const bool terminal = io.terminal.value_or(!io.readByte && IsTerminal(STDIN_FILENO));
    if (terminal) {
        return selectOnTerminal(out, message, options, opts, io);
    }
    return selectByLine(out, message, options, opts, io);
}

}  // namespace zil::interactive
