#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <utility>

#include "progress/progress_bar.hpp"
#include "util/error.hpp"

namespace zil::progress {

// What one read returned: the byte count and the source's error (both may be set at once).
struct ReadResult {
    size_t n = 0;
    Error err;
};

// A source of bytes read piece by piece; n == 0 with a null error means the end.
using ByteSource = std::function<ReadResult(std::span<char> buffer)>;

// Counts the bytes read through it on a progress bar.
class Reader {
public:
    // bar must outlive the reader.
    Reader(ByteSource source, ProgressBar& bar) : source_(std::move(source)), bar_(&bar) {}

    // Reads from the source into buffer, adds the count to the bar when it is positive, and
    // returns the source's count and error unchanged.
    ReadResult Read(std::span<char> buffer);

private:
    ByteSource source_;
    ProgressBar* bar_;
};

}  // namespace zil::progress
