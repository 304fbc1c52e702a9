#include "cliwrapper/runner.hpp"

#include "cliwrapper/executor.hpp"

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

std::unique_ptr<CLIRunner> NewCLIRunner(std::string_view program) {
    return std::make_unique<ExecutorRunner>(program);
}

}  // namespace zil::cliwrapper
