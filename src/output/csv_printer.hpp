#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

#include "output/record_printer.hpp"
#include "util/terminal_text.hpp"

namespace zil::output {

class CSVPrinter;
extern template class RecordPrinter<CSVPrinter>;

// Writes every record call as a list (a single record as a list of one) with a header row
// (see csv_encoder.hpp) and flushes; an empty list writes nothing at all. Status calls write
// one two-field record: "success", "error" or "warning" and the text. When writing fails,
// the output stops with the record "error: " and what went wrong. On a terminal the control
// characters of the values are shown ("^[") rather than written; elsewhere values stay byte for byte.
class CSVPrinter final : public RecordPrinter<CSVPrinter> {
public:
    explicit CSVPrinter(std::ostream& out) : CSVPrinter(out, WritesToTerminal(out)) {}
    // terminal: whether out is a terminal.
    CSVPrinter(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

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
    friend class RecordPrinter<CSVPrinter>;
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
    void printStatus(std::string_view status, std::string_view message);
    void reportWriteError();

    std::ostream& out_;
    bool terminal_;
};

}  // namespace zil::output
