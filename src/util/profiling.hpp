#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/time.hpp"

namespace zil {

// Starts the profiles whose flag is set, each into a fixed file of the current directory:
// cpu.prof (CPU samples, pprof), mem.prof (heap profile, written at stop), block.prof (time spent
// blocked, pprof contention form) and trace.out (spans as Chrome trace-event JSON). All four
// files are deleted first, whichever flags are set. The first failure is returned ("could not
// create CPU profile: %w", ...); what was started before it stays on until StopProfiling.
// The CPU and heap profilers live in the backend zil-profile.so, loaded only here.
Error StartProfiling(bool cpu, bool mem, bool block, bool trace);

// Finishes and closes every open profile in the order CPU, memory, block, trace; problems are
// written to standard error ("Error closing CPU profile: ...") and not returned. A no-op when
// nothing is open, so it is safe to call after every command.
void StopProfiling();

// The heap profiler needs tcmalloc as the allocator from the first allocation on. When argv holds
// --profile-mem, this re-executes the program once with tcmalloc preloaded and returns only in the
// re-executed process (or when re-executing is impossible: then the heap profile reports why at
// stop). Without the flag it only scans argv. main calls it first, before anything allocates.
void MaybeReexecForHeapProfile(int argc, char** argv);

// True when argv (after the program name, up to "--") turns --profile-mem on.
bool WantsHeapProfile(int argc, char** argv);

// Reports that the calling thread was blocked for `waited` (waiting on a child process, a network
// response, a lock, a sleep). Recorded with the caller's stack while the block profile is on;
// otherwise costs one atomic load.
void BlockEvent(Duration waited);

// Measures the time until the end of the scope and reports it with BlockEvent. Reads the clock
// only while the block profile is on.
class BlockScope {
public:
    BlockScope();
    ~BlockScope();
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;

private:
    std::chrono::steady_clock::time_point start_;
    bool active_;
};

// Whether the execution trace is on: lets a caller skip building a span's detail text.
bool TraceActive();

// One span of the execution trace: from construction to destruction on the calling thread. When
// the trace is on at the end of the span, it is recorded (a span begun before the trace started
// is clipped to the trace's start); otherwise it costs a clock read. `name` must outlive the span
// (a string literal); `detail` is shown as the span's argument.
class TraceSpan {
public:
    explicit TraceSpan(std::string_view name, std::string detail = {});
    ~TraceSpan();
    TraceSpan(const TraceSpan&) = delete;
    TraceSpan& operator=(const TraceSpan&) = delete;

private:
    std::string_view name_;
    std::string detail_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace zil
