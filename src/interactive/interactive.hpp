#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/prompt.hpp"
#include "util/result.hpp"

namespace zil::interactive {

// Confirmations asked before operations that close, merge, delete, cancel, log out or switch
// accounts. Warnings go to out (standard output when null); the questions use the prompt toolkit.
class Interactive {
public:
    Interactive() = default;
    explicit Interactive(std::ostream* out, PromptIO io = {}) : out_(out), io_(std::move(io)) {}

    // Runs one prompt; an interrupt becomes "operation cancelled by user", other errors pass unchanged.
    Error Ask(const std::function<Error()>& prompt) const;

    // A yes/no question with default no.
    Result<bool> Confirm(std::string_view message) const;
    // Writes "⚠️  <action>" to out, then asks "Are you sure you want to proceed?" (default no).
    Result<bool> ConfirmDestructive(std::string_view action) const;

    Result<bool> ConfirmPRClose(int64_t number, std::string_view comment) const;
    Result<bool> ConfirmPRMerge(int64_t number, std::string_view method, bool deleteBranch) const;
    Result<bool> ConfirmIssueClose(int64_t number, std::string_view comment) const;
    Result<bool> ConfirmReleaseDelete(std::string_view tag) const;
    Result<bool> ConfirmCICancel(int64_t pipelineID) const;
    Result<bool> ConfirmLogout(std::string_view platformOrHost, bool all) const;
    // Not destructive: no warning line.
    Result<bool> ConfirmAuthSwitch(std::string_view host, std::string_view newAccount,
                                   std::string_view currentAccount) const;

private:
    std::ostream& out() const;

    std::ostream* out_ = nullptr;
    PromptIO io_;
};

// The error an interrupted confirmation ends the command with: "operation cancelled by user".
bool IsCancelledByUser(const Error& err);

}  // namespace zil::interactive
