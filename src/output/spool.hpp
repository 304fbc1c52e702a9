#pragma once

// Text that is written only once it is complete (a listing prints nothing when it fails half-way)
// but may grow far beyond what should stay in memory: past a budget, its pieces wait in an
// unnamed temporary file, readable by this process only and gone with it.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zil::output {

class Spool {
public:
    // Text beyond this many bytes goes to the temporary file.
    static constexpr size_t kMemoryBudget = size_t{256} << 10;

    explicit Spool(size_t memoryBudget = kMemoryBudget) : budget_(memoryBudget) {}
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends a piece of the text (kept whole: pieces of some tens of kilobytes suit best).
    void Push(std::string&& piece);
    // Hands the text, in order and in pieces, to each; the spool is empty afterwards.
    void Drain(const std::function<void(std::string_view)>& each);
    // Whether some of the text waits in the file (for tests).
    bool Spilled() const { return fd_ >= 0; }

private:
    bool spill(std::string_view piece);

    size_t budget_;
    size_t kept_ = 0;                // bytes in head_
    std::vector<std::string> head_;  // the text's start, in memory
    int fd_ = -1;                    // then the file, when the budget was reached,
    off_t inFile_ = 0;               // up to here
    std::vector<std::string> tail_;  // then what the file could not take
};

}  // namespace zil::output
