#include "github.hpp"

#include "github_graphql.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "github_graphql.hpp"
#include "world.hpp"
#include "zip.hpp"

namespace zil::fakeforge::github {
namespace {

const char* const kDocs = "https://docs.github.com/rest";
const std::string kRepo = "/repos/([^/]+)/([^/]+)";
constexpr int kRateLimit = 5000;
constexpr int kAnonymousRateLimit = 60;

std::string nodeId(const std::string& prefix, int64_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(id));
    return prefix + "_kgDO" + buf;
}

Json errorBody(int status, const std::string& message) {
    return Json{{"message", message}, {"documentation_url", kDocs}, {"status", std::to_string(status)}};
}

Reply fail(int status, const std::string& message) { return Reply::JSON(errorBody(status, message), status); }
Reply notFound() { return fail(404, "Not Found"); }
Reply needAuth() { return fail(401, "Requires authentication"); }

// GitHub's validation failure: 422 with one entry in "errors".
Reply invalid(const std::string& resource, const std::string& field, const std::string& code,
              const std::string& message = "") {
    Json e{{"resource", resource}, {"code", code}, {"field", field}};
    if (!message.empty()) {
        e["message"] = message;
    }
    Json body{{"message", "Validation Failed"}, {"errors", Json::array({e})}, {"documentation_url", kDocs},
              {"status", "422"}};
    return Reply::JSON(body, 422);
}

// GitHub's simpler validation failure: 422 with plain texts in "errors".
Reply invalidSimple(const std::string& message, const std::string& error = "") {
    Json body{{"message", message}};
    if (!error.empty()) {
        body["errors"] = Json::array({error});
    }
    body["documentation_url"] = kDocs;
    body["status"] = "422";
    return Reply::JSON(body, 422);
}

Json parseBody(const Call& call) { return call.body.empty() ? Json::object() : Json::parse(call.body); }

// One page of items with GitHub's Link header (rel prev, next, last, first in that order), built
// from the request's own query with page replaced. wrap turns the page into the body.
// item(i) renders item i of total; only the items of the requested page are rendered.
Reply paginate(const Call& call, int total, const std::function<Json(size_t)>& item,
               const std::function<Json(Json)>& wrap = nullptr) {
    int perPage = std::clamp(intParam(call, "per_page", 30), 1, 100);
    int page = std::max(1, intParam(call, "page", 1));
    const int last = std::max(1, (total + perPage - 1) / perPage);
    Json slice = Json::array();
    for (int i = (page - 1) * perPage; i < total && i < page * perPage; ++i) {
        slice.push_back(item(static_cast<size_t>(i)));
    }
    Reply r = Reply::JSON(wrap ? wrap(slice) : slice);
    auto link = [&call](int n) {
        std::string q;
        bool replaced = false;
        for (const auto& [k, v] : call.query) {
            q += q.empty() ? "?" : "&";
            if (k == "page") {
                q += "page=" + std::to_string(n);
                replaced = true;
            } else {
                q += urlEncode(k) + "=" + urlEncode(v);
            }
        }
        if (!replaced) {
            q += (q.empty() ? "?" : "&") + std::string("page=") + std::to_string(n);
        }
        return "<" + call.apiBase + call.path + q + ">";
    };
    std::vector<std::string> parts;
    if (page > 1) {
        parts.push_back(link(std::min(page - 1, last)) + "; rel=\"prev\"");
    }
    if (page < last) {
        parts.push_back(link(page + 1) + "; rel=\"next\"");
        parts.push_back(link(last) + "; rel=\"last\"");
    }
    if (page > 1) {
        parts.push_back(link(1) + "; rel=\"first\"");
    }
    if (!parts.empty()) {
        std::string value;
        for (const auto& p : parts) {
            value += (value.empty() ? "" : ", ") + p;
        }
        r.headers.emplace_back("Link", value);
    }
    return r;
}

Reply paginate(const Call& call, const Json& items, const std::function<Json(Json)>& wrap = nullptr) {
    return paginate(call, static_cast<int>(items.size()), [&items](size_t i) { return items[i]; }, wrap);
}

// Lookups and the JSON shapes of GitHub's REST API. Every method runs under the forge's lock.
class Api {
public:
    explicit Api(std::shared_ptr<World> w) : world(std::move(w)), s(*world) {}

    std::shared_ptr<World> world;
    World& s;
    std::mutex rateMu;
    std::map<std::string, int> used;  // rate-limit use per login ("" anonymous), under rateMu

    // The repository visible to the caller, or null (GitHub answers 404 for hidden ones too).
    Json* findRepo(const Call& call, const std::string& owner, const std::string& name) {
        return s.findRepo(owner, name, call.login);
    }

    Json simpleUser(const Call& call, const std::string& login) {
        const Json* u = s.findUser(login);
        const Json* o = u ? nullptr : s.findOrg(login);
        if (u == nullptr && o == nullptr) {
            return nullptr;
        }
        const Json& rec = u ? *u : *o;
        const std::string name = str(rec, "login");
        const int64_t id = rec.value("id", int64_t{0});
        const std::string api = call.apiBase + "/users/" + name;
        return Json{{"login", name},
                    {"id", id},
                    {"node_id", nodeId(u ? "U" : "O", id)},
                    {"avatar_url", call.webBase + "/avatars/u/" + std::to_string(id)},
                    {"gravatar_id", ""},
                    {"url", api},
                    {"html_url", call.webBase + "/" + name},
                    {"followers_url", api + "/followers"},
                    {"following_url", api + "/following{/other_user}"},
                    {"gists_url", api + "/gists{/gist_id}"},
                    {"starred_url", api + "/starred{/owner}{/repo}"},
                    {"subscriptions_url", api + "/subscriptions"},
                    {"organizations_url", api + "/orgs"},
                    {"repos_url", api + "/repos"},
                    {"events_url", api + "/events{/privacy}"},
                    {"received_events_url", api + "/received_events"},
                    {"type", u ? "User" : "Organization"},
                    {"user_view_type", "public"},
                    {"site_admin", rec.value("site_admin", false)}};
    }

    Json fullUser(const Call& call, const Json& u) {
        Json j = simpleUser(call, str(u, "login"));
        const std::string login = str(u, "login");
        int publicRepos = 0;
        for (const auto& r : s.repos) {
            publicRepos += sameName(str(r, "owner"), login) && !r.value("private", false);
        }
        int publicGists = 0;
        for (const auto& g : s.gists) {
            publicGists += sameName(str(g, "owner"), login) && g.value("public", true);
        }
        j["name"] = orNull(u, "name");
        j["company"] = orNull(u, "company");
        j["blog"] = u.value("blog", "");
        j["location"] = orNull(u, "location");
        j["email"] = orNull(u, "email");
        j["hireable"] = nullptr;
        j["bio"] = orNull(u, "bio");
        j["twitter_username"] = nullptr;
        j["public_repos"] = publicRepos;
        j["public_gists"] = publicGists;
        j["followers"] = u.value("followers", 0);
        j["following"] = u.value("following", 0);
        j["created_at"] = u.value("created_at", "2020-01-01T00:00:00Z");
        j["updated_at"] = u.value("updated_at", u.value("created_at", "2020-01-01T00:00:00Z"));
        return j;
    }

    Json orgSimple(const Call& call, const Json& o) {
        const std::string login = str(o, "login");
        const int64_t id = o.value("id", int64_t{0});
        const std::string api = call.apiBase + "/orgs/" + login;
        return Json{{"login", login},
                    {"id", id},
                    {"node_id", nodeId("O", id)},
                    {"url", api},
                    {"repos_url", api + "/repos"},
                    {"events_url", api + "/events"},
                    {"hooks_url", api + "/hooks"},
                    {"issues_url", api + "/issues"},
                    {"members_url", api + "/members{/member}"},
                    {"public_members_url", api + "/public_members{/member}"},
                    {"avatar_url", call.webBase + "/avatars/u/" + std::to_string(id)},
                    {"description", orNull(o, "description")}};
    }

    Json orgFull(const Call& call, const Json& o) {
        Json j = orgSimple(call, o);
        int publicRepos = 0;
        for (const auto& r : s.repos) {
            publicRepos += sameName(str(r, "owner"), str(o, "login")) && !r.value("private", false);
        }
        j["name"] = orNull(o, "name");
        j["company"] = o.value("company", "");
        j["blog"] = o.value("blog", "");
        j["location"] = orNull(o, "location");
        j["email"] = orNull(o, "email");
        j["twitter_username"] = nullptr;
        j["is_verified"] = false;
        j["has_organization_projects"] = true;
        j["has_repository_projects"] = true;
        j["public_repos"] = publicRepos;
        j["public_gists"] = 0;
        j["followers"] = 0;
        j["following"] = 0;
        j["html_url"] = call.webBase + "/" + str(o, "login");
        j["type"] = "Organization";
        j["created_at"] = o.value("created_at", "2020-01-01T00:00:00Z");
        j["updated_at"] = o.value("updated_at", o.value("created_at", "2020-01-01T00:00:00Z"));
        j["archived_at"] = nullptr;
        return j;
    }

    Json repoJson(const Call& call, const Json& r, bool withParent = true) {
        const std::string full = str(r, "owner") + "/" + str(r, "name");
        const std::string api = call.apiBase + "/repos/" + full;
        const std::string host = call.webBase.substr(std::string("https://").size());
        const int64_t id = r.value("id", int64_t{0});
        const bool priv = r.value("private", false);
        const int open = s.openIssueCount(r);
        Json j{{"id", id},
               {"node_id", nodeId("R", id)},
               {"name", str(r, "name")},
               {"full_name", full},
               {"private", priv},
               {"owner", simpleUser(call, str(r, "owner"))},
               {"html_url", call.webBase + "/" + full},
               {"description", orNull(r, "description")},
               {"fork", r.contains("parent")},
               {"url", api}};
        static const std::pair<const char*, const char*> kUrls[] = {
            {"forks", "forks"}, {"keys", "keys{/key_id}"}, {"collaborators", "collaborators{/collaborator}"},
            {"teams", "teams"}, {"hooks", "hooks"}, {"issue_events", "issues/events{/number}"},
            {"events", "events"}, {"assignees", "assignees{/user}"}, {"branches", "branches{/branch}"},
            {"tags", "tags"}, {"blobs", "git/blobs{/sha}"}, {"git_tags", "git/tags{/sha}"},
            {"git_refs", "git/refs{/sha}"}, {"trees", "git/trees{/sha}"}, {"statuses", "statuses/{sha}"},
            {"languages", "languages"}, {"stargazers", "stargazers"}, {"contributors", "contributors"},
            {"subscribers", "subscribers"}, {"subscription", "subscription"}, {"commits", "commits{/sha}"},
            {"git_commits", "git/commits{/sha}"}, {"comments", "comments{/number}"},
            {"issue_comment", "issues/comments{/number}"}, {"contents", "contents/{+path}"},
            {"compare", "compare/{base}...{head}"}, {"merges", "merges"}, {"archive", "{archive_format}{/ref}"},
            {"downloads", "downloads"}, {"issues", "issues{/number}"}, {"pulls", "pulls{/number}"},
            {"milestones", "milestones{/number}"}, {"notifications", "notifications{?since,all,participating}"},
            {"labels", "labels{/name}"}, {"releases", "releases{/id}"}, {"deployments", "deployments"}};
        for (const auto& [key, suffix] : kUrls) {
            j[std::string(key) + "_url"] = api + "/" + suffix;
        }
        j["created_at"] = r.value("created_at", "2020-01-01T00:00:00Z");
        j["updated_at"] = r.value("updated_at", r.value("created_at", "2020-01-01T00:00:00Z"));
        j["pushed_at"] = r.value("pushed_at", r.value("updated_at", "2020-01-01T00:00:00Z"));
        j["git_url"] = "git://" + host + "/" + full + ".git";
        j["ssh_url"] = "git@" + host.substr(0, host.find(':')) + ":" + full + ".git";
        j["clone_url"] = call.webBase + "/" + full + ".git";
        j["svn_url"] = call.webBase + "/" + full;
        j["homepage"] = r.value("homepage", "");
        j["size"] = r.value("size", 128);
        j["stargazers_count"] = r.value("stars", 0);
        j["watchers_count"] = r.value("stars", 0);
        j["language"] = orNull(r, "language");
        j["has_issues"] = r.value("has_issues", true);
        j["has_projects"] = true;
        j["has_downloads"] = true;
        j["has_wiki"] = r.value("has_wiki", true);
        j["has_pages"] = false;
        j["has_discussions"] = false;
        j["forks_count"] = r.value("forks", 0);
        j["mirror_url"] = nullptr;
        j["archived"] = r.value("archived", false);
        j["disabled"] = false;
        j["open_issues_count"] = open;
        j["license"] = r.contains("license")
                           ? Json{{"key", lower(str(r, "license"))},
                                  {"name", str(r, "license") + " License"},
                                  {"spdx_id", str(r, "license")},
                                  {"url", call.apiBase + "/licenses/" + lower(str(r, "license"))},
                                  {"node_id", "MDc6TGljZW5zZTEz"}}
                           : Json(nullptr);
        j["delete_branch_on_merge"] = r.value("delete_branch_on_merge", false);
        j["allow_forking"] = true;
        j["is_template"] = false;
        j["web_commit_signoff_required"] = false;
        j["topics"] = r.value("topics", Json::array());
        j["visibility"] = priv ? "private" : "public";
        j["forks"] = r.value("forks", 0);
        j["open_issues"] = open;
        j["watchers"] = r.value("stars", 0);
        j["default_branch"] = r.value("default_branch", "main");
        if (!call.login.empty()) {
            const bool admin = sameName(str(r, "owner"), call.login);
            const bool push = s.canWrite(r, call.login);
            j["permissions"] = Json{{"admin", admin}, {"maintain", admin}, {"push", push}, {"triage", push}, {"pull", true}};
        }
        if (withParent) {
            j["network_count"] = r.value("forks", 0);
            j["subscribers_count"] = r.value("watchers", 1);
            if (r.contains("parent")) {
                std::string parent = str(r, "parent");
                size_t slash = parent.find('/');
                if (Json* p = findRepo(call, parent.substr(0, slash), parent.substr(slash + 1))) {
                    j["parent"] = repoJson(call, *p, false);
                    j["source"] = j["parent"];
                }
            }
        }
        return j;
    }

    Json labelJson(const Call& call, const Json& repo, const Json& l) {
        const int64_t id = l.value("id", int64_t{0});
        return Json{{"id", id},
                    {"node_id", nodeId("LA", id)},
                    {"url", call.apiBase + "/repos/" + str(repo, "owner") + "/" + str(repo, "name") + "/labels/" +
                                urlEncode(str(l, "name"))},
                    {"name", str(l, "name")},
                    {"color", l.value("color", "ededed")},
                    {"default", l.value("default", false)},
                    {"description", orNull(l, "description")}};
    }

    Json milestoneJson(const Call& call, Json& repo, const Json& m) {
        const std::string full = str(repo, "owner") + "/" + str(repo, "name");
        const int64_t id = m.value("id", int64_t{0});
        const int64_t number = m.value("number", int64_t{0});
        int open = 0;
        int closed = 0;
        for (const char* list : {"issues", "pulls"}) {
            for (const auto& i : repo[list]) {
                if (i.contains("milestone") && i["milestone"] == number) {
                    (str(i, "state") == "open" ? open : closed)++;
                }
            }
        }
        return Json{{"url", call.apiBase + "/repos/" + full + "/milestones/" + std::to_string(number)},
                    {"html_url", call.webBase + "/" + full + "/milestone/" + std::to_string(number)},
                    {"labels_url", call.apiBase + "/repos/" + full + "/milestones/" + std::to_string(number) + "/labels"},
                    {"id", id},
                    {"node_id", nodeId("MI", id)},
                    {"number", number},
                    {"state", m.value("state", "open")},
                    {"title", str(m, "title")},
                    {"description", orNull(m, "description")},
                    {"creator", simpleUser(call, m.value("creator", str(repo, "owner")))},
                    {"open_issues", open},
                    {"closed_issues", closed},
                    {"created_at", m.value("created_at", "2024-01-01T00:00:00Z")},
                    {"updated_at", m.value("updated_at", m.value("created_at", "2024-01-01T00:00:00Z"))},
                    {"closed_at", orNull(m, "closed_at")},
                    {"due_on", orNull(m, "due_on")}};
    }

    std::string association(const Json& repo, const std::string& login) {
        if (sameName(str(repo, "owner"), login)) {
            return "OWNER";
        }
        Json* org = s.findOrg(str(repo, "owner"));
        return org && s.isMember(*org, login) ? "MEMBER" : "NONE";
    }

    Json usersJson(const Call& call, const Json& logins) {
        Json out = Json::array();
        for (const auto& l : logins) {
            Json u = simpleUser(call, l.get<std::string>());
            if (!u.is_null()) {
                out.push_back(u);
            }
        }
        return out;
    }

    // An issue, or a pull request seen through the issues API (with its "pull_request" key).
    Json issueJson(const Call& call, Json& repo, const Json& i, bool isPull) {
        const std::string full = str(repo, "owner") + "/" + str(repo, "name");
        const std::string api = call.apiBase + "/repos/" + full + "/issues/" + std::to_string(i["number"].get<int64_t>());
        const int64_t id = i.value("id", int64_t{0});
        const int64_t number = i["number"].get<int64_t>();
        Json labels = Json::array();
        for (const auto& name : i.value("labels", Json::array())) {
            if (Json* l = s.findLabel(repo, name.get<std::string>())) {
                labels.push_back(labelJson(call, repo, *l));
            }
        }
        Json assignees = usersJson(call, i.value("assignees", Json::array()));
        Json milestone = nullptr;
        if (i.contains("milestone") && i["milestone"].is_number()) {
            if (Json* m = s.findMilestone(repo, i["milestone"].get<int64_t>())) {
                milestone = milestoneJson(call, repo, *m);
            }
        }
        Json j{{"url", api},
               {"repository_url", call.apiBase + "/repos/" + full},
               {"labels_url", api + "/labels{/name}"},
               {"comments_url", api + "/comments"},
               {"events_url", api + "/events"},
               {"html_url", call.webBase + "/" + full + (isPull ? "/pull/" : "/issues/") + std::to_string(number)},
               {"id", id},
               {"node_id", nodeId(isPull ? "PR" : "I", id)},
               {"number", number},
               {"title", str(i, "title")},
               {"user", simpleUser(call, str(i, "user"))},
               {"labels", labels},
               {"state", i.value("state", "open")},
               {"locked", i.value("locked", false)},
               {"assignee", assignees.empty() ? Json(nullptr) : assignees[0]},
               {"assignees", assignees},
               {"milestone", milestone},
               {"comments", s.commentCount(repo, number)},
               {"created_at", str(i, "created_at")},
               {"updated_at", str(i, "updated_at")},
               {"closed_at", orNull(i, "closed_at")},
               {"author_association", association(repo, str(i, "user"))},
               {"active_lock_reason", nullptr}};
        if (isPull) {
            j["draft"] = i.value("draft", false);
            const std::string pulls = call.apiBase + "/repos/" + full + "/pulls/" + std::to_string(number);
            j["pull_request"] = Json{{"url", pulls},
                                     {"html_url", call.webBase + "/" + full + "/pull/" + std::to_string(number)},
                                     {"diff_url", call.webBase + "/" + full + "/pull/" + std::to_string(number) + ".diff"},
                                     {"patch_url", call.webBase + "/" + full + "/pull/" + std::to_string(number) + ".patch"},
                                     {"merged_at", orNull(i, "merged_at")}};
        }
        j["body"] = orNull(i, "body");
        j["state_reason"] = i.value("state", "open") == "closed" ? Json(i.value("state_reason", "completed")) : Json(nullptr);
        j["reactions"] = Json{{"url", api + "/reactions"}, {"total_count", 0}, {"+1", 0}, {"-1", 0}, {"laugh", 0},
                              {"hooray", 0}, {"confused", 0}, {"heart", 0}, {"rocket", 0}, {"eyes", 0}};
        j["timeline_url"] = api + "/timeline";
        j["performed_via_github_app"] = nullptr;
        return j;
    }

    Json branchJson(const Call& call, const Json& repo, const std::string& owner, const std::string& ref) {
        Json* headRepo = findRepo(call, owner, str(repo, "name"));
        const Json& r = headRepo ? *headRepo : repo;
        return Json{{"label", owner + ":" + ref},
                    {"ref", ref},
                    {"sha", fakeSha(str(r, "owner") + "/" + str(r, "name") + "@" + ref)},
                    {"user", simpleUser(call, owner)},
                    {"repo", repoJson(call, r, false)}};
    }

    Json pullJson(const Call& call, Json& repo, const Json& p, bool full) {
        const std::string fullName = str(repo, "owner") + "/" + str(repo, "name");
        const int64_t number = p["number"].get<int64_t>();
        const std::string api = call.apiBase + "/repos/" + fullName + "/pulls/" + std::to_string(number);
        const std::string html = call.webBase + "/" + fullName + "/pull/" + std::to_string(number);
        const std::string issue = call.apiBase + "/repos/" + fullName + "/issues/" + std::to_string(number);
        const int64_t id = p.value("id", int64_t{0});
        Json asIssue = issueJson(call, repo, p, true);
        Json head = branchJson(call, repo, p.value("head_owner", str(repo, "owner")), str(p, "head"));
        Json j{{"url", api},
               {"id", id},
               {"node_id", nodeId("PR", id)},
               {"html_url", html},
               {"diff_url", html + ".diff"},
               {"patch_url", html + ".patch"},
               {"issue_url", issue},
               {"number", number},
               {"state", p.value("state", "open")},
               {"locked", false},
               {"title", str(p, "title")},
               {"user", asIssue["user"]},
               {"body", orNull(p, "body")},
               {"created_at", str(p, "created_at")},
               {"updated_at", str(p, "updated_at")},
               {"closed_at", orNull(p, "closed_at")},
               {"merged_at", orNull(p, "merged_at")},
               {"merge_commit_sha", p.value("merged", false) ? Json(p.value("merge_commit_sha", fakeSha(api))) : Json(nullptr)},
               {"assignee", asIssue["assignee"]},
               {"assignees", asIssue["assignees"]},
               {"requested_reviewers", usersJson(call, p.value("requested_reviewers", Json::array()))},
               {"requested_teams", Json::array()},
               {"labels", asIssue["labels"]},
               {"milestone", asIssue["milestone"]},
               {"draft", p.value("draft", false)},
               {"commits_url", api + "/commits"},
               {"review_comments_url", api + "/comments"},
               {"review_comment_url", call.apiBase + "/repos/" + fullName + "/pulls/comments{/number}"},
               {"comments_url", issue + "/comments"},
               {"statuses_url", call.apiBase + "/repos/" + fullName + "/statuses/" + head["sha"].get<std::string>()},
               {"head", head},
               {"base", branchJson(call, repo, str(repo, "owner"), str(p, "base"))},
               {"_links", Json{{"self", {{"href", api}}},
                               {"html", {{"href", html}}},
                               {"issue", {{"href", issue}}},
                               {"comments", {{"href", issue + "/comments"}}},
                               {"review_comments", {{"href", api + "/comments"}}},
                               {"review_comment", {{"href", call.apiBase + "/repos/" + fullName + "/pulls/comments{/number}"}}},
                               {"commits", {{"href", api + "/commits"}}},
                               {"statuses", {{"href", call.apiBase + "/repos/" + fullName + "/statuses/" + head["sha"].get<std::string>()}}}}},
               {"author_association", asIssue["author_association"]},
               {"auto_merge", nullptr},
               {"active_lock_reason", nullptr}};
        if (full) {
            int additions = 0;
            int deletions = 0;
            auto files = parseDiff(p.value("diff", ""));
            for (const auto& f : files) {
                additions += f.additions;
                deletions += f.deletions;
            }
            const bool merged = p.value("merged", false);
            j["merged"] = merged;
            j["mergeable"] = merged || p.value("state", "open") == "closed" ? Json(nullptr) : Json(p.value("mergeable", true));
            j["rebaseable"] = j["mergeable"];
            j["mergeable_state"] = p.value("mergeable", true) ? (p.value("draft", false) ? "draft" : "clean") : "dirty";
            j["merged_by"] = merged ? simpleUser(call, p.value("merged_by", str(repo, "owner"))) : Json(nullptr);
            j["comments"] = asIssue["comments"];
            j["review_comments"] = 0;
            j["maintainer_can_modify"] = false;
            j["commits"] = p.value("commits", 1);
            j["additions"] = additions;
            j["deletions"] = deletions;
            j["changed_files"] = files.size();
        }
        return j;
    }

    Json commentJson(const Call& call, const Json& repo, const Json& c) {
        const std::string full = str(repo, "owner") + "/" + str(repo, "name");
        const int64_t id = c.value("id", int64_t{0});
        const int64_t number = c["number"].get<int64_t>();
        return Json{{"url", call.apiBase + "/repos/" + full + "/issues/comments/" + std::to_string(id)},
                    {"html_url", call.webBase + "/" + full + "/issues/" + std::to_string(number) + "#issuecomment-" + std::to_string(id)},
                    {"issue_url", call.apiBase + "/repos/" + full + "/issues/" + std::to_string(number)},
                    {"id", id},
                    {"node_id", nodeId("IC", id)},
                    {"user", simpleUser(call, str(c, "user"))},
                    {"created_at", str(c, "created_at")},
                    {"updated_at", c.value("updated_at", str(c, "created_at"))},
                    {"author_association", association(repo, str(c, "user"))},
                    {"body", str(c, "body")},
                    {"performed_via_github_app", nullptr}};
    }

    Json assetJson(const Call& call, const Json& repo, const Json& release, const Json& a) {
        const std::string full = str(repo, "owner") + "/" + str(repo, "name");
        const int64_t id = a.value("id", int64_t{0});
        const std::string content = a.value("content", "");
        return Json{{"url", call.apiBase + "/repos/" + full + "/releases/assets/" + std::to_string(id)},
                    {"browser_download_url", call.webBase + "/" + full + "/releases/download/" + str(release, "tag_name") + "/" + str(a, "name")},
                    {"id", id},
                    {"node_id", nodeId("RA", id)},
                    {"name", str(a, "name")},
                    {"label", a.value("label", "")},
                    {"state", "uploaded"},
                    {"content_type", a.value("content_type", "application/octet-stream")},
                    {"size", content.size()},
                    {"digest", "sha256:" + fakeSha(content) + fakeSha(content + "#").substr(0, 24)},
                    {"download_count", a.value("download_count", 0)},
                    {"created_at", a.value("created_at", str(release, "created_at"))},
                    {"updated_at", a.value("created_at", str(release, "created_at"))},
                    {"uploader", simpleUser(call, a.value("uploader", str(release, "author")))}};
    }

    Json releaseJson(const Call& call, const Json& repo, const Json& r) {
        const std::string full = str(repo, "owner") + "/" + str(repo, "name");
        const int64_t id = r.value("id", int64_t{0});
        const std::string api = call.apiBase + "/repos/" + full + "/releases/" + std::to_string(id);
        Json assets = Json::array();
        for (const auto& a : r.value("assets", Json::array())) {
            assets.push_back(assetJson(call, repo, r, a));
        }
        const std::string tag = str(r, "tag_name");
        return Json{{"url", api},
                    {"assets_url", api + "/assets"},
                    {"upload_url", call.uploadBase + "/repos/" + full + "/releases/" + std::to_string(id) + "/assets{?name,label}"},
                    {"html_url", call.webBase + "/" + full + "/releases/tag/" + tag},
                    {"id", id},
                    {"author", simpleUser(call, str(r, "author"))},
                    {"node_id", nodeId("RE", id)},
                    {"tag_name", tag},
                    {"target_commitish", r.value("target_commitish", "main")},
                    {"name", orNull(r, "name")},
                    {"draft", r.value("draft", false)},
                    {"immutable", false},
                    {"prerelease", r.value("prerelease", false)},
                    {"created_at", str(r, "created_at")},
                    {"updated_at", r.value("updated_at", str(r, "created_at"))},
                    {"published_at", r.value("draft", false) ? Json(nullptr) : Json(r.value("published_at", str(r, "created_at")))},
                    {"assets", assets},
                    {"tarball_url", call.apiBase + "/repos/" + full + "/tarball/" + tag},
                    {"zipball_url", call.apiBase + "/repos/" + full + "/zipball/" + tag},
                    {"body", orNull(r, "body")}};
    }

    Json runJson(const Call& call, const Json& repo, const Json& r) {
        const std::string full = str(repo, "owner") + "/" + str(repo, "name");
        const int64_t id = r.value("id", int64_t{0});
        const std::string api = call.apiBase + "/repos/" + full + "/actions/runs/" + std::to_string(id);
        const std::string sha = r.value("head_sha", fakeSha(full + "@" + str(r, "head_branch")));
        const Json actor = simpleUser(call, r.value("actor", str(repo, "owner")));
        const Json repoShort = repoJson(call, repo, false);
        return Json{{"id", id},
                    {"name", str(r, "name")},
                    {"node_id", nodeId("WFR", id)},
                    {"head_branch", str(r, "head_branch")},
                    {"head_sha", sha},
                    {"path", r.value("path", ".github/workflows/ci.yml")},
                    {"display_title", r.value("display_title", str(r, "name"))},
                    {"run_number", r.value("run_number", 1)},
                    {"event", r.value("event", "push")},
                    {"status", r.value("status", "completed")},
                    {"conclusion", orNull(r, "conclusion")},
                    {"workflow_id", r.value("workflow_id", 1)},
                    {"check_suite_id", id + 100000},
                    {"check_suite_node_id", nodeId("CS", id + 100000)},
                    {"url", api},
                    {"html_url", call.webBase + "/" + full + "/actions/runs/" + std::to_string(id)},
                    {"pull_requests", Json::array()},
                    {"created_at", str(r, "created_at")},
                    {"updated_at", r.value("updated_at", str(r, "created_at"))},
                    {"actor", actor},
                    {"run_attempt", r.value("run_attempt", 1)},
                    {"referenced_workflows", Json::array()},
                    {"run_started_at", str(r, "created_at")},
                    {"triggering_actor", actor},
                    {"jobs_url", api + "/jobs"},
                    {"logs_url", api + "/logs"},
                    {"check_suite_url", call.apiBase + "/repos/" + full + "/check-suites/" + std::to_string(id + 100000)},
                    {"artifacts_url", api + "/artifacts"},
                    {"cancel_url", api + "/cancel"},
                    {"rerun_url", api + "/rerun"},
                    {"previous_attempt_url", nullptr},
                    {"workflow_url", call.apiBase + "/repos/" + full + "/actions/workflows/" + std::to_string(r.value("workflow_id", 1))},
                    {"head_commit", Json{{"id", sha},
                                         {"tree_id", fakeSha(sha)},
                                         {"message", r.value("display_title", str(r, "name"))},
                                         {"timestamp", str(r, "created_at")},
                                         {"author", {{"name", actor["login"]}, {"email", actor["login"].get<std::string>() + "@example.com"}}},
                                         {"committer", {{"name", actor["login"]}, {"email", actor["login"].get<std::string>() + "@example.com"}}}}},
                    {"repository", repoShort},
                    {"head_repository", repoShort}};
    }

    Json jobJson(const Call& call, const Json& repo, const Json& run, const Json& j) {
        const std::string full = str(repo, "owner") + "/" + str(repo, "name");
        const int64_t id = j.value("id", int64_t{0});
        const int64_t runId = run.value("id", int64_t{0});
        Json steps = Json::array();
        int n = 0;
        for (const auto& st : j.value("steps", Json::array())) {
            steps.push_back(Json{{"name", str(st, "name")},
                                 {"status", st.value("status", j.value("status", "completed"))},
                                 {"conclusion", st.contains("conclusion") ? st["conclusion"] : orNull(j, "conclusion")},
                                 {"number", ++n},
                                 {"started_at", orNull(j, "started_at")},
                                 {"completed_at", orNull(j, "completed_at")}});
        }
        return Json{{"id", id},
                    {"run_id", runId},
                    {"workflow_name", str(run, "name")},
                    {"head_branch", str(run, "head_branch")},
                    {"run_url", call.apiBase + "/repos/" + full + "/actions/runs/" + std::to_string(runId)},
                    {"run_attempt", run.value("run_attempt", 1)},
                    {"node_id", nodeId("CR", id)},
                    {"head_sha", run.value("head_sha", fakeSha(full + "@" + str(run, "head_branch")))},
                    {"url", call.apiBase + "/repos/" + full + "/actions/jobs/" + std::to_string(id)},
                    {"html_url", call.webBase + "/" + full + "/actions/runs/" + std::to_string(runId) + "/job/" + std::to_string(id)},
                    {"status", j.value("status", "completed")},
                    {"conclusion", orNull(j, "conclusion")},
                    {"created_at", j.value("started_at", str(run, "created_at"))},
                    {"started_at", orNull(j, "started_at")},
                    {"completed_at", orNull(j, "completed_at")},
                    {"name", str(j, "name")},
                    {"steps", steps},
                    {"check_run_url", call.apiBase + "/repos/" + full + "/check-runs/" + std::to_string(id)},
                    {"labels", Json::array({"ubuntu-latest"})},
                    {"runner_id", 1},
                    {"runner_name", j.value("runner_name", "GitHub Actions 1")},
                    {"runner_group_id", 2},
                    {"runner_group_name", "GitHub Actions"}};
    }

    Json gistJson(const Call& call, const Json& g) {
        const std::string id = str(g, "id");
        const std::string api = call.apiBase + "/gists/" + id;
        Json files = Json::object();
        for (const auto& [name, f] : g["files"].items()) {
            const std::string content = f.value("content", "");
            files[name] = Json{{"filename", name},
                               {"type", f.value("type", "text/plain")},
                               {"raw_url", call.webBase + "/gist-raw/" + id + "/" + name},
                               {"size", content.size()},
                               {"truncated", false},
                               {"content", content}};
            // The description has no null language: a file of no known language has none.
            if (f.contains("language") && f["language"].is_string()) {
                files[name]["language"] = f["language"];
            }
        }
        return Json{{"url", api},
                    {"forks_url", api + "/forks"},
                    {"commits_url", api + "/commits"},
                    {"id", id},
                    {"node_id", "G_kwDO" + id.substr(0, 8)},
                    {"git_pull_url", call.webBase + "/gist/" + id + ".git"},
                    {"git_push_url", call.webBase + "/gist/" + id + ".git"},
                    {"html_url", call.webBase + "/gist/" + id},
                    {"files", files},
                    {"public", g.value("public", true)},
                    {"created_at", str(g, "created_at")},
                    {"updated_at", g.value("updated_at", str(g, "created_at"))},
                    {"description", orNull(g, "description")},
                    {"comments", 0},
                    {"user", nullptr},
                    {"comments_url", api + "/comments"},
                    {"owner", simpleUser(call, str(g, "owner"))},
                    {"truncated", false}};
    }

    Json keyJson(const Call& call, const Json& k) {
        const int64_t id = k.value("id", int64_t{0});
        return Json{{"key", str(k, "key")},
                    {"id", id},
                    {"url", call.apiBase + "/user/keys/" + std::to_string(id)},
                    {"title", str(k, "title")},
                    {"created_at", str(k, "created_at")},
                    {"verified", true},
                    {"read_only", false}};
    }
};

// The issue filters GitHub applies to /issues listings.
bool issueMatches(const Call& call, const Json& i) {
    const std::string state = call.param("state", "open");
    if (state != "all" && i.value("state", "open") != state) {
        return false;
    }
    if (std::string labels = call.param("labels"); !labels.empty() && !hasAll(i.value("labels", Json::array()), labels)) {
        return false;
    }
    if (std::string creator = call.param("creator"); !creator.empty() && !sameName(str(i, "user"), creator)) {
        return false;
    }
    if (std::string a = call.param("assignee"); !a.empty()) {
        const Json assignees = i.value("assignees", Json::array());
        if (a == "none" ? !assignees.empty() : a == "*" ? assignees.empty() : !hasAll(assignees, a)) {
            return false;
        }
    }
    if (std::string m = call.param("milestone"); !m.empty()) {
        const bool has = i.contains("milestone") && i["milestone"].is_number();
        if (m == "none" ? has : m == "*" ? !has : (!has || i["milestone"].get<int64_t>() != toNumber(m))) {
            return false;
        }
    }
    if (std::string since = call.param("since"); !since.empty() && str(i, "updated_at") < since) {
        return false;
    }
    return true;
}

std::string sortField(const std::string& sort) {
    if (sort == "updated") {
        return "updated_at";
    }
    if (sort == "comments") {
        return "comment_count";
    }
    return "created_at";
}

void registerRoutes(const std::shared_ptr<Api>& a, Router& r) {
    auto repoOr404 = [a](Call& call, Json*& repo) {
        repo = a->findRepo(call, call.arg(1), call.arg(2));
        return repo != nullptr;
    };

    // gh lists and views pull requests and issues through GraphQL (an enterprise host's is under /api).
    for (const char* path : {"/graphql", "/api/graphql"}) {
        r.Add("POST", path, [a](Call& call) { return call.login.empty() ? needAuth() : GraphQL(a->s, call); });
    }
    r.Add("GET", "/", [](Call& call) {
        const std::string api = call.apiBase, web = call.webBase;
        return Reply::JSON(
            Json{{"current_user_url", api + "/user"},
                 {"current_user_authorizations_html_url", web + "/settings/connections/applications{/client_id}"},
                 {"authorizations_url", api + "/authorizations"},
                 {"code_search_url", api + "/search/code?q={query}{&page,per_page,sort,order}"},
                 {"commit_search_url", api + "/search/commits?q={query}{&page,per_page,sort,order}"},
                 {"emails_url", api + "/user/emails"},
                 {"emojis_url", api + "/emojis"},
                 {"events_url", api + "/events"},
                 {"feeds_url", api + "/feeds"},
                 {"followers_url", api + "/user/followers"},
                 {"following_url", api + "/user/following{/target}"},
                 {"gists_url", api + "/gists{/gist_id}"},
                 {"issue_search_url", api + "/search/issues?q={query}{&page,per_page,sort,order}"},
                 {"issues_url", api + "/issues"},
                 {"keys_url", api + "/user/keys"},
                 {"label_search_url", api + "/search/labels?q={query}&repository_id={repository_id}{&page,per_page}"},
                 {"notifications_url", api + "/notifications"},
                 {"organization_url", api + "/orgs/{org}"},
                 {"organization_repositories_url", api + "/orgs/{org}/repos{?type,page,per_page,sort}"},
                 {"organization_teams_url", api + "/orgs/{org}/teams"},
                 {"public_gists_url", api + "/gists/public"},
                 {"rate_limit_url", api + "/rate_limit"},
                 {"repository_url", api + "/repos/{owner}/{repo}"},
                 {"repository_search_url", api + "/search/repositories?q={query}{&page,per_page,sort,order}"},
                 {"current_user_repositories_url", api + "/user/repos{?type,page,per_page,sort}"},
                 {"starred_url", api + "/user/starred{/owner}{/repo}"},
                 {"starred_gists_url", api + "/gists/starred"},
                 {"user_url", api + "/users/{user}"},
                 {"user_organizations_url", api + "/user/orgs"},
                 {"user_repositories_url", api + "/users/{user}/repos{?type,page,per_page,sort}"},
                 {"user_search_url", api + "/search/users?q={query}{&page,per_page,sort,order}"}});
    });
    r.Add("GET", "/rate_limit", [a](Call& call) {
        const int limit = call.login.empty() ? kAnonymousRateLimit : kRateLimit;
        int used = 0;
        {
            std::lock_guard lock(a->rateMu);
            used = a->used[call.login];
        }
        const int64_t reset = std::time(nullptr) / 3600 * 3600 + 3600;
        auto res = [&](const char* name, int l, int u) {
            return Json{{"limit", l}, {"used", u}, {"remaining", l - u}, {"reset", reset}, {"resource", name}};
        };
        return Reply::JSON(Json{{"resources", {{"core", res("core", limit, used)},
                                               {"search", res("search", 30, 0)},
                                               {"graphql", res("graphql", limit, 0)}}},
                                {"rate", res("core", limit, used)}});
    });

    // Users and organisations.
    r.Add("GET", "/user", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json j = a->fullUser(call, *a->s.findUser(call.login));
        j["private_gists"] = 0;
        j["total_private_repos"] = 0;
        j["owned_private_repos"] = 0;
        j["two_factor_authentication"] = true;
        j["disk_usage"] = 0;
        j["collaborators"] = 0;
        return Reply::JSON(j);
    });
    r.Add("GET", "/users/([^/]+)", [a](Call& call) {
        if (Json* u = a->s.findUser(call.arg(1))) {
            return Reply::JSON(a->fullUser(call, *u));
        }
        if (Json* o = a->s.findOrg(call.arg(1))) {
            return Reply::JSON(a->orgFull(call, *o));
        }
        return notFound();
    });
    r.Add("GET", "/orgs/([^/]+)", [a](Call& call) {
        Json* o = a->s.findOrg(call.arg(1));
        return o ? Reply::JSON(a->orgFull(call, *o)) : notFound();
    });
    auto orgsOf = [a](Call& call, const std::string& login) {
        Json out = Json::array();
        for (const auto& o : a->s.orgs) {
            if (a->s.isMember(o, login)) {
                out.push_back(a->orgSimple(call, o));
            }
        }
        return paginate(call, out);
    };
    r.Add("GET", "/user/orgs", [orgsOf](Call& call) { return call.login.empty() ? needAuth() : orgsOf(call, call.login); });
    r.Add("GET", "/users/([^/]+)/orgs", [a, orgsOf](Call& call) {
        return a->s.findUser(call.arg(1)) ? orgsOf(call, call.arg(1)) : notFound();
    });

    // Repositories.
    auto listRepos = [a](Call& call, const std::function<bool(const Json&)>& keep) {
        std::vector<Json*> items;
        for (auto& repo : a->s.repos) {
            if (a->s.canSee(repo, call.login) && keep(repo)) {
                items.push_back(&repo);
            }
        }
        const std::string sort = call.param("sort", "full_name");
        if (sort == "full_name") {
            std::stable_sort(items.begin(), items.end(), [](const Json* x, const Json* y) {
                return lower(str(*x, "owner") + "/" + str(*x, "name")) < lower(str(*y, "owner") + "/" + str(*y, "name"));
            });
            if (call.param("direction") == "desc") {
                std::reverse(items.begin(), items.end());
            }
        } else {
            sortBy(items, sort == "pushed" ? "pushed_at" : sort == "updated" ? "updated_at" : "created_at",
                   call.param("direction") == "asc");
        }
        Json out = Json::array();
        for (Json* repo : items) {
            out.push_back(a->repoJson(call, *repo, false));
        }
        return paginate(call, out);
    };
    r.Add("GET", "/user/repos", [a, listRepos](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        const std::string visibility = call.param("visibility", "all");
        const std::string type = call.param("type", "all");
        return listRepos(call, [&](const Json& repo) {
            const bool owner = sameName(str(repo, "owner"), call.login);
            if (!a->s.canWrite(repo, call.login) || (type == "owner" && !owner)) {
                return false;
            }
            return visibility == "all" || (visibility == "private") == repo.value("private", false);
        });
    });
    r.Add("GET", "/users/([^/]+)/repos", [a, listRepos](Call& call) {
        if (!a->s.findUser(call.arg(1)) && !a->s.findOrg(call.arg(1))) {
            return notFound();
        }
        return listRepos(call, [&](const Json& repo) { return sameName(str(repo, "owner"), call.arg(1)); });
    });
    r.Add("GET", "/orgs/([^/]+)/repos", [a, listRepos](Call& call) {
        if (!a->s.findOrg(call.arg(1))) {
            return notFound();
        }
        return listRepos(call, [&](const Json& repo) { return sameName(str(repo, "owner"), call.arg(1)); });
    });
    auto createRepo = [a](Call& call, const std::string& owner) {
        Json body = parseBody(call);
        const std::string name = body.value("name", "");
        if (name.empty()) {
            return invalid("Repository", "name", "missing_field");
        }
        for (const auto& repo : a->s.repos) {
            if (sameName(str(repo, "owner"), owner) && sameName(str(repo, "name"), name)) {
                return invalid("Repository", "name", "custom", "name already exists on this account");
            }
        }
        Json repo{{"id", a->s.newId()},
                  {"owner", owner},
                  {"name", name},
                  {"description", body.value("description", Json(nullptr))},
                  {"homepage", body.value("homepage", "")},
                  {"private", body.value("private", false) || body.value("visibility", "") == "private"},
                  {"has_issues", body.value("has_issues", true)},
                  {"has_wiki", body.value("has_wiki", true)},
                  {"default_branch", "main"},
                  {"created_at", now()},
                  {"updated_at", now()},
                  {"labels", Json::array()},
                  {"milestones", Json::array()},
                  {"issues", Json::array()},
                  {"pulls", Json::array()},
                  {"releases", Json::array()},
                  {"runs", Json::array()}};
        a->s.repos.push_back(repo);
        return Reply::JSON(a->repoJson(call, a->s.repos.back()), 201);
    };
    r.Add("POST", "/user/repos", [createRepo](Call& call) {
        return call.login.empty() ? needAuth() : createRepo(call, call.login);
    });
    r.Add("POST", "/orgs/([^/]+)/repos", [a, createRepo](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json* org = a->s.findOrg(call.arg(1));
        if (!org) {
            return notFound();
        }
        if (!a->s.isMember(*org, call.login)) {
            return fail(403, "You need admin access to the organization before adding a repository to it.");
        }
        return createRepo(call, str(*org, "login"));
    });
    r.Add("GET", kRepo, [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        return repoOr404(call, repo) ? Reply::JSON(a->repoJson(call, *repo)) : notFound();
    });
    auto editRepo = [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have admin rights to Repository.");
        }
        Json body = parseBody(call);
        for (const char* key : {"description", "homepage", "private", "has_issues", "has_wiki", "default_branch", "archived"}) {
            if (body.contains(key)) {
                (*repo)[key] = body[key];
            }
        }
        if (body.contains("name") && body["name"].is_string() && !body["name"].get<std::string>().empty()) {
            (*repo)["name"] = body["name"];
        }
        (*repo)["updated_at"] = now();
        return Reply::JSON(a->repoJson(call, *repo));
    };
    r.Add("PATCH", kRepo, editRepo);
    r.Add("POST", kRepo, editRepo);
    r.Add("DELETE", kRepo, [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (call.login.empty()) {
            return needAuth();
        }
        if (!sameName(str(*repo, "owner"), call.login) && !a->s.canWrite(*repo, call.login)) {
            return fail(403, "Must have admin rights to Repository.");
        }
        const Json id = (*repo)["id"];
        auto& repos = a->s.repos;
        repos.erase(std::remove_if(repos.begin(), repos.end(), [&](const Json& x) { return x["id"] == id; }), repos.end());
        return Reply::Empty(204);
    });
    r.Add("POST", kRepo + "/forks", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        std::string owner = body.value("organization", call.login);
        const std::string name = body.value("name", str(*repo, "name"));
        if (owner != call.login) {
            Json* org = a->s.findOrg(owner);
            if (!org || !a->s.isMember(*org, call.login)) {
                return invalid("Fork", "organization", "invalid");
            }
        }
        const std::string parent = str(*repo, "owner") + "/" + str(*repo, "name");
        for (auto& existing : a->s.repos) {
            if (sameName(str(existing, "owner"), owner) && sameName(str(existing, "name"), name)) {
                return Reply::JSON(a->repoJson(call, existing), 202);  // GitHub returns the fork it already has
            }
        }
        Json fork = *repo;
        fork["id"] = a->s.newId();
        fork["owner"] = owner;
        fork["name"] = name;
        fork["parent"] = parent;
        fork["created_at"] = now();
        fork["updated_at"] = now();
        fork["forks"] = 0;
        fork["stars"] = 0;
        for (const char* key : {"issues", "pulls", "releases", "runs", "milestones"}) {
            fork[key] = Json::array();
        }
        (*repo)["forks"] = repo->value("forks", 0) + 1;
        a->s.repos.push_back(fork);
        return Reply::JSON(a->repoJson(call, a->s.repos.back()), 202);
    });

    // Topics: GitHub keeps them lower-case and checks each name.
    r.Add("GET", kRepo + "/topics", [repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        return Reply::JSON(Json{{"names", repo->value("topics", Json::array())}});
    });
    r.Add("PUT", kRepo + "/topics", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have admin rights to Repository.");
        }
        Json body = parseBody(call);
        if (!body.is_object() || !body.contains("names") || !body["names"].is_array()) {
            return invalidSimple("Invalid request.\n\n\"names\" wasn't supplied.");
        }
        Json names = Json::array();
        for (const auto& n : body["names"]) {
            const std::string topic = n.is_string() ? lower(n.get<std::string>()) : "";
            const bool valid =
                !topic.empty() && topic.size() <= 50 && std::isalnum(static_cast<unsigned char>(topic[0])) &&
                std::all_of(topic.begin(), topic.end(),
                            [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; });
            if (!valid) {
                return invalidSimple("Validation Failed",
                                     (n.is_string() ? "\"" + n.get<std::string>() + "\"" : n.dump()) +
                                         " is not a valid topic. Topics must start with a lowercase letter or number, "
                                         "consist of 50 characters or less, and can include hyphens.");
            }
            if (!hasAll(names, topic)) {
                names.push_back(topic);
            }
        }
        if (names.size() > 20) {
            return invalidSimple("Validation Failed", "A repository cannot have more than 20 topics.");
        }
        (*repo)["topics"] = names;
        (*repo)["updated_at"] = now();
        return Reply::JSON(Json{{"names", names}});
    });
    // Contributors by commit count: the fixture's history plus the commits of pull requests
    // merged since. Anonymous authors (no account) only with anon=1 or anon=true.
    r.Add("GET", kRepo + "/contributors", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const std::string anon = call.param("anon");
        const bool withAnonymous = anon == "1" || anon == "true";
        const Json contributors = repo->value("contributors", Json::array());
        std::vector<const Json*> items;
        for (const auto& c : contributors) {
            if (c.contains("login") ? a->s.findUser(str(c, "login")) != nullptr : withAnonymous) {
                items.push_back(&c);
            }
        }
        if (items.empty()) {
            return Reply::Empty(204);  // GitHub's answer for a repository without commits
        }
        std::stable_sort(items.begin(), items.end(), [](const Json* x, const Json* y) {
            return x->value("contributions", 0) > y->value("contributions", 0);
        });
        Json out = Json::array();
        for (const Json* c : items) {
            Json j;
            if (c->contains("login")) {
                j = a->simpleUser(call, str(*c, "login"));
            } else {
                j = Json{{"email", str(*c, "email")}, {"name", str(*c, "name")}, {"type", "Anonymous"}};
            }
            j["contributions"] = c->value("contributions", 0);
            out.push_back(j);
        }
        return paginate(call, out);
    });

    // Pull requests.
    r.AddKept(kRepo + "/pulls", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const std::string state = call.param("state", "open");
        const std::string head = call.param("head");
        const std::string base = call.param("base");
        std::vector<Json*> items;
        for (auto& p : (*repo)["pulls"]) {
            const std::string headLabel = p.value("head_owner", str(*repo, "owner")) + ":" + str(p, "head");
            if ((state != "all" && p.value("state", "open") != state) ||
                (!head.empty() && !sameName(headLabel, head) && !(head.find(':') == std::string::npos && head == str(p, "head"))) ||
                (!base.empty() && base != str(p, "base"))) {
                continue;
            }
            items.push_back(&p);
        }
        const std::string sort = call.param("sort", "created");
        sortBy(items, sort == "updated" ? "updated_at" : "created_at",
               call.param("direction", sort == "long-running" ? "asc" : "desc") == "asc");
        Json out = Json::array();
        for (Json* p : items) {
            out.push_back(a->pullJson(call, *repo, *p, false));
        }
        return paginate(call, out);
    });
    r.Add("GET", kRepo + "/pulls/(\\d+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item || !ref.isPull) {
            return notFound();
        }
        const std::string accept = call.header("accept");
        if (accept.find("diff") != std::string::npos || accept.find("patch") != std::string::npos) {
            return Reply::Text(ref.item->value("diff", ""), accept.find("diff") != std::string::npos
                                                                  ? "application/vnd.github.v3.diff; charset=utf-8"
                                                                  : "application/vnd.github.v3.patch; charset=utf-8");
        }
        return Reply::JSON(a->pullJson(call, *repo, *ref.item, true));
    });
    r.Add("POST", kRepo + "/pulls", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        for (const char* field : {"title", "head", "base"}) {
            if (!body.contains(field) || !body[field].is_string() || body[field].get<std::string>().empty()) {
                return invalid("PullRequest", field, "missing_field");
            }
        }
        std::string head = body["head"];
        std::string headOwner = str(*repo, "owner");
        if (size_t colon = head.find(':'); colon != std::string::npos) {
            headOwner = head.substr(0, colon);
            head = head.substr(colon + 1);
        }
        const std::string base = body["base"];
        if (head == base && sameName(headOwner, str(*repo, "owner"))) {
            return invalid("PullRequest", "head", "custom", "No commits between " + base + " and " + head);
        }
        for (const auto& p : (*repo)["pulls"]) {
            if (p.value("state", "open") == "open" && str(p, "head") == head && str(p, "base") == base &&
                sameName(p.value("head_owner", str(*repo, "owner")), headOwner)) {
                return invalid("PullRequest", "", "custom", "A pull request already exists for " + headOwner + ":" + head + ".");
            }
        }
        const std::string file = "src/" + head + ".txt";
        Json p{{"id", a->s.newId()},
               {"number", a->s.nextNumber(*repo)},
               {"title", body["title"]},
               {"body", body.value("body", Json(nullptr))},
               {"user", call.login},
               {"state", "open"},
               {"head", head},
               {"base", base},
               {"draft", body.value("draft", false)},
               {"labels", Json::array()},
               {"assignees", Json::array()},
               {"created_at", now()},
               {"updated_at", now()},
               {"diff", "diff --git a/" + file + " b/" + file + "\nnew file mode 100644\nindex 0000000.." +
                            fakeSha(file).substr(0, 7) + "\n--- /dev/null\n+++ b/" + file + "\n@@ -0,0 +1 @@\n+" + head + "\n"}};
        if (!sameName(headOwner, str(*repo, "owner"))) {
            p["head_owner"] = headOwner;
        }
        (*repo)["pulls"].push_back(p);
        return Reply::JSON(a->pullJson(call, *repo, (*repo)["pulls"].back(), true), 201);
    });
    r.Add("PATCH", kRepo + "/pulls/(\\d+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item || !ref.isPull) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login) && !sameName(str(*ref.item, "user"), call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        Json& p = *ref.item;
        if (body.contains("state")) {
            const std::string state = body["state"];
            if (state != "open" && state != "closed") {
                return invalid("PullRequest", "state", "invalid");
            }
            if (p.value("merged", false) && state == "open") {
                return invalid("PullRequest", "state", "custom", "state cannot be changed. The pull request has been merged.");
            }
            p["state"] = state;
            p["closed_at"] = state == "closed" ? Json(now()) : Json(nullptr);
        }
        for (const char* key : {"title", "body", "base"}) {
            if (body.contains(key)) {
                p[key] = body[key];
            }
        }
        p["updated_at"] = now();
        return Reply::JSON(a->pullJson(call, *repo, p, true));
    });
    r.Add("PUT", kRepo + "/pulls/(\\d+)/merge", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item || !ref.isPull) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        const std::string method = body.value("merge_method", "merge");
        if (method != "merge" && method != "squash" && method != "rebase") {
            return invalid("PullRequest", "merge_method", "invalid");
        }
        Json& p = *ref.item;
        if (p.value("merged", false) || p.value("state", "open") != "open" || !p.value("mergeable", true)) {
            return fail(405, "Pull Request is not mergeable");
        }
        if (body.contains("sha") && body["sha"] != fakeSha(str(*repo, "owner") + "/" + str(*repo, "name") + "@" + str(p, "head"))) {
            return fail(409, "Head branch was modified. Review and try the merge again.");
        }
        const std::string sha = fakeSha("merge:" + std::to_string(p["id"].get<int64_t>()));
        p["merged"] = true;
        p["merged_at"] = now();
        p["merged_by"] = call.login;
        p["merge_method"] = method;
        p["merge_commit_sha"] = sha;
        p["merge_commit_title"] = body.value("commit_title", str(p, "title") + " (#" + call.arg(3) + ")");
        p["merge_commit_message"] = body.value("commit_message", "");
        a->s.addContributions(*repo, str(p, "user"), p.value("commits", 1));
        // A repository that deletes head branches on merge does so for heads that live in it
        // (as the branch deletion route sees them).
        const Json* headRepo = a->findRepo(call, p.value("head_owner", str(*repo, "owner")), str(*repo, "name"));
        if (repo->value("delete_branch_on_merge", false) && (headRepo == nullptr || headRepo == repo)) {
            Json& deleted = (*repo)["deleted_branches"];
            if (!deleted.is_array()) {
                deleted = Json::array();
            }
            deleted.push_back(str(p, "head"));
        }
        p["state"] = "closed";
        p["closed_at"] = p["merged_at"];
        p["updated_at"] = p["merged_at"];
        return Reply::JSON(Json{{"sha", sha}, {"merged", true}, {"message", "Pull Request successfully merged"}});
    });
    r.Add("GET", kRepo + "/pulls/(\\d+)/files", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item || !ref.isPull) {
            return notFound();
        }
        const std::string full = str(*repo, "owner") + "/" + str(*repo, "name");
        const std::string sha = fakeSha(full + "@" + str(*ref.item, "head"));
        Json out = Json::array();
        for (const auto& f : parseDiff(ref.item->value("diff", ""))) {
            Json j{{"sha", fakeSha(f.filename + f.patch)},
                   {"filename", f.filename},
                   {"status", f.status},
                   {"additions", f.additions},
                   {"deletions", f.deletions},
                   {"changes", f.additions + f.deletions},
                   {"blob_url", call.webBase + "/" + full + "/blob/" + sha + "/" + f.filename},
                   {"raw_url", call.webBase + "/" + full + "/raw/" + sha + "/" + f.filename},
                   {"contents_url", call.apiBase + "/repos/" + full + "/contents/" + f.filename + "?ref=" + sha},
                   {"patch", f.patch}};
            if (!f.previous.empty()) {
                j["previous_filename"] = f.previous;
            }
            out.push_back(j);
        }
        return paginate(call, out);
    });
    r.Add("POST", kRepo + "/pulls/(\\d+)/requested_reviewers", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item || !ref.isPull) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        Json& p = *ref.item;
        Json reviewers = p.value("requested_reviewers", Json::array());
        for (const auto& login : body.value("reviewers", Json::array())) {
            const std::string name = login.get<std::string>();
            if (!a->s.findUser(name) || !a->s.canWrite(*repo, name)) {
                return invalid("PullRequest", "reviewers", "custom",
                               "Reviews may only be requested from collaborators. One or more of the users or teams you specified is not a collaborator of the " +
                                   str(*repo, "owner") + "/" + str(*repo, "name") + " repository.");
            }
            if (sameName(name, str(p, "user"))) {
                return invalid("PullRequest", "reviewers", "custom", "Review cannot be requested from pull request author.");
            }
            if (!hasAll(reviewers, name)) {
                reviewers.push_back(str(*a->s.findUser(name), "login"));
            }
        }
        p["requested_reviewers"] = reviewers;
        return Reply::JSON(a->pullJson(call, *repo, p, false), 201);
    });

    // Issues (pull requests included, as GitHub lists them) and their comments.
    r.AddKept(kRepo + "/issues", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        std::vector<Json*> items;
        for (const char* list : {"issues", "pulls"}) {
            for (auto& i : (*repo)[list]) {
                if (issueMatches(call, i)) {
                    items.push_back(&i);
                }
            }
        }
        const std::string sort = sortField(call.param("sort", "created"));
        if (sort == "comment_count") {
            for (Json* i : items) {
                (*i)["comment_count"] = a->s.commentCount(*repo, (*i)["number"].get<int64_t>());
            }
        }
        sortBy(items, "number", false);  // ties in created_at: newest number first
        sortBy(items, sort, call.param("direction", "desc") == "asc");
        return paginate(call, static_cast<int>(items.size()), [&](size_t k) {
            return a->issueJson(call, *repo, *items[k], items[k]->contains("head"));
        });
    });
    r.Add("GET", kRepo + "/issues/(\\d+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        return ref.item ? Reply::JSON(a->issueJson(call, *repo, *ref.item, ref.isPull)) : notFound();
    });
    // Applies the writable issue fields of body; returns a 422 reply text when one is invalid.
    auto applyIssueFields = [a](Json& repo, Json& issue, const Json& body) -> std::optional<Reply> {
        for (const char* key : {"title", "body"}) {
            if (body.contains(key)) {
                issue[key] = body[key];
            }
        }
        if (body.contains("state")) {
            const std::string state = body["state"].is_string() ? body["state"].get<std::string>() : "";
            if (state != "open" && state != "closed") {
                return invalid("Issue", "state", "invalid");
            }
            issue["state"] = state;
            issue["closed_at"] = state == "closed" ? Json(now()) : Json(nullptr);
            if (state == "closed") {
                issue["state_reason"] = body.value("state_reason", "completed");
            }
        }
        if (body.contains("milestone")) {
            if (body["milestone"].is_null()) {
                issue.erase("milestone");
            } else if (!body["milestone"].is_number() || !a->s.findMilestone(repo, body["milestone"].get<int64_t>())) {
                return invalid("Issue", "milestone", "invalid");
            } else {
                issue["milestone"] = body["milestone"];
            }
        }
        if (body.contains("labels")) {
            Json names = Json::array();
            for (const auto& l : body["labels"]) {
                const std::string name = l.is_object() ? l.value("name", "") : l.get<std::string>();
                Json* label = a->s.findLabel(repo, name);
                if (!label) {
                    repo["labels"].push_back(Json{{"id", a->s.newId()}, {"name", name}, {"color", "ededed"}});
                    label = &repo["labels"].back();
                }
                names.push_back(str(*label, "name"));
            }
            issue["labels"] = names;
        }
        if (body.contains("assignees") || body.contains("assignee")) {
            Json logins = Json::array();
            Json wanted = body.contains("assignees") ? body["assignees"] : Json::array({body["assignee"]});
            for (const auto& l : wanted) {
                if (l.is_string()) {
                    Json* u = a->s.findUser(l.get<std::string>());
                    if (!u) {
                        return invalid("Issue", "assignees", "invalid");
                    }
                    logins.push_back(str(*u, "login"));
                }
            }
            issue["assignees"] = logins;
        }
        issue["updated_at"] = now();
        return std::nullopt;
    };
    r.Add("POST", kRepo + "/issues", [a, repoOr404, applyIssueFields](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (call.login.empty()) {
            return needAuth();
        }
        if (!repo->value("has_issues", true)) {
            return fail(410, "Issues are disabled for this repo");
        }
        Json body = parseBody(call);
        if (!body.contains("title") || !body["title"].is_string() || body["title"].get<std::string>().empty()) {
            return invalid("Issue", "title", "missing_field");
        }
        Json issue{{"id", a->s.newId()},
                   {"number", a->s.nextNumber(*repo)},
                   {"user", call.login},
                   {"state", "open"},
                   {"labels", Json::array()},
                   {"assignees", Json::array()},
                   {"created_at", now()}};
        if (auto bad = applyIssueFields(*repo, issue, body)) {
            return *bad;
        }
        (*repo)["issues"].push_back(issue);
        return Reply::JSON(a->issueJson(call, *repo, (*repo)["issues"].back(), false), 201);
    });
    r.Add("PATCH", kRepo + "/issues/(\\d+)", [a, repoOr404, applyIssueFields](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login) && !sameName(str(*ref.item, "user"), call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        if (ref.item->value("merged", false) && body.value("state", "closed") == "open") {
            return invalid("Issue", "state", "custom", "state cannot be changed. The pull request has been merged.");
        }
        Json updated = *ref.item;
        if (auto bad = applyIssueFields(*repo, updated, body)) {
            return *bad;
        }
        *ref.item = updated;
        return Reply::JSON(a->issueJson(call, *repo, *ref.item, ref.isPull));
    });
    r.Add("GET", kRepo + "/issues/(\\d+)/comments", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const int64_t number = toNumber(call.arg(3));
        if (!a->s.findIssue(*repo, number).item) {
            return notFound();
        }
        Json out = Json::array();
        for (const auto& c : a->s.comments) {
            if (c["repo_id"] == (*repo)["id"] && c["number"] == number) {
                out.push_back(a->commentJson(call, *repo, c));
            }
        }
        return paginate(call, out);
    });
    r.Add("POST", kRepo + "/issues/(\\d+)/comments", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const int64_t number = toNumber(call.arg(3));
        IssueRef ref = a->s.findIssue(*repo, number);
        if (!ref.item) {
            return notFound();
        }
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        if (!body.contains("body") || !body["body"].is_string() || body["body"].get<std::string>().empty()) {
            return invalid("IssueComment", "body", "missing_field");
        }
        Json c{{"id", a->s.newId()}, {"repo_id", (*repo)["id"]}, {"number", number}, {"user", call.login},
               {"body", body["body"]}, {"created_at", now()}};
        a->s.comments.push_back(c);
        (*ref.item)["updated_at"] = now();
        return Reply::JSON(a->commentJson(call, *repo, c), 201);
    });
    r.Add("POST", kRepo + "/issues/(\\d+)/labels", [a, repoOr404, applyIssueFields](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        Json wanted = body.is_array() ? body : body.value("labels", Json::array());
        if (wanted.empty()) {
            return invalid("Label", "labels", "missing_field");
        }
        Json all = ref.item->value("labels", Json::array());
        for (const auto& l : wanted) {
            all.push_back(l);
        }
        if (auto bad = applyIssueFields(*repo, *ref.item, Json{{"labels", all}})) {
            return *bad;
        }
        Json unique = Json::array();
        for (const auto& name : (*ref.item)["labels"]) {
            if (!hasAll(unique, name.get<std::string>())) {
                unique.push_back(name);
            }
        }
        (*ref.item)["labels"] = unique;
        Json out = Json::array();
        for (const auto& name : unique) {
            out.push_back(a->labelJson(call, *repo, *a->s.findLabel(*repo, name.get<std::string>())));
        }
        return Reply::JSON(out);
    });
    // Replaces the labels; an empty list removes them all. Unknown names become new labels.
    r.Add("PUT", kRepo + "/issues/(\\d+)/labels", [a, repoOr404, applyIssueFields](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        // GitHub also takes a bare array or a single name instead of {"labels": [...]}.
        Json wanted = body.is_array()    ? body
                      : body.is_string() ? Json::array({body})
                                         : body.value("labels", Json(nullptr));
        if (!wanted.is_array()) {
            return invalid("Label", "labels", "missing_field");
        }
        for (const auto& l : wanted) {
            if (!(l.is_string() || (l.is_object() && l.contains("name") && l["name"].is_string()))) {
                return invalid("Label", "labels", "invalid");
            }
        }
        Json unique = Json::array();
        for (const auto& l : wanted) {
            const std::string name = l.is_object() ? str(l, "name") : l.get<std::string>();
            const bool seen = std::any_of(unique.begin(), unique.end(),
                                          [&](const Json& u) { return sameName(u.get<std::string>(), name); });
            if (!name.empty() && !seen) {
                unique.push_back(name);
            }
        }
        if (auto bad = applyIssueFields(*repo, *ref.item, Json{{"labels", unique}})) {
            return *bad;
        }
        Json out = Json::array();
        for (const auto& name : (*ref.item)["labels"]) {
            out.push_back(a->labelJson(call, *repo, *a->s.findLabel(*repo, name.get<std::string>())));
        }
        return Reply::JSON(out);
    });
    r.Add("POST", kRepo + "/issues/(\\d+)/assignees", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        Json assignees = ref.item->value("assignees", Json::array());
        for (const auto& l : body.value("assignees", Json::array())) {
            // GitHub silently leaves out users who cannot be assigned.
            Json* u = l.is_string() ? a->s.findUser(l.get<std::string>()) : nullptr;
            if (u && !hasAll(assignees, str(*u, "login"))) {
                assignees.push_back(str(*u, "login"));
            }
        }
        (*ref.item)["assignees"] = assignees;
        (*ref.item)["updated_at"] = now();
        return Reply::JSON(a->issueJson(call, *repo, *ref.item, ref.isPull), 201);
    });
    r.Add("GET", "/search/issues", [a](Call& call) {
        const std::string q = call.param("q");
        if (q.empty()) {
            return invalid("Search", "q", "missing");
        }
        std::string repoFilter, kind, state, author;
        std::vector<std::string> words;
        std::stringstream ss(q);
        std::string term;
        while (ss >> term) {
            auto value = [&term](const char* prefix) { return term.substr(std::string(prefix).size()); };
            if (term.rfind("repo:", 0) == 0) {
                repoFilter = value("repo:");
            } else if (term == "is:pr" || term == "type:pr") {
                kind = "pr";
            } else if (term == "is:issue" || term == "type:issue") {
                kind = "issue";
            } else if (term == "is:open" || term == "is:closed") {
                state = value("is:");
            } else if (term.rfind("state:", 0) == 0) {
                state = value("state:");
            } else if (term.rfind("author:", 0) == 0) {
                author = value("author:");
            } else if (term.find(':') == std::string::npos) {
                words.push_back(lower(term));
            }
        }
        std::vector<std::pair<Json*, Json*>> hits;  // (repo, item)
        for (auto& repo : a->s.repos) {
            if (!a->s.canSee(repo, call.login) ||
                (!repoFilter.empty() && !sameName(str(repo, "owner") + "/" + str(repo, "name"), repoFilter))) {
                continue;
            }
            for (const char* list : {"issues", "pulls"}) {
                const bool pull = std::string(list) == "pulls";
                if ((kind == "pr" && !pull) || (kind == "issue" && pull)) {
                    continue;
                }
                for (auto& i : repo[list]) {
                    const std::string title = lower(str(i, "title") + " " + str(i, "body"));
                    bool ok = (state.empty() || i.value("state", "open") == state) &&
                              (author.empty() || sameName(str(i, "user"), author));
                    for (const auto& w : words) {
                        ok = ok && title.find(w) != std::string::npos;
                    }
                    if (ok) {
                        hits.emplace_back(&repo, &i);
                    }
                }
            }
        }
        std::stable_sort(hits.begin(), hits.end(),
                         [](const auto& x, const auto& y) { return str(*y.second, "created_at") < str(*x.second, "created_at"); });
        Json items = Json::array();
        for (auto& [repo, i] : hits) {
            Json j = a->issueJson(call, *repo, *i, i->contains("head"));
            j["score"] = 1.0;
            items.push_back(j);
        }
        const size_t total = items.size();
        return paginate(call, items, [total](Json page) {
            return Json{
                {"total_count", total}, {"incomplete_results", false}, {"items", page}, {"search_type", "lexical"}};
        });
    });

    // Labels and milestones.
    r.Add("GET", kRepo + "/labels", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json out = Json::array();
        for (const auto& l : (*repo)["labels"]) {
            out.push_back(a->labelJson(call, *repo, l));
        }
        return paginate(call, out);
    });
    auto validColor = [](const std::string& c) {
        return c.size() == 6 && std::all_of(c.begin(), c.end(), ::isxdigit);
    };
    r.Add("POST", kRepo + "/labels", [a, repoOr404, validColor](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        const std::string name = body.value("name", "");
        std::string color = body.value("color", "ededed");
        if (!color.empty() && color[0] == '#') {
            color = color.substr(1);
        }
        if (name.empty()) {
            return invalid("Label", "name", "missing_field");
        }
        if (!validColor(color)) {
            return invalid("Label", "color", "invalid");
        }
        if (a->s.findLabel(*repo, name)) {
            return invalid("Label", "name", "already_exists");
        }
        Json l{{"id", a->s.newId()}, {"name", name}, {"color", lower(color)}, {"description", body.value("description", Json(nullptr))}};
        (*repo)["labels"].push_back(l);
        return Reply::JSON(a->labelJson(call, *repo, l), 201);
    });
    r.Add("GET", kRepo + "/labels/([^/]+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* l = a->s.findLabel(*repo, call.arg(3));
        return l ? Reply::JSON(a->labelJson(call, *repo, *l)) : notFound();
    });
    r.Add("PATCH", kRepo + "/labels/([^/]+)", [a, repoOr404, validColor](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* l = a->s.findLabel(*repo, call.arg(3));
        if (!l) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        if (body.contains("color")) {
            std::string color = body["color"];
            if (!color.empty() && color[0] == '#') {
                color = color.substr(1);
            }
            if (!validColor(color)) {
                return invalid("Label", "color", "invalid");
            }
            (*l)["color"] = lower(color);
        }
        if (body.contains("description")) {
            (*l)["description"] = body["description"];
        }
        if (std::string renamed = body.value("new_name", ""); !renamed.empty() && renamed != str(*l, "name")) {
            if (Json* other = a->s.findLabel(*repo, renamed); other && other != l) {
                return invalid("Label", "name", "already_exists");
            }
            const std::string old = str(*l, "name");
            for (const char* list : {"issues", "pulls"}) {
                for (auto& i : (*repo)[list]) {
                    for (auto& name : i["labels"]) {
                        if (name == old) {
                            name = renamed;
                        }
                    }
                }
            }
            (*l)["name"] = renamed;
        }
        return Reply::JSON(a->labelJson(call, *repo, *l));
    });
    // The repository's branches are its default branch and the heads of the pull requests that
    // live in it; a deleted one is remembered, so deleting it again fails as on GitHub.
    r.Add("DELETE", kRepo + "/git/refs/heads/(.+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        const std::string ref = call.arg(3);
        bool known = ref == repo->value("default_branch", "main");
        for (const auto& p : (*repo)["pulls"]) {
            // A head whose fork is not in the fixture is shown as living here (see branchJson).
            const Json* headRepo = a->findRepo(call, p.value("head_owner", str(*repo, "owner")), str(*repo, "name"));
            known = known || (str(p, "head") == ref && (headRepo == nullptr || headRepo == repo));
        }
        Json& deleted = (*repo)["deleted_branches"];
        if (!deleted.is_array()) {
            deleted = Json::array();
        }
        if (!known || std::find(deleted.begin(), deleted.end(), Json(ref)) != deleted.end()) {
            return fail(422, "Reference does not exist");
        }
        deleted.push_back(ref);
        return Reply::Empty(204);
    });
    r.Add("DELETE", kRepo + "/labels/([^/]+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* l = a->s.findLabel(*repo, call.arg(3));
        if (!l) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        const std::string name = str(*l, "name");
        for (const char* list : {"issues", "pulls"}) {
            for (auto& i : (*repo)[list]) {
                Json kept = Json::array();
                for (const auto& n : i["labels"]) {
                    if (n != name) {
                        kept.push_back(n);
                    }
                }
                i["labels"] = kept;
            }
        }
        auto& labels = (*repo)["labels"];
        labels.erase(std::remove_if(labels.begin(), labels.end(), [&](const Json& x) { return str(x, "name") == name; }), labels.end());
        return Reply::Empty(204);
    });
    r.Add("GET", kRepo + "/milestones", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const std::string state = call.param("state", "open");
        Json out = Json::array();
        for (const auto& m : (*repo)["milestones"]) {
            if (state == "all" || m.value("state", "open") == state) {
                out.push_back(a->milestoneJson(call, *repo, m));
            }
        }
        return paginate(call, out);
    });

    // Releases and their assets.
    auto findRelease = [](Json& repo, const std::function<bool(const Json&)>& pred) -> Json* {
        for (auto& rel : repo["releases"]) {
            if (pred(rel)) {
                return &rel;
            }
        }
        return nullptr;
    };
    auto byId = [](const std::string& id) {
        return [n = toNumber(id)](const Json& x) { return x.value("id", int64_t{-2}) == n; };
    };
    r.Add("GET", kRepo + "/releases", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        std::vector<Json*> items;
        for (auto& rel : (*repo)["releases"]) {
            if (!rel.value("draft", false) || a->s.canWrite(*repo, call.login)) {
                items.push_back(&rel);
            }
        }
        sortBy(items, "created_at", false);
        Json out = Json::array();
        for (Json* rel : items) {
            out.push_back(a->releaseJson(call, *repo, *rel));
        }
        return paginate(call, out);
    });
    r.Add("GET", kRepo + "/releases/latest", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* best = nullptr;
        for (auto& rel : (*repo)["releases"]) {
            if (!rel.value("draft", false) && !rel.value("prerelease", false) &&
                (!best || str(*best, "created_at") < str(rel, "created_at"))) {
                best = &rel;
            }
        }
        return best ? Reply::JSON(a->releaseJson(call, *repo, *best)) : notFound();
    });
    r.Add("GET", kRepo + "/releases/tags/(.+)", [a, repoOr404, findRelease](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const std::string tag = call.arg(3);
        Json* rel = findRelease(*repo, [&](const Json& x) { return str(x, "tag_name") == tag && !x.value("draft", false); });
        return rel ? Reply::JSON(a->releaseJson(call, *repo, *rel)) : notFound();
    });
    r.Add("GET", kRepo + "/releases/(\\d+)", [a, repoOr404, findRelease, byId](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* rel = findRelease(*repo, byId(call.arg(3)));
        return rel ? Reply::JSON(a->releaseJson(call, *repo, *rel)) : notFound();
    });
    auto applyRelease = [](Json& rel, const Json& body) {
        for (const char* key : {"tag_name", "target_commitish", "name", "body", "draft", "prerelease"}) {
            if (body.contains(key)) {
                rel[key] = body[key];
            }
        }
        rel["updated_at"] = now();
        if (!rel.value("draft", false) && !rel.contains("published_at")) {
            rel["published_at"] = now();
        }
    };
    r.Add("POST", kRepo + "/releases", [a, repoOr404, findRelease, applyRelease](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        const std::string tag = body.value("tag_name", "");
        if (tag.empty()) {
            return invalid("Release", "tag_name", "missing_field");
        }
        if (findRelease(*repo, [&](const Json& x) { return str(x, "tag_name") == tag; })) {
            return invalid("Release", "tag_name", "already_exists");
        }
        Json rel{{"id", a->s.newId()}, {"author", call.login}, {"created_at", now()}, {"assets", Json::array()},
                 {"target_commitish", repo->value("default_branch", "main")}};
        applyRelease(rel, body);
        (*repo)["releases"].push_back(rel);
        return Reply::JSON(a->releaseJson(call, *repo, (*repo)["releases"].back()), 201);
    });
    r.Add("PATCH", kRepo + "/releases/(\\d+)", [a, repoOr404, findRelease, byId, applyRelease](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* rel = findRelease(*repo, byId(call.arg(3)));
        if (!rel) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        Json body = parseBody(call);
        if (body.contains("tag_name") && findRelease(*repo, [&](const Json& x) { return x["tag_name"] == body["tag_name"] && &x != rel; })) {
            return invalid("Release", "tag_name", "already_exists");
        }
        applyRelease(*rel, body);
        return Reply::JSON(a->releaseJson(call, *repo, *rel));
    });
    r.Add("DELETE", kRepo + "/releases/(\\d+)", [a, repoOr404, findRelease, byId](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* rel = findRelease(*repo, byId(call.arg(3)));
        if (!rel) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        auto& list = (*repo)["releases"];
        list.erase(std::remove_if(list.begin(), list.end(), byId(call.arg(3))), list.end());
        return Reply::Empty(204);
    });
    r.Add("GET", kRepo + "/releases/(\\d+)/assets", [a, repoOr404, findRelease, byId](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* rel = findRelease(*repo, byId(call.arg(3)));
        if (!rel) {
            return notFound();
        }
        Json out = Json::array();
        for (const auto& asset : (*rel)["assets"]) {
            out.push_back(a->assetJson(call, *repo, *rel, asset));
        }
        return paginate(call, out);
    });
    // The asset's bytes live on another host name, as on github.com: clients must not send the
    // token there.
    auto downloadURL = [](const Call& call, const Json& asset) {
        return call.downloadBase + "/assets/" + std::to_string(asset["id"].get<int64_t>()) + "/" + urlEncode(str(asset, "name"));
    };
    r.Add("GET", kRepo + "/releases/assets/(\\d+)", [a, repoOr404, downloadURL](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const int64_t id = toNumber(call.arg(3));
        for (auto& rel : (*repo)["releases"]) {
            for (auto& asset : rel["assets"]) {
                if (asset["id"] == id) {
                    if (call.header("accept").find("application/octet-stream") != std::string::npos) {
                        return Reply::Redirect(downloadURL(call, asset));
                    }
                    return Reply::JSON(a->assetJson(call, *repo, rel, asset));
                }
            }
        }
        return notFound();
    });
    r.Add("DELETE", kRepo + "/releases/assets/(\\d+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        const int64_t id = toNumber(call.arg(3));
        for (auto& rel : (*repo)["releases"]) {
            auto& assets = rel["assets"];
            auto it = std::find_if(assets.begin(), assets.end(), [&](const Json& x) { return x["id"] == id; });
            if (it != assets.end()) {
                assets.erase(it);
                return Reply::Empty(204);
            }
        }
        return notFound();
    });
    r.Add("GET", "/([^/]+)/([^/]+)/releases/download/([^/]+)/([^/]+)", [a, downloadURL](Call& call) {
        Json* repo = a->findRepo(call, call.arg(1), call.arg(2));
        if (!repo) {
            return notFound();
        }
        for (auto& rel : (*repo)["releases"]) {
            for (auto& asset : rel["assets"]) {
                if (str(rel, "tag_name") == call.arg(3) && str(asset, "name") == call.arg(4)) {
                    return Reply::Redirect(downloadURL(call, asset));
                }
            }
        }
        return notFound();
    });
    // Uploads: uploads.github.com/repos/... on github.com, /api/uploads/repos/... on GitHub
    // Enterprise; here also /uploads/repos/... for the public layout.
    r.Add("POST", kRepo + "/releases/(\\d+)/assets", [a, repoOr404, findRelease, byId](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* rel = findRelease(*repo, byId(call.arg(3)));
        if (!rel) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have push access to repository");
        }
        const std::string name = call.param("name");
        if (name.empty()) {
            return invalid("ReleaseAsset", "name", "missing_field");
        }
        for (const auto& asset : (*rel)["assets"]) {
            if (str(asset, "name") == name) {
                return invalid("ReleaseAsset", "name", "already_exists");
            }
        }
        std::string type = call.header("content-type");
        Json asset{{"id", a->s.newId()},
                   {"name", name},
                   {"label", call.param("label")},
                   {"content_type", type.empty() ? "application/octet-stream" : type},
                   {"content", call.body},
                   {"uploader", call.login},
                   {"created_at", now()}};
        (*rel)["assets"].push_back(asset);
        return Reply::JSON(a->assetJson(call, *repo, *rel, asset), 201);
    });

    // Actions.
    auto findRun = [](Json& repo, int64_t id) -> Json* {
        for (auto& run : repo["runs"]) {
            if (run["id"] == id) {
                return &run;
            }
        }
        return nullptr;
    };
    r.Add("GET", kRepo + "/actions/runs", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const std::string branch = call.param("branch");
        const std::string status = call.param("status");
        const std::string event = call.param("event");
        const std::string actor = call.param("actor");
        std::vector<Json*> items;
        for (auto& run : (*repo)["runs"]) {
            // status takes a status (queued, in_progress, completed) or a conclusion (success, failure, ...).
            if ((!branch.empty() && str(run, "head_branch") != branch) ||
                (!status.empty() && str(run, "status") != status && str(run, "conclusion") != status) ||
                (!event.empty() && str(run, "event") != event) || (!actor.empty() && !sameName(str(run, "actor"), actor))) {
                continue;
            }
            items.push_back(&run);
        }
        sortBy(items, "id", false);  // runs of the same second: the later one first
        sortBy(items, "created_at", false);
        Json out = Json::array();
        for (Json* run : items) {
            out.push_back(a->runJson(call, *repo, *run));
        }
        const size_t total = out.size();
        return paginate(call, out, [total](Json page) { return Json{{"total_count", total}, {"workflow_runs", page}}; });
    });
    r.Add("GET", kRepo + "/actions/runs/(\\d+)", [a, repoOr404, findRun](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* run = findRun(*repo, toNumber(call.arg(3)));
        return run ? Reply::JSON(a->runJson(call, *repo, *run)) : notFound();
    });
    r.Add("GET", kRepo + "/actions/runs/(\\d+)/jobs", [a, repoOr404, findRun](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* run = findRun(*repo, toNumber(call.arg(3)));
        if (!run) {
            return notFound();
        }
        Json out = Json::array();
        for (const auto& job : (*run)["jobs"]) {
            out.push_back(a->jobJson(call, *repo, *run, job));
        }
        const size_t total = out.size();
        return paginate(call, out, [total](Json page) { return Json{{"total_count", total}, {"jobs", page}}; });
    });
    r.Add("POST", kRepo + "/actions/runs/(\\d+)/cancel", [a, repoOr404, findRun](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* run = findRun(*repo, toNumber(call.arg(3)));
        if (!run) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have admin rights to Repository.");
        }
        if (str(*run, "status") == "completed") {
            return fail(409, "Cannot cancel a workflow run that is completed.");
        }
        (*run)["status"] = "completed";
        (*run)["conclusion"] = "cancelled";
        (*run)["updated_at"] = now();
        for (auto& job : (*run)["jobs"]) {
            if (str(job, "status") != "completed") {
                job["status"] = "completed";
                job["conclusion"] = "cancelled";
                job["completed_at"] = now();
            }
        }
        return Reply::JSON(Json::object(), 202);
    });
    r.Add("POST", kRepo + "/actions/runs/(\\d+)/rerun", [a, repoOr404, findRun](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* run = findRun(*repo, toNumber(call.arg(3)));
        if (!run) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have admin rights to Repository.");
        }
        if (str(*run, "status") != "completed") {
            return fail(403, "This workflow is already running");
        }
        (*run)["status"] = "queued";
        (*run)["conclusion"] = nullptr;
        (*run)["run_attempt"] = run->value("run_attempt", 1) + 1;
        (*run)["updated_at"] = now();
        for (auto& job : (*run)["jobs"]) {
            job["status"] = "queued";
            job["conclusion"] = nullptr;
            job["completed_at"] = nullptr;
        }
        return Reply::JSON(Json::object(), 201);
    });
    r.Add("GET", kRepo + "/actions/runs/(\\d+)/logs", [repoOr404, findRun](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (call.login.empty()) {
            return fail(403, "Must have admin rights to Repository.");
        }
        Json* run = findRun(*repo, toNumber(call.arg(3)));
        return run ? Reply::Redirect(call.downloadBase + "/runs/" + call.arg(3) + "/logs.zip") : notFound();
    });
    // A manual run of a workflow, named by its id or its file name: answered with 204 (or the new
    // run's addresses when return_run_details is true), and the run is queued at once.
    r.Add("POST", kRepo + "/actions/workflows/([^/]+)/dispatches", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const std::string wanted = call.arg(3);
        const Json* workflow = nullptr;
        for (const auto& run : (*repo)["runs"]) {
            const std::string path = run.value("path", ".github/workflows/ci.yml");
            const std::string file = path.substr(path.rfind('/') + 1);
            if (std::to_string(run.value("workflow_id", int64_t{1})) == wanted || file == wanted) {
                workflow = &run;
                break;
            }
        }
        if (!workflow) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : fail(403, "Must have admin rights to Repository.");
        }
        Json body = parseBody(call);
        if (!body.is_object() || !body.contains("ref") || !body["ref"].is_string() ||
            body["ref"].get<std::string>().empty()) {
            return invalidSimple("Invalid request.\n\n\"ref\" wasn't supplied.");
        }
        if (body.contains("inputs") && (!body["inputs"].is_object() || body["inputs"].size() > 25)) {
            return invalidSimple(
                "Invalid request.\n\nFor 'properties/inputs', the value is not an object of at most 25 properties.");
        }
        std::string ref = body["ref"];
        for (const char* prefix : {"refs/heads/", "refs/tags/"}) {
            if (ref.rfind(prefix, 0) == 0) {
                ref = ref.substr(std::string(prefix).size());
            }
        }
        std::set<std::string> refs{repo->value("default_branch", "main")};
        for (const auto& p : (*repo)["pulls"]) {
            refs.insert(str(p, "base"));
            if (!p.contains("head_owner")) {
                refs.insert(str(p, "head"));
            }
        }
        for (const auto& run : (*repo)["runs"]) {
            refs.insert(str(run, "head_branch"));
        }
        for (const auto& rel : (*repo)["releases"]) {
            refs.insert(str(rel, "tag_name"));
        }
        if (!refs.count(ref)) {
            return invalidSimple("No ref found for: " + body["ref"].get<std::string>());
        }
        int runNumber = 0;
        for (const auto& run : (*repo)["runs"]) {
            if (run.value("workflow_id", int64_t{1}) == workflow->value("workflow_id", int64_t{1})) {
                runNumber = std::max(runNumber, run.value("run_number", 1));
            }
        }
        const int64_t id = a->s.newId();
        (*repo)["runs"].push_back(Json{{"id", id},
                                       {"name", str(*workflow, "name")},
                                       {"path", workflow->value("path", ".github/workflows/ci.yml")},
                                       {"workflow_id", workflow->value("workflow_id", int64_t{1})},
                                       {"display_title", str(*workflow, "name")},
                                       {"head_branch", ref},
                                       {"event", "workflow_dispatch"},
                                       {"status", "queued"},
                                       {"conclusion", nullptr},
                                       {"actor", call.login},
                                       {"run_number", runNumber + 1},
                                       {"inputs", body.value("inputs", Json::object())},
                                       {"created_at", now()},
                                       {"updated_at", now()},
                                       {"jobs", Json::array()}});
        if (!body.value("return_run_details", false)) {
            return Reply::Empty(204);
        }
        const std::string full = str(*repo, "owner") + "/" + str(*repo, "name");
        return Reply::JSON(Json{{"workflow_run_id", id},
                                {"run_url", call.apiBase + "/repos/" + full + "/actions/runs/" + std::to_string(id)},
                                {"html_url", call.webBase + "/" + full + "/actions/runs/" + std::to_string(id)}});
    });
    r.Add("GET", kRepo + "/actions/jobs/(\\d+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        for (auto& run : (*repo)["runs"]) {
            for (auto& job : run["jobs"]) {
                if (job["id"] == toNumber(call.arg(3))) {
                    return Reply::JSON(a->jobJson(call, *repo, run, job));
                }
            }
        }
        return notFound();
    });
    r.Add("GET", kRepo + "/actions/jobs/(\\d+)/logs", [repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (call.login.empty()) {
            return fail(403, "Must have admin rights to Repository.");
        }
        for (auto& run : (*repo)["runs"]) {
            for (auto& job : run["jobs"]) {
                if (job["id"] == toNumber(call.arg(3))) {
                    return Reply::Redirect(call.downloadBase + "/jobs/" + call.arg(3) + "/log.txt");
                }
            }
        }
        return notFound();
    });

    // The download host: no token needed (the redirect URLs are the credential on GitHub).
    // The name after the id is decorative (an asset's name may hold an escaped "/").
    r.Add("GET", "/downloads/assets/(\\d+)/(.+)", [a](Call& call) {
        for (auto& repo : a->s.repos) {
            for (auto& rel : repo["releases"]) {
                for (auto& asset : rel["assets"]) {
                    if (asset["id"] == toNumber(call.arg(1))) {
                        asset["download_count"] = asset.value("download_count", 0) + 1;
                        Reply reply = Reply::Text(str(asset, "content"), asset.value("content_type", "application/octet-stream"));
                        reply.headers.emplace_back("Content-Disposition", "attachment; filename=" + str(asset, "name"));
                        return reply;
                    }
                }
            }
        }
        return Reply::Text("not found\n", "text/plain", 404);
    }, true);
    r.Add("GET", "/downloads/runs/(\\d+)/logs.zip", [a](Call& call) {
        for (auto& repo : a->s.repos) {
            for (auto& run : repo["runs"]) {
                if (run["id"] == toNumber(call.arg(1))) {
                    // As GitHub lays it out: each job's whole log, then a folder of its steps' logs.
                    std::vector<std::pair<std::string, std::string>> files;
                    int n = 0;
                    for (const auto& job : run["jobs"]) {
                        const std::string name = str(job, "name");
                        files.emplace_back(std::to_string(n++) + "_" + name + ".txt", job.value("log", ""));
                        int step = 0;
                        for (const auto& st : job.value("steps", Json::array())) {
                            ++step;
                            if (st.contains("log")) {
                                files.emplace_back(name + "/" + std::to_string(step) + "_" + str(st, "name") + ".txt",
                                                   str(st, "log"));
                            }
                        }
                    }
                    return Reply::Text(DeflatedZip(files), "application/zip");
                }
            }
        }
        return Reply::Text("not found\n", "text/plain", 404);
    }, true);
    r.Add("GET", "/downloads/jobs/(\\d+)/log.txt", [a](Call& call) {
        for (auto& repo : a->s.repos) {
            for (auto& run : repo["runs"]) {
                for (const auto& job : run["jobs"]) {
                    if (job["id"] == toNumber(call.arg(1))) {
                        return Reply::Text(job.value("log", ""), "text/plain");
                    }
                }
            }
        }
        return Reply::Text("not found\n", "text/plain", 404);
    }, true);

    // Gists.
    auto findGist = [a](const std::string& id) -> Json* {
        for (auto& g : a->s.gists) {
            if (str(g, "id") == id) {
                return &g;
            }
        }
        return nullptr;
    };
    auto listGists = [a](Call& call, const std::string& owner, bool withSecret) {
        std::vector<Json*> items;
        for (auto& g : a->s.gists) {
            if (sameName(str(g, "owner"), owner) && (withSecret || g.value("public", true))) {
                items.push_back(&g);
            }
        }
        sortBy(items, "updated_at", false);
        Json out = Json::array();
        for (Json* g : items) {
            out.push_back(a->gistJson(call, *g));
        }
        return paginate(call, out);
    };
    r.Add("GET", "/gists", [listGists](Call& call) { return call.login.empty() ? needAuth() : listGists(call, call.login, true); });
    r.Add("GET", "/users/([^/]+)/gists", [a, listGists](Call& call) {
        return a->s.findUser(call.arg(1)) ? listGists(call, call.arg(1), sameName(call.arg(1), call.login)) : notFound();
    });
    r.Add("GET", "/gists/([^/]+)", [a, findGist](Call& call) {
        Json* g = findGist(call.arg(1));
        return g ? Reply::JSON(a->gistJson(call, *g)) : notFound();
    });
    r.Add("POST", "/gists", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        Json files = Json::object();
        const Json wanted = body.value("files", Json::object());
        for (const auto& [name, f] : wanted.items()) {
            if (!f.is_object() || !f.contains("content") || !f["content"].is_string() || f["content"].get<std::string>().empty()) {
                return invalid("Gist", "files", "missing_field", "contents can't be empty");
            }
            files[name] = Json{{"content", f["content"]}};
        }
        if (files.empty()) {
            return invalid("Gist", "files", "missing_field");
        }
        const std::string id = fakeSha("gist:" + std::to_string(a->s.newId())).substr(0, 32);
        Json g{{"id", id},
               {"owner", call.login},
               {"description", body.value("description", Json(nullptr))},
               {"public", body.value("public", false)},
               {"created_at", now()},
               {"updated_at", now()},
               {"files", files}};
        a->s.gists.push_back(g);
        return Reply::JSON(a->gistJson(call, g), 201);
    });
    r.Add("PATCH", "/gists/([^/]+)", [a, findGist](Call& call) {
        Json* g = findGist(call.arg(1));
        if (!g) {
            return notFound();
        }
        if (!sameName(str(*g, "owner"), call.login)) {
            return call.login.empty() ? needAuth() : notFound();
        }
        Json body = parseBody(call);
        if (body.contains("description")) {
            (*g)["description"] = body["description"];
        }
        Json files = (*g)["files"];
        const Json wanted = body.value("files", Json::object());
        for (const auto& [name, f] : wanted.items()) {
            if (f.is_null()) {
                files.erase(name);  // null deletes the file
                continue;
            }
            Json entry = files.contains(name) ? files[name] : Json::object();
            if (f.contains("content")) {
                entry["content"] = f["content"];
            }
            std::string target = f.value("filename", name);
            files.erase(name);
            files[target] = entry;
        }
        if (files.empty()) {
            return invalid("Gist", "files", "missing_field");
        }
        (*g)["files"] = files;
        (*g)["updated_at"] = now();
        return Reply::JSON(a->gistJson(call, *g));
    });
    r.Add("DELETE", "/gists/([^/]+)", [a, findGist](Call& call) {
        Json* g = findGist(call.arg(1));
        if (!g) {
            return notFound();
        }
        if (!sameName(str(*g, "owner"), call.login)) {
            return call.login.empty() ? needAuth() : notFound();
        }
        const std::string id = call.arg(1);
        auto& list = a->s.gists;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& x) { return str(x, "id") == id; }), list.end());
        return Reply::Empty(204);
    });

    // SSH keys of the authenticated user.
    r.Add("GET", "/user/keys", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json out = Json::array();
        for (const auto& k : a->s.keys) {
            if (sameName(str(k, "owner"), call.login)) {
                out.push_back(a->keyJson(call, k));
            }
        }
        return paginate(call, out);
    });
    r.Add("POST", "/user/keys", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        const std::string key = body.value("key", "");
        if (key.empty()) {
            return invalid("PublicKey", "key", "missing_field");
        }
        if (key.rfind("ssh-", 0) != 0 && key.rfind("ecdsa-", 0) != 0 && key.rfind("sk-", 0) != 0) {
            return invalid("PublicKey", "key", "custom", "key is invalid. You must supply a key in OpenSSH public key format");
        }
        std::stringstream ss(key);
        std::string type, blob;
        ss >> type >> blob;
        for (const auto& k : a->s.keys) {
            std::stringstream other(str(k, "key"));
            std::string t, b;
            other >> t >> b;
            if (b == blob) {
                return invalid("PublicKey", "key", "custom", "key is already in use");
            }
        }
        Json k{{"id", a->s.newId()}, {"owner", call.login}, {"title", body.value("title", "")}, {"key", type + " " + blob},
               {"created_at", now()}};
        a->s.keys.push_back(k);
        return Reply::JSON(a->keyJson(call, k), 201);
    });
    r.Add("GET", "/user/keys/(\\d+)", [a](Call& call) {
        for (const auto& k : a->s.keys) {
            if (k["id"] == toNumber(call.arg(1)) && sameName(str(k, "owner"), call.login)) {
                return Reply::JSON(a->keyJson(call, k));
            }
        }
        return call.login.empty() ? needAuth() : notFound();
    });
    r.Add("DELETE", "/user/keys/(\\d+)", [a](Call& call) {
        auto& list = a->s.keys;
        auto it = std::find_if(list.begin(), list.end(), [&](const Json& k) {
            return k["id"] == toNumber(call.arg(1)) && sameName(str(k, "owner"), call.login);
        });
        if (it == list.end()) {
            return call.login.empty() ? needAuth() : notFound();
        }
        list.erase(it);
        return Reply::Empty(204);
    });
}

}  // namespace

std::string Setup(std::shared_ptr<World> world, Router& router, ForgeOptions& options) {
    auto api = std::make_shared<Api>(std::move(world));
    registerRoutes(api, router);
    options.errorBody = errorBody;
    options.commonHeaders = [api](const std::string& login) {
        std::lock_guard lock(api->rateMu);
        const int limit = login.empty() ? kAnonymousRateLimit : kRateLimit;
        const int used = std::min(limit, ++api->used[login]);
        const int64_t reset = std::time(nullptr) / 3600 * 3600 + 3600;
        return std::vector<std::pair<std::string, std::string>>{
            {"X-RateLimit-Limit", std::to_string(limit)},
            {"X-RateLimit-Remaining", std::to_string(limit - used)},
            {"X-RateLimit-Reset", std::to_string(reset)},
            {"X-RateLimit-Used", std::to_string(used)},
            {"X-RateLimit-Resource", "core"},
            {"X-GitHub-Media-Type", "github.v3; format=json"},
            {"X-GitHub-Api-Version-Selected", "2022-11-28"},
            {"X-GitHub-Request-Id", "FAKE:" + std::to_string(used) + ":" + login}};
    };
    return "";
}

}  // namespace zil::fakeforge::github
