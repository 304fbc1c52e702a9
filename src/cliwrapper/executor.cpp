#include "cliwrapper/executor.hpp"

#include <map>
#include <mutex>

#include "cliwrapper/memory.hpp"
#include "config/normalize_host.hpp"
#include "util/format.hpp"
#include "util/process.hpp"

namespace zil::cliwrapper {
namespace {

// `--version` has no deadline of its own; a program that hangs there must not hang zil.
constexpr Duration kVersionTimeout = std::chrono::seconds(10);

Result<ProcessResult> runVersion(const std::string& binaryPath) {
    Context ctx = Context::Background().WithTimeout(kVersionTimeout);
    return RunProcess(ctx, {.argv = {binaryPath, "--version"}, .maxOutput = kMaxOutput});
}

}  // namespace

Result<std::string> CLIExecutor::Execute(const Context& ctx, const std::vector<std::string>& args) const {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(binaryPath_);
    argv.insert(argv.end(), args.begin(), args.end());
    Context bounded = ctx.WithTimeout(timeout_);
    auto run = RunProcess(bounded, {.argv = std::move(argv), .extraEnv = env_, .maxOutput = kMaxOutput});
    if (!run) {
        return Errorf("CLI execution failed: %w (stderr: %s)", run.error(), "");
    }
    if (run->exitCode != 0) {
        return Errorf("CLI execution failed: %w (stderr: %s)", Errorf("exit status %d", run->exitCode), run->err);
    }
    return std::move(run->out);
}

bool CLIExecutor::IsAvailable() const {
    // Every connection asks; the program does not change while zil runs.
    static std::mutex mu;
    static std::map<std::string, bool> known;
    {
        std::lock_guard lock(mu);
        if (auto it = known.find(binaryPath_); it != known.end()) {
            return it->second;
        }
    }
    // A program that is not there is not started just to learn so (the finders try several places);
    // one asked in an earlier run is not asked again while it is the same file.
    bool ok = IsExecutableProgram(binaryPath_);
    if (ok) {
        auto file = ProgramPath(binaryPath_);
        if (auto remembered = file ? RememberedProbe(*file) : std::nullopt) {
            ok = *remembered;
        } else {
            auto run = runVersion(binaryPath_);
            ok = run && run->exitCode == 0;
            if (file) {
                RememberProbe(*file, ok);
            }
        }
    }
    std::lock_guard lock(mu);
    known.emplace(binaryPath_, ok);
    return ok;
}

Result<std::string> CLIExecutor::GetVersion() const {
    auto run = runVersion(binaryPath_);
    if (!run) {
        return Wrapf("failed to get version: %w", run.error());
    }
    if (run->exitCode != 0) {
        return Wrapf("failed to get version: %w", Errorf("exit status %d", run->exitCode));
    }
    return std::string(config::trimSpace(run->out));
}

}  // namespace zil::cliwrapper
