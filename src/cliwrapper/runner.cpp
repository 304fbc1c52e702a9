/*
 * Puts a CLIExecutor behind the CLIRunner interface and words the error for a gh that has no
 * project commands.
 */
#include "cliwrapper/runner.hpp"

#include "cliwrapper/executor.hpp"
#include "util/format.hpp"

namespace zil::cliwrapper {
namespace {

class ExecutorRunner final : public CLIRunner {
public:
    explicit ExecutorRunner(std::string_view program) : executor_(std::string(program), kRunnerTimeout) {}
    Result<std::string> Execute(const Context& ctx, const std::vector<std::string>& args) override {
        return executor_.Execute(ctx, args);
    }
    bool IsAvailable() override { return executor_.IsAvailable(); }
    void SetEnv(std::vector<std::string> env) override { executor_.SetEnv(std::move(env)); }

private:
    CLIExecutor executor_;
};

}  // namespace

bool LacksProjectCommands(const Error& err) {
    // Matches the wording of gh's own message, so it depends on that text reaching err unchanged.
    return err.text().find("unknown command \"project\"") != std::string::npos;
}

Error ProjectCommandsMissing(const Context& ctx, CLIRunner& gh) {
    // Runs gh once more, so call it only after a failure. Only the first line of the answer is
    // quoted; without a line break, find gives npos and substr takes the whole text.
    auto version = gh.Execute(ctx, {"--version"});
    const std::string found =
        version && !version->empty() ? version->substr(0, version->find('\n')) : "a gh without them";
    return Errorf("GitHub boards and projects need a gh with the project commands (gh 2.21.0 or later); found %s",
                  found);
}

std::unique_ptr<CLIRunner> NewCLIRunner(std::string_view program) {
    return std::make_unique<ExecutorRunner>(program);
}

}  // namespace zil::cliwrapper
