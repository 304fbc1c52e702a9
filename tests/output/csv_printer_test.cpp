/*
 * Compares the CSV output of records byte for byte, from whole printers down to the quoting of a
 * single field. A printer builds its columns from the first record of a list and writes the later
 * ones into that same layout, which is why several tests are about records with and without nested
 * parts. Most tests render into a string through a shared helper, while the last two use their own
 * streams to look at a failing write and at terminal output. The expected texts depend on the
 * values in the fixtures, so changing a fixture means changing them here as well.
 */
#include "output/csv_printer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "models/options.hpp"
#include "output/csv_encoder.hpp"
#include "output/fixtures.hpp"
#include "output/printer_test_support.hpp"

namespace zil::output {
namespace {

using namespace fixtures;
using testing::GoldenCase;

// Returns a factory rather than a printer, so the test helpers can supply the stream that each
// printer writes to.
auto csvPrinter() {
    return [](std::ostream& out) { return std::make_unique<CSVPrinter>(out); };
}

TEST(CSVPrinter, GoldenOutputForEveryRecordKind) {
    // The raw strings contain the line breaks of the output, including those inside quoted fields,
    // so their layout must not be reindented. Nested records spread over columns such as
    // Author.ID, whereas lists take one column with a number in place of their contents. The
    // pipeline's duration is in nanoseconds: 90000000000 is 90 seconds.
    const GoldenCase cases[] = {
        {"PR", [](Printer& p) { p.PrintPR(pullRequest()); },
         R"--(ID,Number,Title,Body,State,SourceBranch,TargetBranch,Author.ID,Author.Login,Author.Name,Author.Email,Author.AvatarURL,Author.URL,Author.IsAdmin,Assignees,Reviewers,Labels,Milestone.ID,Milestone.Number,Milestone.Title,Milestone.Description,Milestone.State,Milestone.OpenIssues,Milestone.ClosedIssues,Milestone.URL,IsDraft,MergeableState,Additions,Deletions,ChangedFiles,CommitCount,URL,MergedAt,ClosedAt,Platform
100,7,"Fix <b> & ""quotes""","Line one
Line two",open,feature/x,main,1,alice,Alice,,,https://forge.test/alice,false,,1,1,4,1,v1.0,,open,2,0,,false,,10,2,1,3,https://forge.test/o/r/pull/7,,,github
)--"},
        {"Issue", [](Printer& p) { p.PrintIssue(issue()); },
         R"--(ID,Number,Title,Body,State,Author.ID,Author.Login,Author.Name,Author.Email,Author.AvatarURL,Author.URL,Author.IsAdmin,Assignees,Labels,Milestone,CommentCount,IsPR,URL,Platform
200,12,Crash on start,,closed,1,alice,Alice,,,https://forge.test/alice,false,,,,4,false,https://forge.test/o/r/issues/12,gitlab
)--"},
        {"Repo", [](Printer& p) { p.PrintRepo(repository()); },
         R"--(ID,Owner,Name,FullName,Description,URL,CloneURL,SSHURL,DefaultBranch,Language,Stars,Forks,OpenIssues,IsPrivate,IsFork,IsArchived,IsMirror,Topics,License,Parent,Platform
300,o,r,o/r,A repo,https://forge.test/o/r,,,main,Go,1234,5,6,false,false,false,false,2,,,gitea
)--"},
        {"Mirror", [](Printer& p) { p.PrintRepoMirror(mirror()); },
         R"--(RemoteName,RemoteAddress,RepoName,Direction,Interval,SyncOnCommit,LastError,LastUpdate,Created,Platform
remote_mirror_1,https://mirror.test/o/r.git,o/r,push,8h0m0s,true,auth failed,,,gitea
)--"},
        {"Pipeline", [](Printer& p) { p.PrintPipeline(pipeline()); },
         R"--(ID,Name,Status,Ref,SHA,URL,Event,Duration,Jobs,FinishedAt,Platform
400,CI,success,main,0123456789abcdef,https://forge.test/o/r/actions/runs/400,push,90000000000,1,,github
)--"},
        {"Release", [](Printer& p) { p.PrintRelease(release()); },
         R"--(ID,TagName,Name,Body,IsDraft,IsPrerelease,Assets,Author.ID,Author.Login,Author.Name,Author.Email,Author.AvatarURL,Author.URL,Author.IsAdmin,URL,Platform
500,v1.0.0,First,Notes,false,false,1,1,alice,Alice,,,https://forge.test/alice,false,https://forge.test/o/r/releases/v1.0.0,github
)--"},
        {"Label", [](Printer& p) { p.PrintLabel(label()); },
         R"--(ID,Name,Color,Description
3,bug,d73a4a,Something broke
)--"},
        {"Org", [](Printer& p) { p.PrintOrg(organization()); },
         R"--(ID,Name,DisplayName,Description,URL,AvatarURL,MemberCount,RepoCount
600,acme,ACME Inc,Tools,https://forge.test/acme,,12,34
)--"},
        {"Key", [](Printer& p) { p.PrintSSHKey(sshKey()); },
         R"--(ID,Title,Key,Fingerprint,LastUsedAt,IsReadOnly
700,laptop,ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample,SHA256:abc,,false
)--"},
        {"Gist", [](Printer& p) { p.PrintGist(gist()); },
         R"--(ID,Description,IsPublic,Files,Author.ID,Author.Login,Author.Name,Author.Email,Author.AvatarURL,Author.URL,Author.IsAdmin,URL,Platform
aa5a315d61ae9438b18d,snippets,true,1,1,alice,Alice,,,https://forge.test/alice,false,https://forge.test/gist/aa5a315d61ae9438b18d,github
)--"},
        {"Comments",
         [](Printer& p) {
             // Two records share one header, which is written once before the first row.
             p.PrintComments({comment(), comment()});
         },
         R"--(ID,Body,Author.ID,Author.Login,Author.Name,Author.Email,Author.AvatarURL,Author.URL,Author.IsAdmin,URL,IsSystem
800,"LGTM
ship it",1,alice,Alice,,,https://forge.test/alice,false,https://forge.test/c/800,false
800,"LGTM
ship it",1,alice,Alice,,,https://forge.test/alice,false,https://forge.test/c/800,false
)--"},
        {"Success", [](Printer& p) { p.PrintSuccess("done <ok>"); },
         R"--(success,done <ok>
)--"},
        {"Error", [](Printer& p) { p.PrintError(NewError("bad & worse")); },
         R"--(error,bad & worse
)--"},
        {"Warning", [](Printer& p) { p.PrintWarning("careful"); },
         R"--(warning,careful
)--"},
        {"quoted status", [](Printer& p) { p.PrintSuccess("a, \"b\""); }, "success,\"a, \"\"b\"\"\"\n"},
    };
    testing::ExpectGolden(cases, csvPrinter());
}

TEST(CSVPrinter, EmptyListsWriteNothing) {
    // Without a first record there is nothing to take columns from, so not even a header is
    // written.
    std::string out = testing::Render(csvPrinter(), [](Printer& p) {
        p.PrintPRList({});
        p.PrintIssueList({});
        p.PrintRepoList({});
        p.PrintRepoMirrorList({});
        p.PrintPipelineList({});
        p.PrintReleaseList({});
        p.PrintLabelList({});
        p.PrintOrgList({});
        p.PrintSSHKeyList({});
        p.PrintGistList({});
        p.PrintComments({});
    });
    EXPECT_EQ(out, "");
}

TEST(CSVPrinter, OptionalMilestoneColumnsFollowTheFirstRecord) {
    models::PullRequest with = pullRequest();
    models::PullRequest without = pullRequest();
    // Apart from the missing milestone and the ID, both records are equal, so the rows can differ
    // only in those places.
    without.Milestone.reset();
    without.ID = 101;
    // Each call lays out its columns anew from its own first record, so the same two records give
    // different headers depending on their order.
    std::string out = testing::Render(csvPrinter(), [&](Printer& p) {
        p.PrintPRList({without, with});
        p.PrintPRList({with, without});
    });
    const std::string before =
        "ID,Number,Title,Body,State,SourceBranch,TargetBranch,Author.ID,Author.Login,Author.Name,"
        "Author.Email,Author.AvatarURL,Author.URL,Author.IsAdmin,Assignees,Reviewers,Labels,";
    const std::string after =
        "IsDraft,MergeableState,Additions,Deletions,ChangedFiles,CommitCount,URL,MergedAt,ClosedAt,"
        "Platform\n";
    // Starts after the ID, so that rows 100 and 101 can share it, and ends with the comma that
    // closes Labels. What follows is the milestone part.
    const std::string head =
        "7,\"Fix <b> & \"\"quotes\"\"\",\"Line one\nLine two\",open,feature/x,main,1,alice,Alice,,,"
        "https://forge.test/alice,false,,1,1,";
    const std::string tail = "false,,10,2,1,3,https://forge.test/o/r/pull/7,,,github\n";
    // The milestone covers either one column or eight. In the first list its place is a single
    // empty field, even for record 100, which has a milestone. In the second, record 101 fills the
    // eight columns with eight commas, so the fields after them stay under the right headers.
    EXPECT_EQ(out,
              // The first record has no milestone: one column, empty for every record.
              before + "Milestone," + after +   //
                  "101," + head + "," + tail +  //
                  "100," + head + "," + tail +  //
                  // The first record has one: its columns, empty for records without.
                  before +
                  "Milestone.ID,Milestone.Number,Milestone.Title,Milestone.Description,Milestone.State,"
                  "Milestone.OpenIssues,Milestone.ClosedIssues,Milestone.URL," +
                  after +                                          //
                  "100," + head + "4,1,v1.0,,open,2,0,," + tail +  //
                  "101," + head + ",,,,,,,," + tail);
}

TEST(CSVPrinter, TimestampsNeverGiveColumns) {
    std::string out = testing::Render(csvPrinter(), [](Printer& p) {
        p.PrintPRList({pullRequest()});
        p.PrintIssueList({issue()});
        p.PrintRepoList({repository()});
        p.PrintPipelineList({pipeline()});
        p.PrintReleaseList({release()});
        p.PrintOrgList({organization()});
        p.PrintSSHKeyList({sshKey()});
        p.PrintGistList({gist()});
        p.PrintComments({comment()});
    });
    // The names would show up in a header, whereas "T14:" and "2024-" would show up in a row if a
    // time were printed without its name. Optional times such as MergedAt are not in this list,
    // because they do have columns.
    for (std::string_view name : {"CreatedAt", "UpdatedAt", "PublishedAt", "StartedAt", "DueDate", "T14:", "2024-"}) {
        EXPECT_EQ(out.find(name), std::string::npos) << name << "\n" << out;
    }
}

TEST(CSVPrinter, AbsentOptionalTimesAndNestedRecordsGiveOneEmptyColumn) {
    models::Repository fork = repository();
    fork.Parent = repository();
    // The record passed in only decides the columns; rows are added separately.
    CSVLayout<models::Repository> plain(repository());
    CSVLayout<models::Repository> nested(fork);
    EXPECT_EQ(plain.Headers().size(), 21u);
    EXPECT_NE(std::find(plain.Headers().begin(), plain.Headers().end(), "Parent"), plain.Headers().end());
    // The single Parent column gives way to the parent's own 21, next to the other 20.
    EXPECT_EQ(nested.Headers().size(), 20u + 21u);
    EXPECT_EQ(nested.Headers()[19], "Parent.ID");
    // The parent has no parent itself, so the expansion stops there with one column, at 19 + 19 =
    // 38. Platform, the last of the outer columns, moves from index 20 to 40.
    EXPECT_EQ(nested.Headers()[38], "Parent.Parent");
    EXPECT_EQ(nested.Headers()[40], "Platform");
    std::string row;
    nested.AppendRow(row, repository());
    // License, then the 21 parent columns left empty.
    EXPECT_EQ(row, "300,o,r,o/r,A repo,https://forge.test/o/r,,,main,Go,1234,5,6,false,false,false,false,2" +
                       std::string(23, ',') + "gitea\n");
}

TEST(CSVEncoder, MapsAndOptionalFlags) {
    CSVLayout<models::RepoListOptions> options(models::RepoListOptions{.Archived = true});
    std::string out;
    options.AppendHeader(out);
    // Optional flags have a column, but it stays empty even when they are set, here to true and to
    // false. Plain numbers are written even when zero, as Page shows.
    options.AppendRow(out, models::RepoListOptions{.Owner = "o", .Limit = 3, .Archived = true, .Fork = false});
    EXPECT_EQ(out,
              "Owner,Type,Visibility,Sort,Limit,Page,Archived,Fork,Language\n"
              "o,,,,3,0,,,\n");
    CSVLayout<models::GistCreateOptions> gist(models::GistCreateOptions{});
    out.clear();
    // A map takes a single column, written as key:value pairs separated by spaces. No header was
    // appended, so the text holds just the row.
    gist.AppendRow(out, models::GistCreateOptions{.Description = "d", .Files = {{"a", "1"}, {"b", "2"}}});
    EXPECT_EQ(out, "d,false,map[a:1 b:2]\n");
}

TEST(CSVEncoder, QuotesAsRFC4180Asks) {
    struct Case {
        std::string in, want;
    };
    // Besides commas, quotes and line breaks, leading white space also calls for quotes, including
    // the non-breaking space, and so does a field that is just \. on its own. Trailing spaces and
    // other control characters don't.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"trail ", "trail "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rx", "\"cr\rx\""},
        {" lead", "\" lead\""},
        {"\tlead", "\"\tlead\""},
        {"\u00a0nbsp", "\"\u00a0nbsp\""},
        {"\\.", "\"\\.\""},
        {"ctrl\x01", "ctrl\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        AppendCSVField(out, c.in);
        EXPECT_EQ(out, c.want);
    }
}

// Accepts `budget` bytes, fails the write that goes past it, then accepts everything again.
class FailingOnceBuffer : public std::streambuf {
public:
    explicit FailingOnceBuffer(size_t budget) : budget_(budget) {}
    std::string text;

protected:
    // The write that would pass the budget is refused whole: nothing of it is stored and 0 is
    // returned. The flag then switches the limit off, so later writes succeed whatever their size.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (!failed_ && text.size() + static_cast<size_t>(n) > budget_) {
            failed_ = true;
            return 0;
        }
        text.append(s, static_cast<size_t>(n));
        return n;
    }
    // The buffer sets up no put area, so single characters arrive here. Passing them on to xsputn
    // makes them count against the same budget.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            char ch = traits_type::to_char_type(c);
            return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
        }
        return c;
    }

private:
    size_t budget_;
    bool failed_ = false;
};

TEST(CSVPrinter, WriteErrorEndsWithAnErrorRecord) {
    // The header alone is longer than 100 bytes, so the budget runs out however the printer splits
    // up its output.
    FailingOnceBuffer buffer(100);
    std::ostream out(&buffer);
    CSVPrinter printer(out);
    printer.PrintPRList(std::vector<models::PullRequest>(2000, pullRequest()));
    // The text begins with the error, so nothing was stored before the failure.
    EXPECT_TRUE(buffer.text.starts_with("error: ")) << buffer.text.substr(0, 200);
    // The first line break is also the last character: after the error line no further rows
    // follow, although the buffer would accept them.
    EXPECT_EQ(buffer.text.find('\n'), buffer.text.size() - 1);
    // A short write leaves an ostream in a failed state that blocks later output. It has to be
    // good again at the end, so that the caller can go on using it.
    EXPECT_TRUE(out.good());
}

TEST(CSVPrinter, OnATerminalControlCharactersAreShown) {
    models::PullRequest pr = pullRequest();
    // Puts ESC, BEL and U+009B into a field that needs no quotes. The literal is split so that
    // \x9b doesn't take in the 2 as a further hex digit.
    pr.Title =
        "Evil \x1b]52;c;ZXZpbA==\x07 \xc2\x9b"
        "2J";
    pr.Body = "a\r\nb";
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        std::ostringstream out;
        CSVPrinter printer(out, terminal);
        printer.PrintPR(pr);
        printer.PrintError(NewError("forge said \x1b[2J"));
        const std::string text = out.str();
        if (terminal) {
            EXPECT_NE(text.find(",Evil ^[]52;c;ZXZpbA==^G \\u009b2J,\"a^M\nb\","), std::string::npos) << text;
            EXPECT_NE(text.find("error,forge said ^[[2J\n"), std::string::npos) << text;
            // Covers the whole output, records and error line alike.
            EXPECT_EQ(text.find('\x1b'), std::string::npos);
        } else {
            // Away from a terminal the bytes pass through unchanged, so a file or another program
            // receives the data as it is; only the CSV quoting is added.
            EXPECT_NE(text.find(",Evil \x1b]52;c;ZXZpbA==\x07 \xc2\x9b"
                                "2J,\"a\r\nb\","),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("error,forge said \x1b[2J\n"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace zil::output
