#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace zil::output {

// Collects a printer's output and hands it to the writer in large pieces.
class OutputBuffer {
public:
    static constexpr size_t kChunk = 64 * 1024;

    explicit OutputBuffer(std::ostream& out) : out_(out) {}
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() { flush(); }

    std::string& text() { return text_; }
    // Writes the collected text once it is a chunk long; false once a write has failed.
    bool flushIfFull() { return text_.size() < kChunk ? ok_ : flush(); }
    // Writes the collected text; false once a write has failed.
    bool flush() {
        if (!text_.empty() && ok_) {
            out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
            out_.flush();
            ok_ = static_cast<bool>(out_);
        }
        text_.clear();
        return ok_;
    }

private:
    std::ostream& out_;
    std::string text_;
    bool ok_ = true;
};

}  // namespace zil::output
