#pragma once

// A forge program behind an interface, for callers that run it directly with arguments of their
// own (GitHub projects through gh): tests hand in a runner of theirs through the factory.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::cliwrapper {

// The deadline of one run of a runner built by NewCLIRunner.
inline constexpr Duration kRunnerTimeout = std::chrono::seconds(30);

class CLIRunner {
public:
    virtual ~CLIRunner() = default;
    // The program's standard output, or CLIExecutor's "CLI execution failed: ..." error.
    virtual Result<std::string> Execute(const Context& ctx, const std::vector<std::string>& args) = 0;
    virtual bool IsAvailable() = 0;
    // NAME=value entries added to the environment of the following runs.
    virtual void SetEnv(std::vector<std::string> env) = 0;
};

// Builds a runner for a program name ("gh").
using CLIRunnerFactory = std::function<std::unique_ptr<CLIRunner>(std::string_view program)>;

// True when err is how a gh too old for the project commands fails (with its whole command list).
bool LacksProjectCommands(const Error& err);
// The one line that says so instead, naming the gh found.
Error ProjectCommandsMissing(const Context& ctx, CLIRunner& gh);

// A CLIExecutor for program (looked up on the search path) with the kRunnerTimeout deadline.
std::unique_ptr<CLIRunner> NewCLIRunner(std::string_view program);

}  // namespace zil::cliwrapper
