/*
 * Checks what JSONPrinter writes to its stream, in three steps. Golden cases spell out the layout
 * of a few records, lists and messages; a second table compares the record and list calls with
 * ToJSON; and the last test feeds awkward bytes through and parses the result back. A record or
 * list is indented by two, a comment list by one, and a message is a single compact line. Each
 * call ends its output with a newline, so several calls on one stream give documents one after
 * another.
 */
#include "output/json_printer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "output/fixtures.hpp"
#include "output/json_encoder.hpp"
#include "output/printer_test_support.hpp"

namespace zil::output {
namespace {

using namespace fixtures;
using testing::GoldenCase;
using namespace std::string_literals;

// Gives the helpers a way to make a printer on a stream of their own choosing, instead of one
// ready-made printer.
auto jsonPrinter() {
    return [](std::ostream& out) { return std::make_unique<JSONPrinter>(out); };
}

TEST(JSONPrinter, GoldenOutput) {
    // Messages put their text under "message" before "status", and stay on one line even when the
    // text ends in a newline, as "careful\n" does, because it is escaped. An empty list is "[]"
    // for comments as well.
    const GoldenCase cases[] = {
        {"label", [](Printer& p) { p.PrintLabel(label()); },
         R"--({
  "id": 3,
  "name": "bug",
  "color": "d73a4a",
  "description": "Something broke"
}
)--"},
        {"label list",
         [](Printer& p) {
             p.PrintLabelList({label(), label()});
         },
         R"--([
  {
    "id": 3,
    "name": "bug",
    "color": "d73a4a",
    "description": "Something broke"
  },
  {
    "id": 3,
    "name": "bug",
    "color": "d73a4a",
    "description": "Something broke"
  }
]
)--"},
        // Comment lists are indented by one space per level.
        {"comments", [](Printer& p) { p.PrintComments({comment()}); },
         R"--([
 {
  "id": 800,
  "body": "LGTM\nship it",
  "author": {
   "id": 1,
   "login": "alice",
   "name": "Alice",
   "email": "",
   "avatar_url": "",
   "url": "https://forge.test/alice",
   "is_admin": false
  },
  "created_at": "2024-03-05T12:00:00Z",
  "updated_at": "0001-01-01T00:00:00Z",
  "url": "https://forge.test/c/800",
  "is_system": false
 }
]
)--"},
        {"empty list", [](Printer& p) { p.PrintPRList({}); }, "[]\n"},
        {"empty comments", [](Printer& p) { p.PrintComments({}); }, "[]\n"},
        {"success", [](Printer& p) { p.PrintSuccess("done <ok>"); },
         R"--({"message":"done \u003cok\u003e","status":"success"}
)--"},
        {"error", [](Printer& p) { p.PrintError(NewError("bad & \"worse\"")); },
         R"--({"message":"bad \u0026 \"worse\"","status":"error"}
)--"},
        {"warning", [](Printer& p) { p.PrintWarning("careful\n"); }, R"--({"message":"careful\n","status":"warning"}
)--"},
    };
    testing::ExpectGolden(cases, jsonPrinter());
}

// Every record operation writes the record (or list) as the encoder does, indented by two.
TEST(JSONPrinter, RecordsAndListsMatchTheEncoder) {
    struct Case {
        std::string_view name;
        std::function<void(Printer&)> print;
        std::string want;
    };
    // Large enough to be written in several pieces.
    std::vector<models::PullRequest> many(200, pullRequest());
    // The "prs" lambda captures many by reference, so the vector must outlive this table. The
    // other lambdas build their fixtures when run, and the expected texts are made right here.
    const Case cases[] = {
        {"pr", [](Printer& p) { p.PrintPR(pullRequest()); }, ToJSON(pullRequest(), 2)},
        {"prs", [&](Printer& p) { p.PrintPRList(many); }, ToJSON(many, 2)},
        {"issue", [](Printer& p) { p.PrintIssue(issue()); }, ToJSON(issue(), 2)},
        {"issues",
         [](Printer& p) {
             p.PrintIssueList({issue(), issue()});
         },
         ToJSON(std::vector{issue(), issue()}, 2)},
        {"repo", [](Printer& p) { p.PrintRepo(repository()); }, ToJSON(repository(), 2)},
        {"repos", [](Printer& p) { p.PrintRepoList({repository()}); }, ToJSON(std::vector{repository()}, 2)},
        {"mirror", [](Printer& p) { p.PrintRepoMirror(mirror()); }, ToJSON(mirror(), 2)},
        {"mirrors", [](Printer& p) { p.PrintRepoMirrorList({mirror()}); }, ToJSON(std::vector{mirror()}, 2)},
        {"pipeline", [](Printer& p) { p.PrintPipeline(pipeline()); }, ToJSON(pipeline(), 2)},
        {"pipelines", [](Printer& p) { p.PrintPipelineList({pipeline()}); }, ToJSON(std::vector{pipeline()}, 2)},
        {"release", [](Printer& p) { p.PrintRelease(release()); }, ToJSON(release(), 2)},
        {"releases", [](Printer& p) { p.PrintReleaseList({release()}); }, ToJSON(std::vector{release()}, 2)},
        {"org", [](Printer& p) { p.PrintOrg(organization()); }, ToJSON(organization(), 2)},
        {"orgs", [](Printer& p) { p.PrintOrgList({organization()}); }, ToJSON(std::vector{organization()}, 2)},
        {"key", [](Printer& p) { p.PrintSSHKey(sshKey()); }, ToJSON(sshKey(), 2)},
        {"keys", [](Printer& p) { p.PrintSSHKeyList({sshKey()}); }, ToJSON(std::vector{sshKey()}, 2)},
        {"gist", [](Printer& p) { p.PrintGist(gist()); }, ToJSON(gist(), 2)},
        {"gists", [](Printer& p) { p.PrintGistList({gist()}); }, ToJSON(std::vector{gist()}, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ToJSON ends at the last bracket; the final newline comes from the printer.
        EXPECT_EQ(testing::Render(jsonPrinter(), c.print), c.want + "\n");
    }
}

TEST(JSONPrinter, HostileTextsStayValidJSON) {
    models::Label l = label();
    l.Name = "<script>&amp;</script>";
    // The s suffix keeps the full length; without it the string would stop at the NUL. The space
    // after \x1b matters too, since a hex escape would swallow the b, a and d that follow. The
    // bytes \xff and \xfe are not valid UTF-8, while the last three encode U+2028.
    l.Description = "nul\0ctrl\x01\x1b bad\xff\xfe utf8 \xe2\x80\xa8"s;
    // One render holds both output shapes: the label over several lines, then the warning on one.
    std::string out = testing::Render(jsonPrinter(), [&](Printer& p) {
        p.PrintLabel(l);
        p.PrintWarning(l.Description);
    });
    // Looks at the raw text before parsing, because a parser would accept these characters
    // unescaped and hide the difference.
    EXPECT_EQ(out.find_first_of("<>&"), std::string::npos) << out;
    std::istringstream lines(out);
    std::string doc, line;
    // Stops at the unindented brace that closes the label. Dropping the line breaks is harmless,
    // since in JSON they can only stand between tokens, not inside a string.
    while (std::getline(lines, line) && line != "}") {
        doc += line;
    }
    // The loop consumed the closing brace without adding it.
    doc += "}";
    auto parsed = nlohmann::json::parse(doc);
    EXPECT_EQ(parsed["name"], "<script>&amp;</script>");
    // Each bad byte comes back as its own U+FFFD (ef bf bd), so two bytes give two of them. The
    // NUL, the control characters and U+2028 return unchanged.
    EXPECT_EQ(parsed["description"], "nul\0ctrl\x01\x1b bad\xef\xbf\xbd\xef\xbf\xbd utf8 \xe2\x80\xa8"s);
    // Reading the brace line also took its newline, so the next line is the whole warning.
    std::getline(lines, line);
    EXPECT_EQ(nlohmann::json::parse(line)["status"], "warning");
}

}  // namespace
}  // namespace zil::output
