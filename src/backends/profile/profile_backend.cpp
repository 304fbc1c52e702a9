#include <dlfcn.h>
#include <gperftools/profiler.h>

#include <cstdio>
#include <cstdlib>

#include "backends/profile/interface.hpp"

namespace zil::backends::profile {
namespace {

// The heap profiler lives in tcmalloc, which only works as the allocator of the whole process
// from its start (see MaybeReexecForHeapProfile). Its functions are looked up in the process
// rather than linked, so loading this backend never brings tcmalloc in late.
template <class F>
F heapFunction(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

bool cpuStart(const char* path) { return ProfilerStart(path) != 0; }

void cpuStop() {
    // The profiler prints a statistics line to stderr when it stops; zil's standard error carries
    // only what the user needs, so that line goes to /dev/null.
    std::FILE* sink = std::fopen("/dev/null", "we");
    std::FILE* saved = stderr;
    if (sink != nullptr) {
        stderr = sink;
    }
    ProfilerStop();
    stderr = saved;
    if (sink != nullptr) {
        std::fclose(sink);
    }
}

bool heapStart() {
    auto start = heapFunction<void (*)(const char*)>("HeapProfilerStart");
    auto running = heapFunction<int (*)()>("IsHeapProfilerRunning");
    if (start == nullptr || running == nullptr) {
        return false;
    }
    if (running() == 0) {
        // The prefix is only used for interval dumps, which the re-executed process switches off.
        start("zil-heap");
    }
    return running() != 0;
}

char* heapProfile() {
    auto get = heapFunction<char* (*)()>("GetHeapProfile");
    return get ? get() : nullptr;
}

void heapStop() {
    if (auto stop = heapFunction<void (*)()>("HeapProfilerStop")) {
        stop();
    }
}

void freeText(char* text) { std::free(text); }

const ProfileBackend kTable = {
    sizeof(ProfileBackend), cpuStart, cpuStop, heapStart, heapProfile, heapStop, freeText,
};

}  // namespace
}  // namespace zil::backends::profile

extern "C" __attribute__((visibility("default"))) const void* zil_profile_backend() {
    return &zil::backends::profile::kTable;
}
