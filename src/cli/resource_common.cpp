/*
 * Shared building blocks for the resource commands: strict number parsing, flag and argument
 * checks, confirmation, help text and the common way into the app. The checks return errors with
 * context and suggestions, so handlers can pass them straight back. runForge is the central step,
 * wrapping a command's action so that it runs with a context and an app, connected first if asked.
 * These functions keep no state of their own between calls.
 */
#include "cli/resource_common.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "errors/zil_error.hpp"
#include "util/format.hpp"

namespace zil::cli {

Result<int64_t> parseInt64(std::string_view text) {
    std::string s(text);
    const char* begin = s.c_str();
    char* end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so a stale ERANGE from an
    // earlier call would make a good number fail.
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    // strtoll skips leading white space, so " 12" has to be refused here. Comparing end with the
    // full length rejects trailing text such as "12x", and embedded null characters too. Signs are
    // accepted: "-5" gives -5, so callers needing a positive number must check that themselves.
    bool digits = !s.empty() && !std::isspace(static_cast<unsigned char>(s[0]));
    if (!digits || end != begin + s.size() || end == begin || (s.size() == 1 && (s[0] == '+' || s[0] == '-'))) {
        return Errorf("strconv.ParseInt: parsing %q: invalid syntax", s);
    }
    if (errno == ERANGE) {
        return Errorf("strconv.ParseInt: parsing %q: value out of range", s);
    }
    return static_cast<int64_t>(v);
}

// Replaces the parser's message with a shorter one and keeps the raw text as context: "12x" with
// noun "issue" gives "invalid issue number format".
Result<int64_t> parseNumber(std::string_view text, std::string_view noun) {
    auto n = parseInt64(text);
    if (!n) {
        std::string input(text);
        return Error(errors::ZILError(errors::ErrorTypeValidation, Sprintf("invalid %s number format", noun))
                         .WithContext("field", input)
                         .WithContext("input", input)
                         .WithSuggestion(Sprintf("Check the value of '%s'", input)));
    }
    return *n;
}

// Unlike parseNumber, this keeps the parser's reason in the message, so bad syntax and an
// out-of-range value can be told apart.
Result<int64_t> parseID(std::string_view text, std::string_view kind) {
    auto n = parseInt64(text);
    if (!n) {
        return Error(errors::ZILError(errors::ErrorTypeValidation, Sprintf("invalid %s ID: %s", kind, n.error().text()))
                         .WithContext("field", "id")
                         .WithSuggestion("Check the value of 'id'"));
    }
    return *n;
}

// Matching is exact and case-sensitive. The list for the message grows during the search and is
// dropped on a match; for "open" and "closed" it ends as "open, closed".
Error checkChoice(std::string_view flag, std::string_view value, std::initializer_list<std::string_view> accepted) {
    std::string list;
    for (auto a : accepted) {
        if (a == value) {
            return {};
        }
        list += (list.empty() ? "" : ", ") + std::string(a);
    }
    return Error(errors::ZILError(errors::ErrorTypeValidation,
                                  Sprintf("invalid value %q for --%s: accepted values are %s", value, flag, list))
                     .WithContext("field", std::string(flag))
                     .WithSuggestion(Sprintf("Use one of %s", list)));
}

std::string RequiredFlagsError::text() const {
    std::string quoted;
    for (const auto& n : names_) {
        if (!quoted.empty()) {
            quoted += ", ";
        }
        quoted += Quote(n);
    }
    return Sprintf("required flag(s) %s not set", quoted);
}

// The argument rule runs first, so its error hides any missing flags. An empty rule is allowed and
// skipped. All missing names are gathered in the order given, so the user sees them in one
// message.
ArgsValidator WithRequiredFlags(ArgsValidator rule, std::vector<std::string> names) {
    return [rule = std::move(rule), names = std::move(names)](const Command& cmd, const Args& args) -> Error {
        if (rule) {
            if (Error e = rule(cmd, args)) {
                return e;
            }
        }
        std::vector<std::string> missing;
        for (const auto& n : names) {
            if (!cmd.changed(n)) {
                missing.push_back(n);
            }
        }
        if (!missing.empty()) {
            return MakeError<RequiredFlagsError>(std::move(missing));
        }
        return {};
    };
}

std::pair<std::string, std::string> splitOwnerRepo(std::string_view text) {
    auto slash = text.find('/');
    // Exactly one slash is required, but either half may be empty: "/hello" gives an empty owner.
    // Callers that need both halves must test them.
    if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) {
        return {};
    }
    return {std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

Error runForge(std::string_view name, bool connect, const ForgeAction& action) {
    return app::runAppCommandWithAuthRecovery(name, [&](const Context& ctx, app::App& a) -> Error {
        // Connecting comes before the action, and a failure there means the action never runs.
        // With connect false the action must not count on a connection.
        if (connect) {
            if (Error e = app::EnsureConnected(a)) {
                return e;
            }
        }
        return action(ctx, a);
    });
}

// Has three outcomes: true to go on, false after a no, and an error if asking failed. Callers must
// test both the result and its value. With skip set, ask is never called.
Result<bool> confirmOrCancel(Command& cmd, bool skip, const std::function<Result<bool>()>& ask) {
    if (skip) {
        return true;
    }
    auto yes = ask();
    if (!yes) {
        return yes.error();
    }
    if (!*yes) {
        cmd.out() << "Cancelled.\n";
        return false;
    }
    return true;
}

// An empty list leaves out its heading as well, and the text ends without a newline.
std::string longHelpText(std::string_view about, std::initializer_list<std::string_view> notes,
                         std::initializer_list<std::string_view> seeAlso) {
    std::string text(about);
    if (notes.size() > 0) {
        text += "\n\nNotes:";
        for (auto n : notes) {
            text += "\n  - ";
            text += n;
        }
    }
    if (seeAlso.size() > 0) {
        text += "\n\nSee Also:";
        for (auto s : seeAlso) {
            text += "\n  ";
            text += s;
        }
    }
    return text;
}

// No run handler is set; a group that should act when called by itself gets one from its caller,
// as repo and mirror do.
std::unique_ptr<Command> newGroupCommand(std::string use, std::string shortHelp, std::string about,
                                         std::vector<std::string> aliases) {
    auto cmd = std::make_unique<Command>();
    cmd->use = std::move(use);
    cmd->shortHelp = std::move(shortHelp);
    cmd->longHelp = std::move(about);
    cmd->aliases = std::move(aliases);
    return cmd;
}

}  // namespace zil::cli
