#include "util/masked_input.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace zil {

Result<std::string> ReadMasked(std::string_view message) {
    std::fprintf(stderr, "%.*s ", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);

    termios saved{};
    bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        termios t = saved;
        // No echo, no line editing and no signals: Ctrl+C arrives as a byte and the terminal is always restored.
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    }
    std::string line;
    Error failure;
    // Bounded: a masked line longer than 64 KiB is cut off.
    for (size_t n = 0; n < 65536; ++n) {
        char c = 0;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0 || (c == 4 && line.empty())) {
            failure = MakeError<EndOfInputError>();
            break;
        }
        if (c == 3) {
            failure = MakeError<InterruptError>();
            break;
        }
        if (c == '\n' || c == '\r' || c == 4) {
            break;
        }
        if (c == 127 || c == 8) {
            if (!line.empty()) {
                // Remove one UTF-8 character.
                // Continuation bytes first, then the lead byte.
                while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
                    line.pop_back();
                }
                if (!line.empty()) {
                    line.pop_back();
                }
                if (raw) {
                    std::fputs("\b \b", stderr);
                }
            }
            continue;
        }
        line += c;
        if (raw && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            std::fputc('*', stderr);
        }
    }
    if (raw) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (failure) {
        return failure;
    }
    return line;
}

}  // namespace zil
