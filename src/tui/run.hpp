#pragma once

// The menu loop of the terminal UI and its start-up: whether the terminal is interactive, the
// configuration with its fallback, the application context and platform detection.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "tui/command_executor.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/prompt.hpp"
#include "util/result.hpp"

namespace zil::app {
class App;
}  // namespace zil::app

namespace zil::tui {

// True for the prompt's interrupt (Ctrl+C) and end of input.
bool isPromptInterrupt(const Error& err);
// True when the error text names an authentication failure ("not authenticated", "unauthorized",
// "token is empty", "forbidden", "401", "authentication failed").
bool isAuthError(const Error& err);

struct RunDeps {
    PromptIO io{};                // the menu's and the actions' terminal
    std::ostream* out = nullptr;  // results; null: standard output
    std::ostream* err = nullptr;  // errors; null: standard error
    ExecutorDeps executor{};
    std::function<Error(app::App&)> reconnect{};  // after an authentication error; empty: App::Reconnect
};

// Shows the main menu and runs what is chosen until Exit, or Ctrl+C (or the end of input) in the
// main menu. Fails with "no menu available" or "tui prompt failed: %w".
Error Run(const Context& ctx, app::App& app, const RunDeps& deps = {});

// ZIL_FORCE_TUI=1 forces yes; an empty or "dumb" TERM means no; otherwise standard input must be
// a character device.
bool isInteractiveTerminal();

// The collaborators of the start-up; withDefaults fills the empty ones.
struct tuiStartup {
    std::ostream* err = nullptr;  // start-up messages; null: standard error
    std::function<Result<config::Config>()> loadConfig{};
    std::function<Result<std::string>()> configDir{};
    std::function<config::Config()> defaultConfig{};
    std::function<Result<std::unique_ptr<app::App>>(const Context& ctx, const config::Config* cfg)> newForTUI{};
    std::function<Error(app::App&)> detectPlatform{};
    std::function<Error(const Context& ctx, app::App& app)> run{};
    std::function<bool()> isInteractiveTerminal{};
    std::function<void(std::string_view msg, const Error& err)> warn{};
    std::function<bool()> verbose{};
};
tuiStartup withDefaults(tuiStartup deps);

// The start-up sequence in mode "auto" (zil without arguments) or "explicit" (zil tui): the
// configuration (defaults with advice when it cannot be read), the application context,
// platform detection (a failure only warns), then the menu loop.
Error runStartup(std::string_view mode, const tuiStartup& deps);

}  // namespace zil::tui
