#pragma once

// The forge-neutral state of the sandbox forge: one seeded world (users, organisations, repositories
// with their issues, pull requests, labels, milestones, releases and runs, comments, gists, SSH keys)
// that every forge kind serves through its own routes and JSON shapes (github.cpp, gitlab.cpp, ...).
//
// Records are kept as JSON objects in the fixture's own vocabulary (see fixtures/github.json):
//
//   users[]     {login, id, name, email, company, blog, location, bio, created_at, site_admin, ...}
//   orgs[]      {login, id, name, description, email, created_at, members: [login...]}
//               A nested group (a kind that has them, e.g. GitLab) carries "parent": the parent's
//               full path; its "login" is then the full path "parent/child". "visibility" optional.
//   repos[]     {id, owner (user login or organisation login, a full group path for nested groups),
//                name, description, private, visibility (optional: "internal"), default_branch, topics,
//                stars, forks, archived,
//                parent ("owner/name" of the fork source), contributors, created_at, updated_at,
//                labels[] {id, name, color (6 hex, no '#'), description},
//                milestones[] {id, number, title, description, state, due_on, created_at, closed_at},
//                issues[] and pulls[] {id, number (shared counter), title, body, user, state ("open" or
//                  "closed"), labels [names], assignees [logins], milestone (number), created_at,
//                  updated_at, closed_at; pulls also head, base, head_owner, draft, merged, merged_at,
//                  merged_by, commits, requested_reviewers [logins], diff (unified Git diff)},
//                releases[] {id, tag_name, name, body, author, draft, prerelease, target_commitish,
//                  created_at, published_at, assets[] {id, name, content, content_type}},
//                runs[] {id, name, display_title, head_branch, head_sha, event, status, conclusion,
//                  actor, workflow_id, path, run_number, created_at, updated_at,
//                  jobs[] {id, name, status, conclusion, started_at, completed_at, log, steps[]}},
//                boards[] (optional) {id, name, lists[] {id, and one of: label (name), assignee (login),
//                  milestone (number)}, in board order}}
//   comments[]  {id, repo ("owner/name" in the fixture), repo_id (set on loading), number (issue or
//                pull request), user, body, created_at, updated_at; "system": true for an event note
//                a kind writes itself (GitLab's "closed", "merged"), "noteable_id" the item's id}
//   gists[]     {id (text), owner, description, public, files {name: {content, language, type}},
//                created_at, updated_at; "snippet_id" the number of a kind that numbers them (GitLab)}
//   keys[]      {id, owner, title, key, created_at}
//
// Writes change the records in place. A World is used under the forge's lock (one handler at a time).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forge.hpp"

namespace zil::fakeforge {

// Helpers shared by the kinds.
std::string lower(std::string s);
// Names compare case-insensitively, as logins and repository names do on every forge.
bool sameName(const std::string& a, const std::string& b);
// The current UTC time as "2024-05-20T16:00:00Z".
std::string now();
// A stable 40-hex "commit id" for seed.
std::string fakeSha(const std::string& seed);
// The text at key, or "" when absent or not text.
std::string str(const Json& j, const char* key);
// The value at key, or null when absent.
Json orNull(const Json& j, const char* key);
// A decimal number of at most 15 digits, or -1.
int64_t toNumber(const std::string& s);
// Percent-encodes everything but unreserved characters.
std::string urlEncode(const std::string& s);
// The query parameter as a number of at most 9 digits, or def.
int intParam(const Call& call, const std::string& name, int def);
// Whether have (an array of names) holds every name of the comma-separated list.
bool hasAll(const Json& have, const std::string& commaList);
// Sorts by a timestamp or number field (stable).
void sortBy(std::vector<Json*>& items, const std::string& field, bool ascending);

// One file of a unified Git diff with its line counts.
struct Diffstat {
    std::string filename, previous, status, patch;  // status: "added", "removed", "renamed", "modified"
    int additions = 0, deletions = 0;
};
std::vector<Diffstat> parseDiff(const std::string& diff);

// Issues and pull requests share their numbers; this finds either.
struct IssueRef {
    Json* item = nullptr;
    bool isPull = false;
};

class World {
public:
    Json users = Json::array();
    Json orgs = Json::array();
    Json repos = Json::array();
    Json comments = Json::array();
    Json gists = Json::array();
    Json keys = Json::array();
    int64_t nextId = 9000000;

    // Seeds the world from a fixture (missing lists become empty) and adds generateIssues issues to
    // the first repository; the fixture's "tokens" (token -> login) go into tokens. Tokens already in
    // tokens must name known users too. Returns the error text of a fixture it cannot use, or "".
    std::string Load(const Json& fixture, int generateIssues, std::map<std::string, std::string>& tokens);

    // Adds count pull requests, releases and runs to the first repository, and count comments on its
    // first pull request, each a copy of the first of its kind with fresh ids, numbers and names:
    // lists longer than any page.
    void GenerateRecords(int count);

    // A fresh id for a new record of any kind.
    int64_t newId() { return ++nextId; }

    Json* findUser(const std::string& login);
    // An organisation (or group) by its login (full path for nested groups).
    Json* findOrg(const std::string& login);
    bool isMember(const Json& org, const std::string& login);
    // Whether login may push to repo: its owner or a member of the owning organisation (or of one of
    // the groups above it).
    bool canWrite(const Json& repo, const std::string& login);
    bool canSee(const Json& repo, const std::string& login);
    // The repository visible to login ("" anonymous), or null (hidden ones too).
    Json* findRepo(const std::string& owner, const std::string& name, const std::string& login);
    Json* findRepoById(int64_t id, const std::string& login);
    Json* findLabel(Json& repo, const std::string& name);
    Json* findMilestone(Json& repo, int64_t number);
    IssueRef findIssue(Json& repo, int64_t number);
    // The number the next issue or pull request of repo gets.
    int64_t nextNumber(Json& repo);
    int commentCount(const Json& repo, int64_t number);
    // Open issues and pull requests of repo.
    int openIssueCount(const Json& repo);
    // Counts commits for login among the repository's contributors.
    void addContributions(Json& repo, const std::string& login, int commits);
    // Adds count open pull requests to the first repository, for listings that span pages.
    void generatePulls(int count);

private:
    void generateIssues(int count);
};

}  // namespace zil::fakeforge
