/*
 * Compares the plain-text output of the table printer with exact expected strings, and tests the
 * helpers that decorate a state, word an age and shorten a long text. Most tests pair a printer
 * call with its wanted text and hand it to ExpectGolden or Render, which build a fresh printer
 * through the factory from tablePrinter, so no case sees what another wrote. That factory pins the
 * clock to kNow and the records come from the fixtures, so the expected ages and dates hold only
 * while both stay the same. Tests that need an unusual record change a few fields of a fixture's
 * result, and where a single cell matters cellUnder cuts it out of the rendered list.
 */
#include "output/table_printer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "output/fixtures.hpp"
#include "output/printer_test_support.hpp"

namespace zil::output {
namespace {

using namespace fixtures;
using namespace std::chrono_literals;
using testing::GoldenCase;

// Returns a factory rather than a printer, because ExpectGolden and Render must bind each printer
// to a stream of their own. The default leaves colour off, which keeps escape sequences out of the
// golden texts.
auto tablePrinter(bool color = false) {
    // The flag is captured by value since the factory is called after this function has returned.
    // The clock always answers kNow: a pull request updated at 14:02:09 reads "5m ago" on whatever
    // day the test runs.
    return [color](std::ostream& out) { return std::make_unique<TablePrinter>(out, color, [] { return kNow; }); };
}

// Covers the single view and the list view of the record kinds, then the comments and the status
// lines. In list views a tab follows each cell of a row, the last one included, while a header
// line has tabs only between its cells and one extra space at its end. Editors that strip or
// convert whitespace would break these strings.
TEST(TablePrinter, GoldenOutputForEveryRecordKind) {
    // Detail views print full timestamps and the whole SHA, while most lists print ages and the
    // SHA cut to seven characters. The release list is the exception: it gives the publishing time
    // in full, 2024-02-27 03:13:20, in the release's own +01:00 offset rather than in UTC. A
    // mirror without a last update reads "Never".
    const GoldenCase cases[] = {
        {"PR", [](Printer& p) { p.PrintPR(pullRequest()); },
         "Pull Request #7\n"
         "  Title:   Fix <b> & \"quotes\"\n"
         "  State:   ● Open\n"
         "  Author:  alice\n"
         "  Branch:  feature/x → main\n"
         "  URL:     https://forge.test/o/r/pull/7\n"
         "  Created: 2024-03-05 12:07:09\n"},
        {"PRList", [](Printer& p) { p.PrintPRList({pullRequest()}); },
         "#\tTITLE             \tAUTHOR\tBRANCH   \tSTATUS\tUPDATED \n"
         "7\tFix <b> & \"quotes\"\talice \tfeature/x\t● Open\t5m ago \t\n"
         "\n"
         "Showing 1 of 1 pull requests\n"},
        {"Issue", [](Printer& p) { p.PrintIssue(issue()); },
         "Issue #12\n"
         "  Title:   Crash on start\n"
         "  State:   ● Closed\n"
         "  Author:  alice\n"
         "  URL:     https://forge.test/o/r/issues/12\n"
         "  Created: 2024-02-27 02:13:20\n"},
        {"IssueList", [](Printer& p) { p.PrintIssueList({issue()}); },
         "# \tTITLE         \tAUTHOR\tSTATE   \tUPDATED \n"
         "12\tCrash on start\talice \t● Closed\t3h ago \t\n"
         "\n"
         "Showing 1 of 1 issues\n"},
        {"Repo", [](Printer& p) { p.PrintRepo(repository()); },
         "o/r\n"
         "  Description: A repo\n"
         "  Language:    Go\n"
         "  Stars:       1234\n"
         "  Forks:       5\n"
         "  Issues:      6\n"
         "  URL:         https://forge.test/o/r\n"},
        {"RepoList", [](Printer& p) { p.PrintRepoList({repository()}); },
         "NAME\tSTARS\tFORKS\tLANGUAGE\tUPDATED \n"
         "o/r \t1234 \t5    \tGo      \t2d ago \t\n"
         "\n"
         "Showing 1 of 1 repositories\n"},
        {"Mirror", [](Printer& p) { p.PrintRepoMirror(mirror()); },
         "remote_mirror_1\n"
         "  Pushed repository: https://mirror.test/o/r.git\n"
         "  Direction:         push\n"
         "  Sync on commit:    true\n"
         "  Mirror interval:   8h0m0s\n"
         "  Last update:       Never\n"
         "  Last error:        auth failed\n"},
        {"MirrorList", [](Printer& p) { p.PrintRepoMirrorList({mirror()}); },
         "REMOTE         \tPUSHED REPOSITORY          \tDIRECTION\tSYNC\tINTERVAL\tLAST UPDATE \n"
         "remote_mirror_1\thttps://mirror.test/o/r.git\tpush     \ttrue\t8h0m0s  \tNever      \t\n"
         "\n"
         "Showing 1 of 1 push mirrors\n"},
        {"Pipeline", [](Printer& p) { p.PrintPipeline(pipeline()); },
         "Pipeline #400\n"
         "  Status:  ✓ Success\n"
         "  Ref:     main\n"
         "  SHA:     0123456789abcdef\n"
         "  URL:     https://forge.test/o/r/actions/runs/400\n"
         "  Started: 2024-03-05 13:07:09\n"
         "  Jobs:\n"
         "    401  ✓ Success  build\n"},
        {"PipelineList", [](Printer& p) { p.PrintPipelineList({pipeline()}); },
         "ID \tREF \tSHA    \tSTATUS   \tCREATED \n"
         "400\tmain\t0123456\t✓ Success\t1h ago \t\n"
         "\n"
         "Showing 1 of 1 pipelines\n"},
        {"Release", [](Printer& p) { p.PrintRelease(release()); },
         "Release v1.0.0\n"
         "  Name:   First\n"
         "  Author: alice\n"
         "  Draft:  false\n"
         "  Pre:    false\n"
         "  URL:    https://forge.test/o/r/releases/v1.0.0\n"
         "  Assets: 1\n"},
        {"ReleaseList", [](Printer& p) { p.PrintReleaseList({release()}); },
         "TAG   \tNAME \tASSETS\tPUBLISHED           \n"
         "v1.0.0\tFirst\t1     \t2024-02-27 03:13:20\t\n"
         "\n"
         "Showing 1 of 1 releases\n"},
        {"Label", [](Printer& p) { p.PrintLabel(label()); },
         "Label: bug\n"
         "  Color:       d73a4a\n"
         "  Description: Something broke\n"},
        {"LabelList", [](Printer& p) { p.PrintLabelList({label()}); },
         "NAME\tCOLOR \t  DESCRIPTION   \n"
         "bug \td73a4a\tSomething broke\t\n"},
        {"Org", [](Printer& p) { p.PrintOrg(organization()); },
         "acme\n"
         "  Display Name: ACME Inc\n"
         "  Description:  Tools\n"
         "  URL:          https://forge.test/acme\n"},
        {"OrgList", [](Printer& p) { p.PrintOrgList({organization()}); },
         "NAME\tDISPLAY NAME\tDESCRIPTION \n"
         "acme\tACME Inc    \tTools      \t\n"},
        {"Key", [](Printer& p) { p.PrintSSHKey(sshKey()); },
         "SSH Key: laptop\n"
         "  ID:    700\n"
         "  Key:   ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample\n"},
        {"KeyList", [](Printer& p) { p.PrintSSHKeyList({sshKey()}); },
         "ID \tTITLE \t             KEY               \n"
         "700\tlaptop\tssh-ed25519 AAAAC3NzaC1lZDI...\t\n"},
        {"Gist", [](Printer& p) { p.PrintGist(gist()); },
         "Gist aa5a315d61ae9438b18d\n"
         "  Description: snippets\n"
         "  URL:         https://forge.test/gist/aa5a315d61ae9438b18d\n"
         "  Public:      true\n"
         "  Files:       1\n"},
        {"GistList", [](Printer& p) { p.PrintGistList({gist()}); },
         "         ID         \tDESCRIPTION\tPUBLIC\tFILES\tUPDATED  \n"
         "aa5a315d61ae9438b18d\tsnippets   \ttrue  \t    1\tJust now\t\n"},
        {"Comments",
         [](Printer& p) {
             // Two comments are the least that shows the separators: a blank line and a rule come
             // before each one, but only a rule follows the last body. The numbers #1 and #2 are
             // positions in the list, since both entries are the same record with the same ID.
             p.PrintComments({comment(), comment()});
         },
         "\n"
         "────────────────────────────────────────\n"
         "Comment #1\n"
         " Author: alice\n"
         " Created: 2024-03-05 12:00:00\n"
         "\n"
         "LGTM\n"
         "ship it\n"
         "\n"
         "────────────────────────────────────────\n"
         "Comment #2\n"
         " Author: alice\n"
         " Created: 2024-03-05 12:00:00\n"
         "\n"
         "LGTM\n"
         "ship it\n"
         "────────────────────────────────────────\n"
         "\n"
         "Total: 2 comment(s)\n"},
        {"Success", [](Printer& p) { p.PrintSuccess("done <ok>"); }, "✓ done <ok>\n"},
        {"Error", [](Printer& p) { p.PrintError(NewError("bad & worse")); }, "✗ Error: bad & worse\n"},
        {"Warning", [](Printer& p) { p.PrintWarning("careful"); }, "⚠ Warning: careful\n"},
    };
    // No argument, so colour is off and the marks such as ● and ✓ stand without escape sequences.
    testing::ExpectGolden(cases, tablePrinter());
}

// With colour on, the sequence opens before the mark and the reset comes before the final newline,
// so one pair encloses the whole message even when it spans two lines. Success is 32, error 31 and
// warning 33.
TEST(TablePrinter, StatusLinesInColour) {
    const GoldenCase cases[] = {
        {"success", [](Printer& p) { p.PrintSuccess("saved"); }, "\x1b[32m✓ saved\x1b[0m\n"},
        {"error", [](Printer& p) { p.PrintError(NewError("boom")); }, "\x1b[31m✗ Error: boom\x1b[0m\n"},
        {"warning", [](Printer& p) { p.PrintWarning("hm"); }, "\x1b[33m⚠ Warning: hm\x1b[0m\n"},
        // Multi-line messages keep their lines; escape sequences in them do not reach the terminal.
        {"lines", [](Printer& p) { p.PrintError(NewError("Command: pr list\n\x1b[2Jgone")); },
         "\x1b[31m✗ Error: Command: pr list\n [2Jgone\x1b[0m\n"},
    };
    // The only factory in these tests built with colour on.
    testing::ExpectGolden(cases, tablePrinter(true));
}

// An empty list replaces the header, the rows and the "Showing" footer with a single sentence. The
// wording differs by kind, for example "configured" for mirrors and a bare "No comments", so each
// kind has its own case.
TEST(TablePrinter, EmptyListsPrintOneLine) {
    const GoldenCase cases[] = {
        {"prs", [](Printer& p) { p.PrintPRList({}); }, "No pull requests found\n"},
        {"issues", [](Printer& p) { p.PrintIssueList({}); }, "No issues found\n"},
        {"repos", [](Printer& p) { p.PrintRepoList({}); }, "No repositories found\n"},
        {"mirrors", [](Printer& p) { p.PrintRepoMirrorList({}); }, "No push mirrors configured\n"},
        {"pipelines", [](Printer& p) { p.PrintPipelineList({}); }, "No pipelines found\n"},
        {"releases", [](Printer& p) { p.PrintReleaseList({}); }, "No releases found\n"},
        {"labels", [](Printer& p) { p.PrintLabelList({}); }, "No labels found\n"},
        {"orgs", [](Printer& p) { p.PrintOrgList({}); }, "No organizations found\n"},
        {"keys", [](Printer& p) { p.PrintSSHKeyList({}); }, "No SSH keys found\n"},
        {"gists", [](Printer& p) { p.PrintGistList({}); }, "No gists found\n"},
        {"comments", [](Printer& p) { p.PrintComments({}); }, "No comments\n"},
    };
    testing::ExpectGolden(cases, tablePrinter());
}

// Detail views leave out a line whose value is absent instead of printing an empty label. Each
// record below starts as a complete fixture and loses just the values under test, so the lines
// that remain show that nothing else moved.
TEST(TablePrinter, OptionalDetailLines) {
    // Without a remote name the heading falls back to the pushed address, which then appears
    // twice. The cleared error drops its line, and the last update is a plain string that is
    // printed as given instead of "Never".
    models::RepoMirror unnamed = mirror();
    unnamed.RemoteName.clear();
    unnamed.LastError.clear();
    unnamed.LastUpdate = "2024-03-01 10:00";
    // A missing start time drops the "Started" line and an empty job list drops the "Jobs:"
    // heading with it. The status "waiting" has no mark of its own, so it is printed bare.
    models::Pipeline notStarted = pipeline();
    notStarted.StartedAt.reset();
    notStarted.Status = "waiting";
    notStarted.Jobs.clear();
    // Two jobs with IDs and statuses of different lengths show that job lines are padded into
    // columns. The ID column is 5 wide because of 40210, so 401 gets two spaces of padding and
    // then the two-space gap. "✓ Success" takes 9 columns against 10 for "⊘ Canceled", so it gets
    // one space more.
    models::Pipeline twoJobs = pipeline();
    twoJobs.StartedAt.reset();
    // The escape byte in the name must come out as a space, giving "deploy [2J", so that a job
    // name cannot clear the terminal.
    twoJobs.Jobs.push_back({.ID = 40210, .Name = "deploy\x1b[2J", .Status = "canceled"});
    // No assets means no "Assets" line at all, not "Assets: 0". The prerelease flag is turned on
    // so that "Pre" is seen as true once, the golden case having it false.
    models::Release noAssets = release();
    noAssets.Assets.clear();
    noAssets.IsPrerelease = true;
    // The lambdas hold the local records by reference, which works because ExpectGolden calls them
    // before this test returns.
    const GoldenCase cases[] = {
        {"mirror without name or error", [&](Printer& p) { p.PrintRepoMirror(unnamed); },
         "https://mirror.test/o/r.git\n"
         "  Pushed repository: https://mirror.test/o/r.git\n"
         "  Direction:         push\n"
         "  Sync on commit:    true\n"
         "  Mirror interval:   8h0m0s\n"
         "  Last update:       2024-03-01 10:00\n"},
        {"pipeline not started", [&](Printer& p) { p.PrintPipeline(notStarted); },
         "Pipeline #400\n"
         "  Status:  waiting\n"
         "  Ref:     main\n"
         "  SHA:     0123456789abcdef\n"
         "  URL:     https://forge.test/o/r/actions/runs/400\n"},
        {"jobs in columns", [&](Printer& p) { p.PrintPipeline(twoJobs); },
         "Pipeline #400\n"
         "  Status:  ✓ Success\n"
         "  Ref:     main\n"
         "  SHA:     0123456789abcdef\n"
         "  URL:     https://forge.test/o/r/actions/runs/400\n"
         "  Jobs:\n"
         "    401    ✓ Success   build\n"
         "    40210  ⊘ Canceled  deploy [2J\n"},
        {"release without assets", [&](Printer& p) { p.PrintRelease(noAssets); },
         "Release v1.0.0\n"
         "  Name:   First\n"
         "  Author: alice\n"
         "  Draft:  false\n"
         "  Pre:    true\n"
         "  URL:    https://forge.test/o/r/releases/v1.0.0\n"},
    };
    testing::ExpectGolden(cases, tablePrinter());
}

// The two functions know separate words: DecorateState marks open, closed and merged,
// DecorateStatus marks the pipeline words, and each returns the other's words unchanged. Running
// both on each input catches a word that slips into the wrong one.
TEST(TablePrinter, DecoratedStates) {
    struct Case {
        std::string_view in, state, status;
    };
    // Matching is case-sensitive, so "Open" passes through both without a mark, and an empty text
    // stays empty instead of becoming a lone mark.
    const Case cases[] = {
        {"open", "● Open", "open"},
        {"closed", "● Closed", "closed"},
        {"merged", "● Merged", "merged"},
        {"running", "running", "◉ Running"},
        {"skipped", "skipped", "⊘ Skipped"},
        {"success", "success", "✓ Success"},
        {"failure", "failure", "✗ Failure"},
        {"pending", "pending", "○ Pending"},
        {"canceled", "canceled", "⊘ Canceled"},
        {"Open", "Open", "Open"},
        {"", "", ""},
    };
    // The input serves as the trace because it names the failing row for both checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DecorateState(c.in), c.state);
        EXPECT_EQ(DecorateStatus(c.in), c.status);
    }
}

// Ages are cut down to whole units, never rounded up: 59min 59s is "59m ago" and 23h 59min is "23h
// ago". From seven full days on, the calendar date replaces the age, so one second less still
// gives "6d ago".
TEST(RelativeTime, Boundaries) {
    struct Case {
        Duration ago;
        std::string_view want;
    };
    // The rows sit on both sides of each switch: 59s and 60s, 23h 59min and 24h, seven days less a
    // second and seven days. A time in the future counts as "Just now" and not as a negative age.
    const Case cases[] = {
        {-5min, "Just now"},  // in the future
        {0s, "Just now"},         {59s, "Just now"},        {60s, "1m ago"},           {59min + 59s, "59m ago"},
        {61min, "1h ago"},        {23h + 59min, "23h ago"}, {24h, "1d ago"},           {6 * 24h + 23h, "6d ago"},
        {7 * 24h - 1s, "6d ago"}, {7 * 24h, "2024-02-27"},  {400 * 24h, "2023-01-30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // The age is subtracted from kNow, so the -5min row yields a time five minutes ahead of
        // it.
        EXPECT_EQ(RelativeTime(kNow.Add(-c.ago), kNow), c.want);
    }
    // The date is the time's own calendar day: 23:30 on Feb 26 at -05:00 is Feb 27 in UTC.
    Time zoned = FromUnix(1709008200, 0, -5 * 3600);  // 2024-02-27T04:30:00Z
    // This time lies a little more than seven days before kNow, so the date form applies.
    // Formatting it in UTC would give 2024-02-27 instead.
    EXPECT_EQ(RelativeTime(zoned, kNow), "2024-02-26");
}

// The limit counts bytes and includes the three dots. A text of exactly 40 bytes is left alone;
// one of 41 keeps its first 37 and gains "...", which makes 40 again. A cut inside a character
// moves back to its start, so the result may be shorter than the limit.
TEST(Truncate, CountsBytesAndKeepsCharactersWhole) {
    struct Case {
        std::string in;
        size_t limit;
        std::string want;
    };
    // After 35 letters the two bytes of "é" end at 37 and still fit, giving 35 + 2 + 3 = 40 bytes.
    // The three bytes of "中" would end at 38, so it is dropped whole and the result has only 38
    // bytes.
    const Case cases[] = {
        {std::string(40, 'a'), 40, std::string(40, 'a')},
        {std::string(41, 'a'), 40, std::string(37, 'a') + "..."},
        {"", 40, ""},
        // "é" is two bytes: byte 37 would split it, so it goes whole.
        {std::string(36, 'a') + "é" + std::string(10, 'b'), 40, std::string(36, 'a') + "..."},
        {std::string(35, 'a') + "é" + std::string(10, 'b'), 40, std::string(35, 'a') + "é..."},
        {std::string(35, 'a') + "中" + std::string(10, 'b'), 40, std::string(35, 'a') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Truncate(c.in, c.limit), c.want);
    }
}

// The cell of a one-row list view under `header`, without padding.
std::string cellUnder(const std::string& table, std::string_view header) {
    // Works on the first two lines only, the header and the first row. The header text must occur
    // in the first line, and its first match is the one that counts.
    std::istringstream lines(table);
    std::string head, row;
    std::getline(lines, head);
    std::getline(lines, row);
    // The column number is the count of tabs before the header text. In "#\tTITLE" the title
    // starts at position 2 with one tab before it, so its column is 1.
    size_t column = 0;
    for (size_t pos = 0; pos < head.find(header); ++pos) {
        column += head[pos] == '\t' ? 1 : 0;
    }
    std::istringstream cells(row);
    std::string cell;
    // Each read overwrites the cell, so after column + 1 reads it holds the wanted one: for column
    // 1 the loop reads "7" first and then the title.
    for (size_t i = 0; i <= column; ++i) {
        std::getline(cells, cell, '\t');
    }
    // Padding is stripped at both ends because some tables align numbers to the right. A value
    // that itself begins or ends with spaces would lose them here too.
    while (!cell.empty() && cell.back() == ' ') {
        cell.pop_back();
    }
    while (!cell.empty() && cell.front() == ' ') {
        cell.erase(0, 1);
    }
    return cell;
}

// Pins how much of a long value each list shows. The limits are 40 bytes for titles and gist
// descriptions, 48 for mirror addresses, 50 for label and organization descriptions and 30 for SSH
// keys, each including the dots. A SHA is cut to 7 characters with no dots.
TEST(TablePrinter, ListColumnsTruncateAtTheirLimits) {
    // Sixty different characters, so a cut at the wrong place or a shifted start shows up in the
    // comparison. A run of one letter would only reveal a wrong length.
    const std::string long60 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
    struct Case {
        std::string_view name;
        std::function<void(Printer&)> print;
        std::string_view header;
        std::string want;
    };
    // The values are chosen around the limits: 40 and 50 bytes fit exactly and must stay whole, 41
    // is one too many and must be cut, and 60 is well over.
    models::PullRequest pr = pullRequest();
    pr.Title = long60;
    models::Issue is = issue();
    is.Title = long60.substr(0, 40);
    models::Gist g = gist();
    g.Description = long60.substr(0, 41);
    models::RepoMirror m = mirror();
    m.RemoteAddress = long60;
    models::Label l = label();
    l.Description = long60;
    models::Organization o = organization();
    o.Description = long60.substr(0, 50);
    // The fixture's key is already longer than 30 bytes, so it needs no change: 27 bytes of it are
    // kept before the dots.
    models::SSHKey k = sshKey();
    // Five characters are fewer than the seven a list shows, so the cut must cope with a SHA that
    // ends early.
    models::Pipeline shortSHA = pipeline();
    shortSHA.SHA = "abc12";
    const Case cases[] = {
        {"pr title", [&](Printer& p) { p.PrintPRList({pr}); }, "TITLE", long60.substr(0, 37) + "..."},
        {"issue title of 40 bytes", [&](Printer& p) { p.PrintIssueList({is}); }, "TITLE", long60.substr(0, 40)},
        {"gist description of 41 bytes", [&](Printer& p) { p.PrintGistList({g}); }, "DESCRIPTION",
         long60.substr(0, 37) + "..."},
        {"mirror address", [&](Printer& p) { p.PrintRepoMirrorList({m}); }, "PUSHED REPOSITORY",
         long60.substr(0, 45) + "..."},
        {"label description", [&](Printer& p) { p.PrintLabelList({l}); }, "DESCRIPTION", long60.substr(0, 47) + "..."},
        {"org description of 50 bytes", [&](Printer& p) { p.PrintOrgList({o}); }, "DESCRIPTION", long60.substr(0, 50)},
        {"ssh key", [&](Printer& p) { p.PrintSSHKeyList({k}); }, "KEY", "ssh-ed25519 AAAAC3NzaC1lZDI..."},
        {"short sha", [&](Printer& p) { p.PrintPipelineList({shortSHA}); }, "SHA", "abc12"},
        {"long sha", [&](Printer& p) { p.PrintPipelineList({pipeline()}); }, "SHA", "0123456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Render gives the whole list, and cellUnder reduces it to the one cell, so these cases do
        // not depend on column widths or footers.
        EXPECT_EQ(cellUnder(testing::Render(tablePrinter(), c.print), c.header), c.want);
    }
}

// Two rows of different lengths show that each column takes the width of its widest cell, wherever
// that stands: the number column grows to 4 for 1234, while the title column is set by the first
// row.
TEST(TablePrinter, ListFooterCountsEveryRow) {
    models::PullRequest second = pullRequest();
    second.Number = 1234;
    second.Title = "Second";
    second.Author.Login = "bob";
    // "● Merged" is two columns wider than "● Open", so the first row's status must gain two
    // spaces.
    second.State = "merged";
    // Thirty days is past the seven-day switch, so this row shows the date 2024-02-04 next to the
    // other row's "5m ago".
    second.UpdatedAt = kNow.Add(-30 * 24h);
    std::string out = testing::Render(tablePrinter(), [&](Printer& p) { p.PrintPRList({pullRequest(), second}); });
    EXPECT_EQ(out,
              "#   \tTITLE             \tAUTHOR\tBRANCH   \tSTATUS  \tUPDATED    \n"
              "7   \tFix <b> & \"quotes\"\talice \tfeature/x\t● Open  \t5m ago    \t\n"
              "1234\tSecond            \tbob   \tfeature/x\t● Merged\t2024-02-04\t\n"
              "\n"
              "Showing 2 of 2 pull requests\n");
}

// Control characters become one space each, so a record stays on one line and a tab in a value
// cannot start a new cell. The same cleaning must hold in the list and in the detail view, so both
// are printed.
TEST(TablePrinter, HostileTextsKeepTheLayout) {
    models::PullRequest pr = pullRequest();
    // The newline, the tab, the escape byte and the final carriage return give four spaces, and
    // the title comes to 22 columns, the width its header is padded to.
    pr.Title = "two\nlines\tand\x1b[31mred\r";
    // These bytes are not valid UTF-8. They are passed on unchanged and measured as one column
    // each, so the cell gets four spaces to match the six of AUTHOR.
    pr.Author.Login = "\xff\xfe";
    pr.SourceBranch = "功能";  // two wide characters: four columns
    // Both calls use one printer and one stream, so the detail view follows right after the list's
    // footer.
    std::string out = testing::Render(tablePrinter(), [&](Printer& p) {
        p.PrintPRList({pr});
        p.PrintPR(pr);
    });
    EXPECT_EQ(out,
              "#\tTITLE                 \tAUTHOR\tBRANCH\tSTATUS\tUPDATED \n"
              "7\ttwo lines and [31mred \t\xff\xfe    \t功能  \t● Open\t5m ago \t\n"
              "\n"
              "Showing 1 of 1 pull requests\n"
              "Pull Request #7\n"
              "  Title:   two lines and [31mred \n"
              "  State:   ● Open\n"
              "  Author:  \xff\xfe\n"
              "  Branch:  功能 → main\n"
              "  URL:     https://forge.test/o/r/pull/7\n"
              "  Created: 2024-03-05 12:07:09\n");
}

// Comment bodies are cleaned more gently than table cells: line breaks and tabs survive, as no
// columns depend on them. The carriage return before a newline vanishes, while the escape and bell
// bytes each become a space.
TEST(TablePrinter, CommentBodiesKeepLinesButNotEscapes) {
    models::Comment c = comment();
    c.Body = "first\r\nsecond\tcol\x1b]0;title\x07";
    std::string out = testing::Render(tablePrinter(), [&](Printer& p) { p.PrintComments({c}); });
    // The leading newline in the pattern proves that the body starts on a line of its own. Only
    // the body is compared, since the other tests cover the frame around it.
    EXPECT_NE(out.find("\nfirst\nsecond\tcol ]0;title \n"), std::string::npos) << out;
}

// Alignment is decided cell by cell, not by column: "12.5%" looks numeric and moves to the right
// edge although the title below it is ordinary text. In the ID column 7 gets six spaces to reach
// the width of 1234567.
TEST(TablePrinter, NumbersAlignRightInCentredTables) {
    std::vector<models::SSHKey> keys = {sshKey(), sshKey()};
    keys[0].ID = 7;
    keys[0].Title = "12.5%";
    keys[1].ID = 1234567;
    keys[1].Title = "a much longer title";
    std::string out = testing::Render(tablePrinter(), [&](Printer& p) { p.PrintSSHKeyList(keys); });
    // When a header cannot be centred evenly, the odd space goes to the right: ID in 7 columns has
    // 2 before it and 3 after.
    EXPECT_EQ(out,
              "  ID   \t       TITLE       \t             KEY               \n"
              "      7\t              12.5%\tssh-ed25519 AAAAC3NzaC1lZDI...\t\n"
              "1234567\ta much longer title\tssh-ed25519 AAAAC3NzaC1lZDI...\t\n");
}

}  // namespace
}  // namespace zil::output
