#pragma once

// The action executor of the menu UI: connects the application context when an action needs a
// forge, asks the action's questions and calls the same operations as the command line.

#include <iosfwd>
#include <string>
#include <string_view>

#include "output/format_result.hpp"
#include "tui/auth_screens.hpp"
#include "tui/prompts.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace zil::app {
class App;
}  // namespace zil::app

namespace zil::tui {

// What an action shows: nothing (std::monostate), a text, or records.
using ActionResult = output::ResultValue;

// Whether the resource menu of state offers action as a forge operation.
bool stateSupportsAction(std::string_view state, std::string_view action);
// Whether action chosen in state needs a connected forge.
bool actionNeedsForge(std::string_view state, std::string_view action);
// Whether the executor has an operation for action chosen in state.
bool executorKnowsAction(std::string_view state, std::string_view action);

struct ExecutorDeps {
    std::ostream* out = nullptr;  // where the worker reports each item; null: standard output
    AuthScreenDeps auth{};
};

class CommandExecutor {
public:
    CommandExecutor(app::App& app, Prompts prompts, ExecutorDeps deps = {});

    // Connects when needed, then runs action of state. An action no dispatcher knows gives
    // nothing and no error.
    Result<ActionResult> Execute(std::string_view action, std::string_view state);
    // Connects app when it has no adapter and action needs a forge; fails with "no platform
    // connection available. Set --host/--platform or authenticate first" when none comes up.
    Error ensureAdapterForAction(std::string_view action, std::string_view state);

    app::App& App() { return app_; }
    const Prompts& prompts() const { return prompts_; }
    const Context& context() const { return ctx_; }
    std::ostream& out() const;
    const ExecutorDeps& deps() const { return deps_; }

private:
    app::App& app_;
    Prompts prompts_;
    Context ctx_ = Context::Background();
    ExecutorDeps deps_;
};

}  // namespace zil::tui
