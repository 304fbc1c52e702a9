/*
 * Fills in command parameters that were left out by asking for them. GetCommandInfo works out from
 * the argument check and the flags what is missing, PromptForMissingParams asks for those values,
 * and InjectValues puts the answers into the argument list and the flags. The steps run in that
 * order and share one naming scheme: a positional value is keyed "arg1", "arg2" and so on, counted
 * from 1, while a flag value is keyed by the flag's name.
 */
#include "tuifallback/fallback.hpp"

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "models/forge.hpp"
#include "util/format.hpp"

namespace zil::tuifallback {
namespace {

// Fixed choices of some flags, keyed by command and flag name.
std::vector<std::string> choicesFor(std::string_view command, std::string_view flag) {
    struct Entry {
        std::string_view command, flag;
        std::vector<std::string> values;
    };
    static const Entry kTable[] = {
        {"pr", "state", {"open", "closed", "merged", "all"}},
        {"issue", "state", {"open", "closed", "all"}},
        {"auth", "platform", models::ForgeKinds()},
        {"pr merge", "method", {"merge", "squash", "rebase"}},
    };
    std::string_view group = command.substr(0, command.find(' '));
    // An entry applies to the exact command or to its whole group, the first word. For "pr list"
    // the group is "pr", so its "state" flag gets the four values of the "pr" entry; "method" is
    // offered for "pr merge" but not for "pr list". The first match wins, and an empty result
    // means the flag has no fixed choices.
    for (const auto& e : kTable) {
        if (e.flag == flag && (e.command == command || e.command == group)) {
            return e.values;
        }
    }
    return {};
}

ParamType typeOf(std::string_view command, const FlagView& f) {
    static const std::string_view kNumbers[] = {"int",  "int8",  "int16",  "int32",  "int64",
                                                "uint", "uint8", "uint16", "uint32", "uint64"};
    for (auto n : kNumbers) {
        if (f.type == n) {
            return ParamType::Number;
        }
    }
    if (f.type == "bool") {
        return ParamType::Boolean;
    }
    if (f.type == "stringSlice") {
        return ParamType::List;
    }
    // Only string flags can become choices. A flag of another type keeps its own kind even if the
    // table named it, and a type not known here is asked for as plain text.
    if (f.type == "string" && !choicesFor(command, f.name).empty()) {
        return ParamType::Choice;
    }
    return ParamType::String;
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) {
        return {};
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// The result keeps a pointer to cmd, so cmd must outlive it. Params lists every visible flag,
// given or not, whereas MissingArgs and MissingFlag name just the ones to ask for.
CommandInfo GetCommandInfo(const CommandView& cmd, const std::vector<std::string>& args) {
    CommandInfo info;
    info.Command = &cmd;
    auto describe = [&](size_t i, std::string fallback) {
        return i < cmd.argNames.size() ? cmd.argNames[i] : fallback;
    };
    if (cmd.validateArgs) {
        if (Error e = cmd.validateArgs(args)) {
            // The number of expected arguments is available only through the validator's error
            // text, so the wording is parsed. A message that fits neither pattern adds no
            // positional parameter.
            std::string text = e.text();
            if ((text.find("accepts 1 arg") != std::string::npos ||
                 text.find("requires at least 1 arg") != std::string::npos) &&
                args.empty()) {
                info.Params.push_back(
                    {"arg1", ParamType::String, true, "", describe(0, "Required argument"), {}, true, 0});
            } else if (text.find("accepts") != std::string::npos && text.find("arg(s)") != std::string::npos) {
                // Skips "accepts" and the blank after it to reach the number. From "accepts 3
                // arg(s), received 0" it reads 3 and adds arg1 to arg3 with indexes 0 to 2. When a
                // word follows instead, as in "accepts at most 2 arg(s)", strtol gives 0 and the
                // loop adds nothing. The limit of 16 bounds the list whatever number the text
                // holds.
                std::string rest = text.substr(text.find("accepts") + 8);
                long n = std::strtol(rest.c_str(), nullptr, 10);
                for (long i = static_cast<long>(args.size()); i < n && i < 16; ++i) {
                    info.Params.push_back({Sprintf("arg%d", i + 1),
                                           ParamType::String,
                                           true,
                                           "",
                                           describe(static_cast<size_t>(i), Sprintf("Argument %d", i + 1)),
                                           {},
                                           true,
                                           static_cast<int>(i)});
                }
            }
        }
    }
    for (const auto& f : cmd.flags) {
        // A hidden flag is never asked for, even when it is required.
        if (f.hidden) {
            continue;
        }
        ParamInfo p;
        p.Name = f.name;
        p.Type = typeOf(cmd.name, f);
        p.Required = f.required;
        p.DefaultValue = f.defValue;
        p.Description = f.usage;
        if (p.Type == ParamType::Choice) {
            p.EnumValues = choicesFor(cmd.name, f.name);
        }
        info.Params.push_back(std::move(p));
        // A flag the user has already set counts as present, whatever its value.
        if (f.required && !f.changed) {
            info.MissingFlag.push_back(f.name);
        }
    }
    if (args.empty()) {
        for (const auto& p : info.Params) {
            if (p.IsPositional && p.Required) {
                info.MissingArgs.push_back(p.Index);
            }
        }
    }
    return info;
}

// Returns an empty set without printing when nothing is missing. The first cancelled prompt or
// unusable answer ends the whole round with an error, and the answers collected so far are
// dropped.
Result<ParamValues> PromptForMissingParams(const CommandInfo& info, const PromptIO& io) {
    ParamValues values;
    if (info.MissingArgs.empty() && info.MissingFlag.empty()) {
        return values;
    }
    std::ostream& out = io.out ? *io.out : std::cerr;
    out << "\nMissing required parameters. Please provide them:\n";
    // Points into info.Params, which stays unchanged during the call. Positional arguments come
    // first and flags after them, so the questions follow that order.
    std::vector<const ParamInfo*> missing;
    for (int index : info.MissingArgs) {
        for (const auto& p : info.Params) {
            if (p.IsPositional && p.Index == index) {
                missing.push_back(&p);
            }
        }
    }
    for (const auto& name : info.MissingFlag) {
        for (const auto& p : info.Params) {
            if (!p.IsPositional && p.Name == name) {
                missing.push_back(&p);
            }
        }
    }
    for (const ParamInfo* p : missing) {
        out << Sprintf("\n%s:\n", p->Description);
        out.flush();
        // Index counts from 0 but the key counts from 1, so index 0 becomes "arg1". InjectValues
        // reverses this step.
        std::string key = p->IsPositional ? Sprintf("arg%d", p->Index + 1) : p->Name;
        auto cancelled = [](const Error& e) { return Wrapf("prompt cancelled: %w", e); };
        switch (p->Type) {
            case ParamType::String:
            case ParamType::Number: {
                InputOptions opts{p->Description, "", p->Required ? RequiredValidator() : nullptr, {}};
                auto answer = PromptInput(opts, io);
                if (!answer) {
                    return cancelled(answer.error());
                }
                if (p->Type == ParamType::String) {
                    // Text is stored exactly as typed, unlike numbers and list items, which are
                    // trimmed.
                    values[key] = *answer;
                    break;
                }
                std::string text = trim(*answer);
                char* end = nullptr;
                // strtoll reports overflow only through errno and does not clear it on success, so
                // it must be zero beforehand. The end pointer catches trailing characters: "12x"
                // stops at the x and is rejected, as is an empty answer.
                errno = 0;
                long long n = std::strtoll(text.c_str(), &end, 10);
                if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
                    return Wrapf("invalid number: %w", Errorf("strconv.ParseInt: parsing %q: invalid syntax", text));
                }
                values[key] = static_cast<int64_t>(n);
                break;
            }
            case ParamType::Boolean: {
                auto answer = PromptConfirm(p->Description, false, io);
                if (!answer) {
                    return cancelled(answer.error());
                }
                values[key] = *answer;
                break;
            }
            case ParamType::Choice: {
                // Checked before prompting because the select prompt needs at least one option,
                // and its answer is used as an index into this list.
                if (p->EnumValues.empty()) {
                    return Errorf("no enum values provided for %s", p->Name);
                }
                auto answer = PromptSelect(p->Description, p->EnumValues, 0, io);
                if (!answer) {
                    return cancelled(answer.error());
                }
                values[key] = p->EnumValues[*answer];
                break;
            }
            case ParamType::List: {
                InputOptions opts{p->Description + " (comma-separated):", "", nullptr, {}};
                auto answer = PromptInput(opts, io);
                if (!answer) {
                    return cancelled(answer.error());
                }
                std::vector<std::string> items;
                std::string_view rest = *answer;
                // An answer with k commas has k + 1 parts, which is never more than its length
                // plus one, so the bound cannot cut a list short. For "a, ,b" the parts are "a", a
                // blank and "b"; the blank one is dropped, leaving two items.
                for (size_t n = 0; n <= answer->size(); ++n) {
                    size_t comma = rest.find(',');
                    std::string part = trim(rest.substr(0, comma));
                    if (!part.empty()) {
                        items.push_back(part);
                    }
                    if (comma == std::string_view::npos) {
                        break;
                    }
                    rest.remove_prefix(comma + 1);
                }
                values[key] = items;
                break;
            }
            default:
                return Errorf("unsupported parameter type: %d", static_cast<int>(p->Type));
        }
    }
    return values;
}

// Works on a copy of args and returns it, while flags are changed in place through cmd.setFlag. If
// a later value fails, flags set earlier in the loop are not restored here.
Result<std::vector<std::string>> InjectValues(const CommandView& cmd, const std::vector<std::string>& args,
                                              const ParamValues& values) {
    std::vector<std::string> out = args;
    for (const auto& [key, value] : values) {
        if (key.rfind("arg", 0) == 0) {
            std::string digits = key.substr(3);
            char* end = nullptr;
            long n = std::strtol(digits.c_str(), &end, 10);
            // Accepts 1 to 1024 with nothing after the digits. The lower limit keeps n - 1 from
            // going below zero, and the upper one bounds the resize.
            if (digits.empty() || end != digits.c_str() + digits.size() || n < 1 || n > 1024) {
                return Errorf("invalid argument index: %s", digits);
            }
            // Values may arrive in any order, so the list grows as far as needed and skipped
            // positions hold empty strings. With no arguments, "arg3" gives three slots and fills
            // the last. A slot that already exists is overwritten.
            if (out.size() < static_cast<size_t>(n)) {
                out.resize(static_cast<size_t>(n));
            }
            out[static_cast<size_t>(n - 1)] = std::get_if<std::string>(&value) ? std::get<std::string>(value) : "";
            continue;
        }
        bool known = false;
        for (const auto& f : cmd.flags) {
            known = known || f.name == key;
        }
        // The name is looked up before setFlag is called, so an unknown flag and a command without
        // a setter give the same error.
        if (!known || !cmd.setFlag) {
            return Errorf("flag %s not found", key);
        }
        std::string text;
        if (const auto* s = std::get_if<std::string>(&value)) {
            text = *s;
        } else if (const auto* n = std::get_if<int64_t>(&value)) {
            text = std::to_string(*n);
        } else if (const auto* b = std::get_if<bool>(&value)) {
            text = *b ? "true" : "false";
        } else if (const auto* l = std::get_if<std::vector<std::string>>(&value)) {
            // Items are joined with commas again, so "a" and "b" reach the flag as "a,b". An empty
            // list sets the flag to empty text.
            for (const auto& item : *l) {
                text += (text.empty() ? "" : ",") + item;
            }
        }
        if (Error e = cmd.setFlag(key, text)) {
            return Wrapf("failed to inject flag %s: %w", key, e);
        }
    }
    return out;
}

}  // namespace zil::tuifallback
