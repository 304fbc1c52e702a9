/*
 * Chooses the concrete printer for a format name and supplies the default list sinks, which
 * collect records and pass them to the printer's own list call on Finish.
 */
#include "output/printer.hpp"

#include "output/csv_printer.hpp"
#include "output/json_printer.hpp"
#include "output/table_printer.hpp"
#include "output/xml_printer.hpp"
#include "output/yaml_printer.hpp"

namespace zil::output {

std::unique_ptr<ListSink<models::Issue>> Printer::IssueListSink() {
    // The lambda holds this, so the sink must not be finished after the printer is gone. The call
    // is virtual and reaches the derived printer's list output.
    return std::make_unique<CollectingSink<models::Issue>>(
        [this](const std::vector<models::Issue>& issues) { PrintIssueList(issues); });
}

std::unique_ptr<ListSink<models::PullRequest>> Printer::PRListSink() {
    return std::make_unique<CollectingSink<models::PullRequest>>(
        [this](const std::vector<models::PullRequest>& prs) { PrintPRList(prs); });
}

std::unique_ptr<Printer> NewPrinter(std::string_view format, std::ostream& out, bool color) {
    if (format == "csv") {
        return std::make_unique<CSVPrinter>(out);
    }
    if (format == "xml") {
        return std::make_unique<XMLPrinter>(out);
    }
    if (format == "json") {
        return std::make_unique<JSONPrinter>(out);
    }
    if (format == "yaml") {
        return std::make_unique<YAMLPrinter>(out);
    }
    return std::make_unique<TablePrinter>(out, color);
}

}  // namespace zil::output
