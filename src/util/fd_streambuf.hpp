#pragma once

#include <streambuf>
#include <string>

namespace zil {

// An output stream buffer over a file descriptor that remembers why its first write failed, so
// that the program can report a result it could not deliver (a full disk, a closed pipe) instead
// of ending as if it had. On a terminal every write goes out at once; otherwise the text is
// collected in 64 KiB pieces and written on flush.
class FdStreamBuf final : public std::streambuf {
public:
    explicit FdStreamBuf(int fd);
    ~FdStreamBuf() override;
    FdStreamBuf(const FdStreamBuf&) = delete;
    FdStreamBuf& operator=(const FdStreamBuf&) = delete;

    // The errno of the first failed write, 0 while every write succeeded.
    int failure() const { return failure_; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize n) override;
    int sync() override;

private:
    bool writeAll(const char* data, size_t n);
    bool drain();

    int fd_;
    bool direct_;
    int failure_ = 0;
    std::string pending_;
};

}  // namespace zil
