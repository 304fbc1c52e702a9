/*
 * Checks the text that FormatResult makes of a result value, in two ways. For records and lists
 * that the table printer knows, the expected text comes from running a TablePrinter on the same
 * fixture. For boards, board items, plain values and single labels and keys, it is written out by
 * hand. Both tests walk a table of cases and name the current one in a failure.
 */
#include "output/format_result.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "output/fixtures.hpp"
#include "output/table_printer.hpp"

namespace zil::output {
namespace {

using namespace fixtures;

// The fixtures' "updated" times are days in the past of any real clock, so the relative
// columns show dates and both renderings agree.
std::string table(const std::function<void(Printer&)>& print) {
    std::ostringstream out;
    // Declared after the stream it writes to, so it is destroyed first. The text is read while the
    // printer still exists, so only what print wrote counts.
    TablePrinter printer(out, false);
    print(printer);
    return out.str();
}

// The expected side is computed, so this test ties the two renderings together but does not pin
// the table layout itself.
TEST(FormatResult, RecordsAsTheTablePrinterShowsThem) {
    struct Case {
        std::string_view name;
        ResultValue value;
        std::function<void(Printer&)> print;
    };
    // In each row the value and the lambda must use the same fixture and the same shape: a vector
    // goes with a list call, a bare record with a single-record call. The last row spells out its
    // element type because an empty vector has nothing to deduce it from.
    const Case cases[] = {
        {"prs", std::vector{pullRequest()}, [](Printer& p) { p.PrintPRList({pullRequest()}); }},
        {"pr", pullRequest(), [](Printer& p) { p.PrintPR(pullRequest()); }},
        {"issues", std::vector{issue()}, [](Printer& p) { p.PrintIssueList({issue()}); }},
        {"issue", issue(), [](Printer& p) { p.PrintIssue(issue()); }},
        {"repos", std::vector{repository()}, [](Printer& p) { p.PrintRepoList({repository()}); }},
        {"repo", repository(), [](Printer& p) { p.PrintRepo(repository()); }},
        {"mirrors", std::vector{mirror()}, [](Printer& p) { p.PrintRepoMirrorList({mirror()}); }},
        {"mirror", mirror(), [](Printer& p) { p.PrintRepoMirror(mirror()); }},
        {"pipelines", std::vector{pipeline()}, [](Printer& p) { p.PrintPipelineList({pipeline()}); }},
        {"pipeline", pipeline(), [](Printer& p) { p.PrintPipeline(pipeline()); }},
        {"releases", std::vector{release()}, [](Printer& p) { p.PrintReleaseList({release()}); }},
        {"release", release(), [](Printer& p) { p.PrintRelease(release()); }},
        {"labels", std::vector{label()}, [](Printer& p) { p.PrintLabelList({label()}); }},
        {"orgs", std::vector{organization()}, [](Printer& p) { p.PrintOrgList({organization()}); }},
        {"keys", std::vector{sshKey()}, [](Printer& p) { p.PrintSSHKeyList({sshKey()}); }},
        {"gists", std::vector{gist()}, [](Printer& p) { p.PrintGistList({gist()}); }},
        {"comments", std::vector{comment()}, [](Printer& p) { p.PrintComments({comment()}); }},
        {"empty prs", std::vector<models::PullRequest>{}, [](Printer& p) { p.PrintPRList({}); }},
    };
    for (const auto& c : cases) {
        // The rows share one EXPECT line, so without the trace a failure would not tell which row
        // it came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatResult(c.value), table(c.print));
    }
}

TEST(FormatResult, BoardsTextsAndOtherValues) {
    models::Board numbered{.ID = "PVT_1",
                           .Number = 3,
                           .Name = "Roadmap",
                           .URL = "https://forge.test/p/3",
                           .Lists = {{.ID = "L1", .Name = "Todo"}, {.ID = "L2", .Name = "Done"}}};
    // No number is set, so the ID stands in for it: "17 Sprint" in a list and "Board 17" alone,
    // where the numbered board gives "#3 Roadmap" and "Board #3".
    models::Board byID{.ID = "17", .Name = "Sprint"};
    models::BoardItem item{.ID = "I1", .Title = "Fix it", .Status = "Todo", .Number = 12};
    // Without a number and status, the single view drops the Issue and Lane lines, while the list
    // view keeps its columns and prints "#0" and "[]".
    models::BoardItem draft{.ID = "I2", .Title = "Draft"};
    struct Case {
        std::string_view name;
        ResultValue value;
        std::string want;
    };
    // Text passes through unchanged, and no value gives an empty string. Boards and items end in a
    // newline; numbers, flags, labels and keys do not. A label or key becomes its field values in
    // braces, separated by spaces, where the unset value in the key prints as <nil>.
    const Case cases[] = {
        {"text", std::string("as it is\n"), "as it is\n"},
        {"nothing", std::monostate{}, ""},
        {"number", int64_t{42}, "42"},
        {"flag", true, "true"},
        {"boards", std::vector{numbered, byID}, "#3 Roadmap\n17 Sprint\n"},
        {"board", numbered, "Board #3\n  Name: Roadmap\n  URL: https://forge.test/p/3\n  - L1 Todo\n  - L2 Done\n"},
        {"board without url", byID, "Board 17\n  Name: Sprint\n"},
        {"item", item, "Selected item: I1\n  Title: Fix it\n  Issue: #12\n  Lane: Todo\n"},
        {"draft item", draft, "Selected item: I2\n  Title: Draft\n"},
        {"items", std::vector{item, draft}, "I1 #12 Fix it [Todo]\nI2 #0 Draft []\n"},
        {"label", label(), "{3 bug d73a4a Something broke}"},
        {"key", sshKey(),
         "{700 laptop ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample SHA256:abc 2023-11-14 22:13:20 +0000 "
         "UTC <nil> false}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatResult(c.value), c.want);
    }
}

}  // namespace
}  // namespace zil::output
