#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/root.hpp"
#include "util/fd_streambuf.hpp"
#include "util/http.hpp"
#include "util/profiling.hpp"

namespace {

// Reports a result that could not be written to standard output; true when there was one.
bool outputFailed(const zil::FdStreamBuf& out) {
    int err = out.failure();
    if (err == 0) {
        return false;
    }
    if (err == EPIPE) {
        // The reader went away (zil pr list | head): end quietly, as the default action of
        // SIGPIPE would have, also when the parent left the signal ignored.
        ::signal(SIGPIPE, SIG_DFL);
        ::raise(SIGPIPE);
    }
    std::string why = std::strerror(err);
    if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') {
        why[0] = static_cast<char>(why[0] - 'A' + 'a');
    }
    std::cerr << "Error: write /dev/stdout: " << why << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zil::MaybeReexecForHeapProfile(argc, argv);
    // Forge answers arrive in buffers of a few hundred kilobytes, one per page of a listing: keep
    // them on the heap, and its top in place, rather than mapping fresh pages for every page.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
    // Results go through a buffer that remembers a failed write: a full disk is an error.
    zil::FdStreamBuf stdoutBuf(STDOUT_FILENO);
    std::streambuf* previous = std::cout.rdbuf(&stdoutBuf);
    zil::cli::InitProcess();
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool failed = static_cast<bool>(zil::cli::Execute(args, std::cout, std::cerr));
    zil::http::FinishPreload();
    std::cout.flush();
    std::cout.rdbuf(previous);
    const int code = outputFailed(stdoutBuf) ? 1 : failed ? 1 : 0;
    // The exit handlers would now have the network and TLS libraries free everything they ever
    // allocated, a millisecond of work that ending the process does anyway. Everything zil writes
    // goes straight to its file descriptors; stdio is flushed for the libraries.
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check that a normal exit would run last runs now, with every library still loaded:
    // their exit handlers touching thread-local storage for the first time on this thread is what
    // the sanitizer's scan of it trips over.
    __lsan_do_leak_check();
#endif
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer decides the exit status (66 after any report) and reports threads left
    // running in its exit handler: end normally for it.
    return code;
#else
    ::_exit(code);
#endif
}
