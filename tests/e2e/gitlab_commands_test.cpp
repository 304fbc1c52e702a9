// The resource commands of the built zil in a working copy whose remote is a GitLab host (the
// sandbox forge's GitLab kind): what each command prints, the requests it sends below /api/v4 and
// their effect seen through a following read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_table.hpp"
#include "support/fakeforge_launcher.hpp"
#include "support/https_server.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

using testing::FakeForge;

// GitLab takes a project's full path as one path segment, so the slash in alice/looking-glass is
// written %2F. Expected calls are compared with the logged path as text, which means this constant
// has to be spelled exactly as it goes over the wire.
const std::string kProject = "/projects/alice%2Flooking-glass";

using testing::Call;
using testing::Has;
using testing::Is;
using testing::join;
using testing::Out;
using testing::Row;

// A fresh GitLab kind of the forge and a working copy whose origin is
// https://127.0.0.1:<port>/alice/looking-glass.git, configured as a GitLab host, with alice's
// token in GITLAB_TOKEN.
class GitLabCommands : public ::testing::Test {
protected:
    // The forge comes first because host() reads its port, which then goes into the remote, the
    // config and the expected URLs. The ASSERTs matter: a fatal failure in SetUp keeps the test
    // body from running against a half-built working copy.
    void SetUp() override {
        forge_ = std::make_unique<FakeForge>(certs_, testing::FakeForgeOptions{.kind = "gitlab"});
        const auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
        ProcessOptions init{.argv = {"git", "init", "-q", sb_.root().string()}};
        ASSERT_TRUE(RunProcess(ctx, init));
        ProcessOptions remote{.argv = {"git", "-C", sb_.root().string(), "remote", "add", "origin",
                                       "https://" + host() + "/alice/looking-glass.git"}};
        ASSERT_TRUE(RunProcess(ctx, remote));
        auto configDir = sb_.root() / "home" / ".config" / "zil";
        std::filesystem::create_directories(configDir);
        std::ofstream(configDir / "config.yaml") << "platforms:\n  - host: " << host() << "\n    type: gitlab\n";
        // SSL_CERT_FILE points zil at the test CA, since the forge's certificate is not signed by
        // one the system knows.
        env_ = {"SSL_CERT_FILE=" + certs_.caFile(), std::string("GITLAB_TOKEN=") + FakeForge::kAliceToken};
        forge_->ResetLog();
    }

    // Needs forge_ to be running, as the port is read from it on each call.
    std::string host() const { return "127.0.0.1:" + std::to_string(forge_->port()); }
    std::string web() const { return "https://" + host(); }

    // Runs each row in order against the same forge, so later rows see the effect of earlier ones.
    void run(const std::vector<Row>& rows) {
        // The loop goes on after a failed row, because the checks here don't stop it. As rows
        // build on each other, one failure can bring down those after it, so look at the first one
        // reported; the trace names its command.
        for (const auto& row : rows) {
            SCOPED_TRACE("zil " + join(row.args));
            // Cleared for each row, so that checkCalls sees the requests of this command alone and
            // an earlier row's write can't count for a later one.
            forge_->ResetLog();
            auto r = sb_.run(row.args, env_, std::string());
            testing::ExpectOutput(row, r);
            // Holds for every row, failing commands included: the token must show up neither in
            // the normal output nor in an error message.
            EXPECT_EQ((r.out + r.err).find(FakeForge::kAliceToken), std::string::npos);
            // Runs even when the row lists no calls. Such a row then states that the command wrote
            // nothing, which is how a refused merge or an unknown reviewer is shown to leave the
            // forge alone.
            checkCalls(row.calls);
        }
    }

    void checkCalls(const std::vector<Call>& calls) {
        // Three passes over one copy of the log: the token header on each request, then every
        // wanted call being present, then no write beyond the wanted ones. Neither order nor
        // number of requests is compared.
        auto log = forge_->Requests();
        auto callOf = [](const nlohmann::json& e) {
            std::string path = e["path"].get<std::string>();
            if (path.rfind("/api/v4/", 0) == 0) {
                // Drops the 7 characters of "/api/v4" and keeps the slash that follows, so GET
                // /api/v4/user becomes "GET /user". Paths outside the API stay whole and can't be
                // mistaken for an API call.
                path = path.substr(7);
            }
            return e["method"].get<std::string>() + " " + path;
        };
        for (const auto& e : log) {
            // Every request carries GitLab's own token header.
            EXPECT_EQ(e["auth"], e["host"].get<std::string>().starts_with("localhost") ? "none" : "private-token")
                << e.dump();
        }
        for (const auto& want : calls) {
            bool seen = false;
            for (const auto& e : log) {
                // For a GET the wanted text is looked for in the query, for other methods in the
                // body. It is a plain substring, so "per_page=5&state=merged" also fixes the order
                // of the two parameters, and an empty text matches any request with the right
                // method and path.
                const std::string where = (e["method"] == "GET" ? e["query"] : e["body"]).get<std::string>();
                seen = seen || (callOf(e) == want.call && where.find(want.has) != std::string::npos);
            }
            EXPECT_TRUE(seen) << "not sent: " << want.call << " with " << want.has << "\n" << log.dump(1);
        }
        // Reads that a row doesn't list are allowed, so a command may look something up without
        // the table naming it. Writes are strict: each has to match a listed call by method and
        // path.
        for (const auto& e : log) {
            if (e["method"] == "GET") {
                continue;
            }
            bool listed = false;
            for (const auto& want : calls) {
                listed = listed || callOf(e) == want.call;
            }
            EXPECT_TRUE(listed) << "unexpected write: " << callOf(e) << " " << e["body"];
        }
    }

    // The order of these members matters. The forge is built from certs_, and members are
    // destroyed in reverse, so the forge goes away before the sandbox and the certificates it was
    // started with.
    testing::TestCerts certs_;
    testing::Sandbox sb_;
    std::unique_ptr<FakeForge> forge_;
    std::vector<std::string> env_;
};

// Merge request 4 is taken through its life in one table: commented, given a reviewer, closed,
// reopened and merged, with a view after a change to show that the forge kept it. Moving a row
// changes what later ones find; the total of 2 comments, for instance, includes "Ship it" from the
// row before.
TEST_F(GitLabCommands, MergeRequests) {
    const std::string mrs = kProject + "/merge_requests";
    // Several rows check a translation into GitLab's terms. Reviewers are given by name but sent
    // as numbers, so alice is first looked up with GET /users and then sent as 1001. A draft is
    // marked by the title prefix "Draft: ", while closing and reopening are a state_event in a PUT
    // on the merge request. An unknown name ends the command with exit code 1 before anything is
    // written.
    run({
        // A healthy list is two requests: the token check and one page.
        {{"pr", "list"},
         Has({"Handle an empty config file", "WIP: light theme", "\nShowing 2 of 2 pull requests\n"},
             {"Add pagination helper"}),
         "Pull requests fetched",
         0,
         {{"GET /user"}, {"GET " + mrs, "state=opened"}}},
        {{"pr", "ls", "--state", "merged", "-l", "5"},
         Has({"Add pagination helper", "● Merged", "\nShowing 1 of 1 pull requests\n"}),
         "",
         0,
         {{"GET " + mrs, "per_page=5&state=merged"}}},
        {{"pr", "view", "4"},
         Has({"Pull Request #4\n", "  Title:   Handle an empty config file\n", "  State:   ● Open\n",
              "  Branch:  fix-empty-config → main\n", "  URL:     " + web() + "/alice/looking-glass/-/merge_requests/4\n"})},
        {{"pr", "diff", "4"},
         Has({"--- a/src/config.cpp\n+++ b/src/config.cpp\n@@", "+    EXPECT_TRUE(LoadFrom(\"\").ok());\n+}\n"})},
        {{"pr", "comment", "4", "-b", "Ship it"},
         Is("✓ Comment added to PR #4\n"),
         "Comment added",
         0,
         {{"POST " + mrs + "/4/notes", "Ship it"}}},
        {{"pr", "comments", "4"},
         Has({"Looks good, one small remark in the test.\n", "Ship it\n", "Total: 2 comment(s)\n"})},
        {{"pr", "request-review", "4", "--reviewers", "alice"},
         Is("✓ Review requested from alice for PR #4\n"),
         "Review requested",
         0,
         {{"GET /users", "username=alice"}, {"PUT " + mrs + "/4", "\"reviewer_ids\":[1001]"}}},
        {{"pr", "request-review", "4", "-r", "nobody"},
         Is(""),
         "user not found: nobody[\\s\\S]*Error: Command: pr request-review\n",
         1},
        {{"pr", "close", "4", "--yes"},
         Is("✓ Pull request #4 closed\n"),
         "Pull request closed",
         0,
         {{"PUT " + mrs + "/4", "\"state_event\":\"close\""}}},
        {{"pr", "view", "4"}, Has({"  State:   ● Closed\n"})},
        {{"pr", "reopen", "4"},
         Is("✓ Pull request #4 reopened\n"),
         "Pull request reopened",
         0,
         {{"PUT " + mrs + "/4", "\"state_event\":\"reopen\""}}},
        // GitLab cannot rebase and merge in one call: refused, nothing sent.
        {{"pr", "merge", "4", "--rebase", "--yes"},
         Is(""),
         "GitLab does not support rebase merges in one step",
         1},
        {{"pr", "merge", "4", "--squash", "--yes"},
         Is("✓ Pull request #4 merged using squash\n"),
         "Pull request merged",
         0,
         {{"PUT " + mrs + "/4/merge", "\"squash\":true"}}},
        {{"pr", "view", "4"}, Has({"  State:   ● Merged\n"})},
        {{"pr", "create", "-t", "Dark theme", "--head", "dark-theme", "--base", "main", "--draft", "-L", "bug", "-r",
          "bob", "-m", "v1.0"},
         Is("✓ Pull request created: " + web() + "/alice/looking-glass/-/merge_requests/9\n"),
         "",
         0,
         {{"POST " + mrs, "\"title\":\"Draft: Dark theme\""}}},
        {{"pr", "view", "9", "-o", "json"}, Has({"\"IsDraft\": true", "\"login\": \"bob\"", "\"title\": \"v1.0\""})},
        {{"pr", "create", "-t", "Nobody's", "--head", "x", "--base", "main", "-a", "nobody"},
         Is(""),
         "user not found: nobody",
         1},
    });
}

// Issue 1 is commented, closed and reopened in turn, and the comment total depends on that order:
// two comments present from the start, the one added here and GitLab's own "closed" note make 4.
TEST_F(GitLabCommands, Issues) {
    const std::string issues = kProject + "/issues";
    // Setting labels replaces the whole set, sent as one comma-separated string, which is why the
    // view of issue 7 must no longer show "enhancement". Assignees go as a list of numeric ids in
    // the order given, alice and bob becoming [1001,1002].
    run({
        {{"issue", "list"},
         Has({"Crash when the config file is empty", "Add a --json flag to every list command"},
             {"Document the environment variables"}),
         "",
         0,
         {{"GET " + issues, "state=opened"}}},
        {{"issues", "ls", "-s", "closed", "-o", "json"},
         Has({"\"Title\": \"Document the environment variables\""}, {"Crash when the config file is empty"}),
         "",
         0,
         {{"GET " + issues, "state=closed"}}},
        {{"issue", "view", "1"},
         Has({"Issue #1\n", "  Title:   Crash when the config file is empty\n", "  State:   ● Open\n",
              "  Author:  bob\n", "  URL:     " + web() + "/alice/looking-glass/-/issues/1\n"})},
        {{"issue", "comment", "1", "--body", "Fixed in v1.0.0"},
         Is("✓ Comment added to issue #1\n"),
         "Comment added",
         0,
         {{"POST " + issues + "/1/notes", "Fixed in v1.0.0"}}},
        {{"issue", "close", "1", "--yes"},
         Is("✓ Issue #1 closed\n"),
         "Issue closed",
         0,
         {{"PUT " + issues + "/1", "\"state_event\":\"close\""}}},
        {{"issue", "view", "1"}, Has({"  State:   ● Closed\n"})},
        // Closing left GitLab's own note after the people's ones.
        {{"issue", "comments", "1"},
         Has({"Thanks, I can reproduce it.\n", "Fixed in v1.0.0\n", "closed\n", "Total: 4 comment(s)\n"})},
        {{"issue", "reopen", "1"},
         Is("✓ Issue #1 reopened\n"),
         "Issue reopened",
         0,
         {{"PUT " + issues + "/1", "\"state_event\":\"reopen\""}}},
        {{"issue", "labels", "7", "bug", "documentation"},
         Is("✓ Labels set on issue #7: bug, documentation\n"),
         "Labels updated",
         0,
         {{"PUT " + issues + "/7", "\"labels\":\"bug,documentation\""}}},
        {{"issue", "view", "7", "-o", "json"},
         Has({"\"name\": \"bug\"", "\"name\": \"documentation\""}, {"\"name\": \"enhancement\""})},
        {{"issue", "assign", "6", "alice", "bob"},
         Is("✓ Issue #6 assigned to: alice, bob\n"),
         "Assignees updated",
         0,
         {{"PUT " + issues + "/6", "\"assignee_ids\":[1001,1002]"}}},
        {{"issue", "view", "6", "-o", "json"}, Has({"\"login\": \"alice\"", "\"login\": \"bob\""})},
        {{"issue", "create", "-t", "Mirror cracks", "-b", "Seven years", "-a", "bob"},
         Has({"✓ Issue created: " + web() + "/alice/looking-glass/-/issues/9\n"}),
         "",
         0,
         {{"GET /users", "username=bob"}, {"POST " + issues, "\"assignee_ids\":[1002]"}}},
        {{"issue", "view", "99"}, Is(""), "Error: Command: issue view\n", 1},
    });
}

// Listings come before the rows that change what they count: "2 of 2 releases" holds only until
// v0.9.0 is deleted. Likewise pipeline 10003 has to be seen running before the cancel row, and the
// last view then finds it canceled.
TEST_F(GitLabCommands, ReleasesAndPipelines) {
    const std::string dest = (sb_.root() / "downloads" / "sums.txt").string();
    // Made beforehand, so the download row doesn't depend on whether zil creates missing
    // directories.
    std::filesystem::create_directories(sb_.root() / "downloads");
    // Used for listing and cancelling. Triggering goes to the singular /pipeline instead, so that
    // row spells out its own path.
    const std::string pipelines = kProject + "/pipelines";
    // Dots in a tag are escaped too, so v0.9.0 is deleted as v0%2E9%2E0. With --job the number
    // given to "ci logs" is a job's id rather than a pipeline's: one trace is fetched and printed
    // without the "==>" heading that separates several jobs.
    run({
        {{"release", "list"}, Has({"TAG", "v1.0.0", "v0.9.0", "\nShowing 2 of 2 releases\n"})},
        // The release's own page and its author, not the commit's page.
        {{"release", "view", "v1.0.0"},
         Has({"Release v1.0.0\n", "  Assets: 2\n", "  Author: alice\n",
              "  URL:    " + web() + "/alice/looking-glass/-/releases/v1.0.0\n"})},
        {{"release", "download", "v1.0.0", "-a", "checksums.txt", "-o", dest},
         Is("✓ Downloaded checksums.txt to " + dest + "\n"),
         "Download complete"},
        {{"release", "download", "v1.0.0", "-a", "missing.zip"},
         Is(""),
         "asset not found: missing.zip[\\s\\S]*Suggestion: Check if release v1.0.0 and asset missing.zip exist\n",
         1},
        {{"release", "delete", "v0.9.0", "--yes"},
         Is("✓ Release v0.9.0 deleted\n"),
         "Release deleted",
         0,
         {{"DELETE " + kProject + "/releases/v0%2E9%2E0"}}},
        {{"ci", "status"},
         Has({"Pipeline #10003\n", "  Status:  ◉ Running\n", "  Ref:     main\n"}),
         "",
         0,
         {{"GET " + pipelines, "ref=main"}}},
        {{"ci", "ls", "-l", "1"}, Has({"10003", "\nShowing 1 of 1 pipelines\n"}, {"10001"}), "", 0,
         {{"GET " + pipelines, "per_page=1"}}},
        {{"ci", "view", "10002"},
         Has({"Pipeline #10002\n", "  Ref:     fix-empty-config\n", "  URL:     " + web() + "/alice/looking-glass/-/pipelines/10002\n"})},
        // The logs of a pipeline are its jobs' traces, each under the job's name and stage.
        {{"ci", "logs", "10002"},
         Has({"==> build (stage test) <==\n", "==> test (stage test) <==\nRunning tests...\n"})},
        {{"ci", "logs", "12003", "--job"}, Has({"Running tests...\n"}, {"==>"}), "", 0,
         {{"GET " + kProject + "/jobs/12003/trace"}}},
        {{"ci", "trigger", "main"}, Has({"✓ Pipeline triggered: " + web() + "/alice/looking-glass/-/pipelines/"}),
         "Pipeline triggered", 0, {{"POST " + kProject + "/pipeline", "\"ref\":\"main\""}}},
        {{"ci", "cancel", "10003", "--yes"},
         Is("✓ Pipeline 10003 canceled\n"),
         "Pipeline canceled",
         0,
         {{"POST " + pipelines + "/10003/cancel"}}},
        {{"ci", "view", "10003"}, Has({"  Status:  ⊘ Canceled\n"})},
    });
    // The row above only proves what zil printed; this compares the saved bytes. If the file is
    // missing, nothing is copied into the stream and the comparison fails on an empty string.
    std::ifstream in(dest);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "0123456789abcdef  looking-glass-1.0.0-linux-amd64.tar.gz\n");
}

// An owner's name alone doesn't tell a user from a group, so the two "repo ls" rows check that
// alice is listed through /users and wonderland through /groups, each without the other's
// projects. Gists are GitLab's snippets, and a label's name goes into the path with its blanks as
// %20.
TEST_F(GitLabCommands, RepositoriesGistsLabelsGroupsAndKeys) {
    run({
        {{"repo", "view"},
         Has({"alice/looking-glass\n", "  Stars:       42\n", "  URL:         " + web() + "/alice/looking-glass\n"})},
        {{"repo", "ls", "alice"}, Has({"alice/looking-glass", "alice/diary"}, {"wonderland/"}), "", 0,
         {{"GET /users/alice/projects"}}},
        {{"repo", "ls", "wonderland"}, Has({"wonderland/teaparty"}, {"alice/"}), "", 0,
         {{"GET /groups/wonderland/projects"}}},
        {{"repo", "create", "newname", "-d", "Made by zil"},
         Has({"alice/newname\n", "  Description: Made by zil\n"}),
         "",
         0,
         {{"POST /projects", "\"visibility\":\"public\""}}},
        {{"gist", "list"}, Has({"8001", "Rabbit hole depth calculator", "Private tea recipe"})},
        {{"gist", "view", "8001"}, Has({"  Description: Rabbit hole depth calculator\n", "  Public:      true\n"})},
        {{"gist", "delete", "8002"}, Is("Gist 8002 deleted\n"), "", 0, {{"DELETE /snippets/8002"}}},
        {{"label", "list"}, Has({"bug", "#d73a4a", "Something isn't working"})},
        // The command's colour without "#" is what GitLab wants with it.
        {{"label", "create", "-n", "triage", "-c", "ededed", "-d", "Needs sorting"},
         Has({"Label: triage\n", "#ededed"}),
         "",
         0,
         {{"POST " + kProject + "/labels", "\"color\":\"#ededed\""}}},
        {{"label", "delete", "good first issue"},
         Is("Label deleted: good first issue\n"),
         "",
         0,
         {{"DELETE " + kProject + "/labels/good%20first%20issue"}}},
        {{"org", "list"}, Has({"wonderland", "Tools for falling down rabbit holes"})},
        {{"org", "view", "wonderland"}, Has({"wonderland\n", "  Display Name: Wonderland\n"})},
        {{"ssh-key", "list"}, Has({"14001", "laptop", "14002", "workstation"})},
        {{"ssh-key", "delete", "14001"}, Is("SSH key 14001 deleted\n"), "", 0, {{"DELETE /user/keys/14001"}}},
        {{"status"}, Has({"  Platform: gitlab\n"})},
    });
}

// Owners of nested groups name repositories in --repo and in remotes.
TEST_F(GitLabCommands, NestedGroups) {
    // The group and project are made by direct API calls, not through zil. These POSTs land in the
    // forge's log as well, but run() clears it before each row, so they aren't taken for
    // unexpected writes.
    httplib::SSLClient c("127.0.0.1", forge_->port());
    c.set_ca_cert_path(certs_.caFile().c_str());
    httplib::Headers auth{{"PRIVATE-TOKEN", FakeForge::kAliceToken}};
    // The subgroup has to exist before the project, which names it by its full path
    // wonderland/tarts. The ASSERTs stop the test here if either is not created, since every later
    // row needs both.
    ASSERT_EQ(c.Post("/api/v4/groups", auth, R"({"name":"Tarts","path":"tarts","parent_id":2001})", "application/json")
                  ->status,
              201);
    ASSERT_EQ(c.Post("/api/v4/projects", auth, R"({"name":"oven.js","namespace_id":"wonderland/tarts"})",
                     "application/json")
                  ->status,
              201);
    // Both slashes and the dot are escaped, so the whole path wonderland/tarts/oven.js stays one
    // segment however deep the group is nested.
    const std::string oven = "/projects/wonderland%2Ftarts%2Foven%2Ejs";
    // The origin still points at alice/looking-glass, so these rows also show that --repo wins
    // over the remote. Only the last part is the repository's name; everything before it,
    // "wonderland/tarts", is the owner.
    run({
        {{"issue", "create", "--repo", "wonderland/tarts/oven.js", "-t", "Too hot"},
         Has({"/wonderland/tarts/oven.js/-/issues/1"}),
         "",
         0,
         {{"POST " + oven + "/issues", "Too hot"}}},
        {{"issue", "list", "--repo", "wonderland/tarts/oven.js"}, Has({"Too hot"}), "", 0, {{"GET " + oven + "/issues"}}},
        {{"repo", "view", "--repo", "wonderland/tarts/oven.js"}, Has({"wonderland/tarts/oven.js\n"})},
        {{"repo", "view", "--repo", "wonderland/tarts/oven.js", "-o", "json"},
         Has({"\"Owner\": \"wonderland/tarts\"", "\"FullName\": \"wonderland/tarts/oven.js\""})},
    });
    // A remote inside the nested group is detected as that project.
    const auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
    // Only the remote's path changes. The host stays the one in the config, so it is still known
    // as GitLab. The ".git" ending has to be dropped while the ".js" before it stays part of the
    // name.
    ProcessOptions moved{.argv = {"git", "-C", sb_.root().string(), "remote", "set-url", "origin",
                                  "https://" + host() + "/wonderland/tarts/oven.js.git"}};
    ASSERT_TRUE(RunProcess(ctx, moved));
    // Without --repo the project can come only from the new origin. The issue made in the earlier
    // table must turn up again, and the logged path shows which project was asked.
    run({{{"issue", "list"}, Has({"Too hot"}), "", 0, {{"GET " + oven + "/issues"}}}});
}

}  // namespace
}  // namespace zil
