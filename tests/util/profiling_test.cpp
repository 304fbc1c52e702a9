/*
 * Turns on the CPU, memory, block and trace profiles in various combinations, produces work for
 * them, and checks the files that StopProfiling leaves in the current directory. ProfilingTest
 * gives each test its own directory, and its stop method returns the messages written while
 * finishing. Profiling state is shared by the whole process, so each start needs a stop before the
 * next test. Heap profiling needs tcmalloc as the allocator, so its full test runs this same
 * binary again as a child, where a constructor does the work before main and reports through the
 * exit code.
 */
#include "util/profiling.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/backend.hpp"
#include "util/context.hpp"
#include "util/process.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Defined as 0 or 1 in both branches, because it is used in an ordinary if as well as in #if.
#define ZIL_TEST_SANITIZED 1
#else
#define ZIL_TEST_SANITIZED 0
#endif

namespace zil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs each test in a fresh current directory, where the profiles are written.
class ProfilingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zil-profiling-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // mkdtemp has replaced the X characters in tmpl, which now holds the real path.
        dir_ = tmpl;
        saved_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Comes first, while the test directory is still current, since the profiles have relative
        // names. It also ends profiling that a failed assertion left on, which would otherwise run
        // into the next test.
        StopProfiling();
        fs::current_path(saved_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // StopProfiling, returning what it wrote to standard error.
    std::string stop() {
        ::testing::internal::CaptureStderr();
        // An empty capture means that finishing the profiles gave no complaint.
        StopProfiling();
        return ::testing::internal::GetCapturedStderr();
    }

    fs::path dir_;
    fs::path saved_;
};

// Busy work that the CPU profiler can sample, bounded in time.
uint64_t burnCPU(std::chrono::milliseconds forHowLong) {
    // The state must start non-zero, because shifts and xors turn zero into zero again. Each round
    // needs the one before it, so the loop cannot be cut short.
    uint64_t x = 88172645463325252ull;
    auto end = std::chrono::steady_clock::now() + forHowLong;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 10000; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
    }
    return x;
}

TEST_F(ProfilingTest, CPUProfileIsWrittenInGperftoolsFormat) {
    // The flags stand for CPU, memory, block and trace, in that order. The result is an error that
    // tests false on success.
    ASSERT_FALSE(StartProfiling(true, false, false, false));
    // Storing the result in a volatile keeps the compiler from dropping the computation as unused.
    volatile uint64_t sink = burnCPU(300ms);
    (void)sink;
    EXPECT_EQ(stop(), "");

    std::string data = readFile("cpu.prof");
    ASSERT_GE(data.size(), 5 * sizeof(uint64_t));
    uint64_t header[5];
    // Copies 40 bytes, which the size assertion above guarantees to exist.
    std::memcpy(header, data.data(), sizeof header);
    // Header words: count 0, 3 header words, version 0, sampling period in microseconds, padding.
    EXPECT_EQ(header[0], 0u);
    EXPECT_EQ(header[1], 3u);
    EXPECT_EQ(header[2], 0u);
    EXPECT_GT(header[3], 0u);
    EXPECT_EQ(header[4], 0u);
    // The profile ends with the process's memory map, which pprof uses to symbolise.
    EXPECT_NE(data.find("zil_util_test"), std::string::npos);
    // Profiles that were not asked for must not leave a file.
    for (const char* other : {"mem.prof", "block.prof", "trace.out"}) {
        EXPECT_FALSE(fs::exists(other)) << other;
    }
}

// Reports a wait of 5ms without actually waiting. Kept out of line so that it has a frame of its
// own in the recorded stack, by which pprof can name it.
__attribute__((noinline)) void waitForChild() {
    BlockEvent(5ms);
}

__attribute__((noinline)) void waitForLock(std::mutex& mu) {
    // Declared before the lock so that the scope is already open while the lock is being acquired.
    BlockScope scope;
    std::lock_guard lock(mu);
}

TEST_F(ProfilingTest, BlockProfileListsReportedWaitsByStack) {
    BlockEvent(1s);  // before the profile starts: not recorded
    ASSERT_FALSE(StartProfiling(false, false, true, false));
    // Both events must come from one call site. Two separate calls would have different return
    // addresses and be listed as two stacks.
    for (int i = 0; i < 2; ++i) {
        waitForChild();
    }
    std::mutex mu;
    waitForLock(mu);
    EXPECT_EQ(stop(), "");
    BlockEvent(1s);  // after the stop: not recorded

    std::string data = readFile("block.prof");
    // At 1000000000 cycles per second one cycle is a nanosecond, so two waits of 5ms add up to the
    // 10000000 looked for below.
    ASSERT_TRUE(data.starts_with("--- contention:\ncycles/second = 1000000000\nsampling period = 1\n")) << data;
    std::smatch m;
    // waitForChild's two events share one stack: 10ms over 2 events.
    EXPECT_TRUE(std::regex_search(data, m, std::regex(R"(\n10000000 2 @( 0x[0-9a-f]+)+\n)")));
    // The time spent on the free mutex is not predictable, so any number is accepted; only the
    // count of 1 is fixed.
    EXPECT_TRUE(std::regex_search(data, m, std::regex(R"(\n\d+ 1 @( 0x[0-9a-f]+)+\n)")));
    // Each sample line has one "@". Two of them mean one stack for each helper, and none for the
    // 1s events reported outside the profile.
    auto samples = std::count(data.begin(), data.end(), '@');
    EXPECT_EQ(samples, 2);
    auto maps = data.find("--- Memory map: ---\n");
    ASSERT_NE(maps, std::string::npos);
    EXPECT_NE(data.find("zil_util_test", maps), std::string::npos);

    // pprof, where installed, resolves the addresses to our functions.
    if (::access("/usr/bin/google-pprof", X_OK) == 0) {
        ProcessOptions opts;
        opts.argv = {"/usr/bin/google-pprof", "--text", ExecutableDir() + "/zil_util_test",
                     (dir_ / "block.prof").string()};
        auto run = RunProcess(Context::Background().WithTimeout(120s), opts);
        ASSERT_TRUE(run) << run.error().text();
        EXPECT_NE(run->out.find("waitForChild"), std::string::npos) << run->out << run->err;
        EXPECT_NE(run->out.find("waitForLock"), std::string::npos) << run->out;
    }
}

TEST_F(ProfilingTest, TraceHoldsSpansAsChromeTraceEvents) {
    {
        TraceSpan early("not traced");  // ends before the trace starts
    }
    // Held by pointer so that the span can begin before the start of the trace and be ended by
    // reset before the stop.
    auto command = std::make_unique<TraceSpan>("command", "pr list");  // begins before the trace starts
    ASSERT_FALSE(StartProfiling(false, false, false, true));
    {
        TraceSpan outer("outer");
        { TraceSpan inner("inner", "detail \"quoted\""); }
        // Joined inside the block, so the worker span ends before outer does; the containment
        // check relies on that.
        std::thread([] { TraceSpan worker("worker"); }).join();
    }
    command.reset();
    EXPECT_EQ(stop(), "");
    { TraceSpan late("after stop"); }

    // With false as the last argument, malformed JSON gives a discarded value and not an
    // exception, which the next line checks.
    auto trace = nlohmann::json::parse(readFile("trace.out"), nullptr, false);
    ASSERT_FALSE(trace.is_discarded()) << readFile("trace.out");
    std::map<std::string, nlohmann::json> spans;
    for (const auto& e : trace["traceEvents"]) {
        // In the Chrome trace format "X" is a complete event with a start and a duration, and "M"
        // is metadata.
        if (e["ph"] == "X") {
            spans[e["name"].get<std::string>()] = e;
        } else {
            EXPECT_EQ(e["ph"], "M");
        }
    }
    // The four are command, outer, inner and worker; a fifth would mean that a span outside the
    // trace was recorded. The lookups below also need this check, since operator[] on the map
    // would add a missing name as null.
    ASSERT_EQ(spans.size(), 4u) << trace.dump();
    const auto& cmd = spans["command"];
    const auto& outer = spans["outer"];
    const auto& inner = spans["inner"];
    const auto& worker = spans["worker"];
    EXPECT_EQ(cmd["ts"].get<double>(), 0.0);  // clipped to the start of the trace
    EXPECT_EQ(cmd["args"]["detail"], "pr list");
    EXPECT_EQ(inner["args"]["detail"], "detail \"quoted\"");
    // True when the span in lies inside out, shared ends included: a start of 12 with duration 3
    // ends at 15 and fits into 10 to 20.
    auto within = [](const nlohmann::json& in, const nlohmann::json& out) {
        double b = in["ts"], e = b + in["dur"].get<double>();
        double ob = out["ts"], oe = ob + out["dur"].get<double>();
        return ob <= b && e <= oe;
    };
    EXPECT_TRUE(within(inner, outer));
    EXPECT_TRUE(within(worker, outer));
    EXPECT_TRUE(within(outer, cmd));
    EXPECT_EQ(inner["tid"], outer["tid"]);
    EXPECT_NE(worker["tid"], outer["tid"]);
    EXPECT_EQ(outer["pid"].get<int>(), ::getpid());
}

TEST_F(ProfilingTest, MemoryAloneReplacesAllOldProfiles) {
    for (const char* old : {"cpu.prof", "mem.prof", "block.prof", "trace.out"}) {
        // Stands for the files of an earlier run. If starting kept them, an old cpu.prof would lie
        // beside the new mem.prof as if both came from one run.
        std::ofstream(old) << "old";
    }
    ASSERT_FALSE(StartProfiling(false, true, false, false));
    // Starting succeeds even without tcmalloc, so the failure shows only in the text captured
    // here.
    std::string err = stop();
    EXPECT_TRUE(fs::exists("mem.prof"));
    for (const char* gone : {"cpu.prof", "block.prof", "trace.out"}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
    // This test process does not run on tcmalloc, so the heap profile cannot be taken; the stop says so.
    EXPECT_EQ(err, "Error writing heap profile: heap profiling needs tcmalloc as the process allocator\n");
    EXPECT_EQ(stop(), "");  // a second stop does nothing
}

TEST_F(ProfilingTest, CreationFailuresNameTheProfile) {
    struct Case {
        const char* file;
        bool cpu, mem, block, trace;
        std::string want;
    };
    const Case cases[] = {
        {"cpu.prof", true, false, false, false, "could not create CPU profile: open cpu.prof: is a directory"},
        {"mem.prof", false, true, false, false, "could not create memory profile: open mem.prof: is a directory"},
        {"block.prof", false, false, true, false, "could not create block profile: open block.prof: is a directory"},
        {"trace.out", false, false, false, true, "could not create trace file: open trace.out: is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::create_directory(c.file);  // deleting it fails (ignored), creating the file fails
        auto err = StartProfiling(c.cpu, c.mem, c.block, c.trace);
        ASSERT_TRUE(err);
        EXPECT_EQ(err.text(), c.want);
        // The failed start had no other profile running, so there is nothing to finish or to
        // report.
        EXPECT_EQ(stop(), "");
        fs::remove(c.file);
    }

    // Profiles started before the failure stay on until the stop, which finishes them.
    fs::create_directory("trace.out");
    // The CPU and block profiles can be created and only the trace fails, so the call returns an
    // error with two profiles running.
    auto err = StartProfiling(true, false, true, true);
    ASSERT_TRUE(err);
    // Reported after the failed start; finding it in block.prof shows that the block profile was
    // still recording.
    BlockEvent(1ms);
    EXPECT_EQ(stop(), "");
    EXPECT_GT(fs::file_size("cpu.prof"), 0u);
    EXPECT_NE(readFile("block.prof").find(" 1 @ 0x"), std::string::npos);
}

TEST(WantsHeapProfile, ScansTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool want;
    };
    // A flag with a false value counts as absent, and --profile-memory must not match merely
    // because it begins with the same letters.
    const Case cases[] = {
        {{"zil", "pr", "list"}, false},
        {{"zil", "--profile-mem", "pr", "list"}, true},
        {{"zil", "pr", "list", "--profile-mem"}, true},
        {{"zil", "--profile-mem=true"}, true},
        {{"zil", "--profile-mem=false"}, false},
        {{"zil", "--profile-mem=0"}, false},
        {{"zil", "--profile-memory"}, false},
        {{"zil", "--profile-cpu"}, false},
        {{"zil", "issue", "create", "--", "--profile-mem"}, false},  // an operand, not a flag
        {{"--profile-mem"}, false},                                  // the program name is not scanned
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const auto& a : c.args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // Ends the array with a null pointer, as main receives it; argc does not count that entry.
        // The other pointers refer to strings in c.args, which outlive the call.
        argv.push_back(nullptr);
        EXPECT_EQ(WantsHeapProfile(static_cast<int>(c.args.size()), argv.data()), c.want)
            << ::testing::PrintToString(c.args);
    }
}

// This variable both marks a process as the child of the heap test and names the directory for its
// profile. Without it the constructor returns at once and the tests run as usual.
constexpr const char* kHeapChildDir = "ZIL_TEST_HEAP_CHILD_DIR";

#if !ZIL_TEST_SANITIZED
// Returns the blocks so that the caller decides how long they live: 100 blocks of 64 KiB, 6553600
// bytes in all.
__attribute__((noinline)) std::vector<std::unique_ptr<char[]>> heapChildAllocate() {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 100; ++i) {
        blocks.push_back(std::make_unique<char[]>(64 * 1024));
        std::memset(blocks.back().get(), i, 64 * 1024);
    }
    return blocks;
}

// The child side of HeapProfile.ReexecWritesHeapProfile. It runs before main, as main's call of
// MaybeReexecForHeapProfile would, and exits with a code telling the parent what went wrong.
__attribute__((constructor)) void heapProfileChild(int argc, char** argv, char**) {
    const char* dir = std::getenv(kHeapChildDir);
    if (dir == nullptr) {
        return;
    }
    // The constructor runs twice in the child: the first process is replaced during this call, and
    // the new one passes through it and goes on to the checks.
    MaybeReexecForHeapProfile(argc, argv);  // returns in the re-executed process
    int code = 0;
    const char* preload = std::getenv("LD_PRELOAD");
    // Looked up by name at run time, so the test binary itself does not have to link with
    // tcmalloc.
    if (dlsym(RTLD_DEFAULT, "HeapProfilerStart") == nullptr) {
        code = 3;  // tcmalloc was not preloaded
    } else if ((preload != nullptr && *preload != '\0') || std::getenv("ZIL_HEAP_PROFILE_REEXEC") != nullptr) {
        code = 4;  // the environment was not put back for child processes
    } else if (::chdir(dir) != 0 || StartProfiling(false, true, false, false)) {
        code = 5;
    } else {
        // The blocks must stay alive over StopProfiling, because the parent checks the memory
        // still in use at that point.
        auto blocks = heapChildAllocate();
        StopProfiling();
    }
    // _exit does not flush stdio buffers, so output would be lost without these calls. It also
    // keeps main, and with it the tests, from running in the child.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}
#endif

TEST(HeapProfile, ReexecWritesHeapProfile) {
    if (ZIL_TEST_SANITIZED) {
        GTEST_SKIP() << "the sanitizer runtime must stay the allocator, so tcmalloc cannot be preloaded";
    }
    char tmpl[] = "/tmp/zil-heapprof-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    ProcessOptions opts;
    opts.argv = {ExecutableDir() + "/zil_util_test", "--profile-mem"};
    // The empty LD_PRELOAD hides any inherited value, so whatever the child later finds there can
    // only come from the re-execution.
    opts.extraEnv = {std::string(kHeapChildDir) + "=" + dir.string(), "LD_PRELOAD="};
    auto run = RunProcess(Context::Background().WithTimeout(60s), opts);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->exitCode, 0) << run->err;
    EXPECT_EQ(run->err, "");

    std::string profile = readFile(dir / "mem.prof");
    std::smatch m;
    // The captured group is the second number of the header, the bytes in use.
    ASSERT_TRUE(std::regex_search(profile, m, std::regex(R"(^heap profile: +\d+: +(\d+) \[)")))
        << profile.substr(0, 200);
    EXPECT_GE(std::stoll(m[1]), 100 * 64 * 1024);  // the blocks held at the stop
    EXPECT_NE(profile.find("MAPPED_LIBRARIES:"), std::string::npos);
    // Collects anything in the directory besides mem.prof, so that leftover working files of the
    // heap profiler would be noticed.
    std::vector<std::string> stray;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() != "mem.prof") {
            stray.push_back(e.path().filename());
        }
    }
    EXPECT_TRUE(stray.empty()) << ::testing::PrintToString(stray);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zil
