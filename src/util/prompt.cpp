/*
 * Asks questions on a terminal or over a plain byte stream and returns the answers or errors. A
 * prompt opens a Session, which chooses the byte source and the output and may hold standard input
 * in raw mode until it is destroyed. Session turns bytes into keys, readLine gathers them into a
 * Line that also tells how it ended, and the prompt then interprets the text, in most cases asking
 * again after a refusal. PromptSelect on a terminal works from single keys instead and redraws its
 * list.
 */
#include "util/prompt.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iostream>

#include "util/format.hpp"
#include "util/terminal.hpp"

namespace zil {
namespace {

// Bounds every loop that waits for a user: keys per line, lines per text, re-asks per question.
constexpr size_t kMaxLineBytes = 65536;
constexpr size_t kMaxLines = 10000;
constexpr int kMaxAttempts = 100;

enum class KeyKind { Char, Enter, Backspace, Tab, Interrupt, CtrlD, CtrlU, End, Up, Down, Other };

struct Key {
    KeyKind kind = KeyKind::Other;
    char ch = 0;
};

// The prompt's view of its terminal: the byte source, the drawing stream and, for the process's own
// terminal, raw mode for as long as the prompt runs.
class Session {
public:
    // Keeps a reference to io, so the PromptIO must outlive the session. A custom readByte counts
    // as no terminal unless io.terminal says otherwise, and it never leads to raw mode.
    explicit Session(const PromptIO& io) : io_(io) {
        out_ = io.out ? io.out : &std::cerr;
        terminal_ = io.terminal.value_or(!io.readByte && IsTerminal(STDIN_FILENO));
        if (!io.readByte && terminal_ && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios t = saved_;
            // Without ISIG Ctrl+C arrives as a byte, so the terminal is restored on every path.
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            // raw_ is set only after the change succeeded, so the destructor never restores
            // settings that were not replaced. TCSAFLUSH also drops keys typed before the prompt
            // but not yet read.
            raw_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0;
        }
    }
    ~Session() {
        if (raw_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
        out_->flush();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool terminal() const { return terminal_; }
    std::ostream& out() { return *out_; }

    // From standard input this gives 0 to 255, or -1 at the end of input or on a read error. The
    // unsigned char keeps byte 0xFF apart from -1. Reads interrupted by a signal are repeated,
    // within the limit of 100 tries.
    int readByte() {
        if (io_.readByte) {
            return io_.readByte();
        }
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
    }

    // Control bytes mean the same keys on and off a terminal, except for the carriage return. A
    // character of several UTF-8 bytes comes out as several Char keys, which readLine appends one
    // by one.
    Key readKey() {
        int b = readByte();
        switch (b) {
            case -1:
                return {KeyKind::End};
            case 3:
                return {KeyKind::Interrupt};
            case 4:
                return {KeyKind::CtrlD};
            case 9:
                return {KeyKind::Tab};
            case 21:
                return {KeyKind::CtrlU};
            case 8:
            case 127:
                return {KeyKind::Backspace};
            case '\n':
                return {KeyKind::Enter};
            case '\r':
                // A line ends with "\n" off a terminal; a lone carriage return is dropped there.
                return terminal_ ? Key{KeyKind::Enter} : Key{KeyKind::Other};
            case 27:
                return readEscape();
            default:
                break;
        }
        return {KeyKind::Char, static_cast<char>(b)};
    }

private:
    // Runs after byte 27. ESC [ A and ESC O A both give Up. In ESC [ 1 ; 5 A the bytes 1, ; and 5
    // lie below 0x40 and are skipped, so that is Up too. Other sequences, such as ESC [ 3 ~, are
    // consumed through their final byte to keep them out of the answer.
    Key readEscape() {
        int b = readByte();
        if (b != '[' && b != 'O') {
            return b == -1 ? Key{KeyKind::End} : Key{KeyKind::Other};
        }
        // A CSI sequence: parameters, then one final byte.
        for (int i = 0; i < 16; ++i) {
            b = readByte();
            if (b == -1) {
                return {KeyKind::End};
            }
            if (b >= 0x40 && b <= 0x7e) {
                break;
            }
        }
        if (b == 'A') {
            return {KeyKind::Up};
        }
        if (b == 'B') {
            return {KeyKind::Down};
        }
        return {KeyKind::Other};
    }

    const PromptIO& io_;
    std::ostream* out_ = nullptr;
    bool terminal_ = false;
    bool raw_ = false;
    termios saved_{};
};

enum class LineEnd { Enter, CtrlD, End };

// CtrlD comes only with empty text, and End only with text that no Enter closed. When input ends
// with no text held, readLine returns an error instead.
struct Line {
    std::string text;
    LineEnd end = LineEnd::Enter;
};

// Removes the last UTF-8 character: its continuation bytes, then its lead byte.
void popCharacter(std::string& s) {
    // For "aé", bytes 61 C3 A9, this drops A9 and the step below drops C3, which leaves "a".
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) {
        s.pop_back();
    }
    if (!s.empty()) {
        s.pop_back();
    }
}

size_t displayWidth(std::string_view s) {
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Reads one line; on a terminal echoes it (masked when mask is set) and edits it.
Result<Line> readLine(Session& s, char mask, const std::vector<std::string>* suggestions) {
    Line line;
    // Typed text arrives here one byte at a time. Under a mask, the lead byte of a character has
    // width 1 and prints one mask sign, while its continuation bytes have width 0 and print none.
    auto echo = [&](std::string_view text) {
        if (!s.terminal()) {
            return;
        }
        if (mask) {
            s.out() << std::string(displayWidth(text), mask);
        } else {
            s.out() << text;
        }
        s.out().flush();
    };
    // A backspace only moves the cursor, so each column is also overwritten with a space.
    auto erase = [&](size_t columns) {
        if (s.terminal()) {
            for (size_t i = 0; i < columns; ++i) {
                s.out() << "\b \b";
            }
            s.out().flush();
        }
    };
    for (size_t n = 0; n < kMaxLineBytes; ++n) {
        Key k = s.readKey();
        switch (k.kind) {
            case KeyKind::Interrupt:
                return MakeError<InterruptError>();
            case KeyKind::End:
                if (line.text.empty()) {
                    return MakeError<EndOfInputError>();
                }
                line.end = LineEnd::End;
                return line;
            case KeyKind::CtrlD:
                if (line.text.empty()) {
                    line.end = LineEnd::CtrlD;
                    return line;
                }
                break;
            case KeyKind::Enter:
                return line;
            case KeyKind::Backspace:
                if (!line.text.empty()) {
                    popCharacter(line.text);
                    erase(1);
                }
                break;
            case KeyKind::CtrlU:
                erase(displayWidth(line.text));
                line.text.clear();
                break;
            case KeyKind::Tab:
                // Takes the first suggestion that is longer than the text and starts with it,
                // matching case. With "gi" typed, "github" adds "thub".
                if (suggestions && s.terminal()) {
                    for (const auto& candidate : *suggestions) {
                        if (candidate.size() > line.text.size() && candidate.rfind(line.text, 0) == 0) {
                            std::string rest = candidate.substr(line.text.size());
                            line.text += rest;
                            echo(rest);
                            break;
                        }
                    }
                }
                break;
            case KeyKind::Char:
                line.text += k.ch;
                echo(std::string_view(&k.ch, 1));
                break;
            default:
                break;
        }
    }
    // After kMaxLineBytes keys the text so far is returned as if Enter had been pressed, since end
    // still holds its initial value.
    return line;
}

// Needed because readLine does not echo Enter, so the cursor would otherwise stay on the answer's
// line.
void finishLine(Session& s) {
    s.out() << "\n";
    s.out().flush();
}

void showProblem(Session& s, const Error& problem) {
    s.out() << "✗ " << problem.text() << "\n";
}

std::string lower(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    return r;
}

std::string trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

Error tooManyAttempts() {
    return NewError("too many invalid answers");
}

}  // namespace

std::function<Error(std::string_view)> RequiredValidator() {
    return [](std::string_view v) -> Error {
        if (trim(v).empty()) {
            return NewError("Value is required");
        }
        return {};
    };
}

Result<std::string> PromptInput(const InputOptions& options, const PromptIO& io) {
    Session s(io);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        s.out() << options.message;
        if (!options.defaultValue.empty()) {
            s.out() << " (" << options.defaultValue << ")";
        }
        s.out() << " ";
        s.out().flush();
        auto line = readLine(s, 0, &options.suggestions);
        // Comes before the error check so that the cursor leaves the prompt line after Ctrl+C as
        // well.
        finishLine(s);
        if (!line) {
            return line.error();
        }
        if (line->end == LineEnd::CtrlD) {
            return MakeError<EndOfInputError>();
        }
        // The default replaces only a line without a single character, so typed spaces are kept as
        // an answer. The default passes through validate like typed text.
        std::string answer = line->text.empty() ? options.defaultValue : line->text;
        if (options.validate) {
            if (Error problem = options.validate(answer)) {
                showProblem(s, problem);
                if (line->end == LineEnd::End) {
                    return MakeError<EndOfInputError>();
                }
                continue;
            }
        }
        return answer;
    }
    return tooManyAttempts();
}

Result<std::string> PromptPassword(std::string_view message, const PromptIO& io) {
    // With nothing customised, ReadMasked does the whole job. Otherwise the answer is read here
    // once, and an empty line is returned as an empty password.
    if (!io.readByte && !io.out && !io.terminal) {
        return ReadMasked(message);
    }
    Session s(io);
    s.out() << message << " ";
    s.out().flush();
    auto line = readLine(s, '*', nullptr);
    finishLine(s);
    if (!line) {
        return line.error();
    }
    if (line->end == LineEnd::CtrlD) {
        return MakeError<EndOfInputError>();
    }
    return line->text;
}

Result<std::string> PromptMultiline(std::string_view message, const std::function<Error(std::string_view)>& validate,
                                    const PromptIO& io) {
    Session s(io);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        s.out() << message;
        if (s.terminal()) {
            s.out() << " [end with an empty line or Ctrl+D]";
        }
        s.out() << "\n";
        s.out().flush();
        std::string text;
        // any means that a line has been stored. ended means that the input ran out, so a refused
        // text cannot be asked for again.
        bool any = false;
        bool ended = false;
        for (size_t n = 0; n < kMaxLines; ++n) {
            if (s.terminal()) {
                s.out() << "  ";
                s.out().flush();
            }
            auto line = readLine(s, 0, nullptr);
            if (!line) {
                // End of input after at least one line completes the text. Before that it is
                // passed on as an error, as Ctrl+C is at any point.
                if (Is<EndOfInputError>(line.error()) && any) {
                    ended = true;
                    break;
                }
                if (s.terminal()) {
                    finishLine(s);
                }
                return line.error();
            }
            if (s.terminal()) {
                finishLine(s);
            }
            if (line->end == LineEnd::CtrlD && !any) {
                return MakeError<EndOfInputError>();
            }
            // Ctrl+D after earlier lines also stops here, with ended still false, because more
            // keys can follow and a refused text may be entered afresh. An empty first line gives
            // an empty text, which still goes to validate.
            if (line->text.empty() && line->end != LineEnd::End) {
                break;
            }
            // Separators go in front of later lines, so "a" and "b" give "a\nb" with no line feed
            // at the end.
            if (any) {
                text += "\n";
            }
            text += line->text;
            any = true;
            if (line->end != LineEnd::Enter) {
                ended = true;
                break;
            }
        }
        if (validate) {
            if (Error problem = validate(text)) {
                showProblem(s, problem);
                if (ended) {
                    return MakeError<EndOfInputError>();
                }
                continue;
            }
        }
        return text;
    }
    return tooManyAttempts();
}

Result<bool> PromptConfirm(std::string_view message, bool defaultYes, const PromptIO& io) {
    Session s(io);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        s.out() << message << (defaultYes ? " (Y/n) " : " (y/N) ");
        s.out().flush();
        auto line = readLine(s, 0, nullptr);
        finishLine(s);
        if (!line) {
            return line.error();
        }
        if (line->end == LineEnd::CtrlD) {
            return MakeError<EndOfInputError>();
        }
        // Case and outer blanks do not matter: " YES " becomes "yes".
        std::string answer = lower(trim(line->text));
        if (answer.empty()) {
            return defaultYes;
        }
        if (answer == "y" || answer == "yes") {
            return true;
        }
        if (answer == "n" || answer == "no") {
            return false;
        }
        showProblem(s, NewError(Sprintf("%q is not a valid answer, please answer y or n", answer)));
        if (line->end == LineEnd::End) {
            return MakeError<EndOfInputError>();
        }
    }
    return tooManyAttempts();
}

namespace {

// Needs at least one option and current below options.size(), which PromptSelect ensures. draw
// captures current by reference, so it marks the row chosen by the latest key.
Result<size_t> selectOnTerminal(Session& s, std::string_view message, const std::vector<std::string>& options,
                                size_t current) {
    auto draw = [&](bool again) {
        // After drawing, the cursor is on the row below the last option, so with three options
        // moving up three rows reaches the first. This relies on one screen row for each option.
        if (again) {
            s.out() << "\x1b[" << options.size() << "A";
        }
        for (size_t i = 0; i < options.size(); ++i) {
            s.out() << "\r\x1b[2K" << (i == current ? "> " : "  ") << options[i] << "\n";
        }
        s.out().flush();
    };
    s.out() << message << " [use arrows or j/k to move, Enter to select]\n";
    draw(false);
    for (size_t n = 0; n < kMaxLineBytes; ++n) {
        Key k = s.readKey();
        switch (k.kind) {
            case KeyKind::Interrupt:
                return MakeError<InterruptError>();
            case KeyKind::End:
            case KeyKind::CtrlD:
                return MakeError<EndOfInputError>();
            // The move up is one row more than there are options, because the message row is
            // replaced too: four rows for three options.
            case KeyKind::Enter:
                // Collapse the list into one answer line.
                s.out() << "\x1b[" << options.size() + 1 << "A\r\x1b[J" << message << " " << options[current] << "\n";
                s.out().flush();
                return current;
            case KeyKind::Up:
                // Index 0 is handled apart because size_t cannot go below zero. With three
                // options, Up at 0 gives 2, and Down at 2 gives (2 + 1) % 3 = 0.
                current = current == 0 ? options.size() - 1 : current - 1;
                break;
            case KeyKind::Down:
                current = (current + 1) % options.size();
                break;
            case KeyKind::Char:
                if (k.ch == 'k') {
                    current = current == 0 ? options.size() - 1 : current - 1;
                } else if (k.ch == 'j') {
                    current = (current + 1) % options.size();
                } else {
                    // continue waits for the next key without redrawing, while break leaves the
                    // switch and reaches draw below.
                    continue;
                }
                break;
            default:
                continue;
        }
        draw(true);
    }
    return tooManyAttempts();
}

Result<size_t> selectByLine(Session& s, std::string_view message, const std::vector<std::string>& options,
                            size_t defaultIndex) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        s.out() << message << "\n";
        for (size_t i = 0; i < options.size(); ++i) {
            s.out() << "  " << i + 1 << ") " << options[i] << "\n";
        }
        s.out() << "Choice (" << defaultIndex + 1 << ") ";
        s.out().flush();
        auto line = readLine(s, 0, nullptr);
        finishLine(s);
        if (!line) {
            return line.error();
        }
        std::string answer = trim(line->text);
        if (answer.empty()) {
            return defaultIndex;
        }
        for (size_t i = 0; i < options.size(); ++i) {
            // Text and number are tested together for each option, so the first match in list
            // order wins. With the options "2" and "x", the answer "2" picks index 0 by its text.
            if (answer == options[i] || answer == std::to_string(i + 1)) {
                return i;
            }
        }
        showProblem(s, NewError(Sprintf("%q is not one of the choices", answer)));
        if (line->end == LineEnd::End) {
            return MakeError<EndOfInputError>();
        }
    }
    return tooManyAttempts();
}

}  // namespace

Result<size_t> PromptSelect(std::string_view message, const std::vector<std::string>& options, size_t defaultIndex,
                            const PromptIO& io) {
    // An empty list fails before a Session exists, so the terminal is left alone. Together with
    // the range check below, this gives both helpers an index they can use.
    if (options.empty()) {
        return NewError("no options to select from");
    }
    if (defaultIndex >= options.size()) {
        defaultIndex = 0;
    }
    Session s(io);
    if (s.terminal()) {
        return selectOnTerminal(s, message, options, defaultIndex);
    }
    return selectByLine(s, message, options, defaultIndex);
}

}  // namespace zil
