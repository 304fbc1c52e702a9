#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zil::progress {

// Where progress output goes: a write function and, when it writes to a file, that file's
// descriptor (so the terminal decision can look at it). An empty write function means "absent".
struct Writer {
    std::function<void(std::string_view)> write{};
    int fd = -1;  // -1: not a file

    explicit operator bool() const { return static_cast<bool>(write); }
    void operator()(std::string_view text) const {
        if (write) {
            write(text);
        }
    }
};

// Writes to the open descriptor fd, retrying partial writes; write failures are dropped.
Writer FileWriter(int fd);
// Standard error (descriptor 2).
Writer StderrWriter();
// Appends to out, which must outlive the writer; not synchronised.
Writer StringWriter(std::string& out);

}  // namespace zil::progress
