#include "progress/writer.hpp"

#include <unistd.h>

#include <cerrno>

namespace zil::progress {

Writer FileWriter(int fd) {
    return Writer{
        .write =
            [fd](std::string_view text) {
                // Progress output is best effort: a closed or full stream must not stop the work.
                while (!text.empty()) {
                    ssize_t n = ::write(fd, text.data(), text.size());
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n <= 0) {
                        return;
                    }
                    text.remove_prefix(static_cast<size_t>(n));
                }
            },
        .fd = fd,
    };
}

Writer StderrWriter() {
    return FileWriter(STDERR_FILENO);
}

Writer StringWriter(std::string& out) {
    return Writer{.write = [&out](std::string_view text) { out.append(text); }, .fd = -1};
}

}  // namespace zil::progress
