/*
 * Pins the exact JSON text that ToJSON and AppendJSON produce for the models: key names and order,
 * escaping, empty values, times and indentation. The number passed to ToJSON is the count of
 * spaces per level, and 0 gives compact text on one line. Most checks compare whole strings, so
 * adding, renaming or moving a model field that gets encoded breaks them by design of the
 * comparison. Keys are not uniform: pull requests, jobs and repositories use capitalised names,
 * while users, labels, milestones, comments and boards use lower-case ones.
 */
#include "output/json_encoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "models/models.hpp"
#include "models/options.hpp"

namespace zil::output {
namespace {

using namespace models;
using namespace std::chrono_literals;

// The same instant is used below with offsets of 0, +3600 and -18000 seconds, so those texts
// differ in local hour and suffix.
constexpr int64_t kMarch5 = 1709647629;  // 2024-03-05T14:07:09Z

// Leaves the body, assignees, reviewers and the merge and close times unset, so the expected text
// also shows how defaults look: "", [] and null.
PullRequest samplePR() {
    PullRequest pr;
    pr.ID = 42;
    pr.Number = 7;
    pr.Title = "Fix <b> & co";
    pr.State = PRStateOpen;
    pr.SourceBranch = "feature";
    pr.TargetBranch = "main";
    pr.Author = User{.ID = 1, .Login = "alice", .Name = "Alice"};
    pr.Labels = {Label{.ID = 3, .Name = "bug", .Color = "ff0000"}};
    pr.Milestone = Milestone{.ID = 4, .Number = 1, .Title = "v1", .State = "open", .OpenIssues = 2};
    pr.IsDraft = true;
    pr.Additions = 10;
    pr.Deletions = -2;
    pr.URL = "https://example.test/pr/7?a=1&b=2";
    pr.CreatedAt = FromUnix(kMarch5);
    // With one hour of offset the clock reads 15:07:09, and the nine digits of nanoseconds must
    // survive: 2024-03-05T15:07:09.123456789+01:00.
    pr.UpdatedAt = FromUnix(kMarch5, 123456789, 3600);
    pr.Platform = PlatformGitHub;
    return pr;
}

TEST(JSONEncoder, PullRequestIndented) {
    EXPECT_EQ(ToJSON(samplePR(), 2), R"({
  "ID": 42,
  "Number": 7,
  "Title": "Fix \u003cb\u003e \u0026 co",
  "Body": "",
  "State": "open",
  "SourceBranch": "feature",
  "TargetBranch": "main",
  "Author": {
    "id": 1,
    "login": "alice",
    "name": "Alice",
    "email": "",
    "avatar_url": "",
    "url": "",
    "is_admin": false
  },
  "Assignees": [],
  "Reviewers": [],
  "Labels": [
    {
      "id": 3,
      "name": "bug",
      "color": "ff0000",
      "description": ""
    }
  ],
  "Milestone": {
    "id": 4,
    "number": 1,
    "title": "v1",
    "description": "",
    "state": "open",
    "open_issues": 2,
    "closed_issues": 0,
    "due_date": null,
    "url": ""
  },
  "IsDraft": true,
  "MergeableState": "",
  "Additions": 10,
  "Deletions": -2,
  "ChangedFiles": 0,
  "CommitCount": 0,
  "URL": "https://example.test/pr/7?a=1\u0026b=2",
  "CreatedAt": "2024-03-05T14:07:09Z",
  "UpdatedAt": "2024-03-05T15:07:09.123456789+01:00",
  "MergedAt": null,
  "ClosedAt": null,
  "Platform": "github"
})");
}

// Compact means no space around separators; the space inside "a b" belongs to the value and stays.
TEST(JSONEncoder, CompactHasNoWhiteSpace) {
    Label l{.ID = 9, .Name = "a b", .Color = "", .Description = "x\ny"};
    EXPECT_EQ(ToJSON(l, 0), R"({"id":9,"name":"a b","color":"","description":"x\ny"})");
    // A list is exactly its elements' own text joined by commas in brackets.
    EXPECT_EQ(ToJSON(std::vector<Label>{l, l}, 0), "[" + ToJSON(l, 0) + "," + ToJSON(l, 0) + "]");
}

// Boards, their lists and their items leave out keys whose value is empty or zero, but id and name
// stay even when empty, as the default Board shows.
TEST(JSONEncoder, BoardsOmitEmptyKeys) {
    struct Case {
        std::string name;
        std::string got, want;
    };
    Board full{.ID = "PVT_1",
               .Number = 3,
               .Name = "Roadmap",
               .URL = "https://example.test/p/3",
               .Lists = {BoardList{.ID = "l1", .Name = "Todo"}, BoardList{.ID = "l2",
                                                                          .Name = "Doing",
                                                                          .Position = 1,
                                                                          .LabelID = "7",
                                                                          .LabelName = "doing",
                                                                          .ListType = "label",
                                                                          .IssueCount = 4}},
               .Platform = PlatformGitHub};
    // A position of 0 looks the same as an unset one, so a reader must take a missing key as 0. In
    // the full board the first list has no position and the second has 1.
    const Case cases[] = {
        {"empty board keeps id and name", ToJSON(Board{}, 0), R"({"id":"","name":""})"},
        {"board without lists", ToJSON(Board{.ID = "5", .Name = "Dev"}, 0), R"({"id":"5","name":"Dev"})"},
        {"position 0 has no key", ToJSON(BoardList{.ID = "l1", .Name = "Todo", .Position = 0}, 0),
         R"({"id":"l1","name":"Todo"})"},
        {"full board", ToJSON(full, 0),
         R"({"id":"PVT_1","number":3,"name":"Roadmap","url":"https://example.test/p/3","lists":[)"
         R"({"id":"l1","name":"Todo"},)"
         R"({"id":"l2","name":"Doing","position":1,"label_id":"7","label_name":"doing","list_type":"label","issue_count":4}],)"
         R"("platform":"github"})"},
        {"item", ToJSON(BoardItem{.ID = "I_1", .Title = "T", .Number = 12, .ContentType = "Issue"}, 0),
         R"({"id":"I_1","title":"T","number":12,"content_type":"Issue"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(JSONEncoder, TimesDurationsAndOptionals) {
    Job job;
    job.ID = 1;
    job.Name = "build";
    job.Status = CIStatusSuccess;
    job.Duration = 90s;
    // Five hours behind UTC turns 14:07:09 into 09:07:09, and half a second prints as .5 without
    // trailing zeros.
    job.StartedAt = FromUnix(kMarch5, 500000000, -5 * 3600);
    // Durations are whole nanoseconds, so 90s becomes 90000000000.
    EXPECT_EQ(ToJSON(job, 0), R"({"ID":1,"Name":"build","Status":"success","Stage":"","URL":"","Duration":90000000000,)"
                              R"("StartedAt":"2024-03-05T09:07:09.5-05:00","FinishedAt":null,"RunnerName":""})");

    // A plain time that was never set prints as the first instant of year 1; null is kept for
    // empty optionals such as FinishedAt above.
    Comment zero;
    EXPECT_EQ(ToJSON(zero.CreatedAt, 0), R"("0001-01-01T00:00:00Z")");
    EXPECT_EQ(ToJSON(Duration(-1500ms), 0), "-1500000000");
    EXPECT_EQ(ToJSON(std::optional<bool>(), 0), "null");
    // An optional flag has three states: Archived set to false prints false, while Fork, left
    // empty, prints null.
    EXPECT_EQ(
        ToJSON(RepoListOptions{.Archived = false}, 0),
        R"({"Owner":"","Type":"","Visibility":"","Sort":"","Limit":0,"Page":0,"Archived":false,"Fork":null,"Language":""})");
}

TEST(JSONEncoder, ListsAndMaps) {
    // An empty list stays on one line whatever the indent.
    EXPECT_EQ(ToJSON(std::vector<PullRequest>{}, 2), "[]");
    EXPECT_EQ(ToJSON(std::vector<Comment>{}, 1), "[]");
    EXPECT_EQ(ToJSON(AuthEntry{.Host = "h", .User = "u", .Scopes = {"repo", "a<b"}}, 2), R"({
  "Host": "h",
  "User": "u",
  "Platform": "",
  "Active": false,
  "Scopes": [
    "repo",
    "a\u003cb"
  ]
})");
    // The files are given with z.txt first but come out sorted by name, a&b.md before z.txt. Keys
    // are escaped like values.
    GistCreateOptions gist{.Description = "d", .Public = true, .Files = {{"z.txt", "last"}, {"a&b.md", "first"}}};
    EXPECT_EQ(ToJSON(gist, 0), R"({"Description":"d","Public":true,"Files":{"a\u0026b.md":"first","z.txt":"last"}})");
    EXPECT_EQ(ToJSON(GistCreateOptions{}, 2), "{\n  \"Description\": \"\",\n  \"Public\": false,\n  \"Files\": {}\n}");
}

TEST(JSONEncoder, CommentListWithOneSpaceIndent) {
    // With an indent of 1, the record starts at one space, its keys at two and the author's keys
    // at three.
    std::vector<Comment> comments{Comment{.ID = 5, .Body = "hi", .Author = User{.Login = "bob"}, .IsSystem = true}};
    EXPECT_EQ(ToJSON(comments, 1), R"([
 {
  "id": 5,
  "body": "hi",
  "author": {
   "id": 0,
   "login": "bob",
   "name": "",
   "email": "",
   "avatar_url": "",
   "url": "",
   "is_admin": false
  },
  "created_at": "0001-01-01T00:00:00Z",
  "updated_at": "0001-01-01T00:00:00Z",
  "url": "",
  "is_system": true
 }
])");
}

// The parent is written as a complete repository inside the child, checked by fragments rather
// than the whole text. The child has a parent, so the null found by the second search can only
// come from the nested record.
TEST(JSONEncoder, NestedParentRepository) {
    Repository repo{.ID = 2, .FullName = "me/tool", .Topics = {}};
    repo.Parent = Repository{.ID = 1, .FullName = "up/tool"};
    std::string json = ToJSON(repo, 0);
    EXPECT_NE(json.find(R"("Topics":[],"License":"","Parent":{"ID":1,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("Parent":null,"CreatedAt")"), std::string::npos) << json;  // the parent's own parent
}

TEST(JSONEncoder, AppendsInsideADocumentAtDepth) {
    std::string out = "{\n  \"items\": ";
    // The arguments after the value are the indent, 2, and the depth the value sits at, 1. The
    // bracket follows the key directly, elements start at 4 spaces, their keys at 6, and the
    // closing bracket at 2, in line with "items".
    AppendJSON(out, std::vector<BoardList>{BoardList{.ID = "a", .Name = "b"}}, 2, 1);
    out += "\n}";
    EXPECT_EQ(out, "{\n  \"items\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"b\"\n    }\n  ]\n}");
}

}  // namespace
}  // namespace zil::output
