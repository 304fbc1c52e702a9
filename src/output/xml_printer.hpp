#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

#include "output/record_printer.hpp"

namespace zil::output {

class XMLPrinter;
extern template class RecordPrinter<XMLPrinter>;

// Writes every record call, single or list, as one root element ("pullrequests", "issues",
// ...) holding one element per record (see xml_encoder.hpp); status calls as one line
// <success>, <error> or <warning> with the escaped text.
class XMLPrinter final : public RecordPrinter<XMLPrinter> {
public:
    explicit XMLPrinter(std::ostream& out) : out_(out) {}

    void PrintError(const zil::Error& err) override;
    void PrintSuccess(std::string_view message) override;
    void PrintWarning(std::string_view message) override;

    // The same as the matching list operations.
    void PrintPullRequests(const std::vector<models::PullRequest>& prs) { PrintPRList(prs); }
    void PrintIssues(const std::vector<models::Issue>& issues) { PrintIssueList(issues); }
    void PrintReleases(const std::vector<models::Release>& releases) { PrintReleaseList(releases); }
    void PrintPipelines(const std::vector<models::Pipeline>& pipelines) { PrintPipelineList(pipelines); }
    void PrintRepositories(const std::vector<models::Repository>& repos) { PrintRepoList(repos); }

private:
    friend class RecordPrinter<XMLPrinter>;
    template <class R>
    void printRecord(const R& record) {
        printRecords(&record, 1);
    }
    template <class R>
    void printList(const std::vector<R>& records) {
        printRecords(records.data(), records.size());
    }
    template <class R>
    void printRecords(const R* records, size_t count);
    void printStatus(std::string_view element, std::string_view message);

    std::ostream& out_;
};

}  // namespace zil::output
