/*
 * Answers questions about a file descriptor from the system, with the environment as a second
 * source for the width.
 */
#include "util/terminal.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zil {

bool IsCharDevice(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

bool IsTerminal(int fd) {
    return isatty(fd) == 1;
}

int TerminalWidth(int fd, int fallback) {
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        return ws.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(columns, &end, 10);
        // The whole text must be a positive number that fits an int: "120" is taken, while "120x"
        // and "0" lead to fallback.
        if (errno == 0 && *end == '\0' && n > 0 && n <= INT_MAX) {
            return static_cast<int>(n);
        }
    }
    return fallback;
}

}  // namespace zil
