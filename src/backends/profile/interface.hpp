#pragma once

#include <cstddef>

namespace zil::backends::profile {

// The interface table of zil-profile.so, the gperftools side of profiling. Plain function
// pointers so that the table stays valid across the dlopen boundary.
struct ProfileBackend {
    // sizeof(ProfileBackend) as built into the backend, to catch a stale shared object.
    std::size_t size;
    // Starts sampling the CPU into the file at path (an absolute path); false when the profiler
    // cannot start (already running, or the file cannot be opened).
    bool (*cpuStart)(const char* path);
    // Stops sampling and finishes the file; a no-op when not running.
    void (*cpuStop)();
    // Starts recording allocations; false when tcmalloc is not the process allocator (then
    // nothing can be recorded).
    bool (*heapStart)();
    // The current heap profile in gperftools' text form, or null; free it with freeText.
    char* (*heapProfile)();
    // Stops recording allocations.
    void (*heapStop)();
    void (*freeText)(char* text);
};

}  // namespace zil::backends::profile
