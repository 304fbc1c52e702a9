// The Gitea and Forgejo adapters against the sandbox forge's gitea and forgejo kinds over HTTPS.
// Every request either adapter sends is also checked against Gitea's API description (paths,
// methods, query parameters and body fields; tests/fixtures/gitea/api_v1_requests.json).

#include "adapter/gitea/adapter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/factory.hpp"
#include "adapter/forgejo/adapter.hpp"
#include "models/domain_errors.hpp"
#include "service/repo_mirror_service.hpp"
#include "support/fakeforge_launcher.hpp"
#include "support/request_table.hpp"
#include "util/context.hpp"
#include "util/format.hpp"
#include "util/secret.hpp"

namespace zil::adapter::gitea {
namespace {

using nlohmann::json;
using testing::FakeForge;
using testing::Req;
using testing::TestCerts;
using namespace std::chrono_literals;
namespace fs = std::filesystem;


std::string api(const std::string& path) {
    return "/api/v1/" + path;
}

// Gitea's API description, reduced to what a request may carry.
class APIDescription {
public:
    APIDescription() {
        std::ifstream in(testing::SourceDir() / "tests" / "fixtures" / "gitea" / "api_v1_requests.json");
        json d = json::parse(in);
        for (const auto& [path, ops] : d["paths"].items()) {
            std::string re = std::regex_replace(path, std::regex(R"(\.)"), R"(\.)");
            re = std::regex_replace(re, std::regex(R"(\{[^}]+\})"), "[^/]+");
            paths_.push_back({std::regex(re), ops});
        }
    }

    // "" when the request fits the description, else what does not.
    std::string check(const json& logged) const {
        const std::string full = logged.value("path", "");
        if (!full.starts_with("/api/v1/")) {
            return "";  // web addresses (downloads) are not API calls
        }
        const std::string path = full.substr(7);
        const std::string method = logged.value("method", "");
        for (const auto& [re, ops] : paths_) {
            if (!std::regex_match(path, re) || !ops.contains(method)) {
                continue;
            }
            const json& op = ops[method];
            std::set<std::string> params(op["query"].begin(), op["query"].end());
            std::stringstream q(logged.value("query", ""));
            for (std::string pair; std::getline(q, pair, '&');) {
                if (!pair.empty() && !params.count(pair.substr(0, pair.find('=')))) {
                    return method + " " + path + ": query parameter " + pair;
                }
            }
            const std::string body = logged.value("body", "");
            if (!body.empty() && op["body"].is_array()) {
                std::set<std::string> fields(op["body"].begin(), op["body"].end());
                const json parsed = json::parse(body);
                for (const auto& [key, value] : parsed.items()) {
                    if (!fields.count(key)) {
                        return method + " " + path + ": body field " + key;
                    }
                }
            }
            return "";
        }
        return method + " " + path + ": no such operation";
    }

private:
    std::vector<std::pair<std::regex, json>> paths_;
};

// One forge per kind for the suite; alice has the password "wonderland" for basic authentication.
template <const char* Kind>
class SandboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new TestCerts();
        ::setenv("SSL_CERT_FILE", certs_->caFile().c_str(), 1);
        forge_ = new FakeForge(*certs_, {.kind = Kind,
                                         .extraArgs = {"--generate-issues", "70", "--password", "alice=wonderland"}});
        description_ = new APIDescription();
    }
    static void TearDownTestSuite() {
        delete description_;
        delete forge_;
        delete certs_;
        ::unsetenv("SSL_CERT_FILE");
    }
    void SetUp() override {
        forge_->ResetLog();
        forge_->ResetFaults();
        adapter_ = newAdapter(FakeForge::kAliceToken);
        dir_ = fs::temp_directory_path() / ("zil-gitea-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        requests();
        forge_->ExpectValidAnswers();
        fs::remove_all(dir_);
    }

    static std::shared_ptr<Adapter> newAdapter(const std::string& token, AdapterOptions opts = {}) {
        opts.requestTimeout = 20s;
        auto forge = std::string(Kind) == "gitea" ? Forge::Gitea : Forge::Forgejo;
        auto a = NewFor(forge, "127.0.0.1", forge_->URL("/api/v1"), Secret(token), opts);
        EXPECT_TRUE(a) << a.error().text();
        return a ? *a : nullptr;
    }

    // The requests logged since the last reset; each must have found a route and fit the API
    // description.
    static std::vector<Req> requests() {
        for (const auto& r : forge_->Requests()) {
            EXPECT_EQ(description_->check(r), "");
        }
        return testing::LoggedRequests(*forge_);
    }
    static std::vector<json> rawRequests() {
        std::vector<json> out;
        for (const auto& r : forge_->Requests()) {
            out.push_back(r);
        }
        return out;
    }

    service::RepoMirrorService& mirrors() { return *service::AsRepoMirrorService(adapter_->Repo()); }

    Context ctx_ = Context::Background().WithTimeout(60s);
    std::shared_ptr<Adapter> adapter_;
    fs::path dir_;
    static TestCerts* certs_;
    static FakeForge* forge_;
    static APIDescription* description_;
};

template <const char* K>
TestCerts* SandboxTest<K>::certs_ = nullptr;
template <const char* K>
FakeForge* SandboxTest<K>::forge_ = nullptr;
template <const char* K>
APIDescription* SandboxTest<K>::description_ = nullptr;

constexpr char kGitea[] = "gitea";
constexpr char kForgejo[] = "forgejo";
using GiteaAdapterTest = SandboxTest<kGitea>;
using ForgejoAdapterTest = SandboxTest<kForgejo>;

using OpCase = testing::OpCase<Adapter>;

template <class Fixture>
void runCases(Fixture& t, const std::vector<OpCase>& cases) {
    testing::RunCases(t.adapter(), t.ctx(), t.forge(), cases, [&] { return t.logged(); });
}

template <class T>
std::vector<std::string> names(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        if constexpr (requires { i.Login; }) {
            out.push_back(i.Login.empty() ? i.Name : i.Login);
        } else {
            out.push_back(i.Name);
        }
    }
    return out;
}

template <class T>
std::vector<std::string> labelNames(const T& item) {
    return names(item.Labels);
}

// Access for runCases.
#define SANDBOX_ACCESS                          \
public:                                         \
    FakeForge& forge() { return *forge_; }      \
    Adapter& adapter() { return *adapter_; }    \
    const Context& ctx() { return ctx_; }       \
    std::vector<Req> logged() { return requests(); }

class GiteaOps : public GiteaAdapterTest {
    SANDBOX_ACCESS
};
class ForgejoOps : public ForgejoAdapterTest {
    SANDBOX_ACCESS
};

const std::string kPulls = api("repos/alice/looking-glass/pulls");
const std::string kIssues = api("repos/alice/looking-glass/issues");
const std::string kLabels = api("repos/alice/looking-glass/labels");
const std::string kMilestones = api("repos/alice/looking-glass/milestones");

TEST_F(GiteaOps, PullRequests) {
    const std::vector<OpCase> cases = {
        {"List with the server's default state, one page of at most 50",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().List(ctx, "alice", "looking-glass", {});
             EXPECT_OK(r);
             std::set<int64_t> numbers;
             for (const auto& pr : *r) {
                 EXPECT_EQ(pr.State, "open");
                 EXPECT_EQ(pr.Platform, "gitea");
                 numbers.insert(pr.Number);
             }
             EXPECT_EQ(numbers, (std::set<int64_t>{4, 8}));
             return "";
         },
         {{"GET", kPulls, "limit=50", nullptr}}},
        {"List sends state, sort, page and limit",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().List(ctx, "alice", "looking-glass",
                                  {.State = "all", .Author = "bob", .Limit = 1, .Page = 2, .SortBy = "oldest"});
             EXPECT_OK(r);
             EXPECT_EQ(r->size(), 1u);
             return "";
         },
         {{"GET", kPulls, "state=all&sort=oldest&page=2&limit=1", nullptr}}},
        {"List of merged ones asks for closed ones and keeps the merged",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().List(ctx, "alice", "looking-glass", {.State = "merged", .Limit = 10});
             EXPECT_OK(r);
             EXPECT_FALSE(r->empty());
             for (const auto& pr : *r) {
                 EXPECT_EQ(pr.State, "merged");
             }
             return "";
         },
         {{"GET", kPulls, "state=closed&limit=10", nullptr}}},
        {"Get converts an open pull request with reviewers and labels",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Get(ctx, "alice", "looking-glass", 4);
             EXPECT_OK(r);
             EXPECT_EQ(r->State, "open");
             EXPECT_EQ(r->Author.Login, "bob");
             EXPECT_EQ(r->SourceBranch, "fix-empty-config");
             EXPECT_EQ(r->TargetBranch, "main");
             EXPECT_EQ(names(r->Reviewers), std::vector<std::string>{"alice"});
             EXPECT_EQ(labelNames(*r), std::vector<std::string>{"bug"});
             EXPECT_EQ(r->Additions, 7);
             EXPECT_EQ(r->ChangedFiles, 2);
             return "";
         },
         {{"GET", kPulls + "/4", "", nullptr}}},
        {"Get converts a merged one",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Get(ctx, "alice", "looking-glass", 5);
             EXPECT_OK(r);
             EXPECT_EQ(r->State, "merged");
             REQUIRE(r->MergedAt.has_value());
             REQUIRE(r->Milestone.has_value());
             EXPECT_EQ(r->Milestone->Title, "v1.0");
             EXPECT_EQ(r->Milestone->Number, 0);
             return "";
         },
         {{"GET", kPulls + "/5", "", nullptr}}},
        {"Diff",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Diff(ctx, "alice", "looking-glass", 4);
             EXPECT_OK(r);
             EXPECT_TRUE(r->starts_with("diff --git a/src/config.cpp")) << *r;
             return "";
         },
         {{"GET", kPulls + "/4.diff", "", nullptr}}},
        {"Create resolves label names and the milestone title to ids before writing",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Create(ctx, "alice", "looking-glass",
                                    {.Title = "Docs", .Body = "More docs", .SourceBranch = "docs", .TargetBranch = "main",
                                     .Labels = {"enhancement", "bug"}, .Assignees = {"bob"}, .Reviewers = {"bob"},
                                     .Milestone = "v1.0"});
             EXPECT_OK(r);
             EXPECT_EQ(labelNames(*r), (std::vector<std::string>{"bug", "enhancement"}));
             REQUIRE(r->Milestone.has_value());
             EXPECT_EQ(r->Milestone->Title, "v1.0");
             EXPECT_EQ(names(r->Reviewers), std::vector<std::string>{"bob"});
             return "";
         },
         {{"GET", kLabels, "limit=50", nullptr},
          {"GET", kMilestones, "state=all&limit=50", nullptr},
          {"POST", kPulls, "",
           json{{"head", "docs"},
                {"base", "main"},
                {"title", "Docs"},
                {"body", "More docs"},
                {"assignees", {"bob"}},
                {"reviewers", {"bob"}},
                {"labels", {4002, 4001}},
                {"milestone", 5001}}}}},
        {"Create with an unknown label fails naming it and writes nothing",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Create(ctx, "alice", "looking-glass",
                                    {.Title = "X", .SourceBranch = "x", .TargetBranch = "main", .Labels = {"bug", "nope"}});
             EXPECT_FALSE(r);
             EXPECT_EQ(r ? "" : r.error().text(), "label not found: nope");
             return "";
         },
         {{"GET", kLabels, "limit=50", nullptr}}},
        {"Update sends title and body",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Update(ctx, "alice", "looking-glass", 4, {.Title = "Handle it", .Body = ""});
             EXPECT_OK(r);
             EXPECT_EQ(r->Title, "Handle it");
             return "";
         },
         {{"PATCH", kPulls + "/4", "", json{{"title", "Handle it"}, {"body", ""}}}}},
        {"Close and reopen",
         [](Adapter& a, const Context& ctx) -> std::string {
             if (auto err = a.PR().Close(ctx, "alice", "looking-glass", 4)) {
                 return err.text();
             }
             return a.PR().Reopen(ctx, "alice", "looking-glass", 4).text();
         },
         {{"PATCH", kPulls + "/4", "", json{{"state", "closed"}}},
          {"PATCH", kPulls + "/4", "", json{{"state", "open"}}}}},
        {"RequestReview",
         [](Adapter& a, const Context& ctx) -> std::string {
             return a.PR().RequestReview(ctx, "alice", "looking-glass", 4, {"bob"}).text();
         },
         {{"POST", kPulls + "/4/requested_reviewers", "", json{{"reviewers", {"bob"}}}}}},
        {"Merge sends the style, the message and the branch deletion the user asked for",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto err = a.PR().Merge(ctx, "alice", "looking-glass", 4,
                                     {.Method = "squash", .CommitMessage = "Fix it", .DeleteBranch = true});
             EXPECT_FALSE(err) << err.text();
             auto r = a.PR().Get(ctx, "alice", "looking-glass", 4);
             EXPECT_OK(r);
             EXPECT_EQ(r->State, "merged");
             return "";
         },
         {{"POST", kPulls + "/4/merge", "",
           json{{"do", "squash"}, {"merge_message_field", "Fix it"}, {"delete_branch_after_merge", true}}},
          {"GET", kPulls + "/4", "", nullptr}}},
        {"Comments keep their authors; AddComment returns the new one",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Comments(ctx, "alice", "looking-glass", 1);
             EXPECT_OK(r);
             REQUIRE(!r->empty());
             EXPECT_EQ(r->front().Body, "Thanks, I can reproduce it.");
             EXPECT_EQ(r->front().Author.Login, "alice");
             auto c = a.PR().AddComment(ctx, "alice", "looking-glass", 4, "LGTM");
             EXPECT_OK(c);
             EXPECT_EQ(c->Author.Login, "alice");
             EXPECT_EQ(c->Body, "LGTM");
             return "";
         },
         {{"GET", kIssues + "/1/comments", "", nullptr},
          {"POST", kIssues + "/4/comments", "", json{{"body", "LGTM"}}}}},
    };
    runCases(*this, cases);
}

TEST_F(GiteaOps, Issues) {
    const std::vector<OpCase> cases = {
        {"List asks for issues only and follows pages of 50 until the limit",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().List(ctx, "alice", "looking-glass", {.State = "all", .Limit = 60});
             EXPECT_OK(r);
             EXPECT_EQ(r->size(), 60u);
             std::set<int64_t> numbers;
             for (const auto& i : *r) {
                 numbers.insert(i.Number);
             }
             EXPECT_EQ(numbers.size(), 60u);
             EXPECT_FALSE(numbers.count(4) || numbers.count(5) || numbers.count(8));  // pull requests
             return "";
         },
         {{"GET", kIssues, "type=issues&state=all&limit=50", nullptr},
          {"GET", kIssues, "type=issues&state=all&limit=50&page=2", nullptr}}},
        {"List sends the filters",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().List(ctx, "alice", "looking-glass",
                                     {.Author = "bob", .Assignee = "alice", .Labels = {"bug"}, .Search = "x", .Limit = 5});
             EXPECT_OK(r);
             REQUIRE(r->size() == 1u);
             EXPECT_EQ(r->front().Number, 1);
             EXPECT_EQ(r->front().Platform, "gitea");
             return "";
         },
         {{"GET", kIssues, "type=issues&labels=bug&created_by=bob&assigned_by=alice&limit=5", nullptr}}},
        {"Create with labels, assignees and milestone",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().Create(ctx, "alice", "looking-glass",
                                       {.Title = "New", .Body = "b", .Labels = {"bug"}, .Assignees = {"bob"},
                                        .Milestone = "v0.9"});
             EXPECT_OK(r);
             EXPECT_EQ(labelNames(*r), std::vector<std::string>{"bug"});
             EXPECT_EQ(names(r->Assignees), std::vector<std::string>{"bob"});
             REQUIRE(r->Milestone.has_value());
             EXPECT_EQ(r->Milestone->Title, "v0.9");
             return "";
         },
         {{"GET", kLabels, "limit=50", nullptr},
          {"GET", kMilestones, "state=all&limit=50", nullptr},
          {"POST", kIssues, "",
           json{{"title", "New"}, {"body", "b"}, {"assignees", {"bob"}}, {"labels", {4001}}, {"milestone", 5002}}}}},
        {"Create with an unknown milestone writes nothing",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().Create(ctx, "alice", "looking-glass", {.Title = "New", .Milestone = "v9"});
             EXPECT_EQ(r ? "" : r.error().text(), "milestone not found: v9");
             return "";
         },
         {{"GET", kMilestones, "state=all&limit=50", nullptr}}},
        {"SetLabels replaces them by id",
         [](Adapter& a, const Context& ctx) -> std::string {
             EXPECT_FALSE(a.Issue().SetLabels(ctx, "alice", "looking-glass", 2, {"bug", "enhancement"}));
             auto r = a.Issue().Get(ctx, "alice", "looking-glass", 2);
             EXPECT_OK(r);
             EXPECT_EQ(labelNames(*r), (std::vector<std::string>{"bug", "enhancement"}));
             return "";
         },
         {{"GET", kLabels, "limit=50", nullptr},
          {"PUT", kIssues + "/2/labels", "", json{{"labels", {4001, 4002}}}},
          {"GET", kIssues + "/2", "", nullptr}}},
        {"SetAssignees and Update",
         [](Adapter& a, const Context& ctx) -> std::string {
             EXPECT_FALSE(a.Issue().SetAssignees(ctx, "alice", "looking-glass", 2, {"bob"}));
             auto r = a.Issue().Update(ctx, "alice", "looking-glass", 2, {.Title = "Paginate", .Body = "All of it"});
             EXPECT_OK(r);
             EXPECT_EQ(r->Title, "Paginate");
             EXPECT_EQ(names(r->Assignees), std::vector<std::string>{"bob"});
             return "";
         },
         {{"PATCH", kIssues + "/2", "", json{{"assignees", {"bob"}}}},
          {"PATCH", kIssues + "/2", "", json{{"title", "Paginate"}, {"body", "All of it"}}}}},
    };
    runCases(*this, cases);
}

TEST_F(GiteaOps, LabelsPastTheFirstPage) {
    const std::string galore = api("repos/alice/labels-galore/labels");
    const std::vector<OpCase> cases = {
        {"List gets all 60",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Label().List(ctx, "alice", "labels-galore");
             EXPECT_OK(r);
             EXPECT_EQ(r->size(), 60u);
             EXPECT_EQ(r->back().Name, "label-60");
             return "";
         },
         {{"GET", galore, "limit=50", nullptr}, {"GET", galore, "limit=50&page=2", nullptr}}},
        {"Delete finds a name on the second page",
         [](Adapter& a, const Context& ctx) -> std::string {
             return a.Label().Delete(ctx, "alice", "labels-galore", "label-55").text();
         },
         {{"GET", galore, "limit=50", nullptr},
          {"GET", galore, "limit=50&page=2", nullptr},
          {"DELETE", galore + "/40155", "", nullptr}}},
        {"Delete of a missing name is not found",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto err = a.Label().Delete(ctx, "alice", "labels-galore", "nope");
             EXPECT_TRUE(As<models::ErrNotFound>(err)) << err.text();
             EXPECT_EQ(err.text(), "label not found: nope");
             return "";
         },
         {{"GET", galore, "limit=50", nullptr}, {"GET", galore, "limit=50&page=2", nullptr}}},
        {"Create",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Label().Create(ctx, "alice", "labels-galore", {.Name = "triage", .Color = "ededed"});
             EXPECT_OK(r);
             EXPECT_EQ(r->Name, "triage");
             return "";
         },
         {{"POST", galore, "",
           json{{"name", "triage"}, {"color", "ededed"}, {"description", ""}, {"exclusive", false},
                {"is_archived", false}}}}},
    };
    runCases(*this, cases);
}

TEST_F(GiteaOps, Repositories) {
    const std::vector<OpCase> cases = {
        {"Get and Topics",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().Get(ctx, "alice", "looking-glass");
             EXPECT_OK(r);
             EXPECT_EQ(r->FullName, "alice/looking-glass");
             EXPECT_EQ(r->Owner, "alice");
             EXPECT_EQ(r->Stars, 42);
             EXPECT_EQ(r->License, "");
             EXPECT_EQ(r->Platform, "gitea");
             auto t = a.Repo().Topics(ctx, "alice", "looking-glass");
             EXPECT_OK(t);
             EXPECT_EQ(*t, (std::vector<std::string>{"cli", "git"}));
             return "";
         },
         {{"GET", api("repos/alice/looking-glass"), "", nullptr}, {"GET", api("repos/alice/looking-glass"), "", nullptr}}},
        {"SetTopics replaces them",
         [](Adapter& a, const Context& ctx) -> std::string {
             return a.Repo().SetTopics(ctx, "alice", "looking-glass", {"cli", "forge"}).text();
         },
         {{"PUT", api("repos/alice/looking-glass/topics"), "", json{{"topics", {"cli", "forge"}}}}}},
        {"Contributors are the distinct authors of the commits, not the stargazers",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().Contributors(ctx, "alice", "looking-glass");
             EXPECT_OK(r);
             EXPECT_EQ(names(*r), (std::vector<std::string>{"alice", "bob", "Cheshire Cat"}));
             EXPECT_EQ(r->back().Email, "cat@example.com");
             return "";
         },
         {{"GET", api("repos/alice/looking-glass/commits"), "stat=false&verification=false&files=false&limit=50", nullptr},
          {"GET", api("repos/alice/looking-glass/commits"), "stat=false&verification=false&files=false&limit=50&page=2",
           nullptr}}},
        {"Contributors read at most the newest 100 commits",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().Contributors(ctx, "alice", "labels-galore");
             EXPECT_OK(r);
             EXPECT_EQ(names(*r), std::vector<std::string>{"alice"});  // bob's is commit 101
             return "";
         },
         {{"GET", api("repos/alice/labels-galore/commits"), "stat=false&verification=false&files=false&limit=50", nullptr},
          {"GET", api("repos/alice/labels-galore/commits"), "stat=false&verification=false&files=false&limit=50&page=2",
           nullptr}}},
        {"List pages through the owner's repositories",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().List(ctx, {.Owner = "alice", .Limit = 2});
             EXPECT_OK(r);
             EXPECT_EQ(r->size(), 2u);
             return "";
         },
         {{"GET", api("users/alice/repos"), "limit=2", nullptr}}},
        {"Create in an organisation, fork and delete",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Repo().Create(ctx, {.Name = "cards", .Description = "d", .InitReadme = true, .LicenseTemplate = "MIT",
                                            .Org = "wonderland"});
             EXPECT_OK(r);
             EXPECT_EQ(r->FullName, "wonderland/cards");
             auto f = a.Repo().Fork(ctx, "wonderland", "cards", "");
             EXPECT_OK(f);
             EXPECT_EQ(f->FullName, "alice/cards");
             EXPECT_TRUE(f->IsFork);
             return a.Repo().Delete(ctx, "alice", "cards").text();
         },
         {{"POST", api("org/wonderland/repos"), "",
           json{{"name", "cards"}, {"description", "d"}, {"private", false}, {"auto_init", true}, {"license", "MIT"}}},
          {"POST", api("repos/wonderland/cards/forks"), "", json::object()},
          {"DELETE", api("repos/alice/cards"), "", nullptr}}},
    };
    runCases(*this, cases);
}

TEST_F(GiteaOps, CIRunsAndCommitStatuses) {
    const std::vector<OpCase> cases = {
        {"List action runs",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.CI().List(ctx, "alice", "looking-glass", {.Ref = "main", .Limit = 10});
             EXPECT_OK(r);
             REQUIRE(r->size() == 3u);
             EXPECT_EQ(r->front().Platform, "gitea");
             for (const auto& p : *r) {
                 if (p.ID == 10002) {
                     EXPECT_EQ(p.Status, "failure");
                     EXPECT_EQ(p.Ref, "fix-empty-config");
                     EXPECT_EQ(p.Duration, std::chrono::minutes(7));
                 }
             }
             return "";
         },
         {{"GET", api("repos/alice/looking-glass/actions/runs"), "limit=10", nullptr}}},
        {"Get of a missing run fails",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.CI().Get(ctx, "alice", "looking-glass", 10001);
             EXPECT_OK(r);
             EXPECT_EQ(r->Status, "success");
             EXPECT_FALSE(a.CI().Get(ctx, "alice", "looking-glass", 42));
             return "";
         },
         {{"GET", api("repos/alice/looking-glass/actions/runs/10001"), "", nullptr},
          {"GET", api("repos/alice/looking-glass/actions/runs/42"), "", nullptr}}},
        {"Status is the newest commit status; a warning fails",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.CI().Status(ctx, "alice", "looking-glass", "");
             EXPECT_OK(r);
             EXPECT_EQ(r->Name, "ci/build");
             EXPECT_EQ(r->Status, "success");
             EXPECT_EQ(r->Ref, "main");
             auto w = a.CI().Status(ctx, "alice", "looking-glass", "fix-empty-config");
             EXPECT_OK(w);
             EXPECT_EQ(w->Status, "failure");
             auto none = a.CI().Status(ctx, "alice", "looking-glass", "gone");
             EXPECT_EQ(none ? "" : none.error().text(), "status not found: gone");
             return "";
         },
         {{"GET", api("repos/alice/looking-glass/commits/main/statuses"), "page=1&limit=1", nullptr},
          {"GET", api("repos/alice/looking-glass/commits/fix-empty-config/statuses"), "page=1&limit=1", nullptr},
          {"GET", api("repos/alice/looking-glass/commits/gone/statuses"), "page=1&limit=1", nullptr}}},
        {"Trigger, cancel, retry and logs are not supported",
         [](Adapter& a, const Context& ctx) -> std::string {
             EXPECT_EQ(a.CI().Trigger(ctx, "alice", "looking-glass", "main").error().text(),
                       "Gitea does not support CI trigger");
             EXPECT_EQ(a.CI().Cancel(ctx, "alice", "looking-glass", 1).text(), "Gitea does not support CI cancel");
             EXPECT_EQ(a.CI().Retry(ctx, "alice", "looking-glass", 1).error().text(), "Gitea does not support CI retry");
             EXPECT_EQ(a.CI().Logs(ctx, "alice", "looking-glass", 1).error().text(), "Gitea does not support CI logs");
             EXPECT_EQ(a.Gist().List(ctx, {}).error().text(), "Gitea does not support Gist (GitEntries)");
             EXPECT_EQ(a.Board().List(ctx, "alice", "looking-glass", {}).error().text(), "Gitea does not support board");
             return "";
         },
         {}},
    };
    runCases(*this, cases);
}

TEST_F(GiteaOps, ReleasesAccountsAndKeys) {
    const std::string releases = api("repos/alice/looking-glass/releases");
    const std::vector<OpCase> cases = {
        {"List leaves out pre-releases unless asked",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Release().List(ctx, "alice", "looking-glass", {});
             EXPECT_OK(r);
             REQUIRE(r->size() == 1u);
             EXPECT_EQ(r->front().TagName, "v1.0.0");
             EXPECT_EQ(r->front().Assets.size(), 3u);
             auto all = a.Release().List(ctx, "alice", "looking-glass", {.IncludePrerelease = true});
             EXPECT_OK(all);
             EXPECT_EQ(all->size(), 2u);
             return "";
         },
         {{"GET", releases, "limit=50", nullptr}, {"GET", releases, "limit=50", nullptr}}},
        {"Create and delete by tag",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Release().Create(ctx, "alice", "looking-glass",
                                         {.TagName = "v2", .Name = "Two", .Body = "notes", .Target = "main", .IsDraft = true});
             EXPECT_OK(r);
             EXPECT_TRUE(r->IsDraft);
             return a.Release().Delete(ctx, "alice", "looking-glass", "v2").text();
         },
         {{"POST", releases, "",
           json{{"tag_name", "v2"}, {"name", "Two"}, {"body", "notes"}, {"draft", true}, {"prerelease", false},
                {"target_commitish", "main"}}},
          {"GET", releases + "/tags/v2", "", nullptr},
          {"DELETE", releases + "/*", "", nullptr}}},
        {"Auth status, users, organisations and keys",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto st = a.Auth().Status(ctx);
             EXPECT_OK(st);
             REQUIRE(st->size() == 1u);
             EXPECT_EQ(st->front().User, "alice");
             EXPECT_EQ(st->front().Platform, "gitea");
             auto me = a.User().Get(ctx, "");
             EXPECT_OK(me);
             EXPECT_EQ(me->Name, "Alice Liddell");
             auto orgs = a.Org().List(ctx, {});
             EXPECT_OK(orgs);
             REQUIRE(orgs->size() == 1u);
             EXPECT_EQ(orgs->front().Name, "wonderland");
             EXPECT_EQ(orgs->front().MemberCount, -1);
             auto key = a.SSHKey().Add(ctx, {.Title = "ci", .Key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIciKey"});
             EXPECT_OK(key);
             EXPECT_FALSE(key->Fingerprint.empty());
             auto keys = a.SSHKey().List(ctx);
             EXPECT_OK(keys);
             EXPECT_EQ(keys->size(), 3u);
             return a.SSHKey().Delete(ctx, key->ID).text();
         },
         {{"GET", api("user"), "", nullptr},
          {"GET", api("user"), "", nullptr},
          {"GET", api("user/orgs"), "limit=50", nullptr},
          {"POST", api("user/keys"), "",
           json{{"title", "ci"}, {"key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIciKey"}, {"read_only", false}}},
          {"GET", api("user/keys"), "limit=50", nullptr},
          {"DELETE", api("user/keys/*"), "", nullptr}}},
    };
    runCases(*this, cases);
}

// Downloads: written beside the destination and renamed, so a failure leaves nothing behind (and
// an older file untouched); credentials only to the forge's own address.
TEST_F(GiteaAdapterTest, DownloadAsset) {
    const std::string dest = (dir_ / "sub" / "dir" / "tarball").string();
    ASSERT_FALSE(adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v1.0.0",
                                                   "looking-glass-1.0.0-linux-amd64.tar.gz", dest));
    std::ifstream in(dest);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "not really a tarball: looking-glass 1.0.0 linux amd64\n");
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    auto logged = rawRequests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1]["path"], "/alice/looking-glass/releases/download/v1.0.0/looking-glass-1.0.0-linux-amd64.tar.gz");
    EXPECT_EQ(logged[1]["auth"], "token");

    forge_->ResetLog();
    const std::string secret = (dir_ / "secret.txt").string();
    ASSERT_FALSE(adapter_->Release().DownloadAsset(ctx_, "alice", "diary", "v0.1", "secret-notes.txt", secret));
    logged = rawRequests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1]["login"], "alice");  // a private repository's asset needs the token

    forge_->ResetLog();
    const std::string external = (dir_ / "notes.txt").string();
    ASSERT_FALSE(adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v1.0.0", "notes-mirror.txt", external));
    logged = rawRequests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1]["host"].get<std::string>().rfind("localhost:", 0), 0u);
    EXPECT_EQ(logged[1]["auth"], "none");  // another host gets no credential

    const std::string kept = (dir_ / "kept.txt").string();
    std::ofstream(kept) << "older\n";
    forge_->Fault(500, 1, "/alice/looking-glass/releases/download");
    auto err = adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v1.0.0", "checksums.txt", kept);
    EXPECT_EQ(err.text(), "failed to download asset: HTTP 500");
    std::ifstream keptIn(kept);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(keptIn)), {}), "older\n");

    err = adapter_->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v1.0.0", "nope", (dir_ / "nope").string());
    EXPECT_EQ(err.text(), "asset not found: nope");
    EXPECT_FALSE(fs::exists(dir_ / "nope"));
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
        EXPECT_EQ(e.path().filename().string().find(".zil-download-"), std::string::npos) << e.path();
    }
}

TEST_F(GiteaAdapterTest, PushMirrors) {
    auto& m = mirrors();
    auto list = m.ListPushMirrors(ctx_, "alice", "looking-glass", {});
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().RemoteName, "remote_mirror_seed");
    EXPECT_EQ(list->front().Direction, "push");
    EXPECT_EQ(list->front().Platform, "gitea");

    auto created = m.CreatePushMirror(ctx_, "alice", "looking-glass",
                                      {.RemoteAddress = "https://backup.example/alice/lg.git", .RemoteUsername = "alice",
                                       .RemotePassword = "pw", .Interval = "1h0m0s", .SyncOnCommit = true});
    ASSERT_TRUE(created) << created.error().text();
    EXPECT_EQ(created->RemoteAddress, "https://backup.example/alice/lg.git");
    EXPECT_EQ(created->Interval, "1h0m0s");
    EXPECT_TRUE(created->SyncOnCommit);
    ASSERT_FALSE(m.DeletePushMirror(ctx_, "alice", "looking-glass", created->RemoteName));
    EXPECT_EQ(requests(),
              (std::vector<Req>{
                  {"GET", api("repos/alice/looking-glass/push_mirrors"), "limit=50", nullptr},
                  {"POST", api("repos/alice/looking-glass/push_mirrors"), "",
                   json{{"interval", "1h0m0s"},
                        {"remote_address", "https://backup.example/alice/lg.git"},
                        {"remote_password", "***"},  // the forge's log hides it
                        {"remote_username", "alice"},
                        {"sync_on_commit", true}}},
                  {"DELETE", api("repos/alice/looking-glass/push_mirrors/") + created->RemoteName, "", nullptr}}));

    forge_->ResetLog();
    // An address that carries credentials is refused before any request.
    auto bad = m.CreatePushMirror(ctx_, "alice", "looking-glass",
                                  {.RemoteAddress = "https://alice:hunter2@backup.example/x.git", .Interval = "0"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text().find("hunter2"), std::string::npos);
    EXPECT_EQ(bad.error().text(),
              "mirror address must not contain credentials; give the user name and password separately");
    for (const char* name : {"a/b", "x?y", "x#y", ".."}) {
        EXPECT_EQ(m.SyncMirror(ctx_, "alice", name).text(), Sprintf("invalid repository path segment %q", name));
    }
    EXPECT_TRUE(requests().empty());

    EXPECT_FALSE(m.SyncMirror(ctx_, "alice", "looking-glass"));
    auto logged = rawRequests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["path"], "/api/v1/repos/alice/looking-glass/push_mirrors-sync");
    EXPECT_EQ(logged[0]["method"], "POST");
    EXPECT_EQ(logged[0]["auth"], "token");

    forge_->Fault(403, 1, "/repos/alice/looking-glass/push_mirrors-sync");
    EXPECT_EQ(m.SyncMirror(ctx_, "alice", "looking-glass").text(), "push mirror sync failed: 403 Forbidden");

    // A stored credential that already says "token " goes out with one prefix, on both paths.
    forge_->ResetLog();
    auto prefixed = newAdapter(std::string("token ") + FakeForge::kAliceToken);
    EXPECT_FALSE(service::AsRepoMirrorService(prefixed->Repo())->SyncMirror(ctx_, "alice", "looking-glass"));
    EXPECT_TRUE(prefixed->User().Me(ctx_));
    for (const auto& r : rawRequests()) {
        EXPECT_EQ(r["login"], "alice") << r.dump();
    }
}

// A password that a server reports inside a mirror's address is not passed on.
TEST_F(GiteaAdapterTest, MirrorListShowsNoPassword) {
    auto list = mirrors().ListPushMirrors(ctx_, "alice", "labels-galore", {});
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().RemoteAddress, "https://alice@backup.example/alice/labels.git");
}

// Owner and repository names stay one path segment each, whatever they hold.
TEST_F(GiteaAdapterTest, NamesAreEscapedIntoOneSegment) {
    for (const char* name : {"a b", "x%y", "q?r", "h#s", "s/t", "..."}) {
        SCOPED_TRACE(name);
        forge_->ResetLog();
        auto r = adapter_->Repo().Get(ctx_, "alice", name);
        ASSERT_FALSE(r);
        const auto* status = As<models::ErrHTTPStatus>(r.error());
        ASSERT_NE(status, nullptr) << r.error().text();
        EXPECT_EQ(status->HTTPStatus(), 404);
        auto logged = rawRequests();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0]["path"], std::string("/api/v1/repos/alice/") + name);
        EXPECT_EQ(logged[0]["query"], "");
    }
    // A dot segment would name the path above it: refused before anything is sent.
    forge_->ResetLog();
    for (const char* name : {"..", ".", ""}) {
        SCOPED_TRACE(name);
        auto r = adapter_->Repo().Get(ctx_, "alice", name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), std::string("invalid repository \"") + name + "\": not a path segment");
    }
    EXPECT_EQ(rawRequests().size(), 0u);
}

TEST_F(GiteaAdapterTest, BasicAuthentication) {
    auto basic = newAdapter("alice:wonderland");
    auto me = basic->User().Me(ctx_);
    ASSERT_TRUE(me) << me.error().text();
    EXPECT_EQ(me->Login, "alice");
    EXPECT_FALSE(service::AsRepoMirrorService(basic->Repo())->SyncMirror(ctx_, "alice", "looking-glass"));
    for (const auto& r : rawRequests()) {
        EXPECT_EQ(r["auth"], "basic");
        EXPECT_EQ(r["login"], "alice");
    }
    auto wrong = newAdapter("alice:nope");
    auto denied = wrong->User().Me(ctx_);
    ASSERT_FALSE(denied);
    const auto* status = As<models::ErrHTTPStatus>(denied.error());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->HTTPStatus(), 401);
    EXPECT_EQ(denied.error().text().find("nope"), std::string::npos);
}

TEST_F(GiteaAdapterTest, FactoryBuildsBothKinds) {
    for (const char* kind : {"gitea", "forgejo"}) {
        auto a = NewAdapter(kind, "127.0.0.1", forge_->URL("/api/v1/"), Secret(FakeForge::kAliceToken));
        ASSERT_TRUE(a) << a.error().text();
        EXPECT_EQ((*a)->Type(), kind);
        EXPECT_NE(service::AsRepoMirrorService((*a)->Repo()), nullptr);
        EXPECT_TRUE((*a)->User().Me(ctx_));
    }
}

// Forgejo: where it differs from Gitea, and the operations that send the same requests as on Gitea.
TEST_F(ForgejoOps, Differences) {
    const std::vector<OpCase> cases = {
        {"PR.List asks for open ones when no state is given",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().List(ctx, "alice", "looking-glass", {.Limit = 1});
             EXPECT_OK(r);
             EXPECT_EQ(r->front().Platform, "forgejo");
             return "";
         },
         {{"GET", kPulls, "state=open&limit=1", nullptr}}},
        {"PR.Create sends no people; PR.Merge no message",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.PR().Create(ctx, "alice", "looking-glass",
                                    {.Title = "F", .SourceBranch = "f", .TargetBranch = "main", .Assignees = {"bob"},
                                     .Reviewers = {"bob"}});
             EXPECT_OK(r);
             REQUIRE(r->Number == 79);  // after 8 seeded and 70 generated
             return a.PR().Merge(ctx, "alice", "looking-glass", r->Number, {.Method = "merge", .CommitMessage = "m"}).text();
         },
         {{"POST", kPulls, "", json{{"head", "f"}, {"base", "main"}, {"title", "F"}, {"body", ""}}},
          {"POST", kPulls + "/79/merge", "", json{{"do", "merge"}}}}},
        {"Issue.List filters by state alone; Issue.Create always sends both lists",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Issue().List(ctx, "alice", "looking-glass", {.Author = "bob", .Labels = {"bug"}, .Limit = 3});
             EXPECT_OK(r);
             EXPECT_EQ(r->size(), 3u);
             auto c = a.Issue().Create(ctx, "alice", "looking-glass", {.Title = "T"});
             EXPECT_OK(c);
             EXPECT_EQ(c->Platform, "forgejo");
             return "";
         },
         {{"GET", kIssues, "type=issues&state=open&limit=3", nullptr},
          {"POST", kIssues, "", json{{"title", "T"}, {"body", ""}, {"assignees", json::array()}, {"labels", json::array()}}}}},
        {"Assignees, review requests, topics, updates, labels, comments and contributors go as on Gitea",
         [](Adapter& a, const Context& ctx) -> std::string {
             EXPECT_FALSE(a.Issue().SetAssignees(ctx, "alice", "looking-glass", 1, {"bob"}));
             EXPECT_FALSE(a.PR().RequestReview(ctx, "alice", "looking-glass", 8, {"bob"}));
             EXPECT_FALSE(a.Repo().SetTopics(ctx, "alice", "looking-glass", {"cli"}));
             auto u = a.Issue().Update(ctx, "alice", "looking-glass", 1, {.Title = "Crash", .Body = "b"});
             EXPECT_OK(u);
             EXPECT_EQ(u->Title, "Crash");
             auto p = a.PR().Update(ctx, "alice", "looking-glass", 8, {.Title = "P", .Body = "b"});
             EXPECT_OK(p);
             EXPECT_FALSE(a.Issue().SetLabels(ctx, "alice", "looking-glass", 1, {"enhancement"}));
             auto c = a.Issue().Comments(ctx, "alice", "looking-glass", 1);
             EXPECT_OK(c);
             EXPECT_EQ(c->front().Author.Login, "alice");
             auto who = a.Repo().Contributors(ctx, "alice", "diary");
             EXPECT_OK(who);
             EXPECT_EQ(names(*who), std::vector<std::string>{"alice"});
             return "";
         },
         {{"PATCH", kIssues + "/1", "", json{{"assignees", {"bob"}}}},
          {"POST", kPulls + "/8/requested_reviewers", "", json{{"reviewers", {"bob"}}}},
          {"PUT", api("repos/alice/looking-glass/topics"), "", json{{"topics", {"cli"}}}},
          {"PATCH", kIssues + "/1", "", json{{"title", "Crash"}, {"body", "b"}}},
          {"PATCH", kPulls + "/8", "", json{{"title", "P"}, {"body", "b"}}},
          {"GET", kLabels, "limit=50", nullptr},
          {"PUT", kIssues + "/1/labels", "", json{{"labels", {4002}}}},
          {"GET", kIssues + "/1/comments", "", nullptr},
          {"GET", api("repos/alice/diary/commits"), "stat=false&verification=false&files=false&limit=50", nullptr}}},
        {"Label.Delete of a missing name is not found",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto err = a.Label().Delete(ctx, "alice", "looking-glass", "nope");
             EXPECT_EQ(err.text(), "label not found: nope");
             return "";
         },
         {{"GET", kLabels, "limit=50", nullptr}}},
        {"CI: commit statuses as on Gitea, no action-run requests, the rest not supported",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto st = a.CI().Status(ctx, "alice", "looking-glass", "main");
             EXPECT_OK(st);
             EXPECT_EQ(st->Status, "success");
             EXPECT_EQ(st->Platform, "forgejo");
             EXPECT_EQ(a.CI().List(ctx, "alice", "looking-glass", {}).error().text(), "Forgejo does not support CI list");
             EXPECT_EQ(a.CI().Get(ctx, "alice", "looking-glass", 1).error().text(), "Forgejo does not support CI get");
             auto trig = a.CI().Trigger(ctx, "alice", "looking-glass", "main");
             EXPECT_TRUE(As<models::ErrNotSupported>(trig.error()));
             EXPECT_EQ(a.CI().Logs(ctx, "alice", "looking-glass", 1).error().text(), "Forgejo does not support CI logs");
             EXPECT_EQ(a.Gist().Get(ctx, "x").error().text(), "Forgejo does not support Gist (GitEntries)");
             EXPECT_EQ(a.Gist().Delete(ctx, "x").text(), "Forgejo does not support Gist (GitEntries)");
             return "";
         },
         {{"GET", api("repos/alice/looking-glass/commits/main/statuses"), "page=1&limit=1", nullptr}}},
        {"Release.List keeps drafts and pre-releases; repositories carry their licence",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto r = a.Release().List(ctx, "alice", "looking-glass", {});
             EXPECT_OK(r);
             EXPECT_EQ(r->size(), 2u);
             auto repo = a.Repo().Get(ctx, "alice", "looking-glass");
             EXPECT_OK(repo);
             EXPECT_EQ(repo->License, "MIT");
             return "";
         },
         {{"GET", api("repos/alice/looking-glass/releases"), "limit=50", nullptr},
          {"GET", api("repos/alice/looking-glass"), "", nullptr}}},
        {"Auth.Status asks nothing; Org.List counts are 0; User.Get of no name asks /users/",
         [](Adapter& a, const Context& ctx) -> std::string {
             auto st = a.Auth().Status(ctx);
             EXPECT_OK(st);
             EXPECT_EQ(st->front().User, "");
             EXPECT_TRUE(st->front().Active);
             EXPECT_EQ(st->front().Platform, "forgejo");
             auto orgs = a.Org().List(ctx, {});
             EXPECT_OK(orgs);
             EXPECT_EQ(orgs->front().MemberCount, 0);
             auto org = a.Org().Get(ctx, "wonderland");
             EXPECT_OK(org);
             EXPECT_EQ(org->RepoCount, -1);
             return "";
         },
         {{"GET", api("user/orgs"), "limit=50", nullptr}, {"GET", api("orgs/wonderland"), "", nullptr}}},
    };
    runCases(*this, cases);
}

TEST_F(ForgejoAdapterTest, LoginAsksTheGivenHostWithTheGivenToken) {
    const std::string host = "127.0.0.1:" + std::to_string(forge_->port());
    EXPECT_FALSE(adapter_->Auth().Login(ctx_, host, Secret(FakeForge::kBobToken)));
    auto logged = rawRequests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["path"], "/api/v1/user");
    EXPECT_EQ(logged[0]["login"], "bob");
    EXPECT_TRUE(adapter_->Auth().Login(ctx_, host, Secret("wrong")));
}

// Forgejo's adapter creates no directory, and shows no progress on a writer that is not a
// terminal (it drew progress lines into logs and pipes).
TEST_F(ForgejoAdapterTest, DownloadShowsNoProgressOffATerminalAndCreatesNoDirectory) {
    std::string shown;
    auto a = newAdapter(FakeForge::kAliceToken, {.progress = progress::StringWriter(shown)});
    const std::string dest = (dir_ / "checksums.txt").string();
    ASSERT_FALSE(a->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v1.0.0", "checksums.txt", dest));
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(shown, "");
    auto err = a->Release().DownloadAsset(ctx_, "alice", "looking-glass", "v1.0.0", "checksums.txt",
                                          (dir_ / "missing" / "x").string());
    EXPECT_TRUE(err);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace zil::adapter::gitea
