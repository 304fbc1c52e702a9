#pragma once

// The guided modes of `pr create`, `issue create` and `release create`: a few questions, a
// summary and a final yes/no before the same create operation the flags lead to.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "util/error.hpp"

namespace zil::cli {

// A comma-separated answer: split at every ",", each part trimmed; an empty answer is no item.
std::vector<std::string> splitCommaAnswer(std::string_view answer);

// The branch the working copy has checked out, "" when unknown (detached, no repository).
std::string currentGitBranch();
// The default branch Git recorded for remote (refs/remotes/<remote>/HEAD), "" when unknown.
std::string remoteDefaultBranch(const std::string& remote);

Error performPRCreateInteractive(Command& cmd);
Error performIssueCreateInteractive(Command& cmd);
Error performReleaseCreateInteractive(Command& cmd, const std::string& tag);

}  // namespace zil::cli
