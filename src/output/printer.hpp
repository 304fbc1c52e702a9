#pragma once

#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "models/models.hpp"
#include "output/list_sink.hpp"
#include "util/error.hpp"

namespace zil::output {

// Renders results for the user. Every call writes one complete piece of output to the
// printer's writer and never fails towards the caller: JSON and YAML ignore write errors,
// XML and CSV put what went wrong into the output, the table ignores write errors.
// A printer is used by one thread at a time.
class Printer {
public:
    virtual ~Printer() = default;

    virtual void PrintComments(const std::vector<models::Comment>& comments) = 0;
    virtual void PrintError(const zil::Error& err) = 0;
    virtual void PrintGist(const models::Gist& gist) = 0;
    virtual void PrintGistList(const std::vector<models::Gist>& gists) = 0;
    virtual void PrintIssue(const models::Issue& issue) = 0;
    virtual void PrintIssueList(const std::vector<models::Issue>& issues) = 0;
    virtual void PrintLabel(const models::Label& label) = 0;
    virtual void PrintLabelList(const std::vector<models::Label>& labels) = 0;
    virtual void PrintOrg(const models::Organization& org) = 0;
    virtual void PrintOrgList(const std::vector<models::Organization>& orgs) = 0;
    virtual void PrintPR(const models::PullRequest& pr) = 0;
    virtual void PrintPRList(const std::vector<models::PullRequest>& prs) = 0;
    virtual void PrintPipeline(const models::Pipeline& pipeline) = 0;
    virtual void PrintPipelineList(const std::vector<models::Pipeline>& pipelines) = 0;
    virtual void PrintRelease(const models::Release& release) = 0;
    virtual void PrintReleaseList(const std::vector<models::Release>& releases) = 0;
    virtual void PrintRepo(const models::Repository& repo) = 0;
    virtual void PrintRepoList(const std::vector<models::Repository>& repos) = 0;
    virtual void PrintRepoMirror(const models::RepoMirror& mirror) = 0;
    virtual void PrintRepoMirrorList(const std::vector<models::RepoMirror>& mirrors) = 0;
    virtual void PrintSSHKey(const models::SSHKey& key) = 0;
    virtual void PrintSSHKeyList(const std::vector<models::SSHKey>& keys) = 0;
    virtual void PrintSuccess(std::string_view message) = 0;
    virtual void PrintWarning(std::string_view message) = 0;

    // Sinks for long listings: what they print when finished is what PrintIssueList and
    // PrintPRList print for the same records. A printer that can render each record as it arrives
    // (while the listing waits for its next page) and keep only the text overrides them; by default
    // the records are kept and printed at the end.
    virtual std::unique_ptr<ListSink<models::Issue>> IssueListSink();
    virtual std::unique_ptr<ListSink<models::PullRequest>> PRListSink();
};

// The printer for an --output value: "csv", "xml", "json", "yaml" exactly; any other text
// (including "table", "" and other letter cases) gives the table printer with the colour
// flag. out must outlive the printer.
std::unique_ptr<Printer> NewPrinter(std::string_view format, std::ostream& out, bool color);

}  // namespace zil::output
