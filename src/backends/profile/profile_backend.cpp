#include <dlfcn.h>
#include <gperftools/profiler.h>

#include <cstdint>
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

constexpr const char* kVerboseFlag =
    "_ZN61FLAG__namespace_do_not_use_directly_use_DECLARE_int32_instead13FLAGS_verboseE";

bool cpuStart(const char* path) {
    return ProfilerStart(path) != 0;
}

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
    // gperftools announces "Starting tracking the heap" on stderr unless its verbosity flag is below
    // zero. The flag is read from PERFTOOLS_VERBOSE when a gperftools library loads, and loading
    // this backend's libprofiler resets the process's one copy of it, so it is set here.
    if (auto* verbose = heapFunction<int32_t*>(kVerboseFlag)) {
        *verbose = -1;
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

void freeText(char* text) {
    std::free(text);
}

const ProfileBackend kTable = {
    sizeof(ProfileBackend), cpuStart, cpuStop, heapStart, heapProfile, heapStop, freeText,
};

}  // namespace
}  // namespace zil::backends::profile

extern "C" __attribute__((visibility("default"))) const void* zil_profile_backend() {
    return &zil::backends::profile::kTable;
}
