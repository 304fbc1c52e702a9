#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "output/printer.hpp"
#include "util/time.hpp"

namespace zil::output {

// Human-readable output: detail views for single records, aligned tables with a footer for
// lists, status lines with ✓ ✗ ⚠ (coloured when the colour flag is set). Texts are shown as
// they are, except that control characters become spaces so that they cannot break the
// layout or steer the terminal (comment bodies keep their line feeds and tabs).
class TablePrinter final : public Printer {
public:
    // now is the clock for relative times ("5m ago"); empty: the system clock.
    TablePrinter(std::ostream& out, bool color, std::function<Time()> now = {});

    void PrintComments(const std::vector<models::Comment>& comments) override;
    void PrintError(const zil::Error& err) override;
    void PrintGist(const models::Gist& gist) override;
    void PrintGistList(const std::vector<models::Gist>& gists) override;
    void PrintIssue(const models::Issue& issue) override;
    void PrintIssueList(const std::vector<models::Issue>& issues) override;
    void PrintLabel(const models::Label& label) override;
    void PrintLabelList(const std::vector<models::Label>& labels) override;
    void PrintOrg(const models::Organization& org) override;
    void PrintOrgList(const std::vector<models::Organization>& orgs) override;
    void PrintPR(const models::PullRequest& pr) override;
    void PrintPRList(const std::vector<models::PullRequest>& prs) override;
    void PrintPipeline(const models::Pipeline& pipeline) override;
    void PrintPipelineList(const std::vector<models::Pipeline>& pipelines) override;
    void PrintRelease(const models::Release& release) override;
    void PrintReleaseList(const std::vector<models::Release>& releases) override;
    void PrintRepo(const models::Repository& repo) override;
    void PrintRepoList(const std::vector<models::Repository>& repos) override;
    void PrintRepoMirror(const models::RepoMirror& mirror) override;
    void PrintRepoMirrorList(const std::vector<models::RepoMirror>& mirrors) override;
    void PrintSSHKey(const models::SSHKey& key) override;
    void PrintSSHKeyList(const std::vector<models::SSHKey>& keys) override;
    void PrintSuccess(std::string_view message) override;
    void PrintWarning(std::string_view message) override;
    std::unique_ptr<ListSink<models::Issue>> IssueListSink() override;
    std::unique_ptr<ListSink<models::PullRequest>> PRListSink() override;

private:
    Time now() const;
    void write(const std::string& text);
    void printStatus(std::string_view prefix, std::string_view message, std::string_view color);

    std::ostream& out_;
    bool color_;
    std::function<Time()> now_;
};

// How long ago t was, seen at now: "Just now" under a minute (and for future times), then
// "%dm ago", "%dh ago", "%dd ago", and from seven days on the date (2024-03-05).
std::string RelativeTime(const Time& t, const Time& now);

// Pull request and issue states with their marker ("● Open"); other texts unchanged.
std::string_view DecorateState(std::string_view state);

// Pipeline statuses with their symbol ("✓ Success"); other texts unchanged.
std::string_view DecorateStatus(std::string_view status);

// s when it is at most limit bytes long; otherwise its first limit - 3 bytes followed by
// "...", cut back to a character boundary so that no UTF-8 sequence is split.
std::string Truncate(std::string_view s, size_t limit);

}  // namespace zil::output
