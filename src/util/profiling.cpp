/*
 * Runs four optional profiles between a start and a stop call. CPU and heap sampling are delegated
 * to a function table loaded at run time, while blocking events and trace spans are collected here
 * in two mutex-guarded recorders and rendered to text at stop. An open descriptor in the shared
 * state marks a profile as needing to be finished, so stopping also cleans up after a start that
 * failed halfway. Recording code reads only an atomic flag while its profile is off. The heap
 * profile also needs the re-execution step to run at program start, before other threads exist,
 * because it edits the environment.
 */
#include "util/profiling.hpp"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "backends/profile/interface.hpp"
#include "util/backend.hpp"
#include "util/format.hpp"
#include "util/json_string.hpp"

namespace zil {
namespace {

using backends::profile::ProfileBackend;
using Clock = std::chrono::steady_clock;

constexpr const char* kCPUFile = "cpu.prof";
constexpr const char* kMemFile = "mem.prof";
constexpr const char* kBlockFile = "block.prof";
constexpr const char* kTraceFile = "trace.out";

// Distinct blocking stacks and trace events kept per run; what goes beyond is counted, not kept.
constexpr size_t kMaxBlockStacks = 10000;
constexpr size_t kMaxTraceEvents = 1000000;
constexpr int kMaxStackDepth = 64;

// The system's text for errnum the way Go prints it: "no such file or directory".
std::string errnoText(int errnum) {
    std::string s = std::strerror(errnum);
    if (!s.empty()) {
        // The cast matters because tolower is undefined for negative char values, which bytes of a
        // localized message can have.
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    }
    return s;
}

// Gives texts such as "open cpu.prof: permission denied". The error number is passed in, so later
// calls that change errno cannot alter the message.
Error pathError(std::string_view op, std::string_view path, int errnum) {
    return NewError(std::string(op) + " " + std::string(path) + ": " + errnoText(errnum));
}

Result<int> createFile(const char* path) {
    // O_CLOEXEC keeps the descriptor out of child processes started while a profile is open.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return pathError("open", path, errno);
    }
    return fd;
}

// One write may take only part of the data, so the written prefix is dropped and the loop goes on:
// 10 bytes with 4 accepted leaves 6 for the next round. An interrupted write is repeated with the
// same data; empty input succeeds without a write.
Error writeAll(int fd, const char* path, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return pathError("write", path, errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Error closeFile(int fd, const char* path) {
    // A failed close is not retried, since Linux releases the descriptor even then and its number
    // may already belong to another thread's file.
    if (::close(fd) != 0) {
        return pathError("close", path, errno);
    }
    return {};
}

// The line is built completely and written with one fwrite, so output of other threads to stderr
// through stdio cannot land in the middle of it.
void reportStopError(std::string_view format, const Error& err) {
    std::string line = Sprintf(format, err) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int64_t currentThreadId() {
    // Cached per thread, so the system call is made once for each thread that records a span.
    thread_local const auto tid = static_cast<int64_t>(::syscall(SYS_gettid));
    return tid;
}

// The steady clock's epoch is arbitrary, so these values mean something only as differences
// between two of them.
int64_t nanosSinceEpoch(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Microseconds with three decimals, the unit of trace-event timestamps.
void appendMicros(std::string& out, int64_t nanos) {
    // A duration can come out negative when a span read its end time just before a new trace set
    // its start; it is shown as 0. Otherwise 1234567 ns becomes "1234.567" and 5 ns becomes
    // "0.005".
    if (nanos < 0) {
        nanos = 0;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(nanos / 1000),
                  static_cast<long long>(nanos % 1000));
    out += buf;
}

// Blocking events, aggregated by stack.
struct BlockRecorder {
    // Read without the mutex on the fast path; the map and the discard count are touched only with
    // mu held.
    std::atomic<bool> on{false};
    std::mutex mu;
    struct Totals {
        int64_t nanos = 0;
        int64_t count = 0;
    };
    std::map<std::vector<uintptr_t>, Totals> stacks;
    int64_t discarded = 0;
};

BlockRecorder& blocks() {
    static auto* const recorder = new BlockRecorder;  // outlives static destruction on other threads
    return *recorder;
}

// Spans of the execution trace as complete ("X") events.
struct TraceRecorder {
    // Checked once without the mutex and again under it when a span ends. The start time, events
    // and drop count are guarded by mu.
    std::atomic<bool> on{false};
    std::mutex mu;
    Clock::time_point start;
    struct Event {
        std::string name;
        std::string detail;
        int64_t beginNanos;  // since start
        int64_t durNanos;
        int64_t tid;
    };
    std::vector<Event> events;
    int64_t dropped = 0;
};

TraceRecorder& tracer() {
    // Never deleted, so spans that end during static destruction or on other threads still find a
    // live recorder.
    static auto* const recorder = new TraceRecorder;
    return *recorder;
}

// The legacy pprof contention form: delays in nanoseconds (cycles/second = 1e9), one line per
// stack, then the memory map that pprof needs to symbolise the addresses.
std::string renderBlockProfile() {
    auto& rec = blocks();
    std::string out = "--- contention:\ncycles/second = 1000000000\nsampling period = 1\n";
    {
        std::lock_guard lock(rec.mu);
        if (rec.discarded > 0) {
            out += "discarded samples = " + std::to_string(rec.discarded) + "\n";
        }
        for (const auto& [stack, totals] : rec.stacks) {
            // Three waits totalling 5000 ns on one stack give a line such as "5000 3 @ 0x4011d6
            // 0x401200", innermost address first.
            out += std::to_string(totals.nanos) + " " + std::to_string(totals.count) + " @";
            char buf[32];
            for (uintptr_t pc : stack) {
                std::snprintf(buf, sizeof buf, " 0x%llx", static_cast<unsigned long long>(pc));
                out += buf;
            }
            out += "\n";
        }
    }
    out += "--- Memory map: ---\n";
    // Read in chunks until the end because files under /proc do not report their size in advance.
    // If it cannot be opened, the profile keeps its addresses but has an empty map section.
    if (FILE* maps = std::fopen("/proc/self/maps", "re")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, maps)) > 0) {
            out.append(buf, n);
        }
        std::fclose(maps);
    }
    return out;
}

std::string renderTrace() {
    auto& rec = tracer();
    std::string out = "{\"traceEvents\":[\n";
    std::string pid = std::to_string(::getpid());
    // This metadata event comes first and unconditionally, so each span can begin with a comma and
    // the array stays valid JSON even without spans.
    out +=
        "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + pid + ",\"tid\":" + pid + ",\"args\":{\"name\":\"zil\"}}";
    std::lock_guard lock(rec.mu);
    for (const auto& e : rec.events) {
        out += ",\n{\"name\":";
        AppendJSONString(out, e.name);
        out += ",\"cat\":\"zil\",\"ph\":\"X\",\"ts\":";
        appendMicros(out, e.beginNanos);
        out += ",\"dur\":";
        appendMicros(out, e.durNanos);
        out += ",\"pid\":" + pid + ",\"tid\":" + std::to_string(e.tid);
        if (!e.detail.empty()) {
            out += ",\"args\":{\"detail\":";
            AppendJSONString(out, e.detail);
            out += "}";
        }
        out += "}";
    }
    out += "\n],\"displayTimeUnit\":\"ms\",\"otherData\":{\"droppedEvents\":" + std::to_string(rec.dropped) + "}}\n";
    return out;
}

// Guarded by mu. A descriptor of -1 means that profile is not open. cpuRunning and heapRunning are
// set only after the backend has started, so either one being true implies that backend is set.
struct ProfilingState {
    std::mutex mu;
    int cpuFd = -1;
    int memFd = -1;
    int blockFd = -1;
    int traceFd = -1;
    bool cpuRunning = false;
    bool heapRunning = false;
    Error heapUnavailable;  // why no heap profile can be written, reported at stop
    const ProfileBackend* backend = nullptr;
};

ProfilingState& state() {
    static auto* const s = new ProfilingState;
    return *s;
}

Result<const ProfileBackend*> loadProfileBackend() {
    auto table = LoadBackendAs<ProfileBackend>("profile");
    if (!table) {
        return table.error();
    }
    // The size field serves as a check of the table's layout: a library built with one more
    // function pointer would differ by 8 bytes on a 64-bit system and is refused before any of its
    // functions is called.
    if ((*table)->size != sizeof(ProfileBackend)) {
        return NewError("zil-profile.so does not match this zil build");
    }
    return *table;
}

// The caller must hold s.mu. Each section resets its descriptor to -1, so a second call does
// nothing, and a failure in one section is reported without keeping the later ones from finishing.
void stopLocked(ProfilingState& s) {
    if (s.cpuFd >= 0) {
        // False when the file was created but the backend could not be loaded or started; then
        // there is only a descriptor to close.
        if (s.cpuRunning) {
            s.backend->cpuStop();
            s.cpuRunning = false;
        }
        if (auto err = closeFile(s.cpuFd, kCPUFile)) {
            reportStopError("Error closing CPU profile: %v", err);
        }
        s.cpuFd = -1;
    }
    if (s.memFd >= 0) {
        if (s.heapRunning) {
            // The text is requested before heapStop, must end in a NUL because its length is taken
            // from that, and goes back through freeText even when writing it failed.
            char* text = s.backend->heapProfile();
            if (text == nullptr) {
                reportStopError("Error writing heap profile: %v", NewError("the heap profiler returned no profile"));
            } else {
                if (auto err = writeAll(s.memFd, kMemFile, text)) {
                    reportStopError("Error writing heap profile: %v", err);
                }
                s.backend->freeText(text);
            }
            s.backend->heapStop();
            s.heapRunning = false;
        } else {
            // The start succeeded without a running heap profiler, so the reason kept since then
            // is reported now.
            reportStopError("Error writing heap profile: %v", s.heapUnavailable);
        }
        if (auto err = closeFile(s.memFd, kMemFile)) {
            reportStopError("Error closing memory profile: %v", err);
        }
        s.memFd = -1;
        s.heapUnavailable = {};
    }
    if (s.blockFd >= 0) {
        if (auto err = writeAll(s.blockFd, kBlockFile, renderBlockProfile())) {
            reportStopError("Error writing block profile: %v", err);
        }
        if (auto err = closeFile(s.blockFd, kBlockFile)) {
            reportStopError("Error closing block profile: %v", err);
        }
        s.blockFd = -1;
        auto& rec = blocks();
        rec.on.store(false);
        // Locked only after rendering, because renderBlockProfile takes the same non-recursive
        // mutex itself.
        std::lock_guard lock(rec.mu);
        rec.stacks.clear();
        rec.discarded = 0;
    }
    if (s.traceFd >= 0) {
        auto& rec = tracer();
        // Turned off before rendering, so a span that gets the mutex after the events were
        // rendered sees the flag and adds nothing.
        rec.on.store(false);
        Error err = writeAll(s.traceFd, kTraceFile, renderTrace());
        // The file is closed in either case, but a close error is kept only when the write
        // succeeded, so the first problem is the one reported.
        if (Error closeErr = closeFile(s.traceFd, kTraceFile); !err) {
            err = closeErr;
        }
        if (err) {
            reportStopError("Error closing trace file: %v", err);
        }
        s.traceFd = -1;
        std::lock_guard lock(rec.mu);
        rec.events.clear();
        rec.dropped = 0;
    }
}

// The re-executed process learns from this variable that it runs with tcmalloc preloaded.
constexpr const char* kReexecMarker = "ZIL_HEAP_PROFILE_REEXEC";
// Variables set only for the re-executed process; their earlier values are kept under
// kSavedPrefix + name and put back first thing, so that child processes see the user's environment.
constexpr const char* kReexecVars[] = {"LD_PRELOAD", "HEAP_PROFILE_ALLOCATION_INTERVAL", "HEAP_PROFILE_INUSE_INTERVAL",
                                       "PERFTOOLS_VERBOSE"};
constexpr std::string_view kSavedPrefix = "ZIL_HEAP_PROFILE_SAVED_";

// Used in the re-executed process and also after a failed execv. A variable without a saved copy
// was not set by the user, so it is removed rather than set to empty.
void restoreReexecEnvironment() {
    for (const char* name : kReexecVars) {
        std::string saved = std::string(kSavedPrefix) + name;
        if (const char* value = std::getenv(saved.c_str())) {
            ::setenv(name, value, 1);
            ::unsetenv(saved.c_str());
        } else {
            ::unsetenv(name);
        }
    }
    ::unsetenv(kReexecMarker);
}

// Only these exact spellings turn the flag off; any other value, including an empty one, leaves it
// on.
bool isFalseWord(std::string_view v) {
    return v == "false" || v == "FALSE" || v == "False" || v == "f" || v == "F" || v == "0" || v == "no" || v == "off";
}

}  // namespace

Error StartProfiling(bool cpu, bool mem, bool block, bool trace) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    // A second start finishes the earlier profiles first; their files are replaced below.
    stopLocked(s);
    // Removing the files of profiles that are not requested too means that no result of an earlier
    // run can be mistaken for one of this run.
    for (const char* file : {kCPUFile, kMemFile, kBlockFile, kTraceFile}) {
        ::unlink(file);  // a missing file is fine
    }

    if (cpu) {
        auto fd = createFile(kCPUFile);
        if (!fd) {
            return Wrapf("could not create CPU profile: %w", fd.error());
        }
        // Stored before the next step that can fail, so that StopProfiling closes the file even
        // when this function returns an error below.
        s.cpuFd = *fd;
        auto backend = loadProfileBackend();
        if (!backend) {
            return Wrapf("could not start CPU profile: %w", backend.error());
        }
        s.backend = *backend;
        // The sampler opens the file by name; an absolute name keeps it right if the directory changes.
        std::string path = kCPUFile;
        // With a null buffer, getcwd allocates the result, which is why it is freed here. If it
        // fails, the relative name is used.
        if (char* cwd = ::getcwd(nullptr, 0)) {
            path = std::string(cwd) + "/" + kCPUFile;
            std::free(cwd);
        }
        if (!s.backend->cpuStart(path.c_str())) {
            return Wrapf("could not start CPU profile: %w", NewError("CPU profiling already in use"));
        }
        s.cpuRunning = true;
    }

    if (mem) {
        auto fd = createFile(kMemFile);
        if (!fd) {
            return Wrapf("could not create memory profile: %w", fd.error());
        }
        s.memFd = *fd;
        auto backend = loadProfileBackend();
        // Unlike the CPU case, a missing backend does not fail the start: the reason is kept for
        // stop, and the block and trace profiles can still begin.
        if (!backend) {
            s.heapUnavailable = backend.error();
        } else {
            s.backend = *backend;
            s.heapRunning = s.backend->heapStart();
            if (!s.heapRunning) {
                s.heapUnavailable = NewError("heap profiling needs tcmalloc as the process allocator");
            }
        }
    }

    if (block) {
        auto fd = createFile(kBlockFile);
        if (!fd) {
            return Wrapf("could not create block profile: %w", fd.error());
        }
        s.blockFd = *fd;
        auto& rec = blocks();
        {
            std::lock_guard recLock(rec.mu);
            rec.stacks.clear();
            rec.discarded = 0;
        }
        // Set last, after the old data is cleared and the mutex released, so that events recorded
        // from here on belong to this run.
        rec.on.store(true);
    }

    if (trace) {
        auto fd = createFile(kTraceFile);
        if (!fd) {
            return Wrapf("could not create trace file: %w", fd.error());
        }
        s.traceFd = *fd;
        auto& rec = tracer();
        {
            std::lock_guard recLock(rec.mu);
            rec.events.clear();
            rec.dropped = 0;
            // Becomes time zero of the trace. It is written under the mutex, which the span
            // destructor also holds when it reads it.
            rec.start = Clock::now();
        }
        rec.on.store(true);
    }
    return {};
}

void StopProfiling() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    stopLocked(s);
}

// The first occurrence decides: "--profile-mem=false --profile-mem" yields false. The character
// after the flag name must be '=', so "--profile-memory" does not match.
bool WantsHeapProfile(int argc, char** argv) {
    constexpr std::string_view kFlag = "--profile-mem";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg == kFlag) {
            return true;
        }
        if (arg.size() > kFlag.size() && arg.substr(0, kFlag.size()) == kFlag && arg[kFlag.size()] == '=') {
            return !isFalseWord(arg.substr(kFlag.size() + 1));
        }
    }
    return false;
}

void MaybeReexecForHeapProfile(int argc, char** argv) {
    if (!WantsHeapProfile(argc, argv)) {
        return;
    }
    // The new process receives the same argv and finds the flag again; the marker is what tells it
    // that this step is done.
    if (std::getenv(kReexecMarker) != nullptr) {
        restoreReexecEnvironment();  // this is the re-executed process
        return;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtime must be the allocator; the heap profile reports that it is unavailable.
    return;
#elif !defined(ZIL_TCMALLOC_PATH)
    return;
#else
    if (dlsym(RTLD_DEFAULT, "HeapProfilerStart") != nullptr) {
        return;  // tcmalloc is already the allocator (preloaded by the user)
    }
    const char* tcmalloc = ZIL_TCMALLOC_PATH;
    // The loader ignores a preload it cannot open, so re-executing without a readable library
    // would gain nothing.
    if (::access(tcmalloc, R_OK) != 0) {
        return;
    }
    // The user's values must be saved before the assignments below overwrite them. A variable set
    // to an empty string counts as set and is restored as empty.
    for (const char* name : kReexecVars) {
        if (const char* value = std::getenv(name)) {
            ::setenv((std::string(kSavedPrefix) + name).c_str(), value, 1);
        }
    }
    // tcmalloc goes first so that its allocation functions are found before those of the user's
    // own preloads, which are kept after a colon.
    std::string preload = tcmalloc;
    if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') {
        preload += ":";
        preload += old;
    }
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    // Interval dumps would scatter zil-heap.NNNN.heap files; mem.prof is written at stop instead.
    ::setenv("HEAP_PROFILE_ALLOCATION_INTERVAL", "0", 1);
    ::setenv("HEAP_PROFILE_INUSE_INTERVAL", "0", 1);
    ::setenv("PERFTOOLS_VERBOSE", "-1", 1);
    ::setenv(kReexecMarker, "1", 1);
    ::execv("/proc/self/exe", argv);
    // Could not re-execute: go on without tcmalloc.
    restoreReexecEnvironment();
#endif
}

namespace {

// Records one blocking event with the stack from `caller` (the return address into the code that
// waited) outwards, leaving out the frames of the recording itself.
void recordBlock(Duration waited, void* caller) {
    // Holds at most 64 frames, innermost first; the outermost frames of a deeper stack are cut
    // off.
    void* frames[kMaxStackDepth];
    int n = ::backtrace(frames, kMaxStackDepth);
    int first = 0;
    // Searching for the address works whether or not the compiler inlined the recording functions.
    // With frames {recordBlock, BlockEvent, f, main} and a caller address in f, first becomes 2
    // and the stack kept is {f, main}.
    while (first < n && frames[first] != caller) {
        ++first;
    }
    if (first == n) {
        first = std::min(n, 2);  // this function and its caller
    }
    std::vector<uintptr_t> stack;
    stack.reserve(static_cast<size_t>(n - first));
    for (int i = first; i < n; ++i) {
        stack.push_back(reinterpret_cast<uintptr_t>(frames[i]));
    }
    int64_t nanos = std::max<int64_t>(waited.count(), 0);
    auto& rec = blocks();
    std::lock_guard lock(rec.mu);
    auto it = rec.stacks.find(stack);
    if (it == rec.stacks.end()) {
        // The limit applies to new stacks only: once it is reached, known stacks go on adding up,
        // and each event with an unknown stack raises the discard count by one.
        if (rec.stacks.size() >= kMaxBlockStacks) {
            ++rec.discarded;
            return;
        }
        it = rec.stacks.emplace(std::move(stack), BlockRecorder::Totals{}).first;
    }
    it->second.nanos += nanos;
    it->second.count += 1;
}

}  // namespace

void BlockEvent(Duration waited) {
    if (blocks().on.load(std::memory_order_relaxed)) {
        // The return address is taken here, in the function the waiting code called; taken inside
        // recordBlock it would point back to this function.
        recordBlock(waited, __builtin_return_address(0));
    }
}

// The decision is remembered because start_ holds a usable time only when the profile was on at
// this point.
BlockScope::BlockScope() : active_(blocks().on.load(std::memory_order_relaxed)) {
    if (active_) {
        start_ = Clock::now();
    }
}

BlockScope::~BlockScope() {
    // Both conditions are needed: a scope begun while the profile was off has no start time, and
    // one that outlives the profile is left out.
    if (active_ && blocks().on.load(std::memory_order_relaxed)) {
        recordBlock(std::chrono::duration_cast<Duration>(Clock::now() - start_), __builtin_return_address(0));
    }
}

bool TraceActive() {
    // Only a hint for the caller, as the trace may start or stop before the span ends; the span's
    // destructor makes the final decision.
    return tracer().on.load(std::memory_order_relaxed);
}

// The clock is read even while the trace is off, so that a span already running when the trace
// starts can still be recorded.
TraceSpan::TraceSpan(std::string_view name, std::string detail)
    : name_(name), detail_(std::move(detail)), start_(Clock::now()) {}

TraceSpan::~TraceSpan() {
    auto& rec = tracer();
    if (!rec.on.load(std::memory_order_relaxed)) {
        return;
    }
    // Read before locking, so that time spent waiting for the recorder's mutex is not counted in
    // the span.
    auto end = Clock::now();
    std::lock_guard lock(rec.mu);
    // The trace may have been stopped while this thread waited for the mutex; an event added now
    // would come after rendering.
    if (!rec.on.load(std::memory_order_relaxed)) {
        return;
    }
    if (rec.events.size() >= kMaxTraceEvents) {
        ++rec.dropped;
        return;
    }
    // A span running from 4 ms to 15 ms in a trace started at 10 ms is recorded as beginning at 0
    // and lasting 5 ms.
    auto begin = std::max(start_, rec.start);
    rec.events.push_back({std::string(name_), std::move(detail_), nanosSinceEpoch(begin) - nanosSinceEpoch(rec.start),
                          std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count(),
                          currentThreadId()});
}

}  // namespace zil
