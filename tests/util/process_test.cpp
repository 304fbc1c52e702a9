/*
 * Starts real programs such as sh, cat and sleep and checks what the process runner reports about
 * them: exit status, captured output, error text, time taken and what is left behind. Most tests
 * go through run, which adds a 20 second limit, while the deadline and cancellation tests build
 * their own Context. Tests that need files take a TempDir, which cleans up when the test ends. The
 * environment and descriptor 1 belong to the whole process, so the tests that change them put them
 * back before checking results, and a failed assertion cannot carry the change into a later test.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zil {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every run is bounded, so that a fault here fails the test instead of hanging it.
Context testContext() {
    return Context::Background().WithTimeout(20s);
}

// Builds a new context for each call, so the limit counts for one child and not for a whole table
// of cases.
Result<ProcessResult> run(ProcessOptions opts) {
    return RunProcess(testContext(), opts);
}

// Gives an empty string for a file that cannot be opened as well as for an empty one; the
// SpawnDetached test polls on that.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the name in place, so the template must be a writable array. Its result
        // points into this local buffer and has to be copied into path_.
        char tmpl[] = "/tmp/zil-process-test-XXXXXX";
        char* made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~TempDir() {
        // With an error_code, a failed removal is reported there and not thrown; an exception
        // leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(RunProcess, ReportsExitStatusAndSeparateOutputs) {
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        std::string out, err;
    };
    // A child ended by a signal is expected as 128 plus the signal number: SIGTERM is 15, so the
    // kill case gives 143.
    const Case cases[] = {
        {{"true"}, 0, "", ""},
        {{"sh", "-c", "exit 3"}, 3, "", ""},
        {{"sh", "-c", "echo out; echo err >&2; exit 1"}, 1, "out\n", "err\n"},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "", ""},
        {{"/bin/echo", "absolute", "path"}, 0, "absolute path\n", ""},
        // Arguments reach the program as they are: no shell expands them.
        {{"printf", "%s|", "a b", "$HOME", "*", "'q'"}, 0, "a b|$HOME|*|'q'|", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        auto r = run({.argv = c.argv});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->exitCode, c.exitCode);
        EXPECT_EQ(r->out, c.out);
        EXPECT_EQ(r->err, c.err);
    }
}

// "b" goes to stderr between two writes to stdout. With a pipe for each stream its place between
// "a" and "c" would be lost.
TEST(RunProcess, CombinesOutputInOrder) {
    auto r = run({.argv = {"sh", "-c", "echo a; echo b >&2; echo c"}, .combineOutput = true});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->out, "a\nb\nc\n");
    EXPECT_EQ(r->err, "");
}

TEST(RunProcess, FeedsStdin) {
    struct Case {
        std::optional<std::string> input;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, ""},  // /dev/null
        {"", ""},
        {"protocol=https\nhost=example.com\n\n", "protocol=https\nhost=example.com\n\n"},
    };
    // cat stops only at the end of its input, so exit code 0 also shows that stdin reached its end
    // after the given text.
    for (const auto& c : cases) {
        auto r = run({.argv = {"cat"}, .stdinText = c.input});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->out, c.want);
        EXPECT_EQ(r->exitCode, 0);
    }
}

TEST(RunProcess, MovesLargeDataBothWaysWithoutDeadlock) {
    // cat writes back while we are still writing: both pipes fill up unless they are served together.
    std::string input;
    // Numbered lines make a lost or swapped chunk visible. The total, just over 1 MiB, is far more
    // than a pipe holds by default.
    for (int i = 0; input.size() < 1024 * 1024; ++i) {
        input += "line " + std::to_string(i) + "\n";
    }
    auto echoed = run({.argv = {"cat"}, .stdinText = input});
    ASSERT_TRUE(echoed) << echoed.error().text();
    EXPECT_EQ(echoed->out.size(), input.size());
    EXPECT_TRUE(echoed->out == input);

    // head fills stdout completely before anything goes to stderr. A reader that waited for the
    // end of stderr first would leave head blocked on a full stdout.
    auto both = run({.argv = {"sh", "-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"}});
    ASSERT_TRUE(both) << both.error().text();
    EXPECT_EQ(both->out.size(), 1048576u);
    EXPECT_EQ(both->err.size(), 1048576u);
}

TEST(RunProcess, ChildClosingStdinEarlyIsNotFatal) {
    // Writing the rest would raise SIGPIPE in this process unless the runner guards against it.
    std::string input(4 * 1024 * 1024, 'x');
    // 4 MiB does not fit in the pipe, so text is still unwritten when head exits after 5 bytes.
    // The failed write must count as the end of feeding, not as an error of the run.
    auto r = run({.argv = {"head", "-c", "5"}, .stdinText = input});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->out, "xxxxx");
    EXPECT_EQ(r->exitCode, 0);
}

TEST(RunProcess, DeadlineKillsAndReapsTheChild) {
    auto start = Clock::now();
    auto r = RunProcess(Context::Background().WithTimeout(100ms), {.argv = {"sleep", "5"}});
    auto elapsed = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsSame(r.error(), ErrDeadlineExceeded()));
    EXPECT_EQ(r.error().text(), "context deadline exceeded");
    // The limit lies well below the 5 seconds of sleep, so it holds only if the child is killed
    // and not waited out.
    EXPECT_LT(elapsed, 1s);
    int status = 0;
    // With WNOHANG, waitpid returns a pid only for a child that has ended and was not yet
    // collected. No children at all gives -1, which passes.
    EXPECT_LE(waitpid(-1, &status, WNOHANG), 0) << "a child was left unreaped";

    // This deadline is over before the call, so it must win even against a program that would
    // finish at once.
    Context expired = Context::Background().WithTimeout(0s);
    auto never = RunProcess(expired, {.argv = {"true"}});
    ASSERT_FALSE(never);
    EXPECT_TRUE(IsSame(never.error(), ErrDeadlineExceeded()));
}

TEST(RunProcess, CancelStopsTheChild) {
    Context ctx = Context::Background().WithTimeout(20s).WithCancel();
    // The thread holds its own copy of ctx; cancelling the copy has to reach the context that
    // RunProcess is watching.
    std::thread canceller([ctx] {
        std::this_thread::sleep_for(50ms);
        ctx.Cancel();
    });
    auto start = Clock::now();
    auto r = RunProcess(ctx, {.argv = {"sleep", "5"}});
    auto elapsed = Clock::now() - start;
    // Joined before the first assertion, because a failing ASSERT returns from the test and
    // destroying a joinable thread terminates the process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(IsSame(r.error(), ErrCanceled()));
    EXPECT_LT(elapsed, 1s);
}

TEST(RunProcess, DoesNotWaitForcefullyForGrandchildrenHoldingThePipe) {
    // The shell exits at once; its background sleep keeps stdout open.
    auto start = Clock::now();
    // $! is the pid of the background sleep. The pipe reaches its end only when that sleep does,
    // so the runner has to stop reading some time after the shell exits.
    auto r = run({.argv = {"sh", "-c", "sleep 5 & echo $!"}});
    auto elapsed = Clock::now() - start;
    ASSERT_TRUE(r) << r.error().text();
    pid_t sleeper = std::atoi(r->out.c_str());
    // atoi gives 0 for text without a number, and kill with 0 would signal our own process group.
    ASSERT_GT(sleeper, 1);
    kill(sleeper, SIGKILL);
    EXPECT_EQ(r->exitCode, 0);
    EXPECT_LT(elapsed, 3s);
}

TEST(RunProcess, ReportsProgramsThatCannotStart) {
    TempDir dir;
    std::string notExecutable = dir.path() + "/plain.txt";
    // The temporary stream closes at the end of this statement, so the data is written before the
    // file is used. It is created without execute permission, which the "permission denied" case
    // needs.
    std::ofstream(notExecutable) << "data";
    struct Case {
        std::vector<std::string> argv;
        std::string dir;
        std::string want;
    };
    // Bare names are looked up in PATH and fail with "exec:", names with a slash are started
    // directly and fail with "fork/exec". A bad directory is reported as "chdir" although "true"
    // itself exists.
    const Case cases[] = {
        {{"zil-no-such-program"}, "", R"(exec: "zil-no-such-program": executable file not found in $PATH)"},
        {{""}, "", R"(exec: "": executable file not found in $PATH)"},
        {{"/nonexistent/prog"}, "", "fork/exec /nonexistent/prog: no such file or directory"},
        {{notExecutable}, "", "fork/exec " + notExecutable + ": permission denied"},
        {{"true"}, "/nonexistent-dir", "chdir /nonexistent-dir: no such file or directory"},
        {{"true"}, notExecutable, "chdir " + notExecutable + ": not a directory"},
        {{}, "", "exec: no command"},
    };
    for (const auto& c : cases) {
        auto r = run({.argv = c.argv, .dir = c.dir});
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().text(), c.want);
    }
    // The same messages come from the detached start.
    EXPECT_EQ(SpawnDetached({"zil-no-such-program"}).text(),
              R"(exec: "zil-no-such-program": executable file not found in $PATH)");
}

TEST(IsExecutableProgram, TellsWithoutRunning) {
    TempDir dir;
    std::string plain = dir.path() + "/plain.txt";
    std::ofstream(plain) << "data";
    std::string script = dir.path() + "/prog";
    // Running the script would create the file "ran", so its absence at the end proves that
    // checking a name does not start it.
    std::ofstream(script) << "#!/bin/sh\ntouch " << dir.path() << "/ran\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    struct Case {
        std::string name;
        bool want;
    };
    // The directory has its owner's execute bit set too, since mkdtemp uses mode 0700, so the
    // permission bits alone do not settle the answer.
    const Case cases[] = {
        {script, true}, {plain, false}, {dir.path(), false}, {"/nonexistent/prog", false},
        {"sh", true},   {"zil-no-such-program", false},      {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsExecutableProgram(c.name), c.want) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/ran"));
}

TEST(RunProcess, ExtraEnvironmentOverridesInherited) {
    setenv("ZIL_PROCESS_TEST", "outer", 1);
    auto r = run(
        {.argv = {"env"}, .extraEnv = {"ZIL_PROCESS_TEST=inner", "ZIL_PROCESS_EXTRA=a=b", "ZIL_PROCESS_EXTRA=last"}});
    // Run without extraEnv, this child shows that the additions of the first run did not stay in
    // our own environment: the second name is unset and prints as nothing, giving "outer/".
    auto plain = run({.argv = {"sh", "-c", "printf %s \"$ZIL_PROCESS_TEST/$ZIL_PROCESS_EXTRA\""}});
    unsetenv("ZIL_PROCESS_TEST");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(plain) << plain.error().text();

    std::istringstream lines(r->out);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ZIL_PROCESS_TEST=", 0) == 0) {
            EXPECT_EQ(line, "ZIL_PROCESS_TEST=inner");
            ++seen;
        } else if (line.rfind("ZIL_PROCESS_EXTRA=", 0) == 0) {
            EXPECT_EQ(line, "ZIL_PROCESS_EXTRA=last");
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2) << "each name once";
    EXPECT_NE(r->out.find("PATH="), std::string::npos) << "the rest is inherited";
    EXPECT_EQ(plain->out, "outer/");
}

TEST(RunProcess, RunsInTheGivenDirectory) {
    TempDir dir;
    char resolved[PATH_MAX];
    // pwd -P prints the path with symbolic links resolved, so the expected path must be resolved
    // too, in case /tmp is a link.
    ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
    auto r = run({.argv = {"pwd", "-P"}, .dir = dir.path()});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->out, std::string(resolved) + "\n");

    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    auto here = run({.argv = {"pwd", "-P"}});
    ASSERT_TRUE(here);
    char cwdResolved[PATH_MAX];
    ASSERT_NE(realpath(cwd, cwdResolved), nullptr);
    EXPECT_EQ(here->out, std::string(cwdResolved) + "\n");
}

TEST(RunProcess, InheritedTerminalWritesToOurStreams) {
    TempDir dir;
    std::string capture = dir.path() + "/stdout";
    int file = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    // Text still buffered in stdout would otherwise be flushed into the capture file after the
    // switch.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    // dup2 clears close-on-exec on the new descriptor, so the child inherits descriptor 1 although
    // the file was opened with O_CLOEXEC.
    dup2(file, STDOUT_FILENO);
    auto r = run({.argv = {"sh", "-c", "cat; exit 4"}, .stdinText = "typed\n", .inheritTerminal = true});
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->exitCode, 4);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(readFile(capture), "typed\n");
}

TEST(SpawnDetached, StartsWithoutWaitingAndLeavesNoZombie) {
    TempDir dir;
    std::string marker = dir.path() + "/pid";
    // The pid is written under another name and then renamed, so the loop below never reads a
    // half-written marker.
    ASSERT_FALSE(SpawnDetached({"sh", "-c", "echo $$ > " + marker + ".tmp && mv " + marker + ".tmp " + marker}));

    std::string pid;
    for (auto until = Clock::now() + 5s; pid.empty() && Clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
        pid = readFile(marker);
    }
    ASSERT_FALSE(pid.empty()) << "the detached child did not run";
    while (!pid.empty() && pid.back() == '\n') {
        pid.pop_back();
    }
    // Once it has exited it is reaped, so its /proc entry goes away.
    struct stat st {};
    bool gone = false;
    for (auto until = Clock::now() + 5s; !gone && Clock::now() < until;) {
        // A zombie keeps its /proc entry, so a failing stat shows that the child was reaped and
        // not merely that it ended.
        gone = stat(("/proc/" + pid).c_str(), &st) != 0;
        if (!gone) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_TRUE(gone) << "pid " << pid << " still present";
}

}  // namespace
}  // namespace zil
