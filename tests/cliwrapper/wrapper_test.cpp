#include "cliwrapper/wrapper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cliwrapper/executor.hpp"
#include "cliwrapper/stand_in.hpp"

namespace zil::cliwrapper {
namespace {

using testing::StandIn;
using Strings = std::vector<std::string>;

// An array and not a pointer, so that sizeof gives its length including the closing null.
const char kToken[] = "tok-stand-in-123";

// The recorded variables with the test token masked, so that a failure never prints it.
Strings masked(Strings env) {
    for (auto& line : env) {
        // Repeats until no token is left in the line, which ends because the replacement does not
        // contain the token. The length is sizeof less the closing null: 17 - 1 = 16 characters.
        for (size_t at; (at = line.find(kToken)) != std::string::npos;) {
            line.replace(at, sizeof kToken - 1, "***");
        }
    }
    return env;
}

std::unique_ptr<CLIWrapper> wrapperFor(PlatformType kind, const StandIn& program, const std::string& host,
                                       const std::string& login = "") {
    auto w = NewCLIWrapperForHost(kind, program.path(), host, login, Secret(kToken));
    EXPECT_TRUE(w) << (w ? "" : w.error().text());
    return w ? std::move(*w) : nullptr;
}

// Checks the exact command line and forge variables for each program. The three differ in how they
// name the host: gh by a prefix on the repository, glab by a full address, and tea by the name of
// a login.
TEST(CLIWrapper, ArgumentListsAndEnvironmentPerProgram) {
    const Context ctx = Context::Background();
    const models::PRListOptions noOptions;
    const models::PRListOptions openTwentyFive{.State = "open", .Limit = 25};

    StandIn gh("gh");
    auto pub = wrapperFor(PlatformType::GitHub, gh, "github.com");
    gh.answer("[]");
    ASSERT_TRUE(pub->ListPullRequests(ctx, "o", "r", &noOptions));
    // Every field of the domain's record that gh can give (it has no numeric ids).
    const Strings ghList{"pr",
                         "list",
                         "--repo",
                         "o/r",
                         "--json",
                         "number,title,state,author,body,createdAt,updatedAt,closedAt,mergedAt,headRefName,baseRefName,"
                         "url,isDraft,labels,assignees,reviewRequests,milestone"};
    EXPECT_EQ(gh.args(), ghList);
    EXPECT_EQ(masked(gh.env()), (Strings{"GH_TOKEN=***"}));

    auto own = wrapperFor(PlatformType::GitHub, gh, "git.example:8443");
    // The "[]" put in place above still answers this call. Off github.com the host and port go in
    // front of the repository, and the state and limit become flags. ghList[5] is the long field
    // list, which stays the same.
    ASSERT_TRUE(own->ListPullRequests(ctx, "o", "r", &openTwentyFive));
    EXPECT_EQ(gh.args(), (Strings{"pr", "list", "--repo", "git.example:8443/o/r", "--json", ghList[5], "--state",
                                  "open", "--limit", "25"}));
    // gh takes a host of its own's token from GH_ENTERPRISE_TOKEN only.
    EXPECT_EQ(masked(gh.env()), (Strings{"GH_ENTERPRISE_TOKEN=***", "GH_HOST=git.example:8443", "GH_TOKEN=***"}));
    // The host is compared with its letter case, so "GitHub.com" does not count as the plain
    // public host and keeps its prefix. The answer changes to an object because a single
    // repository is read.
    auto upper = wrapperFor(PlatformType::GitHub, gh, "GitHub.com");
    gh.answer(R"({"name":"r"})");
    ASSERT_TRUE(upper->GetRepository(ctx, "o", "r"));
    EXPECT_EQ(gh.args()[2], "GitHub.com/o/r");

    StandIn glab("glab");
    auto gl = wrapperFor(PlatformType::GitLab, glab, "gitlab.example");
    glab.answer("[]");
    // The owner may hold a nested group, whose slash is kept in the address. The limit of 25 goes
    // out as --per-page.
    ASSERT_TRUE(gl->ListPullRequests(ctx, "group/sub", "r", &openTwentyFive));
    EXPECT_EQ(glab.args(), (Strings{"mr", "list", "-R", "https://gitlab.example/group/sub/r", "--output", "json",
                                    "--state", "open", "--per-page", "25"}));
    // The host and the token are each set under two names. The script sorts by byte value, and 'A'
    // comes before '_', which puts GLAB_TOKEN ahead of GL_HOST.
    EXPECT_EQ(masked(glab.env()), (Strings{"GITLAB_HOST=https://gitlab.example", "GITLAB_TOKEN=***",
                                           "GLAB_TOKEN=***", "GL_HOST=https://gitlab.example"}));

    StandIn tea("tea");
    // With neither host nor login given, the login falls back to gitea.com.
    auto gt = wrapperFor(PlatformType::Gitea, tea, "", "");
    tea.answer("[]");
    // A negative limit is treated as no limit: no flag for it appears in the arguments below.
    const models::RepoListOptions repos{.Owner = "org", .Limit = -3};
    ASSERT_TRUE(gt->ListRepositories(ctx, &repos));
    EXPECT_EQ(tea.args(), (Strings{"repos", "--login", "gitea.com", "--output", "json", "--owner", "org"}));
    EXPECT_TRUE(tea.env().empty());  // tea uses its own stored login, never our token

    // Creates: what was asked for, with the address the program printed.
    tea.answer("Creating...\n  https://gitea.example/o/r/pulls/4  \n");
    const models::PRCreateOptions create{.Title = "T", .Body = "B", .SourceBranch = "feat", .TargetBranch = "main"};
    auto pr = gt->CreatePullRequest(ctx, "o", "r", &create);
    ASSERT_TRUE(pr);
    EXPECT_EQ(tea.args(), (Strings{"pulls", "create", "--login", "gitea.com", "--repo", "o/r", "--title", "T",
                                   "--description", "B", "--head", "feat", "--base", "main"}));
    // The address is taken from the second line of the output, without the spaces around it.
    EXPECT_EQ(pr->URL, "https://gitea.example/o/r/pulls/4");
    // The number is not derived from the address, though that ends in 4. The branch below comes
    // from the options that were passed in, as the output does not mention it.
    EXPECT_EQ(pr->Number, 0);
    EXPECT_EQ(pr->SourceBranch, "feat");
    // Creating needs options, while listing accepts null. The wording follows the program: PR for
    // tea, MR for glab.
    EXPECT_EQ(gt->CreatePullRequest(ctx, "o", "r", nullptr).error().text(), "PR create options are required");
    EXPECT_EQ(gl->CreatePullRequest(ctx, "o", "r", nullptr).error().text(), "MR create options are required");
}

// Each program has its own field names, and all have to end up in the same records: gh has
// "number" and author.login, tea has "index" and poster.username.
TEST(CLIWrapper, DecodesEachProgramsJSON) {
    const Context ctx = Context::Background();
    StandIn gh("gh");
    auto w = wrapperFor(PlatformType::GitHub, gh, "github.com");
    // The "extra" field is unknown to the decoder and must not make it fail.
    gh.answer(R"([{"number":7,"title":"Fix","state":"MERGED","author":{"login":"bob"},"headRefName":"fix",
                 "baseRefName":"main","url":"https://x/7","createdAt":"2024-05-01T10:00:00Z","extra":1}])");
    auto prs = w->ListPullRequests(ctx, "o", "r", nullptr);
    ASSERT_TRUE(prs);
    ASSERT_EQ(prs->size(), 1u);
    EXPECT_EQ((*prs)[0].Number, 7);
    EXPECT_EQ((*prs)[0].State, "MERGED");  // the program's word; the hybrid adapter translates it
    EXPECT_EQ((*prs)[0].Author.Login, "bob");
    EXPECT_EQ((*prs)[0].SourceBranch, "fix");
    EXPECT_EQ((*prs)[0].CreatedAt, *ParseRFC3339("2024-05-01T10:00:00Z"));

    // A bare null is read as an empty listing and not as an error.
    gh.answer("null");
    auto none = w->ListIssues(ctx, "o", "r", nullptr);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    StandIn glab("glab");
    auto gl = wrapperFor(PlatformType::GitLab, glab, "gitlab.com");
    // "internal" visibility does not count as private. A time that cannot be parsed becomes the
    // zero time, and the rest of the record is kept.
    glab.answer(R"({"name":"r","visibility":"internal","star_count":3,"forks_count":1,"last_activity_at":"bad"})");
    auto repo = gl->GetRepository(ctx, "o", "r");
    ASSERT_TRUE(repo);
    EXPECT_FALSE(repo->IsPrivate);
    EXPECT_EQ(repo->Stars, 3);
    EXPECT_TRUE(repo->UpdatedAt.IsZero());

    StandIn tea("tea");
    auto gt = wrapperFor(PlatformType::Gitea, tea, "gitea.example", "work");
    tea.answer(R"({"index":3,"title":"T","state":"open","poster":{"username":"eve"},"head":{"ref":"h"},
                   "base":{"ref":"b"},"html_url":"https://g/3"})");
    // The explicit login "work" is used for --login in place of the host.
    auto one = gt->GetPullRequest(ctx, "o", "r", 3);
    ASSERT_TRUE(one);
    EXPECT_EQ(tea.args(), (Strings{"pulls", "3", "--login", "work", "--repo", "o/r", "--output", "json"}));
    EXPECT_EQ(one->Author.Login, "eve");
    EXPECT_EQ(one->TargetBranch, "b");

    // Malformed answers never become records.
    for (const char* bad : {"not json", "[1,2]", R"([{"title":"no number"}])", "{}"}) {
        gh.answer(bad);
        EXPECT_FALSE(w->ListPullRequests(ctx, "o", "r", nullptr)) << bad;
    }
    gh.answer("[1]");
    // The prefix tells which form was expected: a listing reports a JSON array, while the single
    // user below reports plain JSON output.
    EXPECT_TRUE(w->ListLabels(ctx, "o", "r").error().text().starts_with("failed to parse JSON array: "));
    gh.answer("[]");
    EXPECT_TRUE(w->GetCurrentUser(ctx).error().text().starts_with("failed to parse JSON output: "));
}

// A failed run has to say why, and neither a program that hangs nor one that prints without end
// may hold up the caller.
TEST(CLIExecutor, FailuresCarryTheProgramsStandardErrorAndAreBounded) {
    const Context ctx = Context::Background();
    StandIn gh("gh");
    CLIExecutor exec(gh.path(), std::chrono::seconds(30));
    gh.answer("", 1, "no such repository\n");
    auto failed = exec.Execute(ctx, {"pr", "list"});
    ASSERT_FALSE(failed);
    // Standard error is carried over unchanged, including its final newline, which is why the
    // closing bracket follows a line break.
    EXPECT_EQ(failed.error().text(), "CLI execution failed: exit status 1 (stderr: no such repository\n)");

    StandIn slow("gh");
    CLIExecutor hasty(slow.path(), std::chrono::milliseconds(300));
    slow.hang();
    const auto start = std::chrono::steady_clock::now();
    auto late = hasty.Execute(ctx, {"pr", "list"});
    ASSERT_FALSE(late);
    // The script sleeps for 30 seconds and the limit is 300 milliseconds, so returning within 10
    // seconds shows that the limit ended the run. The wide margin allows for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(late.error().text().starts_with("CLI execution failed: ")) << late.error().text();

    StandIn chatty("gh");
    CLIExecutor bounded(chatty.path(), std::chrono::seconds(30));
    chatty.flood();
    auto flooded = bounded.Execute(ctx, {"pr", "list"});
    ASSERT_FALSE(flooded);
    // The time limit is 30 seconds here, so the text is checked to make sure that the amount of
    // output stopped the run and not the clock.
    EXPECT_NE(flooded.error().text().find("output exceeds"), std::string::npos);

    // gh is still set to exit with 1, but the script answers --version before it looks at that, so
    // the version can be read.
    EXPECT_EQ(*exec.GetVersion(), "gh version 9.9.9");
    // A program that does not exist is refused when the wrapper is made, not at its first call.
    EXPECT_FALSE(NewCLIWrapperForHost(PlatformType::GitHub, "/nonexistent/gh", "", "", Secret()));
    EXPECT_EQ(NewCLIWrapperForHost(PlatformType::GitHub, "", "", "", Secret()).error().text(),
              "binary path is required");
    // 7 is not a named platform, so it is reported as "unknown".
    EXPECT_EQ(NewCLIWrapperForHost(static_cast<PlatformType>(7), gh.path(), "", "", Secret()).error().text(),
              "unsupported platform: unknown");
}

TEST(CLIWrapper, ParseCreatedURL) {
    const std::pair<const char*, const char*> cases[] = {
        {"Creating pull request for feat into main\n\nhttps://github.com/o/r/pull/5\n", "https://github.com/o/r/pull/5"},
        {"created http://h/a and then https://h/b done", "https://h/b"},
        {"  https://first\nhttps://second", "https://first"},
        {"nothing here", ""},
        {"", ""},
    };
    for (const auto& [out, want] : cases) {
        EXPECT_EQ(ParseCreatedURL(out), want) << out;
    }
}

}  // namespace
}  // namespace zil::cliwrapper
