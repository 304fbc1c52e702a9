/*
 * Gives credential discovery its access to the environment, directories and programs. Each lookup
 * first tries the matching function in DiscoveryDeps and turns to the real system only when that
 * entry is empty, so a replacement's answer is final even when it is nullopt or false. The two
 * command runners share runBounded, which goes through discoveryRun and so honours a replaced run
 * function as well.
 */
#include "config/discovery_deps.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "util/format.hpp"

extern char** environ;

namespace zil::config {

// A variable that is set but empty comes back as an empty string; only an unset one gives nullopt.
std::optional<std::string> discoveryGetenv(const DiscoveryDeps& deps, const std::string& name) {
    if (deps.getenv) {
        return deps.getenv(name);
    }
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::vector<std::string> discoveryEnviron(const DiscoveryDeps& deps) {
    if (deps.environ) {
        return deps.environ();
    }
    std::vector<std::string> out;
    // The array pointer itself can be null, for example after clearenv, so it is tested as well as
    // the entry that ends the array.
    for (char** e = ::environ; e != nullptr && *e != nullptr; ++e) {
        out.emplace_back(*e);
    }
    return out;
}

std::optional<std::string> discoveryHomeDir(const DiscoveryDeps& deps) {
    if (deps.homeDir) {
        return deps.homeDir();
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    // The strings in pw point into this buffer, so the directory is copied into a string before
    // the buffer goes away.
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::string> discoveryWorkingDir(const DiscoveryDeps& deps) {
    if (deps.workingDir) {
        return deps.workingDir();
    }
    std::vector<char> buf(4096);
    // ERANGE means the buffer was too small. The four attempts use 4096, 16384, 65536 and 262144
    // bytes; any other error ends the search at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            return std::string(buf.data());
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
        buf.resize(buf.size() * 4);
    }
    return std::nullopt;
}

Result<ProcessResult> discoveryRun(const DiscoveryDeps& deps, const Context& ctx, const ProcessOptions& opts) {
    return deps.run ? deps.run(ctx, opts) : RunProcess(ctx, opts);
}

bool discoveryOnPath(const DiscoveryDeps& deps, const std::string& name) {
    if (deps.onPath) {
        return deps.onPath(name);
    }
    const char* path = std::getenv("PATH");
    // Only a bare file name is searched for; a name with a slash is a path, to which PATH does not
    // apply.
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        // An empty PATH entry stands for the current directory: "/usr/bin::/bin" is searched as
        // "/usr/bin", "." and "/bin".
        std::string candidate = std::string(dir.empty() ? std::string_view(".") : dir) + "/" + name;
        struct stat st {};
        // A directory can carry execute bits too, hence the test for a regular file. stat follows
        // symbolic links, so a linked program counts, and one execute bit of owner, group or
        // others is enough.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(colon + 1);
    }
}

bool discoveryIsMacOS(const DiscoveryDeps& deps) {
    if (deps.isMacOS) {
        return deps.isMacOS();
    }
#ifdef __APPLE__
    return true;
#else
    return false;
#endif
}

namespace {

Result<std::string> runBounded(const DiscoveryDeps& deps, const Context& ctx, std::vector<std::string> argv,
                               bool combined, size_t maxOutput) {
    ProcessOptions opts;
    opts.argv = std::move(argv);
    opts.combineOutput = combined;
    opts.maxOutput = maxOutput;
    auto res = discoveryRun(deps, ctx, opts);
    if (!res) {
        return res.error();
    }
    // The output of a program that exits non-zero is dropped; the caller sees only the status.
    if (res->exitCode != 0) {
        return Errorf("exit status %d", res->exitCode);
    }
    return std::move(res->out);
}

}  // namespace

Result<std::string> runForOutput(const DiscoveryDeps& deps, std::vector<std::string> argv, bool combined) {
    return runBounded(deps, Context::Background(), std::move(argv), combined, 0);
}

Result<std::string> runCLILookup(const DiscoveryDeps& deps, std::vector<std::string> argv, bool combined) {
    // A zero or negative setting selects the default, so this lookup cannot be made to run without
    // a deadline.
    Duration timeout = deps.cliLookupTimeout > Duration(0) ? deps.cliLookupTimeout : kCLILookupTimeout;
    return runBounded(deps, Context::Background().WithTimeout(timeout), std::move(argv), combined, kCLILookupMaxOutput);
}

}  // namespace zil::config
