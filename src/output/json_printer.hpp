#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "output/record_printer.hpp"

namespace zil::output {

class JSONPrinter;
extern template class RecordPrinter<JSONPrinter>;

// Writes each result as one JSON document and a line feed: records as objects and lists as
// arrays, indented by two spaces (comment lists by one); status calls as one compact line
// {"message":...,"status":...}.
class JSONPrinter final : public RecordPrinter<JSONPrinter> {
public:
    explicit JSONPrinter(std::ostream& out) : out_(out) {}

    void PrintError(const zil::Error& err) override;
    void PrintSuccess(std::string_view message) override;
    void PrintWarning(std::string_view message) override;
    std::unique_ptr<ListSink<models::Issue>> IssueListSink() override;
    std::unique_ptr<ListSink<models::PullRequest>> PRListSink() override;

private:
    friend class RecordPrinter<JSONPrinter>;
    template <class R>
    void printRecord(const R& record);
    template <class R>
    void printList(const std::vector<R>& records);
    void printStatus(std::string_view message, std::string_view status);

    std::ostream& out_;
};

}  // namespace zil::output
