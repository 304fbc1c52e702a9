#pragma once

// Prompting for the parameters a command line left out: analysis of what is missing, the prompts,
// and putting the answers back into the arguments and flags.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"
#include "util/prompt.hpp"
#include "util/result.hpp"

namespace zil::tuifallback {

enum class ParamType : int { String = 0, Number = 1, Boolean = 2, Choice = 3, List = 4 };

// One parameter a command takes: a positional argument or a flag.
struct ParamInfo {
    std::string Name{};  // "arg1", "arg2", ... or the flag name
    ParamType Type = ParamType::String;
    bool Required = false;
    std::string DefaultValue{};
    std::string Description{};
    std::vector<std::string> EnumValues{};
    bool IsPositional = false;
    int Index = 0;  // position of a positional argument
};

// What the analysis needs to know of one flag.
struct FlagView {
    std::string name{};
    std::string type{};  // "string", "bool", "int64", "stringSlice", ...
    std::string usage{};
    std::string defValue{};
    bool hidden = false;
    bool changed = false;
    bool required = false;  // marked required on its command
};

// The command as the facility sees it.
struct CommandView {
    std::string name{};                   // the path below the root: "pr merge"
    std::vector<std::string> argNames{};  // placeholders of the use line: {"number"}
    std::vector<FlagView> flags{};        // local flags
    std::function<Error(const std::vector<std::string>& args)> validateArgs{};  // empty: any arguments
    std::function<Error(std::string_view name, std::string_view value)> setFlag{};
};

// The analysis of one command line.
struct CommandInfo {
    const CommandView* Command = nullptr;
    std::vector<ParamInfo> Params{};
    std::vector<int> MissingArgs{};          // indices of required positional parameters (none given)
    std::vector<std::string> MissingFlag{};  // required flags not given
};

using ParamValue = std::variant<std::string, int64_t, bool, std::vector<std::string>>;
using ParamValues = std::map<std::string, ParamValue>;

// The parameters of cmd and which of them args leaves out.
CommandInfo GetCommandInfo(const CommandView& cmd, const std::vector<std::string>& args);

// Asks for every missing parameter (positional ones first); answers are keyed "arg<N>" or by flag
// name. Fails with "prompt cancelled: %w", "invalid number: %w", "no enum values provided for %s".
Result<ParamValues> PromptForMissingParams(const CommandInfo& info, const PromptIO& io = {});

// args with the positional answers placed and the flag answers set on cmd. Fails with
// "invalid argument index: %s", "flag %s not found" or "failed to inject flag %s: %w".
Result<std::vector<std::string>> InjectValues(const CommandView& cmd, const std::vector<std::string>& args,
                                              const ParamValues& values);

}  // namespace zil::tuifallback
