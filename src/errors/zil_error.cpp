/*
 * Builds, renders and refines the structured errors shown to users. The factory functions fill in
 * a type, a message and a suggestion, and the value becomes a plain Error when it is returned. The
 * refining functions at the end share one helper that copies the error, edits the copy and returns
 * it as a new value.
 */
#include "errors/zil_error.hpp"

#include <utility>

#include "util/format.hpp"

namespace zil::errors {

std::string ZILError::text() const {
    std::string out;
    auto line = [&out](std::string_view label, const std::string& value) {
        if (value.empty()) {
            return;
        }
        out += label;
        out += value;
        out += '\n';
    };
    line("Command: ", Command);
    line("Resource: ", Resource);
    // The optional lines above end with a line feed and those below begin with one, so the text
    // gains no trailing line feed whichever fields are set.
    out += Message;
    if (Err) {
        out += ": ";
        out += Err.text();
    }
    if (!Suggestion.empty()) {
        out += "\nSuggestion: ";
        out += Suggestion;
    }
    if (!HelpURL.empty()) {
        out += "\nHelp: ";
        out += HelpURL;
    }
    return out;
}

Error WrapError(const Error& err, std::string_view command) {
    if (!err) {
        return {};
    }
    // The cast sees only the outermost error. A ZILError held inside another one is flattened: its
    // text goes into the new Message, and its type and context entries are not carried over.
    if (dynamic_cast<const ZILError*>(err.get()) != nullptr) {
        return err;
    }
    return ZILError(ErrorTypeGeneral, err.text(), std::string(command));
}

Error ErrRequired(std::string_view field) {
    return ZILError(ErrorTypeValidation, Sprintf("%s is required", field))
        .WithSuggestion(Sprintf("Check the value of '%s'", field))
        .WithContext("field", std::string(field));
}

Error ErrMultipleAccounts(std::string_view host) {
    return ZILError(ErrorTypeAuth, Sprintf("multiple accounts configured for %s", host))
        .WithSuggestion(Sprintf("Use 'zil auth switch --host %s --account <user>' or set a repo pin", host));
}

Error ErrNotConfigured(std::string_view account, std::string_view host) {
    return ZILError(ErrorTypeAuth, Sprintf("account %q is not configured for %s", account, host))
        .WithSuggestion(Sprintf("Run 'zil auth login --host %s' to configure", host));
}

namespace {

// A copy of err's ZILError changed by edit, or err unchanged when it is not one.
template <class Edit>
Error editZILError(const Error& err, Edit&& edit) {
    const auto* z = dynamic_cast<const ZILError*>(err.get());
    if (z == nullptr) {
        return err;
    }
    // The edit is made on a copy because err is const, and whoever else holds it keeps the old
    // value.
    ZILError copy = *z;
    edit(copy);
    return copy;
}

}  // namespace

Error WithSuggestion(const Error& err, std::string suggestion) {
    return editZILError(err, [&](ZILError& z) { z.Suggestion = std::move(suggestion); });
}

Error WithHelpURL(const Error& err, std::string url) {
    return editZILError(err, [&](ZILError& z) { z.HelpURL = std::move(url); });
}

Error WithContext(const Error& err, std::string key, std::string value) {
    return editZILError(err, [&](ZILError& z) { z.Context[std::move(key)] = std::move(value); });
}

}  // namespace zil::errors
