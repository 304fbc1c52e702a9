// The built zil in a working copy of a Gitea and of a Forgejo repository on the sandbox forge: what
// the commands print and the requests they send (the Forgejo table lists only where it differs),
// push mirrors end to end through `zil repo mirror`, and basic authentication.
#include <gtest/gtest.h>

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
using testing::Sandbox;
using testing::TestCerts;

// Written the way checkCalls rewrites logged paths, with "/api/v1" cut off, so that an expected
// call is the method, a space and this prefix plus the rest.
const std::string kRepo = "/repos/alice/looking-glass";

using testing::Call;
using testing::Has;
using testing::Is;
using testing::join;
using testing::Out;
using testing::Row;

// A working copy of alice/looking-glass on a fresh forge of Kind, configured as that kind, with
// alice's token in ZIL_TOKEN; alice's password on the forge is "wonderland".
template <const char* Kind>
class ForgeCommands : public ::testing::Test {
protected:
    // The forge has to start first, because host() reads its port and the git remote, the config
    // file and api_url are all built from that. ASSERT_TRUE ends the setup at the first git
    // command that fails.
    void SetUp() override {
        forge_ = std::make_unique<FakeForge>(certs_, testing::FakeForgeOptions{
                                                         .kind = Kind, .extraArgs = {"--password", "alice=wonderland"}});
        // One deadline covers both git commands together, so they share the ten seconds rather
        // than getting ten each.
        const auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
        ASSERT_TRUE(RunProcess(ctx, {.argv = {"git", "init", "-q", sb_.root().string()}}));
        // Most rows name no repository on the command line; this remote is what ties the working
        // copy to alice/looking-glass on the forge. Nothing is fetched from it here.
        ASSERT_TRUE(RunProcess(ctx, {.argv = {"git", "-C", sb_.root().string(), "remote", "add", "origin",
                                              "https://" + host() + "/alice/looking-glass.git"}}));
        auto configDir = sb_.root() / "home" / ".config" / "zil";
        std::filesystem::create_directories(configDir);
        // The stream is a temporary that is destroyed at the end of the statement, which flushes
        // and closes the file before any zil process can read it.
        std::ofstream(configDir / "config.yaml") << "platforms:\n  - host: " << host() << "\n    type: " << Kind
                                                 << "\n    api_url: https://" << host() << "/api/v1\n";
        // The forge serves HTTPS with a certificate made for the test, so the child process needs
        // the matching CA file to accept it. Tests may replace this list before they call run().
        env_ = {"SSL_CERT_FILE=" + certs_.caFile(), std::string("ZIL_TOKEN=") + FakeForge::kAliceToken};
        forge_->ResetLog();
    }

    // Valid only once SetUp has created forge_, since the port is known from the running forge.
    std::string host() const { return "127.0.0.1:" + std::to_string(forge_->port()); }
    std::string web() const { return "https://" + host(); }

    // Runs each row in order against the same forge, so later rows see the effect of earlier ones.
    void run(const std::vector<Row>& rows, const std::vector<std::string>& secrets = {}) {
        for (const auto& row : rows) {
            SCOPED_TRACE("zil " + join(row.args));
            // Clearing the log for each row limits checkCalls to the requests of that one command.
            // The forge's data is not reset, only its log.
            forge_->ResetLog();
            auto r = sb_.run(row.args, env_, std::string());
            testing::ExpectOutput(row, r);
            // Alice's token is checked on every row, whether or not the caller passes secrets of
            // its own. Output and error text are searched together, so a secret in either stream
            // fails the row.
            std::vector<std::string> hidden = secrets;
            hidden.push_back(FakeForge::kAliceToken);
            for (const auto& s : hidden) {
                EXPECT_EQ((r.out + r.err).find(s), std::string::npos) << "shown: a secret";
            }
            checkCalls(row.calls);
        }
    }

    // Checks in both directions: each listed call must have been sent, and each request other than
    // a GET must be listed. Extra GETs are allowed, and neither order nor repetition is checked. A
    // row without calls therefore asserts that the command wrote nothing to the forge.
    void checkCalls(const std::vector<Call>& calls) {
        auto log = forge_->Requests();
        auto callOf = [](const nlohmann::json& e) {
            std::string path = e["path"].get<std::string>();
            // The prefix tested has eight characters but only seven are cut, which keeps the
            // slash: "/api/v1/repos/alice/looking-glass/pulls" becomes
            // "/repos/alice/looking-glass/pulls". Paths outside the API, such as the release
            // download, stay as they are.
            if (path.rfind("/api/v1/", 0) == 0) {
                path = path.substr(7);
            }
            return e["method"].get<std::string>() + " " + path;
        };
        for (const auto& want : calls) {
            bool seen = false;
            for (const auto& e : log) {
                // A GET carries its parameters in the query, other methods in the body. The
                // expected text is a plain substring of that, so its keys must be in the same
                // order as in the request, and an empty text matches any request to the path.
                const std::string where = (e["method"] == "GET" ? e["query"] : e["body"]).get<std::string>();
                // Call and text must match on the same log entry; a right path in one request and
                // the right body in another do not add up to a match.
                seen = seen || (callOf(e) == want.call && where.find(want.has) != std::string::npos);
            }
            EXPECT_TRUE(seen) << "not sent: " << want.call << " with " << want.has << "\n" << log.dump(1);
        }
        // Second direction: a write that no row entry names is a failure. This is what proves that
        // rejected commands, such as one with an unknown label, stop before they create anything.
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

    // Members are destroyed in reverse order, so the forge goes away before the sandbox and the
    // certificates it was started with.
    TestCerts certs_;
    Sandbox sb_;
    std::unique_ptr<FakeForge> forge_;
    std::vector<std::string> env_;
};

// A pointer template argument cannot refer to a string literal, so each kind needs a named array.
// The aliases below are needed too, because TEST_F builds identifiers from the fixture name and
// cannot take one with angle brackets.
constexpr char kGitea[] = "gitea";
constexpr char kForgejo[] = "forgejo";
using GiteaCommands = ForgeCommands<kGitea>;
using ForgejoCommands = ForgeCommands<kForgejo>;

// Row order matters. Pull requests and issues share one number sequence: the first create gets 9,
// the create with the unknown label uses no number, and the later issue gets 10. A create row
// added or moved here shifts the numbers expected after it, and the pull request list must run
// before the rows that create and merge.
TEST_F(GiteaCommands, Table) {
    const std::string dest = (sb_.root() / "out" / "sum.txt").string();
    // Labels are typed by name but sent by id, so "bug,enhancement" has to arrive as [4001,4002].
    // The expected ids and milestone number depend on the forge's starting data.
    run({
        {{"pr", "list"},
         Has({"Handle an empty config file", "WIP: light theme", "\nShowing 2 of 2 pull requests\n"}),
         "",
         0,
         {{"GET " + kRepo + "/pulls", "state=open&limit=30"}}},
        {{"pr", "view", "4"},
         Has({"Pull Request #4\n", "  Branch:  fix-empty-config → main\n",
              "  URL:     " + web() + "/alice/looking-glass/pulls/4\n"})},
        {{"pr", "diff", "4"}, Has({"diff --git a/src/config.cpp b/src/config.cpp\n"}), "", 0, {{"GET " + kRepo + "/pulls/4.diff"}}},
        {{"pr", "create", "-t", "Docs", "-H", "docs", "-B", "main", "-L", "bug", "-m", "v1.0"},
         Has({"/alice/looking-glass/pulls/9"}),
         "",
         0,
         {{"POST " + kRepo + "/pulls", "\"labels\":[4001],\"milestone\":5001"}}},
        {{"pr", "create", "-t", "Docs", "-H", "x", "-B", "main", "-L", "nope"}, Is(""), "label not found: nope", 1},
        {{"pr", "merge", "4", "--squash", "--yes", "-m", "Fix it"},
         Is("✓ Pull request #4 merged using squash\n"),
         "",
         0,
         {{"POST " + kRepo + "/pulls/4/merge",
           "{\"delete_branch_after_merge\":true,\"do\":\"squash\",\"merge_message_field\":\"Fix it\"}"}}},
        // Issues only: the endpoint would list pull requests too.
        {{"issue", "list"},
         Has({"Crash when the config file is empty", "\nShowing 4 of 4 issues\n"}, {"WIP: light theme"}),
         "",
         0,
         {{"GET " + kRepo + "/issues", "type=issues&state=open"}}},
        {{"issue", "create", "-t", "Hello", "-L", "bug,enhancement"},
         Has({"/alice/looking-glass/issues/10"}),
         "",
         0,
         {{"POST " + kRepo + "/issues", "\"labels\":[4001,4002]"}}},
        {{"issue", "labels", "2", "documentation"},
         Is("✓ Labels set on issue #2: documentation\n"),
         "",
         0,
         {{"PUT " + kRepo + "/issues/2/labels", "{\"labels\":[4003]}"}}},
        {{"issue", "labels", "2", "nope"}, Is(""), "label not found: nope", 1},
        {{"label", "delete", "good first issue"},
         Is("Label deleted: good first issue\n"),
         "",
         0,
         {{"DELETE " + kRepo + "/labels/4004"}}},
        {{"release", "download", "v1.0.0", "-a", "checksums.txt", "-o", dest},
         Is("✓ Downloaded checksums.txt to " + dest + "\n"),
         "",
         0,
         {{"GET /alice/looking-glass/releases/download/v1.0.0/checksums.txt"}}},
        {{"ci", "status"},
         Has({"Pipeline #15002\n", "  Status:  ✓ Success\n", "  Ref:     main\n"}),
         "",
         0,
         {{"GET " + kRepo + "/commits/main/statuses", "page=1&limit=1"}}},
        {{"ci", "list"}, Has({"10001", "10002", "10003"}), "", 0, {{"GET " + kRepo + "/actions/runs"}}},
        {{"ci", "trigger"}, Is(""), "Gitea does not support CI trigger", 1},
        {{"gist", "list"}, Is(""), "Gitea does not support Gist \\(GitEntries\\)", 1},
        {{"repo", "view"}, Has({"alice/looking-glass\n", "  Stars:       42\n"})},
        {{"org", "list"}, Has({"wonderland"})},
        {{"ssh-key", "list"}, Has({"laptop"})},
    });
    // The success message alone does not prove what was saved, so the whole file is compared. If
    // it is missing, the stream yields an empty string and the comparison fails.
    std::ifstream in(dest);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
              "0123456789abcdef  looking-glass-1.0.0-linux-amd64.tar.gz\n");
}

TEST_F(ForgejoCommands, Differences) {
    // The expected merge body runs from opening to closing brace, so a merge_message_field in it
    // would fail the row even though -m is given. The squash row in the Gitea table expects that
    // field.
    run({
        {{"pr", "list"}, Has({"Showing 2 of 2 pull requests"}), "", 0, {{"GET " + kRepo + "/pulls", "state=open"}}},
        {{"pr", "merge", "4", "--yes", "-m", "Fix it"},
         Is("✓ Pull request #4 merged using merge\n"),
         "",
         0,
         {{"POST " + kRepo + "/pulls/4/merge", "{\"delete_branch_after_merge\":true,\"do\":\"merge\"}"}}},
        {{"release", "list"}, Has({"v1.0.0", "v0.9.0"})},
        {{"ci", "status"}, Has({"  Status:  ✓ Success\n"}), "", 0, {{"GET " + kRepo + "/commits/main/statuses"}}},
        {{"ci", "list"}, Is(""), "Forgejo does not support CI list", 1},
        {{"ci", "logs", "1"}, Is(""), "Forgejo does not support CI logs", 1},
        {{"issue", "assign", "2", "bob"}, Has({"bob"}), "", 0, {{"PATCH " + kRepo + "/issues/2", "{\"assignees\":[\"bob\"]}"}}},
        {{"label", "delete", "nope"}, Is(""), "label not found: nope", 1},
    });
}

// Push mirrors through the command line: the interval rule, the destination's stored
// credentials (only to https addresses on the host and port they were stored for), addresses
// that carry credentials, and no password shown anywhere.
TEST_F(GiteaCommands, PushMirrors) {
    auto dataDir = sb_.root() / "home" / ".local" / "share" / "zil";
    std::filesystem::create_directories(dataDir);
    const std::string destHost = "localhost:" + std::to_string(forge_->port());
    {
        // Two accounts on one host make the choice ambiguous, which the first row relies on. The
        // inner block closes the file before its permissions change and zil reads it.
        std::ofstream auth(dataDir / "auth.yml");
        auth << "hosts:\n"
                "  mirror-a@"
             << destHost
             << ":\n    token: t-mirror-a-secret\n    user: mirror-a\n"
                "  mirror-b@"
             << destHost << ":\n    token: t-mirror-b-secret\n    user: mirror-b\n";
    }
    // Replaces the mode outright, so group and others lose access whatever the umask was when the
    // file was created.
    std::filesystem::permissions(dataDir / "auth.yml", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string dest = "https://" + destHost + "/bob/backup.git";
    // Passed to run(), which searches the output of every row for them, including the one that
    // runs with debug logging.
    const std::vector<std::string> secrets = {"t-mirror-a-secret", "t-mirror-b-secret", "seed-secret"};
    // Both fields are sent but empty. Where a password did go along, the log shows "***", so those
    // rows prove that one was sent and for which user, not its value.
    const std::string noCredentials = "\"remote_password\":\"\",\"remote_username\":\"\"";
    // Rows build on each other: the list without "Never" comes after the sync, and the seeded
    // mirror is removed only after it was listed. Rejected rows list no calls, so 9m, being under
    // the 10m0s minimum, must fail before any POST. With --username mirror-a and no password, the
    // password comes from the stored login.
    run(
        {
            {{"repo", "mirror", "add", "--url", dest},
             Is(""),
             "multiple accounts are configured for " + destHost +
                 "; use --dest-account to choose one: mirror-a, mirror-b",
             1},
            // A clear-text push, or a login stored for another port: no stored token goes along.
            // Created, but it cannot push: said on standard error.
            {{"repo", "mirror", "add", "--url", "http://" + destHost + "/bob/plain.git"},
             Has({"  Pushed repository: http://" + destHost + "/bob/plain.git\n"}),
             "Warning: no credentials were given or are stored for " + destHost + ": the mirror cannot push",
             0,
             {{"POST " + kRepo + "/push_mirrors", noCredentials}}},
            {{"repo", "mirror", "add", "--url", "git://" + destHost + "/bob/git.git"},
             Is(""),
             "Invalid url",  // as Gitea answers: it takes HTTP(S) addresses only
             1,
             {{"POST " + kRepo + "/push_mirrors", noCredentials}}},
            {{"repo", "mirror", "add", "--url", "https://localhost:1/bob/elsewhere.git"},
             Has({"  Pushed repository: https://localhost:1/bob/elsewhere.git\n"}),
             "Warning: no credentials were given or are stored for localhost:1: the mirror cannot push",
             0,
             {{"POST " + kRepo + "/push_mirrors", noCredentials}}},
            {{"repo", "mirror", "add", "--url", "http://" + destHost + "/bob/plain.git", "--dest-account", "mirror-b"},
             Is(""),
             "stored credentials are only sent to https:// mirror addresses; use an https:// URL, or give --username "
             "with --password",
             1},
            {{"repo", "mirror", "add", "--url", "https://localhost:1/bob/elsewhere.git", "--dest-account", "mirror-b"},
             Is(""),
             "no stored credentials found for localhost:1 account mirror-b",
             1},
            {{"repo", "mirror", "add", "--url", dest, "--interval", "9m", "--dest-account", "mirror-b"},
             Is(""),
             "mirror interval must be 0 or at least 10m0s",
             1},
            {{"repo", "mirror", "add", "--url", dest, "--dest-account", "mirror-b", "--interval", "1h0m0s",
              "--sync-on-commit"},
             Has({"  Pushed repository: " + dest + "\n", "  Sync on commit:    true\n",
                  "  Mirror interval:   1h0m0s\n"}),
             "",
             0,
             {{"POST " + kRepo + "/push_mirrors",
               "\"remote_password\":\"***\",\"remote_username\":\"mirror-b\",\"sync_on_commit\":true"}}},
            {{"repo", "mirror", "add", "--url", "https://carol@localhost/x.git"},
             Is(""),
             "mirror address must not contain credentials",
             1},
            {{"--log-level", "debug", "repo", "mirror", "add", "--url", dest, "--username", "mirror-a"},
             Has({"  Mirror interval:   8h0m0s\n"}),
             "",
             0,
             {{"POST " + kRepo + "/push_mirrors", "\"remote_password\":\"***\",\"remote_username\":\"mirror-a\""}}},
            {{"repo", "mirror", "list", "-o", "json"}, Has({"remote_mirror_seed", "mirror", "\"SyncOnCommit\": true"})},
            {{"repo", "mirror", "sync"},
             Is("✓ Mirror sync queued\n"),
             "",
             0,
             {{"POST " + kRepo + "/push_mirrors-sync"}}},
            {{"repo", "mirror", "list"}, Has({"remote_mirror_seed", "localhost"}, {"Never"})},
            {{"repo", "mirror", "remove", "remote_mirror_seed"},
             Is("✓ Removed push mirror remote_mirror_seed\n"),
             "",
             0,
             {{"DELETE " + kRepo + "/push_mirrors/remote_mirror_seed"}}},
            {{"repo", "mirror", "sync", "alice/.."}, Is(""), "", 1},
        },
        secrets);
}

// A user name and password instead of a token: basic authentication on every request.
TEST_F(GiteaCommands, BasicAuthentication) {
    // Replaces the whole environment list, so the token from SetUp is gone and the part after the
    // colon becomes the password that must not be shown.
    env_ = {"SSL_CERT_FILE=" + certs_.caFile(), "ZIL_TOKEN=alice:wonderland"};
    run({{{"pr", "list"}, Has({"Showing 2 of 2 pull requests"})}}, {"wonderland"});
    // Drops the requests of the list command, so the checks below look only at those of the sync.
    forge_->ResetLog();
    auto r = sb_.run({"repo", "mirror", "sync"}, env_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto log = forge_->Requests();
    // Without this the loop would pass on an empty log and prove nothing.
    ASSERT_FALSE(log.empty());
    for (const auto& e : log) {
        EXPECT_EQ(e["auth"], "basic");
        EXPECT_EQ(e["login"], "alice");
    }
}

}  // namespace
}  // namespace zil
