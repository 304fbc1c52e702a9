#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "util/format.hpp"

namespace zil {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bound of one poll wait, so that a Cancel from another thread is seen promptly.
constexpr milliseconds kPollSlice{50};
// After the child has exited, how long we keep reading pipes that its own children may still hold
// open (a background daemon started by the child would otherwise keep us waiting forever).
constexpr milliseconds kDrainGrace{1000};
constexpr size_t kChunk = 64 * 1024;

// Where a standard stream of the child goes.
constexpr int kDevNull = -1;
constexpr int kInherit = -2;

// errno text in Go's form ("no such file or directory").
std::string errnoText(int e) {
    char buf[256];
    std::string text = strerror_r(e, buf, sizeof buf);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Moves fd above the standard streams so that dup2 onto 0..2 in the child always really copies it.
int aboveStandardStreams(int fd) {
    if (fd > 2) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// A close-on-exec pipe, so that children started concurrently by other threads do not inherit it.
Error makePipe(Fd& readEnd, Fd& writeEnd) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        return Errorf("pipe: %s", errnoText(errno));
    }
    readEnd.reset(aboveStandardStreams(p[0]));
    writeEnd.reset(aboveStandardStreams(p[1]));
    if (!readEnd || !writeEnd) {
        return Errorf("pipe: %s", errnoText(errno));
    }
    return {};
}

void setNonBlocking(const Fd& fd) {
    if (fd) {
        fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    }
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Go's exec.LookPath: names with a slash are used as they are; others are searched on PATH.
Result<std::string> findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!name.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // Empty and relative entries would run whatever the current directory holds; they are skipped.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = std::string(dir) + "/" + name;
            if (isExecutableFile(candidate)) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return Errorf("exec: %q: executable file not found in $PATH", name);
}

}  // namespace

Result<std::string> ProgramPath(const std::string& name) {
    return findProgram(name);
}

bool IsExecutableProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return isExecutableFile(name);
    }
    return findProgram(name).ok();
}

namespace {

// The current environment with extra entries overriding those of the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    std::unordered_map<std::string, size_t> index;
    auto add = [&](std::string entry) {
        std::string key = entry.substr(0, entry.find('='));
        auto [it, inserted] = index.emplace(std::move(key), env.size());
        if (inserted) {
            env.push_back(std::move(entry));
        } else {
            env[it->second] = std::move(entry);
        }
    };
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        add(*e);
    }
    for (const auto& entry : extra) {
        add(entry);
    }
    return env;
}

std::vector<char*> cStrings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const auto& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

Error checkDir(const std::string& dir) {
    if (dir.empty()) {
        return {};
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        return Errorf("chdir %s: %s", dir, errnoText(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return Errorf("chdir %s: %s", dir, errnoText(ENOTDIR));
    }
    return {};
}

// Starts path with argv and env; io[i] says where stream i goes: kDevNull, kInherit or a descriptor.
Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& dir, const int (&io)[3]) {
    struct Actions {
        posix_spawn_file_actions_t fa;
        Actions() { posix_spawn_file_actions_init(&fa); }
        ~Actions() { posix_spawn_file_actions_destroy(&fa); }
    } actions;
    struct Attributes {
        posix_spawnattr_t attr;
        Attributes() { posix_spawnattr_init(&attr); }
        ~Attributes() { posix_spawnattr_destroy(&attr); }
    } attributes;

    for (int i = 0; i < 3; ++i) {
        if (io[i] == kDevNull) {
            posix_spawn_file_actions_addopen(&actions.fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        } else if (io[i] >= 0) {
            posix_spawn_file_actions_adddup2(&actions.fa, io[i], i);
        }
    }
    if (!dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions.fa, dir.c_str());
    }
#if __GLIBC_PREREQ(2, 34)
    // Descriptors of ours that lack close-on-exec (opened by libraries) stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
#endif

    // The child starts with no blocked signals and SIGPIPE at its default action, whatever this
    // thread blocks or this process ignores.
    sigset_t empty, pipeOnly;
    sigemptyset(&empty);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes.attr, &empty);
    posix_spawnattr_setsigdefault(&attributes.attr, &pipeOnly);
    posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto argvC = cStrings(argv);
    auto envC = cStrings(env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions.fa, &attributes.attr, argvC.data(), envC.data());
    if (rc != 0) {
        return Errorf("fork/exec %s: %s", path, errnoText(rc));
    }
    return pid;
}

void reap(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Kills and reaps the child on every way out that has not reaped it yet.
struct ChildGuard {
    pid_t pid;
    bool reaped = false;
    ~ChildGuard() {
        if (!reaped) {
            kill(pid, SIGKILL);
            int status = 0;
            reap(pid, &status);
        }
    }
};

// Writing to a child that has closed its stdin raises SIGPIPE; block it on this thread while we
// write, and swallow one that our writes left pending.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        if (!pendingBefore_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                struct timespec zero {};
                sigtimedwait(&set_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t set_{};
    sigset_t old_{};
    bool pendingBefore_ = false;
};

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Reads what is available from fd into out; closes fd at end of file or on error.
void drain(Fd& fd, std::string& out) {
    char buf[kChunk];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd.reset();
    }
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& opts) {
    if (opts.argv.empty()) {
        return NewError("exec: no command");
    }
    if (Error err = ctx.Err()) {
        return err;
    }
    auto path = findProgram(opts.argv[0]);
    if (!path) {
        return path.error();
    }
    if (Error err = checkDir(opts.dir)) {
        return err;
    }

    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    int io[3] = {kDevNull, kDevNull, kDevNull};
    if (opts.stdinText) {
        if (Error err = makePipe(inRead, inWrite)) {
            return err;
        }
        io[0] = inRead.get();
    } else if (opts.inheritTerminal) {
        io[0] = kInherit;
    }
    if (opts.inheritTerminal) {
        io[1] = io[2] = kInherit;
    } else {
        if (Error err = makePipe(outRead, outWrite)) {
            return err;
        }
        io[1] = outWrite.get();
        if (opts.combineOutput) {
            io[2] = outWrite.get();
        } else {
            if (Error err = makePipe(errRead, errWrite)) {
                return err;
            }
            io[2] = errWrite.get();
        }
    }

    auto pid = spawn(*path, opts.argv, childEnvironment(opts.extraEnv), opts.dir, io);
    // The child holds its own copies now; ours must go so that end of file arrives.
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    if (!pid) {
        return pid.error();
    }
    ChildGuard child{*pid};
    Fd pidfd(openPidfd(*pid));

    std::optional<SigpipeBlock> sigpipe;
    const std::string noInput;
    const std::string& input = opts.stdinText ? *opts.stdinText : noInput;
    size_t written = 0;
    if (input.empty()) {
        inWrite.reset();
    } else {
        sigpipe.emplace();
    }
    setNonBlocking(inWrite);
    setNonBlocking(outRead);
    setNonBlocking(errRead);

    ProcessResult result;
    int status = 0;
    std::optional<Clock::time_point> drainUntil;
    for (;;) {
        if (!child.reaped) {
            pid_t r = waitpid(*pid, &status, WNOHANG);
            // ECHILD: someone else reaped it (SIGCHLD ignored process-wide); the status is lost.
            if (r == *pid || (r < 0 && errno == ECHILD)) {
                child.reaped = true;
                pidfd.reset();
                inWrite.reset();
                drainUntil = Clock::now() + kDrainGrace;
            }
        }
        if (child.reaped && ((!outRead && !errRead) || Clock::now() >= *drainUntil)) {
            break;
        }
        // Once the child is reaped the run has completed; a deadline passing while we drain does not undo that.
        if (!child.reaped) {
            if (Error err = ctx.Err()) {
                return err;  // the guard kills and reaps the child
            }
        }

        auto wait = std::chrono::duration_cast<milliseconds>(kPollSlice);
        if (auto left = ctx.Remaining(); left && !child.reaped) {
            wait = std::min(wait, std::chrono::ceil<milliseconds>(*left));
        }
        if (drainUntil) {
            wait = std::min(wait, std::chrono::ceil<milliseconds>(*drainUntil - Clock::now()));
        }
        wait = std::max(wait, milliseconds(0));

        pollfd fds[4];
        nfds_t count = 0;
        int inIdx = -1, outIdx = -1, errIdx = -1;
        if (inWrite) {
            inIdx = static_cast<int>(count);
            fds[count++] = {inWrite.get(), POLLOUT, 0};
        }
        if (outRead) {
            outIdx = static_cast<int>(count);
            fds[count++] = {outRead.get(), POLLIN, 0};
        }
        if (errRead) {
            errIdx = static_cast<int>(count);
            fds[count++] = {errRead.get(), POLLIN, 0};
        }
        if (pidfd) {
            fds[count++] = {pidfd.get(), POLLIN, 0};
        }
        int ready = poll(fds, count, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Errorf("poll: %s", errnoText(errno));
        }
        if (inIdx >= 0 && fds[inIdx].revents != 0) {
            size_t len = std::min(input.size() - written, kChunk);
            ssize_t n = ::write(inWrite.get(), input.data() + written, len);
            if (n > 0) {
                written += static_cast<size_t>(n);
                if (written == input.size()) {
                    inWrite.reset();
                }
            } else if (errno != EAGAIN && errno != EINTR) {
                // The child closed its stdin early (EPIPE); what it did not read is dropped, as a
                // shell pipeline would.
                inWrite.reset();
            }
        }
        if (outIdx >= 0 && fds[outIdx].revents != 0) {
            drain(outRead, result.out);
        }
        if (errIdx >= 0 && fds[errIdx].revents != 0) {
            drain(errRead, result.err);
        }
        if (opts.maxOutput > 0 && result.out.size() + result.err.size() > opts.maxOutput) {
            return Errorf("%s: output exceeds %d bytes", opts.argv[0], opts.maxOutput);  // the guard kills the child
        }
    }
    result.exitCode = exitCodeOf(status);
    return result;
}

Error SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return NewError("exec: no command");
    }
    auto path = findProgram(argv[0]);
    if (!path) {
        return path.error();
    }
    const int io[3] = {kDevNull, kDevNull, kDevNull};
    auto pid = spawn(*path, argv, childEnvironment({}), "", io);
    if (!pid) {
        return pid.error();
    }
    // posix_spawn cannot double-fork, so the child stays ours: a detached thread waits for it so that
    // it does not linger as a zombie while we run (a long terminal UI session opens many browsers).
    // If we exit first, init adopts and reaps it.
    try {
        std::thread([p = *pid] {
            int status = 0;
            reap(p, &status);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child is already running and only its exit status is left
        // unreaped until we exit, which is harmless.
    }
    return {};
}

}  // namespace zil
