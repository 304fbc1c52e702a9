#pragma once

// Pieces shared by the resource command groups: argument conversion, required flags, the forge
// action runner, confirmations and the long-help layout.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::app {
class App;
}  // namespace zil::app

namespace zil::cli {

// A base-10 pull request or issue number (sign allowed); otherwise a validation ZILError
// "invalid <noun> number format" with context "field" and "input".
Result<int64_t> parseNumber(std::string_view text, std::string_view noun);
// A base-10 signed 64-bit pipeline or job ID; kind is "pipeline" or "job". Otherwise a validation
// ZILError "invalid <kind> ID: <parser error>".
Result<int64_t> parseID(std::string_view text, std::string_view kind);
// Nothing when value is one of accepted; otherwise a validation ZILError
// "invalid value %q for --<flag>: accepted values are a, b, c".
Error checkChoice(std::string_view flag, std::string_view value, std::initializer_list<std::string_view> accepted);
// The number parser's error text for text ("strconv.ParseInt: parsing "12x": invalid syntax").
Result<int64_t> parseInt64(std::string_view text);

// The error of flags marked required that were not given: required flag(s) "a", "b" not set.
class RequiredFlagsError final : public ErrorBase {
public:
    explicit RequiredFlagsError(std::vector<std::string> names) : names_(std::move(names)) {}
    std::string text() const override;
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
};

// rule, then a check that every flag in names was given on the command line.
ArgsValidator WithRequiredFlags(ArgsValidator rule, std::vector<std::string> names);

// Splits "owner/repo" into two parts; nullopt-like empty pair for any other shape.
std::pair<std::string, std::string> splitOwnerRepo(std::string_view text);

// The body of a forge command, given a context and a connected (or, for connect=false, a fresh) App.
using ForgeAction = std::function<Error(const Context& ctx, app::App& app)>;
// Runs action through the authentication-recovery wrapper under the command name; connect adds
// EnsureConnected first.
Error runForge(std::string_view name, bool connect, const ForgeAction& action);

// Asks a destructive confirmation through ask unless skip; on "no" prints "Cancelled." on the
// command's output. Returns true when the command should go on.
Result<bool> confirmOrCancel(Command& cmd, bool skip, const std::function<Result<bool>()>& ask);

// The long help of a resource command: a paragraph, notes and related commands.
std::string longHelpText(std::string_view about, std::initializer_list<std::string_view> notes,
                         std::initializer_list<std::string_view> seeAlso);

// The group commands "zil <group>" get: the short help and a long help listing the subcommands.
std::unique_ptr<Command> newGroupCommand(std::string use, std::string shortHelp, std::string about,
                                         std::vector<std::string> aliases = {});

}  // namespace zil::cli
