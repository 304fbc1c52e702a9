// The resource commands of the built zil in a working copy whose remote is a Bitbucket host (the
// sandbox forge's Bitbucket kind): what each command prints, the requests it sends below /2.0 and
// their effect seen through a following read, and the clear refusals of what Bitbucket lacks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "support/command_table.hpp"
#include "support/fakeforge_launcher.hpp"
#include "support/https_server.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

using testing::FakeForge;

// Kept without the /2.0 prefix, because checkCalls strips that prefix from logged paths before
// comparing. Where the full path is needed, as in BitbucketAnswers below, /2.0 is put back in
// front.
const std::string kRepo = "/repositories/alice/looking-glass";

using testing::Call;
using testing::Has;
using testing::Is;
using testing::join;
using testing::Out;
using testing::Row;

// A fresh Bitbucket kind of the forge and a working copy whose origin is
// https://127.0.0.1:<port>/alice/looking-glass.git, configured as a Bitbucket host, with a
// credential in BITBUCKET_TOKEN: alice's bearer token, or her user name and app password.
class BitbucketCommands : public ::testing::Test {
protected:
    // The colons are deliberate: a user:password credential has to be split at its first colon
    // only. The forge is started with this same password for alice.
    static constexpr const char* kAppPassword = "tea:time:always";

    // The forge has to start first, since its port becomes part of both the origin URL and the
    // configured host. A failing git command ends the test here through ASSERT_TRUE, before any
    // zil command runs.
    void SetUp() override {
        forge_ = std::make_unique<FakeForge>(
            certs_, testing::FakeForgeOptions{.kind = "bitbucket",
                                              .extraArgs = {"--password", std::string("alice=") + kAppPassword}});
        // One context serves both git commands, so a git that hangs fails the test instead of
        // blocking it.
        const auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
        ProcessOptions init{.argv = {"git", "init", "-q", sb_.root().string()}};
        ASSERT_TRUE(RunProcess(ctx, init));
        ProcessOptions remote{.argv = {"git", "-C", sb_.root().string(), "remote", "add", "origin",
                                       "https://" + host() + "/alice/looking-glass.git"}};
        ASSERT_TRUE(RunProcess(ctx, remote));
        auto configDir = sb_.root() / "home" / ".config" / "zil";
        std::filesystem::create_directories(configDir);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and is complete before zil first reads it. The host includes the port, just as
        // in the origin URL.
        std::ofstream(configDir / "config.yaml") << "platforms:\n  - host: " << host() << "\n    type: bitbucket\n";
        useCredential(FakeForge::kAliceToken, "bearer");
        forge_->ResetLog();
    }

    // Sets the environment for zil together with what run and checkCalls expect from it, so the
    // three values can't drift apart. Calling it again replaces the earlier credential entirely.
    void useCredential(const std::string& credential, const std::string& scheme) {
        env_ = {"SSL_CERT_FILE=" + certs_.caFile(), "BITBUCKET_TOKEN=" + credential};
        // Takes what follows the first colon: "alice:tea:time:always" gives "tea:time:always".
        // Without a colon, find returns npos, npos + 1 wraps to 0, and the whole credential is the
        // secret.
        secret_ = credential.substr(credential.find(':') + 1);
        scheme_ = scheme;
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(forge_->port()); }
    std::string web() const { return "https://" + host(); }

    // Runs each row in order against the same forge, so later rows see the effect of earlier ones.
    void run(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE("zil " + join(row.args));
            // Cleared for each row, so that checkCalls judges only the requests of this command.
            // The forge's data is not reset.
            forge_->ResetLog();
            auto r = sb_.run(row.args, env_, std::string());
            testing::ExpectOutput(row, r);
            // The secret may appear in neither stream, whatever the row expects. It must not be
            // empty, because find would then match at position 0 and fail each row.
            EXPECT_EQ((r.out + r.err).find(secret_), std::string::npos);
            // Called for rows without calls too: an empty list still checks the authentication
            // scheme and means that the command must not have sent any write.
            checkCalls(row.calls);
        }
    }

    // Compares the log with the row in both directions: each listed call must have been sent, and
    // each write that was sent must be listed. Reads that are not listed are allowed, so a row
    // names only the lookups it cares about.
    void checkCalls(const std::vector<Call>& calls) {
        auto log = forge_->Requests();
        auto callOf = [](const nlohmann::json& e) {
            std::string path = e["path"].get<std::string>();
            if (path.rfind("/2.0/", 0) == 0) {
                // Drops the four characters of "/2.0" and keeps the slash after them, so
                // "/2.0/user" becomes "/user" and the log entry reads "GET /user".
                path = path.substr(4);
            }
            return e["method"].get<std::string>() + " " + path;
        };
        // A call ending in "*" matches the rest of a path holding a UUID.
        auto matches = [](const std::string& call, const std::string& want) {
            // With the star cut off, "DELETE /users/%7B*" accepts any path that starts with
            // "/users/%7B", where %7B is the encoded opening brace of a UUID. Without a star the
            // whole path must be equal, so "/pullrequests" does not match "/pullrequests/4".
            return want.ends_with('*') ? call.starts_with(want.substr(0, want.size() - 1)) : call == want;
        };
        for (const auto& e : log) {
            // Holds for each request, lookups included, so a command can't use the right scheme
            // for one call and another scheme for the next.
            EXPECT_EQ(e["auth"], scheme_) << e.dump();
        }
        for (const auto& want : calls) {
            // Order and number of requests don't matter here. Two expected calls may be met by one
            // request, which is how the squash merge checks two fields of the same body.
            bool seen = false;
            for (const auto& e : log) {
                // The expected text is looked for in the query of a GET and in the body of
                // anything else. An empty text is found everywhere, so a call without one checks
                // just method and path.
                const std::string where = (e["method"] == "GET" ? e["query"] : e["body"]).get<std::string>();
                // Path and text must match in the same log entry; a right path in one request and
                // the right text in another don't add up to a match.
                seen = seen || (matches(callOf(e), want.call) && where.find(want.has) != std::string::npos);
            }
            EXPECT_TRUE(seen) << "not sent: " << want.call << " with " << want.has << "\n" << log.dump(1);
        }
        for (const auto& e : log) {
            // Reads change nothing on the forge, so only the other methods have to be accounted
            // for.
            if (e["method"] == "GET") {
                continue;
            }
            bool listed = false;
            for (const auto& want : calls) {
                // Only method and path decide here; the body was already compared in the pass
                // above.
                listed = listed || matches(callOf(e), want.call);
            }
            EXPECT_TRUE(listed) << "unexpected write: " << callOf(e) << " " << e["body"];
        }
    }

    // Declared before forge_, which is built from it. Members are destroyed in reverse order, so
    // the forge goes away before the sandbox and the certificates.
    testing::TestCerts certs_;
    testing::Sandbox sb_;
    std::unique_ptr<FakeForge> forge_;
    std::vector<std::string> env_;
    // The part of the credential that must not show up in output: the token itself, or the
    // password without the user name.
    std::string secret_;
    // The value expected in the "auth" field of each logged request, "bearer" or "basic".
    std::string scheme_;
};

// The rows form one story and can't be reordered freely. Pull request 4 is viewed, commented on
// and then merged, 8 is declined, and the new one gets number 9. The refused rebase merge lists no
// calls, so it must leave 4 open for the squash merge after it. The closed list at the end then
// shows the declined "WIP: light theme" but not the new "Dark theme".
TEST_F(BitbucketCommands, PullRequests) {
    const std::string prs = kRepo + "/pullrequests";
    run({
        {{"pr", "list"},
         Has({"Handle an empty config file", "WIP: light theme", "\nShowing 2 of 2 pull requests\n"},
             {"Add pagination helper"}),
         "",
         0,
         {{"GET /user"}, {"GET " + prs, "pagelen=30&state=OPEN"}}},
        {{"pr", "ls", "--state", "merged", "-l", "5"},
         Has({"Add pagination helper", "\nShowing 1 of 1 pull requests\n"}),
         "",
         0,
         {{"GET " + prs, "pagelen=5&state=MERGED"}}},
        {{"pr", "view", "4"},
         Has({"Pull Request #4\n", "  Title:   Handle an empty config file\n", "  State:   ● Open\n",
              "  Branch:  fix-empty-config → main\n", "  URL:     " + web() + "/alice/looking-glass/pull-requests/4\n"})},
        {{"pr", "diff", "4"}, Has({"diff --git"})},
        {{"pr", "comment", "4", "-b", "Ship it"},
         Is("✓ Comment added to PR #4\n"),
         "",
         0,
         {{"POST " + prs + "/4/comments", "Ship it"}}},
        {{"pr", "comments", "4"}, Has({"Ship it\n"})},
        // Reviewers are asked, never approved for.
        {{"pr", "request-review", "8", "--reviewers", "bob"},
         Is("✓ Review requested from bob for PR #8\n"),
         "",
         0,
         {{"GET /workspaces/alice/members"}, {"PUT " + prs + "/8", "\"reviewers\":[{\"uuid\":\"{"}}},
        {{"pr", "request-review", "8", "-r", "nobody"},
         Is(""),
         "user \"nobody\" is not a member of workspace alice[\\s\\S]*Error: Command: pr request-review\n",
         1},
        {{"pr", "merge", "4", "--rebase", "--yes"}, Is(""), "Bitbucket does not support rebase merges", 1},
        {{"pr", "merge", "4", "--squash", "--delete-branch", "--yes"},
         Has({"✓ Pull request #4 merged using squash\n"}),
         "",
         0,
         {{"POST " + prs + "/4/merge", "\"merge_strategy\":\"squash\""},
          {"POST " + prs + "/4/merge", "\"close_source_branch\":true"}}},
        {{"pr", "view", "4"}, Has({"  State:   ● Merged\n"})},
        {{"pr", "close", "8", "--yes"},
         Is("✓ Pull request #8 closed\n"),
         "",
         0,
         {{"POST " + prs + "/8/decline"}}},
        {{"pr", "view", "8"}, Has({"  State:   ● Closed\n"})},
        {{"pr", "reopen", "8"}, Is(""), "Bitbucket does not support reopen pull request", 1},
        {{"pr", "create", "-t", "Dark theme", "--head", "dark-theme", "--base", "main"},
         Is("✓ Pull request created: " + web() + "/alice/looking-glass/pull-requests/9\n"),
         "",
         0,
         {{"POST " + prs, "\"source\":{\"branch\":{\"name\":\"dark-theme\"}}"}}},
        {{"pr", "list", "--state", "closed"}, Has({"WIP: light theme"}, {"Dark theme"}), "", 0,
         {{"GET " + prs, "state=DECLINED&state=SUPERSEDED"}}},
    });
}

// Bitbucket has more issue states than open and closed, and the rows pin the mapping: the open
// list asks for state "new" or "open", close writes "resolved" and reopen writes "new". Issue 1
// goes through close, view and reopen in that order, so the view between them proves that the
// close took effect.
TEST_F(BitbucketCommands, IssuesAndRefusals) {
    const std::string issues = kRepo + "/issues";
    run({
        {{"issue", "list"},
         Has({"Crash when the config file is empty"}, {"Document the environment variables"}),
         "",
         0,
         {{"GET " + issues, "q=state%3D%22new%22%20OR%20state%3D%22open%22"}}},
        {{"issues", "ls", "-s", "closed", "-o", "json"},
         Has({"\"Title\": \"Document the environment variables\""}, {"Crash when the config file is empty"})},
        {{"issue", "view", "1"},
         Has({"Issue #1\n", "  Title:   Crash when the config file is empty\n", "  State:   ● Open\n",
              "  URL:     " + web() + "/alice/looking-glass/issues/1\n"})},
        {{"issue", "comment", "1", "--body", "Fixed in v1.0.0"},
         Is("✓ Comment added to issue #1\n"),
         "",
         0,
         {{"POST " + issues + "/1/comments", "Fixed in v1.0.0"}}},
        {{"issue", "close", "1", "--yes"},
         Is("✓ Issue #1 closed\n"),
         "",
         0,
         {{"PUT " + issues + "/1", "\"state\":\"resolved\""}}},
        {{"issue", "view", "1"}, Has({"  State:   ● Closed\n"})},
        {{"issue", "reopen", "1"}, Is("✓ Issue #1 reopened\n"), "", 0, {{"PUT " + issues + "/1", "\"state\":\"new\""}}},
        {{"issue", "assign", "6", "bob"},
         Is("✓ Issue #6 assigned to: bob\n"),
         "",
         0,
         {{"PUT " + issues + "/6", "\"assignee\":{\"uuid\":\"{"}}},
        {{"issue", "view", "6", "-o", "json"}, Has({"\"login\": \"bob\""})},
        {{"issue", "create", "-t", "Mirror cracks", "-b", "Seven years"},
         Has({"✓ Issue created: " + web() + "/alice/looking-glass/issues/9\n"}),
         "",
         0,
         {{"POST " + issues, "\"content\":{\"raw\":\"Seven years\"}"}}},
        // What Bitbucket does not have is refused with its name, and nothing is sent for it.
        {{"issue", "labels", "7", "bug"}, Is(""), "Bitbucket does not support set labels", 1},
        {{"release", "list"}, Is(""), "Bitbucket does not support releases", 1},
        {{"label", "list"}, Is(""), "Bitbucket does not support list labels", 1},
        {{"label", "create", "-n", "triage", "-c", "ededed"}, Is(""), "Bitbucket does not support create label", 1},
        {{"issue", "view", "99"}, Is(""), "Error: Command: issue view\n", 1},
    });
}

// Pipelines are named by number on the command line, but the cancel request must address one by
// its UUID, hence the %7B in the expected path. Commands without an owner argument work below
// alice: the new repository and the snippets go to her workspace, while "repo ls wonderland" must
// show nothing of hers.
TEST_F(BitbucketCommands, PipelinesRepositoriesSnippetsWorkspacesAndKeys) {
    const std::string pipelines = kRepo + "/pipelines";
    run({
        {{"ci", "ls"}, Has({"41", "42"}), "", 0, {{"GET " + pipelines, "sort=-created_on"}}},
        {{"ci", "view", "42"}, Has({"  Ref:     fix-empty-config\n", "Failure"})},
        // Every step's log, in order, each under the step's name.
        {{"ci", "logs", "42"}, Has({"==> build <==\n", "==> test <==\n"})},
        {{"ci", "trigger", "main"}, Has({"✓ Pipeline triggered"}), "", 0,
         {{"POST " + pipelines, "\"ref_name\":\"main\""}}},
        {{"ci", "cancel", "7", "--yes"}, Has({"7"}), "", 0, {{"POST " + pipelines + "/%7B*"}}},
        {{"ci", "retry", "42"}, Is(""), "Bitbucket does not support retry pipeline", 1},
        {{"repo", "view"}, Has({"alice/looking-glass\n", "  URL:         " + web() + "/alice/looking-glass\n"})},
        {{"repo", "ls", "wonderland"}, Has({"wonderland/teaparty"}, {"alice/"}), "", 0,
         {{"GET /repositories/wonderland"}}},
        {{"repo", "create", "newname", "-d", "Made by zil"},
         Has({"alice/newname\n", "  Description: Made by zil\n"}),
         "",
         0,
         {{"POST /repositories/alice/newname", "\"description\":\"Made by zil\""}}},
        {{"gist", "list"}, Has({"Rabbit hole depth calculator"}), "", 0, {{"GET /snippets/alice", "role=owner"}}},
        // A file's part is named by its last path element.
        {{"gist", "create", "-f", "docs/notes.md", "-c", "# Notes", "-d", "Meeting notes", "--public"},
         Has({"Meeting notes"}),
         "",
         0,
         {{"POST /snippets/alice", "filename=\"notes.md\""}}},
        {{"org", "list"}, Has({"wonderland"})},
        {{"org", "view", "wonderland"}, Has({"wonderland\n", "  Display Name: Wonderland\n"})},
        {{"ssh-key", "list"}, Has({"laptop", "workstation"}), "", 0, {{"GET /user"}}},
        {{"status"}, Has({"  Platform: bitbucket\n"})},
    });
}

// SSH keys are listed, added and deleted under the user's UUID; their ids are derived from the
// keys' UUIDs and accepted back by delete.
TEST_F(BitbucketCommands, SSHKeysByDerivedIds) {
    // Run directly rather than as a row, because the id that the delete below needs is only known
    // once the key has been added and listed.
    auto added = sb_.run({"ssh-key", "add", "--title", "tablet", "--key", "ssh-ed25519 AAAAC3NzaTablet alice@tablet"},
                         env_, std::string());
    ASSERT_EQ(added.exitCode, 0) << added.err;
    auto listed = sb_.run({"ssh-key", "list", "-o", "json"}, env_, std::string());
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Stays 0 when no key has the title "tablet" or when that key has no ID, and the ASSERT_GT
    // after the loop then stops the test before a delete is tried with a meaningless id.
    int64_t id = 0;
    for (const auto& k : nlohmann::json::parse(listed.out)) {
        if (k.value("Title", "") == "tablet") {
            // The typed default makes value return an int64_t, so a large derived id is not
            // narrowed to int.
            id = k.value("ID", int64_t{0});
        }
    }
    ASSERT_GT(id, 0) << listed.out;
    forge_->ResetLog();
    // The delete must go to a UUID path although it was given a number. The list then shows that
    // "tablet" alone is gone while "laptop" remains. The last row lists no calls, so an unknown id
    // must be refused without a DELETE being sent.
    run({{{"ssh-key", "delete", std::to_string(id)}, Has({std::to_string(id)}), "", 0, {{"DELETE /users/%7B*"}}},
         {{"ssh-key", "list"}, Has({"laptop"}, {"tablet"})},
         {{"ssh-key", "delete", "12345"}, Is(""), "ssh key not found: 12345", 1}});
}

// An app password with colons in it goes as Basic authentication with alice's user name.
TEST_F(BitbucketCommands, AppPasswordCredential) {
    // Replaces the bearer token from SetUp. Splitting at the last colon would give the user name
    // "alice:tea:time" and the password "always", which are not what the forge was started with.
    useCredential(std::string("alice:") + kAppPassword, "basic");
    run({{{"pr", "list"}, Has({"Handle an empty config file"}), "", 0, {{"GET /user"}, {"GET " + kRepo + "/pullrequests"}}}});
}

// A 401 in the middle of a command is an authentication failure for the host: the recovery
// engages once (here Git has no credentials to sync), and the error keeps Bitbucket's message.
TEST_F(BitbucketCommands, RevokedCredentialEngagesRecovery) {
    // The fault is limited to the pull request path, so a lookup such as GET /user still succeeds
    // and the 401 arrives only after the command is under way.
    forge_->Fault(401, 5, kRepo + "/pullrequests");
    auto r = sb_.run({"pr", "list"}, env_, std::string());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Authentication failed, attempting recovery"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Syncing Git credentials after authentication failure"), std::string::npos) << r.err;
    // The failing request's method and URL directly follow the command line of the error, so the
    // match includes the line break between them.
    EXPECT_NE(r.err.find("Error: Command: pr list\nGET https://"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": 401 Unauthorized"), std::string::npos) << r.err;
    // The error prints details of the request, so this makes sure that the token is not among
    // them.
    EXPECT_EQ((r.out + r.err).find(FakeForge::kAliceToken), std::string::npos);
}

// A suggestion fits the failure: none for what Bitbucket does not have, "try again later" for a
// forge that failed, instead of asking whether the repository exists.
TEST_F(BitbucketCommands, SuggestionsFitTheFailure) {
    auto unsupported = sb_.run({"label", "list"}, env_, std::string());
    EXPECT_EQ(unsupported.exitCode, 1);
    EXPECT_NE(unsupported.err.find("Bitbucket does not support list labels"), std::string::npos) << unsupported.err;
    // A retry or another repository name would not help with a missing feature, so no suggestion
    // at all may be printed.
    EXPECT_EQ(unsupported.err.find("Suggestion:"), std::string::npos) << unsupported.err;

    forge_->Fault(503, 10, kRepo + "/pullrequests");
    auto failed = sb_.run({"pr", "list"}, env_, std::string());
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("Suggestion: The forge failed to answer; try again later"), std::string::npos)
        << failed.err;
    // Guards against the suggestion meant for a repository that can't be found, which would
    // mislead when the server itself has failed.
    EXPECT_EQ(failed.err.find("exists"), std::string::npos) << failed.err;
    // Cleared so that a leftover 503 can't answer the merge below, whose path also starts with the
    // faulted one.
    forge_->ResetFaults();

    auto rebase = sb_.run({"pr", "merge", "4", "--rebase", "--yes"}, env_, std::string());
    EXPECT_EQ(rebase.exitCode, 1);
    // Here the way out is part of the refusal itself, so the whole message with its parenthesis is
    // compared.
    EXPECT_NE(rebase.err.find("Bitbucket does not support rebase merges (merge without --rebase, or use --squash)"),
              std::string::npos)
        << rebase.err;
}

// auth status asks the forge about every stored account, Bitbucket's included: a revoked token is
// Unauthorized (and the status fails), a good one Authenticated.
TEST_F(BitbucketCommands, StatusAsksTheForgeForEveryAccount) {
    const auto dataDir = sb_.root() / "home" / ".local" / "share" / "zil";
    std::filesystem::create_directories(dataDir);
    // Leaves out BITBUCKET_TOKEN on purpose: the token can then only come from the auth.yml
    // written below.
    const std::vector<std::string> env = {"SSL_CERT_FILE=" + certs_.caFile()};
    for (const auto& [token, authorized] :
         {std::pair<std::string, bool>{"revoked-bitbucket-token", false}, {FakeForge::kAliceToken, true}}) {
        SCOPED_TRACE(authorized ? "good token" : "revoked token");
        // Opening the stream truncates the file, so the second pass replaces the revoked account
        // instead of adding to it. The temporary is closed at the end of the statement, before the
        // permissions are changed.
        std::ofstream(dataDir / "auth.yml")
            << "hosts:\n  " << host() << ":\n    token: " << token << "\n    user: alice\n    platform: bitbucket\n";
        std::filesystem::permissions(dataDir / "auth.yml",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Without this, the second pass could find the /user request of the first one and pass
        // without asking the forge.
        forge_->ResetLog();
        auto r = sb_.run({"auth", "status"}, env, std::string());
        // One unauthorized account is enough to make the command exit with 1, even though it still
        // prints the status to standard output.
        EXPECT_EQ(r.exitCode, authorized ? 0 : 1) << r.out << r.err;
        EXPECT_NE(r.out.find(authorized ? "  Status: ✓ Authenticated\n" : "  Status: ✗ Unauthorized\n"),
                  std::string::npos)
            << r.out;
        // Shows that the status rests on an answer from the forge and is not simply read out of
        // auth.yml.
        bool asked = false;
        for (const auto& e : forge_->Requests()) {
            asked = asked || e["path"] == "/2.0/user";
        }
        EXPECT_TRUE(asked) << forge_->Requests().dump(1);
        EXPECT_EQ((r.out + r.err).find(token), std::string::npos);
    }
}

// An answer whose fields have the wrong types is malformed, as it is from GitLab and Gitea: a
// clear error naming the field, not a row with a blank title.
TEST(BitbucketAnswers, WrongTypesAreAnErrorNamingTheField) {
    // Uses a bare HTTPS server in place of the forge, so that each case can supply the exact
    // malformed answer itself.
    testing::TestCerts certs;
    testing::HttpsServer server(certs);
    // Guards bodies, which the test changes between cases while the server's handler reads it from
    // another thread.
    std::mutex mu;
    std::map<std::string, std::string> bodies;  // path -> answer
    server.server().Get(R"(/2\.0/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        // req.path carries no query string, so one entry answers a list request whatever page size
        // or state filter it asks for.
        auto it = bodies.find(req.path);
        if (it == bodies.end()) {
            res.status = 404;
            res.set_content(R"({"type":"error","error":{"message":"not found"}})", "application/json");
            return;
        }
        res.set_content(it->second, "application/json");
    });
    // Started after the handler is registered, and before the port is read for the host name.
    server.Start();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string repo = "/2.0" + kRepo;
    // The user and repository answers are well formed, so that lookups succeed and the only thing
    // wrong is the answer under test.
    const std::string user =
        R"({"uuid":"{0b1e0000-0000-4000-8000-000000000001}","nickname":"alice","display_name":"Alice","account_id":"1"})";
    const std::string repository = R"({"slug":"looking-glass","full_name":"alice/looking-glass","has_issues":true})";

    testing::Sandbox sb;
    const auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
    ProcessOptions init{.argv = {"git", "init", "-q", sb.root().string()}};
    ASSERT_TRUE(RunProcess(ctx, init));
    ProcessOptions remote{.argv = {"git", "-C", sb.root().string(), "remote", "add", "origin",
                                   "https://" + host + "/alice/looking-glass.git"}};
    ASSERT_TRUE(RunProcess(ctx, remote));
    std::filesystem::create_directories(sb.root() / "home" / ".config" / "zil");
    std::ofstream(sb.root() / "home" / ".config" / "zil" / "config.yaml")
        << "platforms:\n  - host: " << host << "\n    type: bitbucket\n";
    const std::vector<std::string> env = {"SSL_CERT_FILE=" + certs.caFile(),
                                          std::string("BITBUCKET_TOKEN=") + FakeForge::kAliceToken};

    // The path is the full one with /2.0, as the handler sees it. The error holds only the end of
    // the message, which is joined to a common beginning in the loop.
    struct Case {
        std::vector<std::string> args;
        std::string path, body, error;
    };
    // The location in the message follows the shape of the answer: "values[0].title" for an entry
    // of a list, plain "title" for a single object. The last case leaves the title out, which is
    // reported as a missing field and not as a wrong type.
    const Case cases[] = {
        {{"pr", "list"},
         repo + "/pullrequests",
         R"({"values":[{"id":1,"title":12345,"state":"OPEN"}]})",
         " at values[0].title: expected a string, found number"},
        {{"pr", "view", "1"},
         repo + "/pullrequests/1",
         R"({"id":1,"title":["x"],"state":"OPEN"})",
         " at title: expected a string, found array"},
        {{"pr", "list"},
         repo + "/pullrequests",
         R"({"values":[{"id":1,"title":"t","state":7}]})",
         " at values[0].state: expected a string, found number"},
        {{"issue", "list"},
         repo + "/issues",
         R"({"values":[{"id":1,"title":12345,"state":"new"}]})",
         " at values[0].title: expected a string, found number"},
        {{"issue", "list"},
         repo + "/issues",
         R"({"values":[{"id":1,"title":"t","state":false}]})",
         " at values[0].state: expected a string, found boolean"},
        {{"issue", "view", "1"}, repo + "/issues/1", R"({"id":1,"state":"new"})", ": missing field \"title\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(join(c.args) + " " + c.body);
        {
            // The lock is released at the end of this block, before zil runs. Held any longer, it
            // would block the handler while the test waits for zil, and neither could go on.
            std::lock_guard lock(mu);
            // Assigns the whole map, so the answer of an earlier case can't linger; a path outside
            // these three gets the 404.
            bodies = {{"/2.0/user", user}, {repo, repository}, {c.path, c.body}};
        }
        auto r = sb.run(c.args, env, std::string());
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        // For the first case this looks for "unexpected JSON in response at values[0].title:
        // expected a string, found number".
        EXPECT_NE(r.err.find("unexpected JSON in response" + c.error), std::string::npos) << r.err;
        // 12345 is the number given as a title in some cases. It must not reach standard output,
        // which would mean that the number was converted and printed as a row.
        EXPECT_EQ(r.out.find("12345"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace zil
