#pragma once

// Runs a forge's own command-line program (gh, glab, tea) for one operation: a deadline per run,
// extra environment entries for the child only (tokens travel there, never in the argument list),
// standard output and standard error captured, both bounded.

#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::cliwrapper {

// The most output taken from one run; a program printing more is killed and the run fails.
inline constexpr size_t kMaxOutput = 16 * 1024 * 1024;

class CLIExecutor {
public:
    CLIExecutor(std::string binaryPath, Duration timeout) : binaryPath_(std::move(binaryPath)), timeout_(timeout) {}

    // The program's standard output; a failed start, a non-zero exit, a passed deadline or too much
    // output is "CLI execution failed: <cause> (stderr: <standard error>)".
    Result<std::string> Execute(const Context& ctx, const std::vector<std::string>& args) const;

    // True when `<program> --version` exits with status 0 (run once per program path and process:
    // the answer is remembered).
    bool IsAvailable() const;
    // The trimmed output of `<program> --version`.
    Result<std::string> GetVersion() const;

    void SetTimeout(Duration timeout) { timeout_ = timeout; }
    void SetEnv(std::vector<std::string> env) { env_ = std::move(env); }

    const std::string& binaryPath() const { return binaryPath_; }
    const std::vector<std::string>& env() const { return env_; }

private:
    std::string binaryPath_;
    Duration timeout_;
    std::vector<std::string> env_;  // NAME=value entries added to the child's environment
};

}  // namespace zil::cliwrapper
