/*
 * Asks the user for a yes or no before an operation goes ahead. The specific confirmations build a
 * sentence and pass it to ConfirmDestructive(), which prints a warning first, or directly to
 * Confirm(). Both end in Ask(), which runs the prompt and turns an interrupt into one recognisable
 * error. Callers have to tell apart three outcomes: yes, no, and an error meaning that no answer
 * was given.
 */
#include "interactive/interactive.hpp"

#include <iostream>

#include "util/format.hpp"
#include "util/masked_input.hpp"

namespace zil::interactive {
namespace {

// Local to this file, so code elsewhere recognises it through IsCancelledByUser().
class CancelledByUserError final : public ErrorBase {
public:
    std::string text() const override { return "operation cancelled by user"; }
};

}  // namespace

// Goes by the error's type, so another error with the same wording does not count as a
// cancellation.
bool IsCancelledByUser(const Error& err) {
    return Is<CancelledByUserError>(err);
}

std::ostream& Interactive::out() const {
    return out_ ? *out_ : std::cout;
}

Error Interactive::Ask(const std::function<Error()>& prompt) const {
    Error err = prompt();
    // An interrupt is accepted either by type or by the exact text "interrupt". Testing err first
    // keeps text() from being called on success.
    if (err && (Is<InterruptError>(err) || err.text() == "interrupt")) {
        return MakeError<CancelledByUserError>();
    }
    return err;
}

Result<bool> Interactive::Confirm(std::string_view message) const {
    bool answer = false;
    // The callback can return only an Error, so the answer travels out through the captured
    // variable.
    Error err = Ask([&]() -> Error {
        auto r = PromptConfirm(message, false, io_);
        if (!r) {
            return r.error();
        }
        answer = *r;
        return {};
    });
    // Has to precede the general check below, which would pass the bare end-of-input error on.
    if (Is<EndOfInputError>(err)) {
        // Standard input ended before an answer: closed, /dev/null or an exhausted pipe.
        return NewError("confirmation needs an answer on a terminal; pass --yes to skip it");
    }
    if (err) {
        return err;
    }
    return answer;
}

Result<bool> Interactive::ConfirmDestructive(std::string_view action) const {
    out() << "⚠️  " << action << "\n";
    // Pushes the warning out before the prompt, which writes through io_ and might otherwise
    // appear first.
    out().flush();
    return Confirm("Are you sure you want to proceed?");
}

Result<bool> Interactive::ConfirmPRClose(int64_t number, std::string_view comment) const {
    std::string text = Sprintf("Close PR #%d", number);
    // Number 12 with the comment "done" reads "Close PR #12 with comment: done"; an empty comment
    // leaves just "Close PR #12".
    if (!comment.empty()) {
        text += Sprintf(" with comment: %s", comment);
    }
    return ConfirmDestructive(text);
}

Result<bool> Interactive::ConfirmPRMerge(int64_t number, std::string_view method, bool deleteBranch) const {
    std::string text = Sprintf("Merge PR #%d using %s method", number, method);
    text += deleteBranch ? " (branch will be deleted)" : " (branch will be preserved)";
    return ConfirmDestructive(text);
}

Result<bool> Interactive::ConfirmIssueClose(int64_t number, std::string_view comment) const {
    std::string text = Sprintf("Close issue #%d", number);
    if (!comment.empty()) {
        text += Sprintf(" with comment: %s", comment);
    }
    return ConfirmDestructive(text);
}

Result<bool> Interactive::ConfirmReleaseDelete(std::string_view tag) const {
    return ConfirmDestructive(Sprintf("Delete release %s (this cannot be undone)", tag));
}

Result<bool> Interactive::ConfirmCICancel(int64_t pipelineID) const {
    return ConfirmDestructive(Sprintf("Cancel pipeline %d", pipelineID));
}

Result<bool> Interactive::ConfirmLogout(std::string_view platformOrHost, bool all) const {
    // With all set, platformOrHost is ignored and may be empty.
    if (all) {
        return ConfirmDestructive("Logout from all platforms");
    }
    return ConfirmDestructive(Sprintf("Logout from %s", platformOrHost));
}

Result<bool> Interactive::ConfirmAuthSwitch(std::string_view host, std::string_view newAccount,
                                            std::string_view currentAccount) const {
    // An empty current account means there is nothing to switch from, so the question names only
    // the new one.
    if (!currentAccount.empty()) {
        return Confirm(Sprintf("Switch active account on %s from %s to %s", host, currentAccount, newAccount));
    }
    return Confirm(Sprintf("Set active account on %s to %s", host, newAccount));
}

}  // namespace zil::interactive
