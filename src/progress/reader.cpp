/*
 * Passes reads through to a source, counting the bytes on a bar even when an error accompanies
 * them.
 */
#include "progress/reader.hpp"

namespace zil::progress {

ReadResult Reader::Read(std::span<char> buffer) {
    ReadResult r = source_(buffer);
    if (r.n > 0) {
        bar_->Add(static_cast<int64_t>(r.n));
    }
    return r;
}

}  // namespace zil::progress
