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

auto envOf(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

TEST(TuningFromEnv, AppliesDefaultsForBadValues) {
    struct Case {
        std::map<std::string, std::string> env;
        int retries;
        bool cache;
        int64_t size;
        Duration ttl;
    };
    const Case cases[] = {
        {{}, 3, true, 1000, 5min},
        {{{"ZIL_MAX_RETRIES", "abc"}}, 3, true, 1000, 5min},
        {{{"ZIL_MAX_RETRIES", "0"}}, 3, true, 1000, 5min},
        {{{"ZIL_MAX_RETRIES", "-2"}}, 3, true, 1000, 5min},
        {{{"ZIL_MAX_RETRIES", "7x"}}, 7, true, 1000, 5min},
        {{{"ZIL_MAX_RETRIES", "  5"}}, 5, true, 1000, 5min},
        {{{"ZIL_MAX_RETRIES", ""}}, 3, true, 1000, 5min},
        {{{"ZIL_CACHE_ENABLED", "False"}}, 3, true, 1000, 5min},
        {{{"ZIL_CACHE_ENABLED", "0"}}, 3, true, 1000, 5min},
        {{{"ZIL_CACHE_ENABLED", "false"}}, 3, false, 1000, 5min},
        {{{"ZIL_CACHE_SIZE", "0"}}, 3, true, 1000, 5min},
        {{{"ZIL_CACHE_SIZE", "-5"}}, 3, true, 1000, 5min},
        {{{"ZIL_CACHE_SIZE", "250 entries"}}, 3, true, 250, 5min},
        {{{"ZIL_CACHE_TTL", "10"}}, 3, true, 1000, 5min},
        {{{"ZIL_CACHE_TTL", "0s"}}, 3, true, 1000, 5min},
        {{{"ZIL_CACHE_TTL", "-1m"}}, 3, true, 1000, 5min},
        {{{"ZIL_CACHE_TTL", "1h30m"}}, 3, true, 1000, 90min},
        {{{"ZIL_CACHE_TTL", "90s"}}, 3, true, 1000, 90s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? std::string("(empty)") : c.env.begin()->first + "=" + c.env.begin()->second);
        auto t = TuningFromEnv(envOf(c.env));
        EXPECT_EQ(t.MaxRetries, c.retries);
        EXPECT_EQ(t.CacheEnabled, c.cache);
        EXPECT_EQ(t.CacheSize, c.size);
        EXPECT_EQ(t.CacheTTL, c.ttl);
    }
}

TEST(New, CacheAndRetryFollowTheEnvironment) {
    auto on = New("", "", Secret("t"), {.getenv = envOf({{"ZIL_MAX_RETRIES", "4"}})});
    ASSERT_TRUE(on) << on.error().text();
    EXPECT_EQ((*on)->Host(), "github.com");
    EXPECT_NE((*on)->GetCache(), nullptr);
    EXPECT_TRUE((*on)->GetCacheEnabled());
    EXPECT_EQ((*on)->retryConfig().MaxRetries, 4);
    EXPECT_EQ((*on)->retryConfig().InitialDelay, 100ms);
    EXPECT_EQ((*on)->retryConfig().MaxDelay, 10s);
    EXPECT_EQ((*on)->client().endpoints().BaseURL, "https://api.github.com/");
    auto [remaining, reset] = (*on)->GetRateLimitStats();
    EXPECT_EQ(remaining, 5000);
    EXPECT_GT(reset.Sub(Now()), 59min);

    auto off = New("ghe.example", "", Secret("t"), {.getenv = envOf({{"ZIL_CACHE_ENABLED", "false"}})});
    ASSERT_TRUE(off);
    EXPECT_EQ((*off)->GetCache(), nullptr);
    EXPECT_FALSE((*off)->GetCacheEnabled());
    (*off)->SetCacheEnabled(true);
    EXPECT_TRUE((*off)->GetCacheEnabled());
    EXPECT_EQ((*off)->Host(), "ghe.example");
    EXPECT_EQ((*off)->Type(), "github");
}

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
    for (const char* bad : {"not a url", "://x", "https://"}) {
        SCOPED_TRACE(bad);
        auto a = New("h", bad, Secret("t"));
        ASSERT_FALSE(a);
        EXPECT_NE(a.error().text().find("invalid GitHub API address"), std::string::npos);
    }
}

TEST(IsRetryable, ByTextKindAndStatus) {
    struct Case {
        Error err;
        bool want;
    };
    const Case cases[] = {
        {Error(), false},
        {NewError("dial tcp: connection refused"), true},
        {NewError("read: connection reset by peer"), true},
        {NewError("write: broken pipe"), true},
        {NewError("i/o timeout"), true},
        {NewError("resource temporarily unavailable"), true},
        {NewError("network is unreachable"), true},
        {NewError("Connection Refused"), false},  // the match is case-sensitive
        {NewError("404 Not Found"), false},
        {MakeError<http::NetError>(http::NetError::Kind::TLS, "tls: bad certificate"), true},
        {MakeError<APIError>("GET", "https://x/", 500, "boom"), true},
        {MakeError<APIError>("GET", "https://x/", 503, "busy"), true},
        {MakeError<APIError>("GET", "https://x/", 429, "slow down"), true},
        {MakeError<APIError>("GET", "https://x/", 401, "Bad credentials"), false},
        {MakeError<APIError>("GET", "https://x/", 404, "Not Found"), false},
        {Wrapf("failed to list workflow runs: %w", MakeError<APIError>("GET", "https://x/", 502, "bad")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err.text());
        EXPECT_EQ(isRetryable(c.err), c.want);
    }
}

TEST(RateLimiter, WaitReturnsAtOnceWithBudgetOrAfterReset) {
    Time now = FromUnix(1'700'000'000);
    int sleeps = 0;
    RateLimiter plenty(
        5000, now.Add(1h), [&] { return now; }, [&](Duration) { ++sleeps; });
    EXPECT_FALSE(plenty.Wait(Context::Background()));
    RateLimiter past(
        0, now.Add(-1s), [&] { return now; }, [&](Duration) { ++sleeps; });
    EXPECT_FALSE(past.Wait(Context::Background()));
    EXPECT_EQ(sleeps, 0);
}

TEST(RateLimiter, WaitSleepsInClampedStepsUntilReset) {
    Time now = FromUnix(1'700'000'000);
    std::vector<Duration> slept;
    RateLimiter rl(
        1, now.Add(125s), [&] { return now; },
        [&](Duration d) {
            slept.push_back(d);
            now = now.Add(d);
        });
    EXPECT_FALSE(rl.Wait(Context::Background()));
    // ceil(125/10)=13 is clamped to 10, ...; the last step covers the final 5 s with 1 s.
    ASSERT_GE(slept.size(), 12u);
    EXPECT_EQ(slept.front(), 10s);
    EXPECT_EQ(slept.back(), 1s);
}

TEST(RateLimiter, WaitFailsWhenResetIsFarOrContextEnds) {
    Time now = FromUnix(1'700'000'000, 0, 3600);
    RateLimiter far(
        0, now.Add(10min + 30s), [&] { return now; }, [](Duration) {});
    auto err = far.Wait(Context::Background());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), Sprintf("rate limit exceeded. Reset at %s (in 10m30s). Consider using authentication to "
                                  "increase limits",
                                  FormatRFC3339(now.Add(10min + 30s))));

    auto ctx = Context::Background().WithCancel();
    RateLimiter near(
        0, now.Add(1min), [&] { return now; }, [&](Duration) { ctx.Cancel(); });
    auto cancelled = near.Wait(ctx);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled.text(), "context canceled");
}

template <class T, size_t N>
Result<T> decodeText(std::string body, const wire::Record<T, N>& rec) {
    wire::Document doc;
    T out{};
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
    EXPECT_EQ(i->Body, "");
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
    EXPECT_EQ(FormatRFC3339(i->CreatedAt), "2024-03-10T15:00:00+02:00");
    ASSERT_TRUE(i->ClosedAt);
    EXPECT_TRUE(i->IsPR);
    EXPECT_EQ(i->Platform, "github");
}

TEST(Convert, WorkflowRunStatus) {
    struct Case {
        std::string status, conclusion, want;
    };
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

    EXPECT_TRUE(ConvertGithubIssueListOptions(nullptr).empty());
    models::IssueListOptions opts{.State = "closed", .Author = "bob", .Labels = {"bug", "ui"}, .Limit = 5, .Page = 2};
    Query want{{"state", "closed"}, {"creator", "bob"}, {"labels", "bug,ui"}, {"page", "2"}, {"per_page", "5"}};
    EXPECT_EQ(ConvertGithubIssueListOptions(&opts), want);
}

TEST(Client, NextPageFromLinks) {
    EXPECT_EQ(
        NextPageFromLinks({R"(<https://h/api/v3/x?per_page=2&page=3>; rel="next", <https://h/x?page=9>; rel="last")"}),
        3);
    EXPECT_EQ(NextPageFromLinks({R"(<https://h/x?page=1>; rel="prev")"}), 0);
    EXPECT_EQ(NextPageFromLinks({R"(<https://h/x?page=abc>; rel="next")"}), 0);
    EXPECT_EQ(NextPageFromLinks({}), 0);
}

}  // namespace
}  // namespace zil::adapter::github
