// The resource commands of the built zil against the sandbox forge: what each command prints, the
// requests it sends and their effect seen through a following read; argument problems that send
// nothing; and destructive commands confirmed on a pipe, with --yes and on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_table.hpp"
#include "support/forge_e2e.hpp"
#include "support/tmux.hpp"

namespace zil {
namespace {

using testing::ForgeE2E;
using testing::Tmux;

// Written without the /api/v3 prefix, because checkCalls takes that off the logged path before it
// compares.
const std::string kRepo = "/repos/alice/looking-glass";

using testing::Call;
using testing::Has;
using testing::Is;
using testing::join;
using testing::Out;
using testing::Row;

// A file that can't be opened yields an empty string, just like an empty file. StatusAndBrowse
// depends on this when it polls for a file that may not exist yet.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Drives tables of rows through the binary. run starts zil once per row, hands both output streams
// to ExpectOutput and then lets checkCalls compare the forge's request log with the calls the row
// lists. The forge keeps its state between rows, so the order of a table is part of the test:
// moving or inserting a row can change the counts and states that later rows expect.
class Commands : public ForgeE2E {
protected:
    // Runs each row in order against the same forge, so later rows see the effect of earlier ones.
    void run(const std::vector<Row>& rows, const std::vector<std::string>& extraEnv = {}) {
        // A copy is extended, so variables meant for one table don't leak into later calls that
        // use env_.
        std::vector<std::string> env = env_;
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        for (const auto& row : rows) {
            SCOPED_TRACE("zil " + join(row.args));
            // Clears the requests of the row before. Without this, an earlier POST would be
            // reported as an unexpected write of the current row.
            forge_->ResetLog();
            // Standard input is an empty pipe: a command that asked a question would meet the end
            // of input instead of waiting for an answer.
            auto r = sb_.run(row.args, env, std::string());
            testing::ExpectOutput(row, r);
            // Checked for each row on both streams together, failures included, since error texts
            // that quote a request are a likely place for a token to show up.
            EXPECT_EQ((r.out + r.err).find(testing::FakeForge::kAliceToken), std::string::npos);
            checkCalls(row.calls);
        }
    }

    // The two directions are not equally strict. Each listed call must have been sent, but an
    // unlisted request fails the check only when it is not a GET. A row that lists no calls
    // therefore still asserts that nothing was written, while the reads a command needs along the
    // way can change freely. Neither the order of requests nor how often one was sent is compared.
    void checkCalls(const std::vector<Call>& calls) {
        auto log = forge_->Requests();
        auto callOf = [](const nlohmann::json& e) {
            std::string path = e["path"].get<std::string>();
            if (path.rfind("/api/v3/", 0) == 0) {
                // The prefix has eight characters and seven are cut, which keeps its last slash:
                // "/api/v3/user/repos" becomes "/user/repos".
                path = path.substr(7);
            }
            return e["method"].get<std::string>() + " " + path;
        };
        for (const auto& want : calls) {
            bool seen = false;
            for (const auto& e : log) {
                // A read carries its parameters in the query and a write in its body, so the
                // expected fragment is searched for in the matching place. An empty fragment is
                // found at position 0, leaving method and path alone to decide.
                const std::string where = (e["method"] == "GET" ? e["query"] : e["body"]).get<std::string>();
                // The path must be equal, not just begin alike: a GET of the repository is not
                // satisfied by a GET of its pulls. Two entries with the same path can ask for two
                // fragments of one body, or for two pages fetched by separate requests.
                seen = seen || (callOf(e) == want.call && where.find(want.has) != std::string::npos);
            }
            EXPECT_TRUE(seen) << "not sent: " << want.call << " with " << want.has << "\n" << log.dump(1);
        }
        for (const auto& e : log) {
            if (e["method"] == "GET") {
                continue;
            }
            bool listed = false;
            for (const auto& want : calls) {
                // Only method and path count here, so a write with the wrong body is reported by
                // the loop above as not sent, not by this one as unexpected.
                listed = listed || callOf(e) == want.call;
            }
            EXPECT_TRUE(listed) << "unexpected write: " << callOf(e) << " " << e["body"];
        }
    }

    // Links in the output carry the host of the forge, so the expected ones are built from it at
    // run time and can be compared in full.
    std::string web() const { return "https://" + host(); }
};

// Pull request #4 goes from open to closed, back to open and then to merged, and #8 is merged
// last, which is why the final list is empty. The comment total of 2 is the one seeded comment
// plus "Ship it"; closing with -c adds another, so that count has to be read before the close.
TEST_F(Commands, PullRequests) {
    // A row holds the arguments, the expected standard output, a pattern for standard error, the
    // exit code and the calls. The refused review request still lists its POST, because the
    // refusal comes from the forge after sending. When --squash and --rebase are both given,
    // squash wins; with neither, the method is merge. Both merges also delete the head branch
    // without being asked to.
    run({
        {{"pr", "list"},
         Has({"Handle an empty config file", "WIP: light theme", "\nShowing 2 of 2 pull requests\n"},
             {"Add pagination helper"}),
         "Pull requests fetched"},
        {{"pr", "ls", "--state", "closed", "-l", "5"},
         Has({"Add pagination helper", "● Merged", "\nShowing 1 of 1 pull requests\n"}),
         "",
         0,
         {{"GET " + kRepo + "/pulls", "state=closed"}}},
        {{"pr", "view", "4"},
         Has({"Pull Request #4\n", "  Title:   Handle an empty config file\n", "  State:   ● Open\n",
              "  Branch:  fix-empty-config → main\n", "  URL:     " + web() + "/alice/looking-glass/pull/4\n"})},
        {{"pr", "diff", "4"},
         Has({"diff --git a/src/config.cpp b/src/config.cpp\n", "+    EXPECT_TRUE(LoadFrom(\"\").ok());\n+}\n"})},
        {{"pr", "comments", "4"},
         Has({"Comment #1\n", "Looks good, one small remark in the test.\n", "\nTotal: 1 comment(s)\n"})},
        {{"pr", "comment", "4", "-b", "Ship it"},
         Is("✓ Comment added to PR #4\n"),
         "Comment added",
         0,
         {{"POST " + kRepo + "/issues/4/comments", "Ship it"}}},
        {{"pr", "cmts", "4"}, Has({"Comment #2\n", "Ship it\n", "Total: 2 comment(s)\n"})},
        {{"pr", "request-review", "4", "--reviewers", "alice"},
         Is("✓ Review requested from alice for PR #4\n"),
         "Review requested",
         0,
         {{"POST " + kRepo + "/pulls/4/requested_reviewers", "[\"alice\"]"}}},
        // The forge refuses: one failure line, the command's error with its suggestion.
        {{"pr", "request-review", "8", "-r", "bob,alice"},
         Is(""),
         "✗.* Failed to request review: .*422[\\s\\S]*Error: Command: pr request-review\n[\\s\\S]*"
         "Suggestion: Check if PR #8 exists and reviewers are valid\n",
         1,
         {{"POST " + kRepo + "/pulls/8/requested_reviewers", "[\"bob\",\"alice\"]"}}},
        {{"pr", "close", "4", "--yes", "-c", "Superseded"},
         Is("✓ Pull request #4 closed\n"),
         "Pull request closed",
         0,
         {{"POST " + kRepo + "/issues/4/comments", "Superseded"}, {"PATCH " + kRepo + "/pulls/4", "closed"}}},
        {{"pr", "view", "4"}, Has({"  State:   ● Closed\n"})},
        {{"pr", "reopen", "4"},
         Is("✓ Pull request #4 reopened\n"),
         "Pull request reopened",
         0,
         {{"PATCH " + kRepo + "/pulls/4", "\"open\""}}},
        {{"pr", "merge", "4", "--squash", "--rebase", "--yes"},
         Is("✓ Pull request #4 merged using squash\n"),
         "Pull request merged",
         0,
         {{"PUT " + kRepo + "/pulls/4/merge", "\"merge_method\":\"squash\""},
          {"DELETE " + kRepo + "/git/refs/heads/fix-empty-config"}}},
        {{"pr", "view", "4"}, Has({"  State:   ● Merged\n"})},
        {{"pr", "merge", "8", "-y", "-m", "Light theme"},
         Is("✓ Pull request #8 merged using merge\n"),
         "",
         0,
         {{"PUT " + kRepo + "/pulls/8/merge", "\"commit_message\":\"Light theme\",\"merge_method\":\"merge\""},
          {"DELETE " + kRepo + "/git/refs/heads/light-theme"}}},
        {{"pr", "list"}, Is("No pull requests found\n")},
    });
}

// Issue #1 starts with two comments. One comes from issue comment and one from close --comment,
// hence the total of 4. Each change is followed by a view or list that reads it back, so a command
// that printed success without effect would be caught.
TEST_F(Commands, Issues) {
    // Setting labels replaces them: after the PUT on #7, enhancement is gone. The clearing rows
    // compare the complete body with its empty list, which proves that the names given beside
    // --clear were not sent. The JSON views then show empty arrays. Issue #99 fails on reading,
    // and as the row lists no calls, no write may go out.
    run({
        {{"issue", "list"},
         Has({"Crash when the config file is empty", "Add a --json flag to every list command"},
             {"Document the environment variables"})},
        {{"issues", "ls", "-s", "closed", "-o", "json"},
         Has({"\"Title\": \"Document the environment variables\""}, {"Crash when the config file is empty"}),
         "",
         0,
         {{"GET " + kRepo + "/issues", "state=closed"}}},
        {{"issue", "view", "1"},
         Has({"Issue #1\n", "  Title:   Crash when the config file is empty\n", "  State:   ● Open\n",
              "  Author:  bob\n"})},
        {{"issue", "comments", "1"},
         Has({"Thanks, I can reproduce it.\n", "I opened #4 with a fix.\n", "Total: 2 comment(s)\n"})},
        {{"issue", "comment", "1", "--body", "Fixed in v1.0.0"},
         Is("✓ Comment added to issue #1\n"),
         "Comment added",
         0,
         {{"POST " + kRepo + "/issues/1/comments", "Fixed in v1.0.0"}}},
        {{"issue", "close", "1", "--yes", "--comment", "Released"},
         Is("✓ Issue #1 closed\n"),
         "Issue closed",
         0,
         {{"POST " + kRepo + "/issues/1/comments", "Released"}, {"PATCH " + kRepo + "/issues/1", "closed"}}},
        {{"issue", "view", "1"}, Has({"  State:   ● Closed\n"})},
        {{"issue", "comments", "1"}, Has({"Fixed in v1.0.0\n", "Released\n", "Total: 4 comment(s)\n"})},
        {{"issue", "reopen", "1"},
         Is("✓ Issue #1 reopened\n"),
         "Issue reopened",
         0,
         {{"PATCH " + kRepo + "/issues/1", "\"open\""}}},
        {{"issue", "view", "1"}, Has({"  State:   ● Open\n"})},
        {{"issue", "labels", "7", "bug", "documentation"},
         Is("✓ Labels set on issue #7: bug, documentation\n"),
         "Labels updated",
         0,
         {{"PUT " + kRepo + "/issues/7/labels", "[\"bug\",\"documentation\"]"}}},
        {{"issue", "view", "7", "-o", "json"},
         Has({"\"name\": \"bug\"", "\"name\": \"documentation\""}, {"\"name\": \"enhancement\""})},
        // --clear ignores the names given with it.
        {{"issue", "labels", "7", "--clear", "bug"},
         Is("✓ Labels cleared on issue #7\n"),
         "Labels updated",
         0,
         {{"PUT " + kRepo + "/issues/7/labels", "{\"labels\":[]}"}}},
        {{"issue", "view", "7", "-o", "json"}, Has({"\"Labels\": []"})},
        {{"issue", "assign", "6", "alice", "bob"},
         Is("✓ Issue #6 assigned to: alice, bob\n"),
         "Assignees updated",
         0,
         {{"POST " + kRepo + "/issues/6/assignees", "[\"alice\",\"bob\"]"}}},
        {{"issue", "view", "6", "-o", "json"}, Has({"\"login\": \"alice\"", "\"login\": \"bob\""})},
        // GitHub's assignees endpoint only adds: clearing replaces them on the issue.
        {{"issue", "assign", "7", "--clear", "alice"},
         Is("✓ Assignees cleared on issue #7\n"),
         "Assignees updated",
         0,
         {{"PATCH " + kRepo + "/issues/7", "{\"assignees\":[]}"}}},
        {{"issue", "view", "7", "-o", "json"}, Has({"\"Assignees\": []"})},
        {{"issue", "view", "99"}, Is(""), "Error: Command: issue view\n", 1},
    });
}

// These rows depend on files as well as on the forge. The first download of checksums.txt creates
// the file, which makes the same command fail a few rows later, and --clobber then succeeds on it.
TEST_F(Commands, Releases) {
    const std::string dir = (sb_.root() / "downloads").string();
    const std::string dest = dir + "/linux.tar.gz";
    // The directory must exist before the row that passes it to -o, so that the asset is put
    // inside it under its own name. linux.tar.gz must not exist yet, or its download would be
    // refused as an overwrite.
    std::filesystem::create_directories(dir);
    // v0.9.0 is a prerelease and appears only with --prerelease, so the last list uses that flag
    // too: without it, the row could not tell a deleted release from a hidden one. The deletion
    // names the release by its number 8001, while the user gives the tag.
    run({
        // Which repository was detected is information, not result: standard error.
        {{"release", "list"},
         Has({"TAG", "v1.0.0", "\nShowing 1 of 1 releases\n"}, {"v0.9.0", "Using repository"}),
         "Using repository: alice/looking-glass \\(detected from working directory\\)\n"},
        {{"release", "ls", "--prerelease"}, Has({"v1.0.0", "v0.9.0", "\nShowing 2 of 2 releases\n"})},
        {{"release", "view", "v1.0.0"},
         Has({"Release v1.0.0\n", "  Author: alice\n", "  Assets: 2\n",
              "  URL:    " + web() + "/alice/looking-glass/releases/tag/v1.0.0\n"})},
        // Without -o the asset lands in the current directory under its own name.
        {{"release", "download", "v1.0.0", "--asset", "checksums.txt"},
         Is("✓ Downloaded checksums.txt to checksums.txt\n"),
         "Download complete"},
        {{"release", "download", "v1.0.0", "-a", "looking-glass-1.0.0-linux-amd64.tar.gz", "-o", dest},
         Is("✓ Downloaded looking-glass-1.0.0-linux-amd64.tar.gz to " + dest + "\n"),
         "Download complete"},
        // A file already there is replaced only when asked; a directory receives the asset.
        {{"release", "download", "v1.0.0", "-a", "checksums.txt"},
         Is(""),
         "^Error: checksums.txt already exists; use --clobber to replace it\n",
         1},
        {{"release", "download", "v1.0.0", "-a", "checksums.txt", "--clobber"},
         Is("✓ Downloaded checksums.txt to checksums.txt\n")},
        {{"release", "download", "v1.0.0", "-a", "checksums.txt", "-o", dir},
         Is("✓ Downloaded checksums.txt to " + dir + "/checksums.txt\n")},
        {{"release", "download", "v1.0.0", "-a", "missing.zip"},
         Is(""),
         "Failed to download asset: [\\s\\S]*Suggestion: Check if release v1.0.0 and asset missing.zip exist\n",
         1},
        {{"release", "delete", "v0.9.0", "--yes"},
         Is("✓ Release v0.9.0 deleted\n"),
         "Release deleted",
         0,
         {{"DELETE " + kRepo + "/releases/8001"}}},
        {{"release", "view", "v0.9.0"}, Is(""), "Error: Command: release view\n", 1},
        {{"release", "list", "--prerelease"}, Has({"v1.0.0"}, {"v0.9.0"})},
    });
    // The messages only claim a download, so the bytes are compared as well. The relative name
    // resolves to the sandbox root, which is the directory the command ran in.
    EXPECT_EQ(readFile(sb_.root() / "checksums.txt"), "0123456789abcdef  looking-glass-1.0.0-linux-amd64.tar.gz\n");
    EXPECT_EQ(readFile(dest), "not really a tarball: looking-glass 1.0.0 linux amd64\n");
    // The copy placed in the directory must match the one written with --clobber, whose content
    // was checked above.
    EXPECT_EQ(readFile(dir + "/checksums.txt"), readFile(sb_.root() / "checksums.txt"));
}

TEST_F(Commands, Pipelines) {
    // Ends before the run number, because the number of a newly triggered run is not fixed here.
    // Rows about known runs append theirs.
    const std::string runs = web() + "/alice/looking-glass/actions/runs/";
    // The lists come first, while there are exactly three runs. Run 10003 is running until the
    // cancel row; the second cancel is sent to the forge and refused there, so its POST is listed
    // although the exit code is 1. The verbose flag adds detail lines below the same first line,
    // and a retried run keeps its number: 10001 is given and 10001 is printed.
    run({
        // No ref: the status of main.
        {{"ci", "status"},
         Has({"Pipeline #10003\n", "  Status:  ◉ Running\n", "  Ref:     main\n"}),
         "",
         0,
         {{"GET " + kRepo + "/actions/runs", "branch=main"}}},
        {{"ci", "status", "fix-empty-config"}, Has({"Pipeline #10002\n", "  Status:  ✗ Failure\n"})},
        {{"ci", "list"}, Has({"10001", "10002", "10003", "\nShowing 3 of 3 pipelines\n"})},
        {{"ci", "ls", "-l", "1"}, Has({"10003", "\nShowing 1 of 1 pipelines\n"}, {"10001"})},
        {{"ci", "view", "10002"},
         Has({"Pipeline #10002\n", "  Ref:     fix-empty-config\n", "  URL:     " + runs + "10002\n"})},
        {{"ci", "logs", "10002"}, Has({"Running tests...\n", "##[error]Process completed with exit code 1.\n"})},
        {{"ci", "trigger"},
         Has({"✓ Pipeline triggered: " + runs}),
         "Pipeline triggered",
         0,
         {{"POST " + kRepo + "/actions/workflows/12/dispatches", "{\"ref\":\"main\"}"}}},
        {{"-v", "ci", "trigger", "main"},
         Has({"✓ Pipeline triggered: " + runs, "\n  ID: ", "\n  Status: ", "\n  Ref: main\n"}),
         "Pipeline triggered",
         0,
         {{"POST " + kRepo + "/actions/workflows/12/dispatches", "{\"ref\":\"main\"}"}}},
        {{"ci", "retry", "10002"},
         Is("✓ Pipeline 10002 retry initiated\n"),
         "Pipeline retry initiated",
         0,
         {{"POST " + kRepo + "/actions/runs/10002/rerun"}}},
        {{"--verbose", "ci", "retry", "10001"},
         Is("✓ Pipeline 10001 retry initiated\n  New Pipeline ID: 10001\n  URL: " + runs + "10001\n"),
         "",
         0,
         {{"POST " + kRepo + "/actions/runs/10001/rerun"}}},
        {{"ci", "cancel", "10003", "--yes"},
         Is("✓ Pipeline 10003 canceled\n"),
         "Pipeline canceled",
         0,
         {{"POST " + kRepo + "/actions/runs/10003/cancel"}}},
        {{"ci", "view", "10003"}, Has({"  Status:  ⊘ Canceled\n"})},
        {{"ci", "cancel", "10003", "-y"},
         Is(""),
         "Failed to cancel pipeline: [\\s\\S]*Suggestion: Check if pipeline 10003 exists and is running\n",
         1,
         {{"POST " + kRepo + "/actions/runs/10003/cancel"}}},
    });
}

TEST_F(Commands, Repositories) {
    // Begins and ends with a newline, so it matches a whole line. Appended to a command's error it
    // also proves that nothing stands between the two, and with "Usage:" after it that the usage
    // follows directly.
    const std::string unsupported = "\nrepo mirror on GitHub is not supported\n";
    // The count of 3 is taken before anything is created. After newname is created, viewing
    // alice/other must fail, which shows that --name was ignored and not used for a second
    // repository. With --org the POST goes to the organization's path instead of the user's. The
    // mirror rows list no calls, so an unsupported operation must not write anything before it
    // gives up.
    run({
        {{"repo", "view"},
         Has({"alice/looking-glass\n", "  Description: Reflects your repositories back at you\n", "  Stars:       42\n",
              "  URL:         " + web() + "/alice/looking-glass\n"})},
        {{"repo", "show", "wonderland/teaparty"}, Has({"wonderland/teaparty\n"})},
        // Any other shape than OWNER/REPO falls back to the detected repository.
        {{"repo", "view", "not-a-pair"}, Has({"alice/looking-glass\n"})},
        {{"repo", "list"}, Has({"alice/looking-glass", "alice/diary", "\nShowing 3 of 3 repositories\n"})},
        {{"repo", "ls", "wonderland"}, Has({"wonderland/teaparty"}, {"alice/"})},
        // The argument names the repository; --name is ignored then.
        {{"repo", "create", "newname", "--name", "other", "-d", "Made by zil"},
         Has({"alice/newname\n", "  Description: Made by zil\n"}),
         "",
         0,
         {{"POST /user/repos", "\"name\":\"newname\""}}},
        {{"repo", "view", "alice/newname"}, Has({"alice/newname\n", "Made by zil"})},
        {{"repo", "view", "alice/other"}, Is(""), "Error: Command: repo view\n", 1},
        {{"repo", "create", "--name", "flagname", "--private", "--org", "wonderland"},
         Has({"wonderland/flagname\n"}),
         "",
         0,
         {{"POST /orgs/wonderland/repos", "\"private\":true"}}},
        {{"repo", "mirror", "list"}, Is(""), "Error: Command: repo mirror list" + unsupported + "Usage:", 1},
        {{"repo", "mirror", "ls", "alice/looking-glass"}, Is(""), unsupported, 1},
        {{"repo", "mirror", "add", "--url", "https://mirror.invalid/alice/looking-glass.git"},
         Is(""),
         "Error: Command: repo mirror add" + unsupported,
         1},
        {{"repo", "mirror", "remove", "origin-mirror"}, Is(""), "Error: Command: repo mirror remove" + unsupported, 1},
        {{"repo", "mirror", "rm", "alice/looking-glass", "origin-mirror"}, Is(""), unsupported, 1},
        {{"repo", "mirror", "sync"}, Is(""), "Error: Command: repo mirror sync" + unsupported, 1},
    });
}

TEST_F(Commands, GistsLabelsOrganizationsAndKeys) {
    // Given to ssh-key add and looked for in its output, so the key has to come back complete and
    // not shortened.
    const std::string newKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDeskKey0000000000000000000000000000000000";
    // The delete commands for gists, labels and keys ask no question: they succeed on an empty
    // standard input without --yes, and their whole output is the result line. A repeated delete
    // of triage is sent again and fails at the forge. The CSV rows compare IDs too, so the first
    // one fixes the complete state of the labels after the create. The label with spaces is listed
    // with plain spaces, as the log shows its path.
    run({
        {{"gist", "list"}, Has({"aa5a315d61ae9438b18d", "Rabbit hole depth calculator", "Private tea recipe"})},
        // --public is accepted and does not filter.
        {{"gist", "list", "--public"}, Has({"Rabbit hole depth calculator", "Private tea recipe"})},
        {{"gist", "view", "aa5a315d61ae9438b18d"},
         Has({"Gist aa5a315d61ae9438b18d\n", "  Description: Rabbit hole depth calculator\n", "  Public:      true\n",
              "  Files:       1\n"})},
        {{"gist", "create", "-f", "a.txt", "-c", "hello", "-d", "A note", "--public"},
         Has({"  Description: A note\n", "  Public:      true\n", "  Files:       1\n"}),
         "",
         0,
         {{"POST /gists", "\"files\":{\"a.txt\":{\"content\":\"hello\"}}"}}},
        {{"gist", "delete", "5b6c7d8e9f0a1b2c3d4e"},
         Is("Gist 5b6c7d8e9f0a1b2c3d4e deleted\n"),
         "",
         0,
         {{"DELETE /gists/5b6c7d8e9f0a1b2c3d4e"}}},
        {{"gist", "list"}, Has({"A note", "Rabbit hole depth calculator"}, {"Private tea recipe"})},

        {{"label", "list"}, Has({"bug", "d73a4a", "Something isn't working", "good first issue"})},
        {{"label", "create", "-n", "triage", "-c", "ededed", "-d", "Needs sorting"},
         Has({"Label: triage\n", "ededed", "Needs sorting"}),
         "",
         0,
         {{"POST " + kRepo + "/labels", "\"name\":\"triage\""}}},
        {{"label", "list", "-o", "csv"},
         Is("ID,Name,Color,Description\n4001,bug,d73a4a,Something isn't working\n"
            "4002,enhancement,a2eeef,New feature or request\n"
            "4003,documentation,0075ca,Improvements or additions to documentation\n"
            "4004,good first issue,7057ff,Good for newcomers\n9000002,triage,ededed,Needs sorting\n"),
         "",
         0,
         {}},
        {{"label", "delete", "good first issue"},
         Is("Label deleted: good first issue\n"),
         "",
         0,
         {{"DELETE " + kRepo + "/labels/good first issue"}}},
        {{"label", "delete", "triage"}, Is("Label deleted: triage\n"), "", 0, {{"DELETE " + kRepo + "/labels/triage"}}},
        {{"label", "list", "-o", "csv"}, Has({"4001,bug,"}, {"triage", "good first issue"})},
        {{"label", "delete", "triage"},
         Is(""),
         "Error: Command: label delete\n",
         1,
         {{"DELETE " + kRepo + "/labels/triage"}}},

        {{"org", "list"}, Has({"wonderland", "Tools for falling down rabbit holes"})},
        {{"org", "view", "wonderland"},
         Has({"wonderland\n", "  Display Name: Wonderland\n", "  URL:          " + web() + "/wonderland\n"})},
        {{"org", "view", "hatters"}, Is(""), "Suggestion: Check if the organization hatters exists\n", 1},

        {{"ssh-key", "list"}, Has({"14001", "laptop", "14002", "workstation"})},
        {{"ssh-key", "add", "-t", "desk", "-k", newKey},
         Has({"SSH Key: desk\n", newKey}),
         "",
         0,
         {{"POST /user/keys", "\"title\":\"desk\""}}},
        {{"ssh-key", "delete", "14001"}, Is("SSH key 14001 deleted\n"), "", 0, {{"DELETE /user/keys/14001"}}},
        {{"ssh-key", "list"}, Has({"desk", "workstation"}, {"laptop"})},
    });
}

TEST_F(Commands, StatusAndBrowse) {
    // A stand-in for the desktop's URL opener records what it was asked to open.
    const auto bin = sb_.root() / "bin";
    // Lies outside bin, so the record of opened links can't be mistaken for one of the openers.
    const auto opened = sb_.root() / "opened.txt";
    std::filesystem::create_directories(bin);
    for (const char* name : {"xdg-open", "browser"}) {
        // The stream is a temporary that closes at the end of the statement. The script is thus
        // complete on disk before it is made executable and before anything runs it.
        std::ofstream(bin / name) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << opened.string() << "\n";
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    const std::vector<std::string> env = {"PATH=" + bin.string() + ":" + std::getenv("PATH"),
                                          "BROWSER=" + (bin / "browser").string()};
    const std::string status =
        "Repository Status:\n\n  Owner:    alice\n  Repo:     looking-glass\n  Remote:   origin\n  Platform: "
        "github\n\n";
    run(
        {
            {{"status"}, Is(status)},
            {{"st"}, Is(status)},
            {{"browse"}, Is(""), "", 0, {{"GET " + kRepo}}},
            {{"browse", "wonderland/teaparty"}, Is(""), "", 0, {{"GET /repos/wonderland/teaparty"}}},
            {{"browse", "alice/no-such-repo"}, Is(""), "Error: Command: browse\n", 1},
        },
        env);
    const std::string want = web() + "/alice/looking-glass\n" + web() + "/wonderland/teaparty\n";
    // An opener may still be running when zil has already exited, so the file is polled: at most
    // 100 waits of 50 ms, about five seconds, and no wait once the text matches. The check after
    // the loop then reports whatever was there last.
    for (int i = 0; i < 100 && readFile(opened) != want; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(readFile(opened), want);
}

// What scripts read: the diff byte for byte, issue lists without pull requests, merged pull
// requests, comment authors, unpacked run logs and the jobs of a run.
TEST_F(Commands, OutputThatScriptsCanTrust) {
    // The expected diff is read from the forge's own data, so the comparison covers each byte
    // without a second copy that could drift. The path starts at the source directory and doesn't
    // depend on where the tests are run.
    std::ifstream fixture(testing::SourceDir() / "tools" / "fakeforge" / "fixtures" / "github.json");
    const auto world = nlohmann::json::parse(fixture);
    std::string diff;
    // Relies on alice/looking-glass being the first repository in the fixture. Reordering the
    // fixture would pick another repository's pull requests.
    for (const auto& p : world["repos"][0]["pulls"]) {
        if (p["number"] == 4) {
            diff = p["diff"].get<std::string>();
        }
    }
    // If #4 were missing, diff would stay empty and the first row would compare against nothing
    // useful, so the test stops here.
    ASSERT_FALSE(diff.empty());
    // Shared by three places: the job's own log and, within the log of the whole run, both the job
    // file and the step file.
    const std::string testLog =
        "Running tests...\nconfig_empty_test.cpp:2: Failure\nExpected: LoadFrom(\"\").ok() is true\n"
        "##[error]Process completed with exit code 1.\n";
    // GitHub's issues endpoint returns pull requests as well, so these titles must be filtered out
    // of the issue lists.
    const std::vector<std::string> pulls = {"Handle an empty config file", "WIP: light theme", "Add pagination helper"};
    // Filtering happens after fetching, so a limit can need more pages. With -l 3 the first page
    // holds #8, #7 and #6, only two of them issues, and #2 from the next page completes the three.
    // #8 is closed midway so that it becomes the newest closed but unmerged entry, which forces
    // the second page for -s merged -l 1. In the run log, each section after the first has a blank
    // line before it. --job takes no value, so it can stand before or after the number.
    run({
        {{"pr", "diff", "4"}, Is(diff)},
        {{"issue", "list", "-s", "all", "-o", "json"},
         Has({"Crash when the config file is empty", "Document the environment variables"}, pulls)},
        // Newest first: #8 (pull), #7, #6, #5 (pull), #2: the second page fills the limit.
        {{"issue", "ls", "--state", "all", "-l", "3"},
         Has({"Add a --json flag to every list command", "Colors are wrong on light terminals",
              "Support pagination for long lists", "\nShowing 3 of 3 issues\n"},
             pulls),
         "",
         0,
         {{"GET " + kRepo + "/issues", "state=all&per_page=3"}, {"GET " + kRepo + "/issues", "page=2"}}},
        {{"pr", "list", "--state", "merged"},
         Has({"Add pagination helper", "● Merged", "\nShowing 1 of 1 pull requests\n"},
             {"Handle an empty config file", "WIP: light theme"}),
         "",
         0,
         {{"GET " + kRepo + "/pulls", "state=closed"}}},
        // Format names in any case; an empty one is the default (a table).
        {{"pr", "list", "-o", "JSON"}, Has({"\"Title\": \"WIP: light theme\""}, {"Showing "})},
        {{"pr", "list", "--output", ""}, Has({"WIP: light theme", "\nShowing "})},
        {{"pr", "close", "8", "--yes"}, Is("✓ Pull request #8 closed\n"), "", 0, {{"PATCH " + kRepo + "/pulls/8"}}},
        // Closed, newest first: #8 (not merged), then #5 on the next page.
        {{"pr", "ls", "-s", "merged", "-l", "1"},
         Has({"Add pagination helper", "\nShowing 1 of 1 pull requests\n"}, {"WIP: light theme"}),
         "",
         0,
         {{"GET " + kRepo + "/pulls", "state=closed&per_page=1"}, {"GET " + kRepo + "/pulls", "page=2"}}},
        {{"issue", "comments", "1"}, Has({" Author: alice\n", " Author: bob\n", "I opened #4 with a fix.\n"})},
        {{"pr", "comments", "4", "-o", "json"}, Has({"\"login\": \"alice\""})},
        {{"ci", "view", "10002"},
         Has({"Pipeline #10002\n", "  Jobs:\n    12002  ✓ Success  build\n    12003  ✗ Failure  test\n"}),
         "",
         0,
         {{"GET " + kRepo + "/actions/runs/10002/jobs"}}},
        {{"ci", "logs", "10002"},
         Is("==> 0_build.txt <==\nBuild finished.\n"
            "\n==> build/1_Set up job.txt <==\nRunner: ubuntu-22.04\n"
            "\n==> build/2_Build.txt <==\nBuild finished.\n"
            "\n==> 1_test.txt <==\n" +
            testLog + "\n==> test/1_Set up job.txt <==\nRunner: ubuntu-22.04\n\n==> test/2_Test.txt <==\n" + testLog)},
        {{"ci", "logs", "--job", "12003"}, Is(testLog), "", 0, {{"GET " + kRepo + "/actions/jobs/12003/logs"}}},
        {{"ci", "logs", "12004", "-j"}, Is("Publishing...\n")},
    });
}

// pr merge on a repository that deletes head branches itself, and the commit message: GitHub's
// own unless the user gives one.
TEST_F(Commands, MergeReportsWhatHappened) {
    // zil detects its repository from the origin remote of the working directory. Pointing origin
    // elsewhere redirects the whole table below; otherwise these merges would go to
    // alice/looking-glass.
    ProcessOptions upstream{.argv = {"git", "-C", sb_.root().string(), "remote", "set-url", "origin",
                                     "https://" + host() + "/wonderland/teaparty.git"}};
    ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), upstream));
    const std::string repo = "/repos/wonderland/teaparty";
    // The merge bodies are compared from brace to brace, so an unwanted commit_message would be
    // noticed. The first two merges exit 0 although the forge removes the branch itself, so a
    // DELETE that finds nothing must not spoil the success. The repeated merge of #5 lists no
    // DELETE: after a refusal, no branch may be deleted. That #5 is the pull request created one
    // row earlier, so the create has to stay before it.
    run({
        {{"pr", "merge", "3", "--squash", "--yes"},
         Is("✓ Pull request #3 merged using squash\n"),
         "Pull request merged",
         0,
         {{"PUT " + repo + "/pulls/3/merge", "{\"merge_method\":\"squash\"}"},
          {"DELETE " + repo + "/git/refs/heads/fix-clock"}}},
        {{"pr", "view", "3"}, Has({"  State:   ● Merged\n"})},
        {{"pr", "create", "-t", "Brew", "-H", "brew", "-B", "main"},
         Has({"✓ Pull request created: "}),
         "",
         0,
         {{"POST " + repo + "/pulls", "\"head\":\"brew\""}}},
        {{"pr", "merge", "5", "-m", "Brew the tea", "-y"},
         Is("✓ Pull request #5 merged using merge\n"),
         "",
         0,
         {{"PUT " + repo + "/pulls/5/merge", "{\"commit_message\":\"Brew the tea\",\"merge_method\":\"merge\"}"},
          {"DELETE " + repo + "/git/refs/heads/brew"}}},
        // The branch is gone and the merge was done before: the forge's refusal stands.
        {{"pr", "merge", "5", "-y"},
         Is(""),
         "Failed to merge pull request: .*405",
         1,
         {{"PUT " + repo + "/pulls/5/merge", "{\"merge_method\":\"merge\"}"}}},
    });
}

// pr create fills --head and --base as its help says; requests to endpoints that take no body
// carry none.
TEST_F(Commands, CreateDefaultsAndBodilessRequests) {
    // Makes HEAD name another branch without a checkout or a commit. The branch needs no commit
    // for this; its name is what the create rows expect as head.
    ProcessOptions branch{.argv = {"git", "-C", sb_.root().string(), "symbolic-ref", "HEAD", "refs/heads/mirror-text"}};
    ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), branch));
    // Without --base the command reads the repository and posts main; with --base it posts the
    // given name. The first create lists its POST twice to look for two fields of the same body.
    // The later fragment spans four neighbouring fields, so it also depends on the keys being
    // written in alphabetical order: base, body, draft, head.
    run({
        {{"pr", "create", "-t", "Mirror text"},
         Has({"✓ Pull request created: " + web() + "/alice/looking-glass/pull/9\n"}),
         "",
         0,
         {{"GET " + kRepo},
          {"POST " + kRepo + "/pulls", "\"base\":\"main\""},
          {"POST " + kRepo + "/pulls", "\"head\":\"mirror-text\""}}},
        {{"pr", "view", "9"}, Has({"  Branch:  mirror-text → main\n"})},
        {{"pr", "create", "-t", "Other base", "--base", "release"},
         Has({"✓ Pull request created: "}),
         "",
         0,
         {{"POST " + kRepo + "/pulls", "\"base\":\"release\",\"body\":\"\",\"draft\":false,\"head\":\"mirror-text\""}}},
    });
    // A checkout without a branch: nothing is created and the user is told what to give.
    std::ofstream(sb_.root() / ".git" / "HEAD") << "0123456789012345678901234567890123456789\n";
    // HEAD now holds a bare 40-digit commit ID instead of a reference, which is how git stores a
    // detached checkout. The row lists no calls, so checkCalls fails if a pull request is posted
    // anyway.
    run({{{"pr", "create", "-t", "Detached"},
          Is(""),
          "cannot use the current branch as --head: no branch is checked out here[\\s\\S]*"
          "Suggestion: Give the branches with --head and --base",
          1}});

    // Done without run, because the raw log is needed: checkCalls looks at neither headers nor an
    // exactly empty body.
    for (const auto& [args, path] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"ci", "cancel", "10003", "--yes"}, kRepo + "/actions/runs/10003/cancel"},
             {{"ci", "retry", "10002"}, kRepo + "/actions/runs/10002/rerun"}}) {
        SCOPED_TRACE(join(args));
        forge_->ResetLog();
        auto r = zil(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The loop checks nothing when no POST was logged, so this flag keeps the test from
        // passing without a request.
        bool seen = false;
        for (const auto& e : forge_->Requests()) {
            if (e["method"] != "POST") {
                continue;
            }
            seen = true;
            // The log is read directly here, so the prefix that checkCalls would strip has to be
            // added.
            EXPECT_EQ(e["path"], "/api/v3" + path);
            EXPECT_EQ(e["body"], "");
            for (const auto& [name, value] : e["headers"].items()) {
                std::string lower = name;
                // Header names are case-insensitive in HTTP, so "Content-Type" and "content-type"
                // must both be caught.
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                EXPECT_NE(lower, "content-type") << value;
            }
        }
        EXPECT_TRUE(seen);
    }
}

// Argument, number and required-flag problems: exit 1, the error and the usage, and not one
// request reaches the forge.
TEST_F(Commands, ArgumentProblemsSendNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string firstErrLine;
    };
    // The numbers are parsed as a whole, so "12x" is refused rather than read as 12. A wrong
    // number is reported even when --yes is given. Missing required flags are named together in
    // one message, as label create shows with name and color. The accepted states differ by
    // command: merged is valid for pull requests but not for issues.
    const Case cases[] = {
        {{"pr", "view", "abc"}, "Error: invalid PR number format"},
        {{"pr", "view"}, "Error: accepts 1 arg(s), received 0"},
        {{"pr", "merge", "1", "2"}, "Error: accepts 1 arg(s), received 2"},
        {{"pr", "merge", "x", "--yes"}, "Error: invalid PR number format"},
        {{"pr", "create", "--draft"}, "Error: --title is required"},
        {{"pr", "request-review", "3"}, "Error: --reviewers is required"},
        {{"issue", "close", "x1"}, "Error: invalid issue number format"},
        {{"issue", "comment", "one", "-b", "hi"}, "Error: invalid issue number format"},
        {{"issue", "labels", "7"}, "Error: labels (or use --clear) is required"},
        {{"issue", "assign", "7"}, "Error: assignees (or use --clear) is required"},
        {{"issue", "assign"}, "Error: requires at least 1 arg(s), only received 0"},
        {{"ci", "view", "12x"}, "Error: invalid pipeline ID: strconv.ParseInt: parsing \"12x\": invalid syntax"},
        {{"ci", "cancel", "x", "--yes"}, "Error: invalid pipeline ID: strconv.ParseInt: parsing \"x\": invalid syntax"},
        {{"ci", "logs", "j"}, "Error: invalid job ID: strconv.ParseInt: parsing \"j\": invalid syntax"},
        {{"pr", "list", "--state", "merge"},
         "Error: invalid value \"merge\" for --state: accepted values are open, closed, merged, all"},
        {{"issue", "list", "-s", "merged"},
         "Error: invalid value \"merged\" for --state: accepted values are open, closed, all"},
        {{"release", "download", "v1.0"}, "Error: --asset flag is required"},
        {{"release", "delete", "v1", "v2", "--yes"}, "Error: accepts 1 arg(s), received 2"},
        {{"repo", "create", "a", "b"}, "Error: accepts at most 1 arg(s), received 2"},
        {{"repo", "mirror", "list", "foo"}, "Error: repository must be in OWNER/REPO format"},
        {{"repo", "mirror", "add", "a/"}, "Error: repository must be in OWNER/REPO format"},
        {{"repo", "mirror", "remove", "a", "b", "c"}, "Error: accepts 1 or 2 args, received 3"},
        {{"repo", "mirror", "remove"}, "Error: accepts 1 or 2 args, received 0"},
        {{"gist", "create", "-f", "a.txt"}, "Error: required flag(s) \"content\" not set"},
        {{"gist", "view"}, "Error: accepts 1 arg(s), received 0"},
        {{"label", "create"}, "Error: required flag(s) \"name\", \"color\" not set"},
        {{"ssh-key", "add", "-t", "laptop"}, "Error: required flag(s) \"key\" not set"},
        {{"ssh-key", "delete", "x"}, "Error: invalid SSH key ID: strconv.ParseInt: parsing \"x\": invalid syntax"},
        {{"config", "set", "output"}, "Error: accepts 2 arg(s), received 1"},
        {{"issue", "list", "-o", "html"},
         "Error: invalid argument \"html\" for \"-o, --output\" flag: valid formats are table, json, yaml, xml, csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("zil " + join(c.args));
        // The empty standard input keeps a command from waiting if it asks its question before it
        // checks its arguments.
        auto r = zil(c.args, std::string());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstErrLine) << r.err;
        EXPECT_NE(r.err.find("\nUsage:\n  zil "), std::string::npos) << r.err;
    }
    // The log is read once after the loop and never reset inside it, so one request from any of
    // the cases is enough to fail.
    auto log = forge_->Requests();
    EXPECT_EQ(log.size(), 0u) << log.dump(1);
}

// Every destructive command: its question, what it sends, and what it prints.
struct Destructive {
    // Holds no confirmation flag. The pipe test runs the command as it stands and
    // YesSkipsTheQuestion appends the flag.
    std::vector<std::string> args;
    // Without the warning sign and the line break, which the pipe test adds when it builds the
    // expected output.
    std::string warning;
    std::string done;
    // Used for the confirmed run only; after a refusal the log must be empty.
    std::vector<Call> calls;
};

// Builds a new list for each caller, so one test can change entries without affecting another. The
// entries act on different objects (two pull requests, an issue, a release and a run), which lets
// them run one after another on a single forge. YesSkipsTheQuestion picks the merge by its
// position, second in the list, so new entries belong after it.
std::vector<Destructive> destructive() {
    return {
        {{"pr", "close", "8"}, "Close PR #8", "✓ Pull request #8 closed", {{"PATCH " + kRepo + "/pulls/8", "closed"}}},
        {{"pr", "merge", "4", "--rebase"},
         "Merge PR #4 using rebase method (branch will be deleted)",
         "✓ Pull request #4 merged using rebase",
         {{"PUT " + kRepo + "/pulls/4/merge", "\"merge_method\":\"rebase\""},
          {"DELETE " + kRepo + "/git/refs/heads/fix-empty-config"}}},
        {{"issue", "close", "2", "-c", "Done"},
         "Close issue #2 with comment: Done",
         "✓ Issue #2 closed",
         {{"POST " + kRepo + "/issues/2/comments", "Done"}, {"PATCH " + kRepo + "/issues/2", "closed"}}},
        {{"release", "delete", "v0.9.0"},
         "Delete release v0.9.0 (this cannot be undone)",
         "✓ Release v0.9.0 deleted",
         {{"DELETE " + kRepo + "/releases/8001"}}},
        {{"ci", "cancel", "10003"},
         "Cancel pipeline 10003",
         "✓ Pipeline 10003 canceled",
         {{"POST " + kRepo + "/actions/runs/10003/cancel"}}},
    };
}

TEST_F(Commands, ConfirmationsAnsweredOnAPipe) {
    for (const auto& d : destructive()) {
        SCOPED_TRACE("zil " + join(d.args));
        // Declined: nothing at all reaches the forge.
        forge_->ResetLog();
        // Declining comes first because it must leave the forge unchanged: the confirmed run below
        // needs the same object still open. It is not a failure either, so the exit code is 0.
        auto no = zil(d.args, std::string("n\n"));
        EXPECT_EQ(no.exitCode, 0) << no.err;
        EXPECT_EQ(no.out, "⚠️  " + d.warning + "\nCancelled.\n");
        EXPECT_EQ(forge_->Requests().size(), 0u);

        forge_->ResetLog();
        auto yes = zil(d.args, std::string("y\n"));
        EXPECT_EQ(yes.exitCode, 0) << yes.err;
        // The warning and the result go to standard output, the question itself to standard error.
        // Comparing the output whole therefore also shows that the question doesn't end up in
        // piped results.
        EXPECT_EQ(yes.out, "⚠️  " + d.warning + "\n" + d.done + "\n");
        EXPECT_NE(yes.err.find("Are you sure you want to proceed? (y/N) "), std::string::npos) << yes.err;
        checkCalls(d.calls);
    }
}

TEST_F(Commands, YesSkipsTheQuestion) {
    auto cases = destructive();
    // Index 1 is the merge of #4. Its DELETE is the last listed call, so pop_back removes just
    // that one, and checkCalls then treats any DELETE as an unexpected write.
    cases[1].args.push_back("--delete-branch=false");  // keeps the branch: no DELETE of it
    cases[1].calls.pop_back();
    // Adds the third spelling, -f. It takes v1.0.0 because v0.9.0 is already deleted by an earlier
    // entry. The warning stays empty, as this test doesn't read it.
    cases.push_back({{"release", "delete", "v1.0.0", "-f"},
                     "",
                     "✓ Release v1.0.0 deleted",
                     {{"DELETE " + kRepo + "/releases/8002"}}});
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& d = cases[i];
        if (d.args.back() != "-f") {
            // Alternates the two spellings: entries 0, 2 and 4 get --yes, 1 and 3 get -y. The last
            // entry already ends in -f and is left alone.
            d.args.push_back(i % 2 ? "-y" : "--yes");
        }
        SCOPED_TRACE("zil " + join(d.args));
        forge_->ResetLog();
        // There is no answer to read, so a command that still asked could not get a yes from here.
        auto r = zil(d.args, std::string());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The output is the result line alone: the flag drops the warning as well as the question.
        EXPECT_EQ(r.out, d.done + "\n");
        EXPECT_EQ(r.err.find("Are you sure"), std::string::npos) << r.err;
        checkCalls(d.calls);
    }
}

// Covers what a pipe can't: the question is shown and answered on a real terminal, provided by
// tmux.
TEST_F(Commands, YesOnATerminalCloses) {
    Tmux t(sb_);
    std::vector<std::string> env = env_;
    std::string home = (sb_.root() / "home").string();
    // Configuration is looked up in the sandbox's home, and git leaves out the system-wide
    // settings, so the machine running the test doesn't influence the result.
    env.insert(env.end(), {"XDG_CONFIG_HOME=" + home + "/.config", "GIT_CONFIG_NOSYSTEM=1"});
    ASSERT_TRUE(t.start("-q pr close 8", env));
    // The answer is typed only once the question is on the screen, so the keys can't arrive before
    // the program is ready to read them.
    ASSERT_TRUE(t.waitFor("Are you sure you want to proceed? (y/N)", std::chrono::milliseconds(15000))) << t.screen();
    EXPECT_NE(t.screen().find("Close PR #8"), std::string::npos) << t.screen();
    t.keys("y");
    t.key("Enter");
    // Waits for the exit marker with any code and leaves the code to a later check. A failing
    // command is then reported with its screen instead of running into the timeout.
    ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
    // One capture serves both checks, so they judge the same state of the screen.
    std::string s = t.screen();
    EXPECT_NE(s.find("✓ Pull request #8 closed"), std::string::npos) << s;
    EXPECT_NE(s.find("[exit 0]"), std::string::npos) << s;
    // The screen shows what the command claims; the log proves that the PATCH was sent and that no
    // other write went with it.
    checkCalls({{"PATCH " + kRepo + "/pulls/8", "closed"}});
}

}  // namespace
}  // namespace zil
