/*
 * Checks the helpers behind the Gitea and Forgejo adapters without starting a server: building the
 * address, reading a stored credential, escaping path segments, mapping statuses, converting JSON
 * and reading Link headers. The table tests walk an array of inputs and put the row into
 * SCOPED_TRACE, so a failure names its input. The conversion tests pass one JSON text through the
 * record tables of both forges with decode and pin where the results differ. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapter/forgejo/adapter.hpp"
#include "adapter/gitea/adapter.hpp"
#include "adapter/gitea/client.hpp"
#include "adapter/gitea/convert.hpp"
#include "util/http.hpp"
#include "wire/document.hpp"

namespace zil::adapter::gitea {
namespace {

TEST(ServerAddress, AddsSchemeAndDropsTheAPIPath) {
    struct Case {
        std::string host, api, want;
    };
    const Case cases[] = {
        {"git.example:3000", "", "https://git.example:3000"},
        {"git.example", "https://git.example/api/v1/", "https://git.example"},
        {"", "http://127.0.0.1:3000/sub/api/v1", "http://127.0.0.1:3000/sub"},
        {"git.example", "git.example/gitea//", "https://git.example/gitea"},
        {"", "", "https://codeberg.org"},
        {"h", "https://h/api/v1/extra", "https://h/api/v1/extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " | " + c.api);
        EXPECT_EQ(ServerAddress(c.host, c.api, "codeberg.org"), c.want);
    }
}

TEST(Construction, HostDefaultsToTheServerAddressAndKindDecidesThePublicInstance) {
    // With neither host nor address given, each kind falls back to its own public instance. The
    // results are asserted before they are dereferenced, because New can fail.
    auto gitea = New("", "", Secret("t"));
    ASSERT_TRUE(gitea);
    EXPECT_EQ((*gitea)->Host(), "https://gitea.com");
    EXPECT_EQ((*gitea)->Type(), "gitea");
    auto forgejo = forgejo::New("", "", Secret("t"));
    ASSERT_TRUE(forgejo);
    EXPECT_EQ((*forgejo)->apiBaseURL(), "https://codeberg.org");
    EXPECT_EQ((*forgejo)->Type(), "forgejo");
    EXPECT_FALSE((*forgejo)->Capabilities().CI);
    EXPECT_TRUE((*gitea)->Capabilities().CI);
}

// The client and the mirror sync read a stored credential the same way: one leading "token " is
// taken off, so the header never says "token token", and only a text without it may be a user
// name and password.
TEST(Credentials, TokenPrefixAndBasicAuthentication) {
    struct Case {
        std::string stored;
        http::Auth::Kind kind;
        std::string user, secret;
    };
    // The prefix is taken off before the text is searched for a colon, so "token user:pass" is a
    // header token although it looks like a name and password. A basic credential splits at its
    // first colon: "alice:s3cr:et" gives the user "alice" and the secret "s3cr:et".
    const Case cases[] = {
        {"abc123", http::Auth::Kind::Header, "", "abc123"},
        {"token abc123", http::Auth::Kind::Header, "", "abc123"},
        {"token token abc", http::Auth::Kind::Header, "", "token abc"},
        {"token user:pass", http::Auth::Kind::Header, "", "user:pass"},
        {"alice:s3cr:et", http::Auth::Kind::Basic, "alice", "s3cr:et"},
        {"", http::Auth::Kind::None, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        http::Auth client = AuthFor(Secret(c.stored));
        http::Request sync;
        setMirrorSyncAuth(sync, Secret(c.stored));
        // AuthFor returns its result and setMirrorSyncAuth writes into the request, so both are
        // compared through pointers with the same expectations. A change to one reader alone fails
        // here.
        for (const http::Auth* auth : {&client, &sync.auth}) {
            EXPECT_EQ(auth->kind, c.kind);
            EXPECT_EQ(auth->user, c.user);
            EXPECT_EQ(auth->secret.reveal(), c.secret);
            if (c.kind == http::Auth::Kind::Header) {
                EXPECT_EQ(auth->name, "Authorization");
                EXPECT_EQ(auth->prefix, "token ");
            }
        }
    }
}

TEST(EscapeMirrorPathSegment, RefusesSegmentsThatChangeTheAddress) {
    struct Case {
        std::string in, want, err;
    };
    // A percent sign is escaped too, so "100%" becomes "100%25" and decodes back to the same name.
    // Separators are refused instead of escaped, and dots are refused only when they are the whole
    // segment: "a.b" passes, ".." does not.
    const Case cases[] = {
        {"looking-glass", "looking-glass", ""},
        {"my repo", "my%20repo", ""},
        {"100%", "100%25", ""},
        {"a.b", "a.b", ""},
        {"", "", "invalid repository path segment \"\""},
        {"a/b", "", "invalid repository path segment \"a/b\""},
        {"a?b", "", "invalid repository path segment \"a?b\""},
        {"a#b", "", "invalid repository path segment \"a#b\""},
        {"..", "", "invalid repository path segment \"..\""},
        {".", "", "invalid repository path segment \".\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto got = escapeMirrorPathSegment(c.in);
        if (c.err.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.err);
        }
    }
}

TEST(StatusMapping, ActionRunsAndCommitStatuses) {
    struct RunCase {
        std::string status, conclusion;
        models::CIStatus want;
    };
    // The conclusion counts only once the status is "completed": "running" with "neutral" stays
    // running, and "completed" without a conclusion is still pending. A status such as "failure"
    // maps directly, without a conclusion.
    const RunCase runs[] = {
        {"completed", "cancelled", "canceled"}, {"completed", "failure", "failure"},
        {"completed", "skipped", "skipped"},    {"completed", "success", "success"},
        {"waiting", "", "pending"},             {"queued", "", "pending"},
        {"in_progress", "", "running"},         {"running", "neutral", "running"},
        {"failure", "", "failure"},             {"completed", "", "pending"},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.status + "/" + c.conclusion);
        EXPECT_EQ(actionRunStatus(c.status, c.conclusion), c.want);
    }
    struct StateCase {
        std::string state;
        models::CIStatus want;
    };
    // A warning counts as a failure, and an unknown state falls back to pending, so a new state
    // name on the server is not taken for a result.
    const StateCase states[] = {{"success", "success"}, {"warning", "failure"}, {"error", "failure"},
                                {"failure", "failure"}, {"pending", "pending"}, {"whatever", "pending"}};
    for (const auto& c : states) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(commitStatusState(c.state), c.want);
    }
}

template <class T, size_t N>
T decode(std::string body, const wire::Record<T, N>& rec) {
    wire::Document doc;
    // The checks use EXPECT because the ASSERT macros return void and would not compile here.
    // After a failed decode the caller still gets out, so its own checks may fail as well. doc
    // ends with this function, so out must not refer into it.
    T out{};
    auto err = wire::DecodeObject(doc, body, rec, out);
    EXPECT_FALSE(err) << err.text();
    return out;
}

// Where the two forges' conversions of the same answer differ.
TEST(Conversions, PullRequestAndMilestonePerForge) {
    // The answer contradicts itself: merged is false, yet merged_at is set. That separates the two
    // rules, since Gitea follows the flag and reports "closed", while Forgejo follows the time and
    // reports "merged".
    const std::string closedUnmerged = R"({"id":7,"number":3,"title":"t","state":"closed","merged":false,
        "merged_at":"2024-03-10T15:00:00Z","closed_at":"2024-03-10T15:00:00Z","requested_reviewers":[{"login":"bob"}],
        "milestone":{"id":51,"title":"v1","due_on":"2024-09-01T07:00:00Z"},"head":{"ref":"fix"},"base":{"ref":"main"}})";
    auto g = decode(closedUnmerged, records::kPullRequest<Forge::Gitea>);
    EXPECT_EQ(g.State, "closed");
    EXPECT_FALSE(g.MergedAt);
    EXPECT_EQ(g.Reviewers.size(), 1u);
    // Gitea leaves the milestone number at 0 and keeps the due date; Forgejo puts the id 51 into
    // the number and drops the date.
    EXPECT_EQ(g.Milestone->Number, 0);
    EXPECT_TRUE(g.Milestone->DueDate);
    EXPECT_EQ(g.SourceBranch, "fix");
    EXPECT_EQ(g.Platform, "gitea");

    auto f = decode(closedUnmerged, records::kPullRequest<Forge::Forgejo>);
    EXPECT_EQ(f.State, "merged");  // Forgejo's adapter goes by the merge time
    EXPECT_TRUE(f.MergedAt);
    EXPECT_TRUE(f.Reviewers.empty());
    EXPECT_EQ(f.Milestone->Number, 51);
    EXPECT_FALSE(f.Milestone->DueDate);
    EXPECT_EQ(f.Platform, "forgejo");
}

TEST(Conversions, RepositoryReleaseAndMirror) {
    const std::string repo = R"({"id":1,"owner":{"login":"alice"},"name":"r","mirror":true,"licenses":["MIT","BSD"],
        "stars_count":4,"topics":["a"]})";
    auto g = decode(repo, records::kRepository<Forge::Gitea>);
    EXPECT_TRUE(g.IsMirror);
    EXPECT_EQ(g.License, "");
    EXPECT_EQ(g.Owner, "alice");
    EXPECT_EQ(g.Stars, 4);
    auto f = forgejo::ConvertGiteaRepoToRepository(repo);
    ASSERT_TRUE(f && *f);
    EXPECT_FALSE((*f)->IsMirror);
    EXPECT_EQ((*f)->License, "MIT");
    // A JSON null is a success holding no repository, so a caller has to test the outer result and
    // then the inner value before using it.
    auto none = forgejo::ConvertGiteaRepoToRepository("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto rel = decode(R"({"id":2,"tag_name":"v1","published_at":"0001-01-01T00:00:00Z",
        "assets":[{"id":3,"name":"a.txt","size":9,"browser_download_url":"https://h/o/r/releases/download/v1/a.txt"}]})",
                      records::kRelease<Forge::Gitea>);
    EXPECT_TRUE(rel.PublishedAt);  // kept, zero or not
    ASSERT_EQ(rel.Assets.size(), 1u);
    EXPECT_EQ(rel.Assets[0].DownloadURL, "https://h/o/r/releases/download/v1/a.txt");

    auto m = decode(R"({"remote_name":"remote_mirror_x","remote_address":"https://b/x.git","interval":"8h0m0s",
        "sync_on_commit":true,"last_update":"","created":"2024-05-01"})",
                    records::kPushMirror<Forge::Forgejo>);
    // Direction and platform are not in the JSON; the record table supplies them. An empty
    // last_update and a created without a time of day must not make the decode fail.
    EXPECT_EQ(m.Direction, "push");
    EXPECT_EQ(m.Platform, "forgejo");
    EXPECT_TRUE(m.SyncOnCommit);
}

TEST(NextPageFromLinks, ReadsGiteasLinkHeader) {
    // The link marked "next" decides, not the highest page, so this gives 2 and not 3. Without
    // such a link the answer is 0, which stands for no further page.
    EXPECT_EQ(NextPageFromLinks({"<https://h/api/v1/repos/o/r/labels?limit=50&page=2>; rel=\"next\",<https://h/api/v1/"
                                 "repos/o/r/labels?limit=50&page=3>; rel=\"last\""}),
              2);
    EXPECT_EQ(NextPageFromLinks({"<https://h/x?page=1&limit=50>; rel=\"first\""}), 0);
    EXPECT_EQ(NextPageFromLinks({}), 0);
}

}  // namespace
}  // namespace zil::adapter::gitea
