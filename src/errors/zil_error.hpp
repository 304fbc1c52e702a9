#pragma once

// ZILError: the structured error the command layer shows to users.
//
// Build one, chain the optional parts, and hand it on as an Error:
//     return ZILError(ErrorTypeValidation, "invalid PR number format")
//         .WithSuggestion(Sprintf("Check the value of '%s'", input))
//         .WithContext("field", input);          // converts to zil::Error
// In a function returning Result<T>, write `return Error(ZILError(...)...)`.

#include <map>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zil::errors {

// The kind of a ZILError; the numbers are fixed (1 to 4 are never produced).
enum ErrorType : int {
    ErrorTypeAuth = 0,        // authentication and account problems; offers re-authentication
    ErrorTypeValidation = 5,  // a required input is missing or invalid
    ErrorTypeGeneral = 6,     // everything else
};

// A user-facing error. As<T>/Is<T> walk through it to Err.
class ZILError final : public WrappingError {
public:
    ZILError() = default;
    ZILError(ErrorType type, std::string message, std::string command = {})
        : Type(type), Message(std::move(message)), Command(std::move(command)) {}

    // The lines "Command: ...", "Resource: ..." (each only when set), the message (with
    // ": " and Err's text when Err is set), "Suggestion: ...", "Help: ..." (only when set),
    // joined by line feeds without a trailing one.
    std::string text() const override;
    // Err, the underlying error (may be null).
    Error unwrap() const override { return Err; }

    // Store a context entry (never rendered); chainable.
    ZILError& WithContext(std::string key, std::string value) & {
        Context[std::move(key)] = std::move(value);
        return *this;
    }
    ZILError&& WithContext(std::string key, std::string value) && {
        return std::move(WithContext(std::move(key), std::move(value)));
    }
    ZILError& WithSuggestion(std::string suggestion) & {
        Suggestion = std::move(suggestion);
        return *this;
    }
    ZILError&& WithSuggestion(std::string suggestion) && { return std::move(WithSuggestion(std::move(suggestion))); }
    ZILError& WithHelpURL(std::string url) & {
        HelpURL = std::move(url);
        return *this;
    }
    ZILError&& WithHelpURL(std::string url) && { return std::move(WithHelpURL(std::move(url))); }

    // The finished error value.
    operator Error() const& { return MakeError<ZILError>(*this); }
    operator Error() && { return MakeError<ZILError>(std::move(*this)); }

    ErrorType Type = ErrorTypeGeneral;
    std::string Message;
    std::string Command;     // the command or operation it arose in, e.g. "ci status"
    std::string Resource;    // the object concerned
    std::string Suggestion;  // what the user can do
    std::string HelpURL;     // a documentation address
    Error Err;               // the underlying error, may be null
    std::map<std::string, std::string> Context;
};

// Null for a null err; err itself when it is a ZILError (its own value, not its chain; the
// Command stays as it was); otherwise a ZILError of kind General whose Message is err's
// text and whose Command is command. The cause is not kept.
Error WrapError(const Error& err, std::string_view command);

// Kind Validation: "<field> is required", suggestion "Check the value of '<field>'", context
// "field".
Error ErrRequired(std::string_view field);
// Kind Auth: "multiple accounts configured for <host>" with a suggestion naming
// 'zil auth switch'.
Error ErrMultipleAccounts(std::string_view host);
// Kind Auth: "account \"<account>\" is not configured for <host>" (the account quoted with
// escapes), suggestion "Run 'zil auth login --host <host>' to configure".
Error ErrNotConfigured(std::string_view account, std::string_view host);

// When err is itself a ZILError: a copy with the suggestion, help address or context entry
// set (an operation refining the error it got from WrapError). Any other error, and null,
// unchanged.
Error WithSuggestion(const Error& err, std::string suggestion);
Error WithHelpURL(const Error& err, std::string url);
Error WithContext(const Error& err, std::string key, std::string value);

}  // namespace zil::errors
