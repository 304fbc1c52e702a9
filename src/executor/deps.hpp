#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cliwrapper/runner.hpp"
#include "progress/spinner.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// The replaceable collaborators of the operations, set at start-up; tests substitute them.
struct executorDeps {
    progress::SpinnerDeps spinner{};                             // where spinners draw and close
    std::function<Error(std::string_view url)> openBrowser{};    // empty: OpenBrowser
    // The branch checked out in the working directory; empty: `git symbolic-ref --short HEAD`.
    std::function<Result<std::string>(const Context& ctx)> currentBranch{};
    // The runner of a forge program for the project commands; empty: cliwrapper::NewCLIRunner.
    cliwrapper::CLIRunnerFactory newCLIRunner{};
};

// The process-wide collaborators (all entries empty by default).
executorDeps& Deps();

}  // namespace zil::executor
