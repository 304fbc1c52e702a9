/*
 * Table-driven checks of how GitHub's addresses, JSON and paging links are translated into the
 * program's own terms. The decoding tests feed literal JSON through decodeText, which applies one
 * of the adapter's wire records and yields either the filled model or the decode error. The
 * remaining tests call the adapter's functions directly and compare results. The tests share no
 * mutable state, so their order does not matter, and SCOPED_TRACE names the failing row in the
 * tables.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "adapter/github/adapter.hpp"
#include "adapter/github/client.hpp"
#include "adapter/github/convert.hpp"
#include "util/context.hpp"
#include "util/format.hpp"
#include "util/http.hpp"
#include "util/time.hpp"
#include "wire/document.hpp"

namespace zil::adapter::github {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(New, EnterpriseAddresses) {
    struct Case {
        std::string apiBase, base, upload;
    };
    const Case cases[] = {
        {"", "https://api.github.com/", "https://uploads.github.com/"},
        {"https://api.github.com", "https://api.github.com/", "https://uploads.github.com/"},
        // Any other text, even the public address with a slash, selects enterprise addresses.
        {"https://api.github.com/", "https://api.github.com/", "https://api.github.com/"},
        {"https://ghe.example.com", "https://ghe.example.com/api/v3/", "https://ghe.example.com/api/uploads/"},
        {"https://ghe.example.com/api/v3", "https://ghe.example.com/api/v3/", "https://ghe.example.com/api/uploads/"},
        {"https://ghe.example.com/api/v3/", "https://ghe.example.com/api/v3/", "https://ghe.example.com/api/uploads/"},
        {"https://api.ghe.example.com", "https://api.ghe.example.com/", "https://api.ghe.example.com/"},
        {"https://x.api.corp.example", "https://x.api.corp.example/", "https://x.api.corp.example/"},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443/api/v3/", "https://127.0.0.1:8443/api/uploads/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apiBase);
        auto a = New("h", c.apiBase, Secret("t"));
        ASSERT_TRUE(a) << a.error().text();
        EXPECT_EQ((*a)->client().endpoints().BaseURL, c.base);
        EXPECT_EQ((*a)->client().endpoints().UploadURL, c.upload);
    }
    // These rows lack a scheme, have an empty one, or have a scheme without a host. Each must be
    // refused when the adapter is built.
    for (const char* bad : {"not a url", "://x", "https://"}) {
        SCOPED_TRACE(bad);
        auto a = New("h", bad, Secret("t"));
        ASSERT_FALSE(a);
        EXPECT_NE(a.error().text().find("invalid GitHub API address"), std::string::npos);
    }
}

// T and N are deduced from the record, so callers name only the record. Both doc and body are gone
// once the call is over, so T must own its data; a field that viewed into either would dangle.
template <class T, size_t N>
Result<T> decodeText(std::string body, const wire::Record<T, N>& rec) {
    wire::Document doc;
    T out{};
    // DecodeObject returns something that tests true only on failure, so falling past this branch
    // means out is filled.
    if (auto err = wire::DecodeObject(doc, body, rec, out)) {
        return err;
    }
    return out;
}

TEST(Convert, PullRequestState) {
    struct Case {
        json pr;
        std::string state;
        bool mergedAt, closedAt;
    };
    // A real merged_at turns "closed" into "merged" and leaves ClosedAt empty, even though
    // closed_at was sent. A null or year-one merged_at counts as not merged. An unknown state such
    // as "reopened" reads as open, where closed_at is dropped and an unparsable merged_at does not
    // fail the decode.
    const Case cases[] = {
        {{{"state", "closed"}, {"merged_at", "2024-03-10T15:00:00Z"}, {"closed_at", "2024-03-10T15:00:00Z"}},
         "merged",
         true,
         false},
        {{{"state", "closed"}, {"merged_at", nullptr}, {"closed_at", "2024-03-10T15:00:00Z"}}, "closed", false, true},
        {{{"state", "closed"}, {"merged_at", "0001-01-01T00:00:00Z"}}, "closed", false, false},
        {{{"state", "open"}, {"closed_at", "2024-03-10T15:00:00Z"}}, "open", false, false},
        {{{"state", "reopened"}, {"merged_at", "garbage"}}, "open", false, false},
    };
    // Taken by value because the table is const and each row still needs its number and title
    // added.
    for (auto c : cases) {
        c.pr["number"] = 1;
        c.pr["title"] = "t";
        SCOPED_TRACE(c.pr.dump());
        auto pr = decodeText(c.pr.dump(), records::kPullRequest);
        ASSERT_TRUE(pr) << pr.error().text();
        EXPECT_EQ(pr->State, c.state);
        EXPECT_EQ(pr->MergedAt.has_value(), c.mergedAt);
        EXPECT_EQ(pr->ClosedAt.has_value(), c.closedAt);
        EXPECT_EQ(pr->Platform, "github");
    }
    // Unlike an unknown state string, a state of the wrong JSON type fails the whole decode, and
    // the message gives the path of the field.
    auto noState = decodeText(R"({"number": 1, "title": "t", "state": 7})", records::kPullRequest);
    ASSERT_FALSE(noState);
    EXPECT_EQ(noState.error().text(), "unexpected JSON in response at state: expected a string, found number");
}

// A GitHub issue as the API sends it: the declarations pick what the record holds.
TEST(Convert, IssueFromGitHubShape) {
    auto i = decodeText(R"({"url": "https://api/x", "html_url": "https://h/o/r/issues/7", "id": 70, "number": 7,
        "title": "Crash", "user": {"login": "alice", "id": 1, "site_admin": true}, "labels": [{"id": 3, "name": "bug",
        "color": "d73a4a", "default": true, "description": null}], "state": "closed", "locked": false,
        "assignee": null, "assignees": [{"login": "bob"}], "milestone": {"id": 9, "number": 2, "title": "v1",
        "state": "open", "open_issues": 4}, "comments": 2, "created_at": "2024-03-10T15:00:00+02:00",
        "updated_at": "2024-03-11T00:00:00Z", "closed_at": "2024-03-12T00:00:00Z", "body": null,
        "reactions": {"total_count": 0}, "pull_request": {"url": "https://api/pulls/7"}})",
                        records::kIssue);
    ASSERT_TRUE(i) << i.error().text();
    EXPECT_EQ(i->ID, 70);
    EXPECT_EQ(i->Title, "Crash");
    // The null body decodes to an empty string rather than an error.
    EXPECT_EQ(i->Body, "");
    // The link comes from html_url, the page for people, not from the API's own url field.
    EXPECT_EQ(i->URL, "https://h/o/r/issues/7");
    EXPECT_EQ(i->Author.Login, "alice");
    EXPECT_TRUE(i->Author.IsAdmin);
    ASSERT_EQ(i->Labels.size(), 1u);
    EXPECT_EQ(i->Labels[0], (models::Label{.ID = 3, .Name = "bug", .Color = "d73a4a", .Description = ""}));
    ASSERT_EQ(i->Assignees.size(), 1u);
    EXPECT_EQ(i->Assignees[0].Login, "bob");
    ASSERT_TRUE(i->Milestone);
    EXPECT_EQ(i->Milestone->Title, "v1");
    EXPECT_EQ(i->Milestone->OpenIssues, 4);
    EXPECT_EQ(i->State, "closed");
    // The +02:00 offset survives the round trip; converting to UTC on decode would break this.
    EXPECT_EQ(FormatRFC3339(i->CreatedAt), "2024-03-10T15:00:00+02:00");
    ASSERT_TRUE(i->ClosedAt);
    EXPECT_TRUE(i->IsPR);
    EXPECT_EQ(i->Platform, "github");
}

TEST(Convert, WorkflowRunStatus) {
    struct Case {
        std::string status, conclusion, want;
    };
    // The conclusion counts only once the status is "completed", so waiting with success is still
    // pending. A completed run with an empty or timed_out conclusion is a failure, and "cancelled"
    // changes spelling to "canceled". Queued, waiting and empty statuses all map to pending.
    const Case cases[] = {
        {"in_progress", "", "running"},      {"completed", "success", "success"},
        {"completed", "skipped", "skipped"}, {"completed", "cancelled", "canceled"},
        {"completed", "failure", "failure"}, {"completed", "timed_out", "failure"},
        {"completed", "", "failure"},        {"queued", "", "pending"},
        {"waiting", "success", "pending"},   {"", "", "pending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + "/" + c.conclusion);
        EXPECT_EQ(workflowRunStatus(c.status, c.conclusion), c.want);
    }
}

TEST(Convert, SSHKeyReadOnlyAndIssueOptions) {
    struct Case {
        std::string key;
        bool readOnly;
    };
    // Either read_only being true or verified being explicitly false makes a key read-only. A
    // missing verified is not the same as false: the empty object gives a writable key.
    const Case keys[] = {
        {R"({"read_only": true, "verified": true})", true},
        {R"({"verified": false})", true},
        {R"({"verified": true})", false},
        {"{}", false},
    };
    for (const auto& c : keys) {
        SCOPED_TRACE(c.key);
        auto k = decodeText(c.key, records::kSSHKey);
        ASSERT_TRUE(k) << k.error().text();
        EXPECT_EQ(k->IsReadOnly, c.readOnly);
    }

    // A null pointer is valid input and means no filters at all.
    EXPECT_TRUE(ConvertGithubIssueListOptions(nullptr).empty());
    models::IssueListOptions opts{.State = "closed", .Author = "bob", .Labels = {"bug", "ui"}, .Limit = 5, .Page = 2};
    // Author is sent as creator, Limit as per_page, and the labels are joined by a comma into one
    // value. Comparing the whole query also catches stray parameters.
    Query want{{"state", "closed"}, {"creator", "bob"}, {"labels", "bug,ui"}, {"page", "2"}, {"per_page", "5"}};
    EXPECT_EQ(ConvertGithubIssueListOptions(&opts), want);
}

TEST(Client, NextPageFromLinks) {
    // The answer is 3: per_page=2 must not be mistaken for page, and the page=9 link belongs to
    // rel="last".
    EXPECT_EQ(
        NextPageFromLinks({R"(<https://h/api/v3/x?per_page=2&page=3>; rel="next", <https://h/x?page=9>; rel="last")"}),
        3);
    // Zero means there is no further page, whether the next link is absent, its page is not a
    // number, or no links came at all.
    EXPECT_EQ(NextPageFromLinks({R"(<https://h/x?page=1>; rel="prev")"}), 0);
    EXPECT_EQ(NextPageFromLinks({R"(<https://h/x?page=abc>; rel="next")"}), 0);
    EXPECT_EQ(NextPageFromLinks({}), 0);
}

}  // namespace
}  // namespace zil::adapter::github
