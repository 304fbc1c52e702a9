#pragma once

// The questions the menu UI's actions ask. Every prompt returns its answer or an error; a
// cancelled or failed prompt (Ctrl+C included) becomes "prompt cancelled: %w". Answers are
// trimmed unless said otherwise.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/prompt.hpp"
#include "util/result.hpp"

namespace zil::tui {

// The platform kinds offered by AskForPlatform, in order.
const std::vector<std::string>& platformChoices();

// A single choice among options (the menu prompt and the pickers); the chosen option's text,
// or the prompt's own error (not wrapped).
Result<std::string> askChoice(std::string_view message, const std::vector<std::string>& options,
                              std::string_view defaultOption, const PromptIO& io);

// The prompts on one terminal (io; the process's terminal by default).
class Prompts {
public:
    explicit Prompts(PromptIO io = {}) : io_(std::move(io)) {}
    const PromptIO& io() const { return io_; }

    Result<int64_t> AskForPRNumber() const;
    Result<int64_t> AskForIssueNumber() const;
    Result<std::string> AskForBoardID() const;
    Result<std::string> AskForBoardItemID() const;
    Result<std::string> AskForBoardLane() const;
    // An integer above 0 ("invalid iteration count" otherwise).
    Result<int> AskForIterations(int defaultValue) const;
    Result<std::string> AskForOptionalText(std::string_view message) const;
    Result<std::string> AskForRepoCreateName() const;
    Result<std::string> AskForRepoCreateDescription() const;
    Result<std::string> AskForRepoMirrorURL() const;
    Result<std::string> AskForRepoMirrorRemoteName() const;
    Result<std::string> AskForRepoMirrorInterval(std::string_view defaultValue) const;
    Result<bool> AskForRepoPrivate() const;
    Result<bool> AskForRepoInitReadme() const;
    Result<std::string> AskForRepoOrg() const;
    Result<std::string> AskForReleaseTag() const;
    Result<std::string> AskForPlatform() const;
    // The public host of platform on an empty answer, otherwise the answer normalised.
    Result<std::string> AskForHost(std::string_view platform) const;
    Result<std::string> AskForUserWithDefault(std::string_view defaultUser, bool required) const;
    Result<std::string> AskForToken() const;
    // The chosen method, untrimmed.
    Result<std::string> AskForAuthMethod(std::string_view platformName, const std::vector<std::string>& methods,
                                         std::string_view defaultMethod) const;
    Result<std::string> AskForPassword() const;
    Result<std::string> AskForConfigKey() const;
    Result<std::string> AskForConfigValue() const;
    Result<std::string> AskForTitle() const;
    Result<std::string> AskForBody() const;
    // kind: "source", "target" or "ref".
    Result<std::string> AskForBranch(std::string_view kind) const;
    Result<int64_t> AskForPipelineID() const;
    // One of the map's keys; "no hosts provided" for an empty map.
    template <class V>
    Result<std::string> AskForHostFromList(const std::map<std::string, V>& hosts) const;
    Result<std::string> askForHostFromKeys(const std::vector<std::string>& hosts) const;
    Result<std::string> AskForUserFromList(const std::vector<std::string>& users) const;
    Result<std::vector<std::string>> AskForReviewers() const;
    Result<std::vector<std::string>> AskForLabels() const;
    Result<std::vector<std::string>> AskForAssignees() const;
    Result<std::string> AskForOwnerRepo() const;
    Result<std::string> AskForAssetName() const;
    Result<int64_t> AskForJobID() const;
    Result<std::string> AskForGistID() const;
    Result<std::string> AskForGistDescription() const;
    Result<std::string> AskForGistFilename() const;
    Result<std::string> AskForGistContent() const;
    Result<bool> AskForGistPublic() const;
    Result<std::string> AskForLabelName() const;
    Result<std::string> AskForLabelColor() const;
    Result<std::string> AskForLabelDescription() const;
    Result<std::string> AskForOrgName() const;
    Result<std::string> AskForSSHKeyTitle() const;
    Result<std::string> AskForSSHKeyValue() const;
    Result<int64_t> AskForSSHKeyID() const;
    Result<bool> AskForConfirm(std::string_view message, bool defaultYes) const;
    // Untrimmed and unexpanded ("~/.ssh/id_rsa" by default).
    Result<std::string> AskForPrivateKeyPath() const;

private:
    PromptIO io_;
};

// The parts of a comma-separated answer, trimmed, without empty ones.
std::vector<std::string> splitList(std::string_view answer);
// A whole decimal number (no blanks, no sign other than a leading '-'), for 32 or 64 bits.
Result<int64_t> parseDecimal(std::string_view text, bool bits64);

template <class V>
Result<std::string> Prompts::AskForHostFromList(const std::map<std::string, V>& hosts) const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : hosts) {
        keys.push_back(key);
    }
    return askForHostFromKeys(keys);
}

}  // namespace zil::tui
