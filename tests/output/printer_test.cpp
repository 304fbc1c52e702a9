/*
 * Tests the format-independent side of printing: NewPrinter turns a format name into a printer,
 * the help text lists the names, and the list sinks must agree with the list calls. The printers
 * are used through the Printer interface, with casts only to learn which class was made. Each
 * output check gives the printer a fresh string stream and compares its full text. The sink test
 * is the widest, since it repeats the comparison per format and for several list lengths.
 */
#include "output/printer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "output/csv_printer.hpp"
#include "output/formats.hpp"
#include "output/json_printer.hpp"
#include "output/table_printer.hpp"
#include "output/xml_printer.hpp"
#include "output/yaml_printer.hpp"
#include "output/fixtures.hpp"

namespace zil::output {
namespace {

TEST(NewPrinter, ChoosesByExactFormatName) {
    enum Kind { Table, JSON, YAML, XML, CSV };
    struct Case {
        std::string_view format;
        Kind want;
    };
    // Names are matched exactly, so a different case, a leading space, an unknown name or an empty
    // one falls back to the table printer instead of failing.
    const Case cases[] = {
        {"table", Table}, {"json", JSON},  {"yaml", YAML},  {"xml", XML},    {"csv", CSV},
        {"", Table},      {"JSON", Table}, {"Yaml", Table}, {" csv", Table}, {"toml", Table},
    };
    std::ostringstream out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto printer = NewPrinter(c.format, out, false);
        Printer* p = printer.get();
        // Anything that is none of the four other classes counts as Table here, so the second
        // expectation confirms that it really is a TablePrinter.
        Kind got = dynamic_cast<JSONPrinter*>(p)   ? JSON
                   : dynamic_cast<YAMLPrinter*>(p) ? YAML
                   : dynamic_cast<XMLPrinter*>(p)  ? XML
                   : dynamic_cast<CSVPrinter*>(p)  ? CSV
                                                   : Table;
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(got != Table || dynamic_cast<TablePrinter*>(p) != nullptr);
    }
}

TEST(NewPrinter, TableColourFlagAndEmptyListsPerFormat) {
    struct Case {
        std::string_view format;
        bool color;
        std::string want;
    };
    // "other" reaches the table printer by fallback and still gets the colour flag, which wraps
    // the success line in escape codes. JSON, YAML, XML and CSV are also asked for colour but
    // print none. For an empty list CSV writes nothing at all, while XML still writes its outer
    // element.
    const Case cases[] = {
        {"table", false, "No pull requests found\n✓ ok\n"},
        {"other", true, "No pull requests found\n\x1b[32m✓ ok\x1b[0m\n"},
        {"json", true, "[]\n{\"message\":\"ok\",\"status\":\"success\"}\n"},
        {"yaml", true, "[]\nmessage: ok\nstatus: success\n"},
        {"xml", true, "<pullrequests>\n</pullrequests>\n<success>ok</success>\n"},
        {"csv", true, "success,ok\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::ostringstream out;
        auto printer = NewPrinter(c.format, out, c.color);
        printer->PrintPRList({});
        printer->PrintSuccess("ok");
        EXPECT_EQ(out.str(), c.want);
    }
}

TEST(SupportedFormatsHelp, ListsTheFormatsInOrder) {
    // The whole string is compared, so a new format changes this text.
    EXPECT_EQ(SupportedFormatsHelp(), "table|json|yaml|xml|csv");
}


// A listing hands its records to a sink as they arrive; what the sink prints when finished must be
// what the list call prints for the same records, in every format (a long list crosses the pieces
// the JSON sink keeps its text in, and the longest waits in a temporary file in part), and a sink
// left unfinished prints nothing.
TEST(ListSinks, PrintWhatTheListCallsPrint) {
    std::vector<models::Issue> issues;
    std::vector<models::PullRequest> prs;
    for (int i = 0; i < 3000; ++i) {
        auto issue = fixtures::issue();
        issue.Number = i;
        // Body lengths run from 3 to 702 and then start over, so record boundaries fall at
        // shifting places in the text. Over 3000 issues the bodies alone come to 1,007,500
        // characters, before escaping. The tail has characters that need escaping.
        issue.Body = std::string(static_cast<size_t>(i % 700), 'x') + "<\"\n";
        issues.push_back(issue);
        auto pr = fixtures::pullRequest();
        pr.Number = i;
        prs.push_back(pr);
    }
    for (std::string_view format : {"table", "json", "yaml", "xml", "csv"}) {
        for (size_t n : {0, 1, 300, 3000}) {
            if (n == 3000 && format != "json") {
                continue;  // only the JSON sink keeps a long text differently
            }
            SCOPED_TRACE(std::string(format) + " " + std::to_string(n));
            // Takes the first n records, so n = 0 gives an empty list and checks a sink that is
            // finished without any Add.
            std::vector<models::Issue> someIssues(issues.begin(), issues.begin() + static_cast<long>(n));
            std::vector<models::PullRequest> somePRs(prs.begin(), prs.begin() + static_cast<long>(n));
            std::ostringstream whole;
            auto printer = NewPrinter(format, whole, false);
            printer->PrintIssueList(someIssues);
            printer->PrintPRList(somePRs);

            std::ostringstream streamed;
            auto sinkPrinter = NewPrinter(format, streamed, false);
            // Three sinks from one printer are open at once and fed in turn, so their records must
            // not mix in the stream.
            auto issueSink = sinkPrinter->IssueListSink();
            auto prSink = sinkPrinter->PRListSink();
            auto unfinished = sinkPrinter->IssueListSink();
            for (size_t i = 0; i < n; ++i) {
                // Hands over a fresh copy, so the same record can still go to the unfinished sink.
                issueSink->Add(models::Issue(someIssues[i]));
                prSink->Add(models::PullRequest(somePRs[i]));
                unfinished->Add(models::Issue(someIssues[i]));
            }
            // The order of the Finish calls sets the order of the output, so it must match the
            // list calls above: issues first, then pull requests. The third sink is still open
            // when the texts are compared.
            issueSink->Finish();
            prSink->Finish();
            EXPECT_EQ(streamed.str(), whole.str());
        }
    }
}

}  // namespace
}  // namespace zil::output
