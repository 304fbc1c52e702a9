/*
 * Answers Gitea's REST calls, or Forgejo's, from the JSON records of a shared World. setup
 * completes those records, builds an Api over them, registers the handlers and fills in the
 * options; it must run before Router and options go to a Forge, which takes both by value. A
 * typical handler finds the repository through repoOr404 or writable, checks the parsed body,
 * edits the records in place and has Api render them; most lists then pass through paginate.
 * Stored items hold labels by name and milestones by number, while clients send ids. Handlers take
 * no lock because Forge runs them one at a time.
 */
#include "gitea.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "world.hpp"

namespace zil::fakeforge::gitea {
namespace {

// Captures 1 and 2 are the owner and the name, which repoOr404 and writable read. A pattern that
// extends this one finds its own first capture at arg(3): for /repos/alice/looking-glass/issues/7,
// arg(1) is alice, arg(2) is looking-glass and arg(3) is 7. Another group in here would shift the
// argument numbers used by the handlers.
const std::string kRepo = "/repos/([^/]+)/([^/]+)";
constexpr int kDefaultPageSize = 30;  // Gitea's DEFAULT_PAGING_NUM

// The status is ignored because it travels in the reply and not in the body. setup also installs
// this function as options.errorBody, so errors the forge raises itself have the same two keys as
// those made by fail.
Json errorBody(int, const std::string& message) {
    return Json{{"message", message}, {"url", "https://gitea.example/api/swagger"}};
}
Reply fail(int status, const std::string& message) { return Reply::JSON(errorBody(status, message), status); }
Reply notFound() { return fail(404, "The target couldn't be found."); }
// For callers without a login. A caller who is logged in but lacks the right gets a 403 instead,
// so that a client can tell missing credentials from missing rights.
Reply needAuth() { return fail(401, "token is required"); }
Reply forbidden() { return fail(403, "user should be an owner or a collaborator with admin write of a repository"); }
Reply unprocessable(const std::string& message) { return fail(422, message); }

// The text at key, or def when absent, null or not text (fixtures leave many fields null).
std::string text(const Json& j, const char* key, const std::string& def = "") {
    // find gives end() for an absent key and also when j is not an object, so a body such as []
    // reads as if every field were missing. value() falls back for a missing key only and throws
    // on a null it cannot convert, which is why nullable text is read through here. An empty
    // string counts as text and is returned as it is.
    auto it = j.find(key);
    return it == j.end() || !it->is_string() ? def : it->get<std::string>();
}

// An empty body counts as an object without fields, so the handlers' own checks for required
// fields produce the answer. Malformed text makes Json::parse throw out of the handler; the
// handlers call this before they change any record, so such a request leaves the world as it was.
Json parseBody(const Call& call) { return call.body.empty() ? Json::object() : Json::parse(call.body); }

// One page of items as Gitea pages lists: page and limit (default 30, at most kMaxPageSize),
// X-Total-Count, and a Link header with next, last, first and prev built from the request's query.
Reply paginate(const Call& call, const Json& items) {
    // The fallback 0 sends a missing limit down the same path as a zero or negative one.
    int limit = intParam(call, "limit", 0);
    if (limit <= 0) {
        limit = kDefaultPageSize;
    }
    // Clamping comes after the default and before the page arithmetic, so a client asking for too
    // much gets pages of the largest size, and the links repeat the clamped limit and not the one
    // asked for.
    limit = std::min(limit, kMaxPageSize);
    const int page = std::max(1, intParam(call, "page", 1));
    const int total = static_cast<int>(items.size());
    // Division rounded up: 65 items at 30 a page give (65 + 29) / 30 = 3. An empty list gives 0
    // here and is raised to 1, so page 1 of nothing counts as the last page and gets no next link.
    const int last = std::max(1, (total + limit - 1) / limit);
    Json slice = Json::array();
    // Page 3 of 65 items at 30 a page starts at index 60 and stops at 65, giving five items. A
    // page past the end starts beyond total, so the loop does not run and the answer is an empty
    // array with status 200.
    for (int i = (page - 1) * limit; i < total && i < page * limit; ++i) {
        slice.push_back(items[static_cast<size_t>(i)]);
    }
    Reply r = Reply::JSON(slice);
    // limit and page are written first with their effective values, and the request's other
    // parameters follow, encoded again because call.query holds them decoded. Without them a
    // client following the links would lose its filters, such as state=all, from the second page
    // on.
    auto link = [&](int n) {
        std::string q = "?limit=" + std::to_string(limit) + "&page=" + std::to_string(n);
        for (const auto& [k, v] : call.query) {
            if (k != "page" && k != "limit") {
                q += "&" + urlEncode(k) + "=" + urlEncode(v);
            }
        }
        return "<" + call.apiBase + call.path + q + ">";
    };
    std::vector<std::string> parts;
    if (page < last) {
        parts.push_back(link(page + 1) + "; rel=\"next\"");
        parts.push_back(link(last) + "; rel=\"last\"");
    }
    // The min matters for a page past the end: page 9 of a list with 3 pages names page 3 as prev,
    // which leads the client back to a page with items.
    if (page > 1) {
        parts.push_back(link(1) + "; rel=\"first\"");
        parts.push_back(link(std::min(page - 1, last)) + "; rel=\"prev\"");
    }
    if (!parts.empty()) {
        std::string value;
        for (const auto& p : parts) {
            value += (value.empty() ? "" : ",") + p;
        }
        r.headers.emplace_back("Link", value);
    }
    // The size of the whole filtered list and not of the slice. It is sent for an empty list too,
    // where no Link header is added.
    r.headers.emplace_back("X-Total-Count", std::to_string(total));
    return r;
}

// A Go duration of h, m, s groups ("8h0m0s", "10m", "0") in seconds, or -1.
int64_t durationSeconds(const std::string& text) {
    // A bare zero has no unit, so the loop below would refuse it.
    if (text == "0") {
        return 0;
    }
    int64_t total = 0;
    size_t i = 0;
    if (text.empty()) {
        return -1;
    }
    while (i < text.size()) {
        size_t start = i;
        int64_t v = 0;
        // Nine digits at most keep v under 1,000,000,000, so v * 3600 fits in 64 bits with room to
        // spare. A tenth digit ends the number and is then read as its unit.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 9) {
            v = v * 10 + (text[i++] - '0');
        }
        // Two malformed cases: a group that does not begin with a digit, as in "h", and a number
        // with no unit after it, as in "15".
        if (i == start || i == text.size()) {
            return -1;
        }
        const char unit = text[i++];
        // Groups are simply added up, in whatever order they come: "8h0m0s" gives 28800, "10m"
        // gives 600 and "1h30m" gives 3600 + 1800 = 5400.
        total += unit == 'h' ? v * 3600 : unit == 'm' ? v * 60 : unit == 's' ? v : -1'000'000'000'000;
        if (total < 0) {
            return -1;
        }
    }
    return total;
}

// Turns stored records into the JSON shapes of the API. The render methods leave the records
// unchanged; the handlers in registerRoutes do the editing and share one instance. Methods that
// take a Call need it for the base addresses in the links and, in some of them, for the caller's
// login when looking up repositories.
class Api {
public:
    // s is bound to *world and not to *w, since w has been emptied by the move. This relies on
    // world being declared before s, because members are initialised in the order of their
    // declaration.
    Api(std::shared_ptr<World> w, bool isForgejo, std::map<std::string, std::string> pw)
        : world(std::move(w)), s(*world), forgejo(isForgejo), passwords(std::move(pw)) {}

    std::shared_ptr<World> world;
    // A shorthand for *world. It stays valid as long as this object does, because world shares the
    // ownership.
    World& s;
    bool forgejo;
    // login -> password, copied from the options when setup runs; entries added to the options
    // later are not seen. It is read by the token route.
    std::map<std::string, std::string> passwords;

    // Passes the caller's login along with the address, so the lookup is made on behalf of that
    // caller. The result points into the world's records and must not be kept across a change to
    // the list of repositories.
    Json* findRepo(const Call& call, const std::string& owner, const std::string& name) {
        return s.findRepo(owner, name, call.login);
    }
    static std::string fullName(const Json& repo) { return str(repo, "owner") + "/" + str(repo, "name"); }

    // A user (or an organisation, which Gitea shows as a user where one is expected); null when
    // login names neither.
    Json userJson(const Call& call, const std::string& login) {
        // A user takes precedence over an organisation of the same login; the organisation is
        // looked up only when no user was found.
        const Json* u = s.findUser(login);
        const Json* o = u ? nullptr : s.findOrg(login);
        if (u == nullptr && o == nullptr) {
            return nullptr;
        }
        const Json& rec = u ? *u : *o;
        const std::string name = str(rec, "login");
        const int64_t id = rec.value("id", int64_t{0});
        // The name in the answer is the one on the record and not the one asked for, so the
        // spelling of the request does not leak into addresses. Organisation records pass through
        // the same fields, and whatever they lack falls back to the defaults here.
        return Json{{"id", id},
                    {"login", name},
                    {"login_name", ""},
                    {"source_id", 0},
                    {"full_name", text(rec, "name", "")},
                    {"email", text(rec, "email", name + "@noreply.gitea.example")},
                    {"avatar_url", call.webBase + "/avatars/" + std::to_string(id)},
                    {"html_url", call.webBase + "/" + name},
                    {"language", ""},
                    {"is_admin", rec.value("site_admin", false)},
                    {"last_login", "2024-05-20T16:00:00Z"},
                    {"created", text(rec, "created_at", "2020-01-01T00:00:00Z")},
                    {"restricted", false},
                    {"active", true},
                    {"prohibit_login", false},
                    {"location", text(rec, "location", "")},
                    {"website", text(rec, "blog", "")},
                    {"description", text(rec, "bio", "")},
                    {"visibility", "public"},
                    {"followers_count", rec.value("followers", 0)},
                    {"following_count", rec.value("following", 0)},
                    {"starred_repos_count", 0},
                    {"username", name}};
    }

    Json orgJson(const Call& call, const Json& o) {
        const std::string login = str(o, "login");
        const int64_t id = o.value("id", int64_t{0});
        return Json{{"id", id},
                    {"name", login},
                    {"full_name", text(o, "name", "")},
                    {"email", text(o, "email", "")},
                    {"avatar_url", call.webBase + "/avatars/" + std::to_string(id)},
                    {"description", text(o, "description", "")},
                    {"website", text(o, "blog", "")},
                    {"location", text(o, "location", "")},
                    {"visibility", "public"},
                    {"repo_admin_change_team_access", false},
                    {"username", login}};
    }

    Json repoJson(const Call& call, const Json& r, bool withParent = true) {
        const std::string full = fullName(r);
        Json parent = nullptr;
        // A fork's record names its parent as "owner/name". The parent is rendered with withParent
        // false, so the nesting stops after one level even when the parent is a fork itself. It is
        // looked up with the caller's login and stays null if that finds nothing.
        if (withParent && r.contains("parent") && r["parent"].is_string()) {
            const std::string p = str(r, "parent");
            const auto slash = p.find('/');
            if (Json* pr = s.findRepo(p.substr(0, slash), p.substr(slash + 1), call.login)) {
                parent = repoJson(call, *pr, false);
            }
        }
        Json licenses = Json::array();
        if (r.contains("license") && r["license"].is_string()) {
            licenses.push_back(r["license"]);
        }
        // One answer serves as both the admin and the push permission, so this world has no
        // collaborator who can push without being an administrator.
        const bool admin = s.canWrite(r, call.login);
        // Records reached through a const reference must already have id, issues, pulls and
        // releases, because const operator[] does not create a missing key; createRepo fills in
        // the same lists for new repositories. description and language are tested for null after
        // value(), which replaces a missing key but hands a stored null through. has_actions
        // follows forgejo, in step with the run routes, which are registered for Gitea only.
        return Json{{"id", r["id"]},
                    {"owner", userJson(call, str(r, "owner"))},
                    {"name", str(r, "name")},
                    {"full_name", full},
                    {"description", r.value("description", Json("")).is_null() ? Json("") : r.value("description", Json(""))},
                    {"empty", !r.contains("contributors") || r["contributors"].empty()},
                    {"private", r.value("private", false)},
                    {"fork", r.contains("parent") && r["parent"].is_string()},
                    {"template", false},
                    {"parent", parent},
                    {"mirror", r.value("mirror", false)},
                    {"size", 0},
                    {"language", r.value("language", Json("")).is_null() ? Json("") : r.value("language", Json(""))},
                    {"languages_url", call.apiBase + "/repos/" + full + "/languages"},
                    {"html_url", call.webBase + "/" + full},
                    {"url", call.apiBase + "/repos/" + full},
                    {"link", ""},
                    {"ssh_url", "git@127.0.0.1:" + full + ".git"},
                    {"clone_url", call.webBase + "/" + full + ".git"},
                    {"original_url", ""},
                    {"website", ""},
                    {"stars_count", r.value("stars", 0)},
                    {"forks_count", r.value("forks", 0)},
                    {"watchers_count", 0},
                    {"open_issues_count", openCount(r, "issues")},
                    {"open_pr_counter", openCount(r, "pulls")},
                    {"release_counter", r["releases"].size()},
                    {"default_branch", text(r, "default_branch", "main")},
                    {"archived", r.value("archived", false)},
                    {"created_at", text(r, "created_at", "2020-01-01T00:00:00Z")},
                    {"updated_at", text(r, "updated_at", "2020-01-01T00:00:00Z")},
                    {"archived_at", "1970-01-01T00:00:00Z"},
                    {"permissions", {{"admin", admin}, {"push", admin}, {"pull", true}}},
                    {"has_issues", true},
                    {"has_wiki", true},
                    {"has_pull_requests", true},
                    {"has_projects", false},
                    {"has_releases", true},
                    {"has_packages", false},
                    {"has_actions", !forgejo},
                    {"default_merge_style", "merge"},
                    {"topics", r.value("topics", Json::array())},
                    {"licenses", licenses},
                    {"object_format_name", "sha1"}};
    }

    // The comparison gives 0 or 1, which is added to n. A merged pull request does not count,
    // because the merge handler also sets its state to closed.
    static int openCount(const Json& r, const char* list) {
        int n = 0;
        for (const auto& i : r[list]) {
            n += str(i, "state") == "open";
        }
        return n;
    }

    Json labelJson(const Call& call, const Json& repo, const Json& l) {
        return Json{{"id", l["id"]},
                    {"name", str(l, "name")},
                    {"exclusive", false},
                    {"is_archived", false},
                    {"color", str(l, "color")},
                    {"description", text(l, "description", "")},
                    {"url", call.apiBase + "/repos/" + fullName(repo) + "/labels/" + l["id"].dump()}};
    }

    // Counts are taken afresh from both issues and pull requests at each rendering, so no stored
    // counter has to follow when an item is closed or moved.
    Json milestoneJson(const Json& repo, const Json& m) {
        int open = 0, closed = 0;
        for (const char* list : {"issues", "pulls"}) {
            for (const auto& i : repo[list]) {
                // Items refer to a milestone by its number, not by its id, although the answer
                // shows the id. The handlers that create items translate the client's id into that
                // number.
                if (i.contains("milestone") && i["milestone"] == m["number"]) {
                    (str(i, "state") == "open" ? open : closed)++;
                }
            }
        }
        return Json{{"id", m["id"]},
                    {"title", str(m, "title")},
                    {"description", text(m, "description", "")},
                    {"state", text(m, "state", "open")},
                    {"open_issues", open},
                    {"closed_issues", closed},
                    {"created_at", text(m, "created_at", "2024-01-01T00:00:00Z")},
                    {"updated_at", text(m, "updated_at", text(m, "created_at", "2024-01-01T00:00:00Z"))},
                    {"closed_at", orNull(m, "closed_at")},
                    {"due_on", orNull(m, "due_on")}};
    }

    // An item's labels, by name as Gitea lists them.
    Json labelsOf(const Call& call, Json& repo, const Json& item) {
        Json out = Json::array();
        // The names are sorted byte by byte, so capitals come before small letters: "Zeta"
        // precedes "api". The sort works on a copy and leaves the order stored in the item alone.
        std::vector<std::string> sorted;
        for (const auto& name : item.value("labels", Json::array())) {
            sorted.push_back(name.get<std::string>());
        }
        std::sort(sorted.begin(), sorted.end());
        for (const auto& name : sorted) {
            // Items store names only, so id, colour and description come from the repository's
            // label record. A name without such a record is dropped from the answer.
            if (Json* l = s.findLabel(repo, name)) {
                out.push_back(labelJson(call, repo, *l));
            }
        }
        return out;
    }
    Json usersOf(const Call& call, const Json& logins) {
        Json out = Json::array();
        for (const auto& login : logins) {
            // A login that names neither a user nor an organisation is left out and not shown as
            // null, so the result may be shorter than the stored list.
            Json u = userJson(call, login.get<std::string>());
            if (!u.is_null()) {
                out.push_back(u);
            }
        }
        return out;
    }
    Json milestoneOf(Json& repo, const Json& item) {
        // Covers both a missing key and a stored null. A number that matches no milestone also
        // ends in null.
        if (item.contains("milestone") && item["milestone"].is_number()) {
            if (Json* m = s.findMilestone(repo, item["milestone"].get<int64_t>())) {
                return milestoneJson(repo, *m);
            }
        }
        return nullptr;
    }

    Json issueJson(const Call& call, Json& repo, const Json& i, bool isPull) {
        const std::string full = fullName(repo);
        const std::string number = i["number"].dump();
        Json assignees = usersOf(call, i.value("assignees", Json::array()));
        Json pull = nullptr;
        // The pull_request object is how a client tells the two kinds apart in a mixed listing: it
        // is filled in for a pull request and null for an issue.
        if (isPull) {
            pull = Json{{"merged", i.value("merged", false)},
                        {"merged_at", orNull(i, "merged_at")},
                        {"draft", i.value("draft", false)},
                        {"html_url", call.webBase + "/" + full + "/pulls/" + number}};
        }
        // For a pull request, url still points at the issues address while html_url points at the
        // pulls page. No assignees are shown as null and not as an empty array, in assignee and
        // assignees alike.
        return Json{{"id", i["id"]},
                    {"url", call.apiBase + "/repos/" + full + "/issues/" + number},
                    {"html_url", call.webBase + "/" + full + (isPull ? "/pulls/" : "/issues/") + number},
                    {"number", i["number"]},
                    {"user", userJson(call, str(i, "user"))},
                    {"original_author", ""},
                    {"original_author_id", 0},
                    {"title", str(i, "title")},
                    {"body", text(i, "body", "")},
                    {"ref", ""},
                    {"assets", Json::array()},
                    {"labels", labelsOf(call, repo, i)},
                    {"milestone", milestoneOf(repo, i)},
                    {"assignee", assignees.empty() ? Json(nullptr) : assignees[0]},
                    {"assignees", assignees.empty() ? Json(nullptr) : assignees},
                    {"state", text(i, "state", "open")},
                    {"is_locked", false},
                    {"comments", s.commentCount(repo, i["number"].get<int64_t>())},
                    {"created_at", str(i, "created_at")},
                    {"updated_at", str(i, "updated_at")},
                    {"closed_at", orNull(i, "closed_at")},
                    {"due_date", nullptr},
                    {"time_estimate", 0},
                    {"pull_request", pull},
                    {"repository",
                     {{"id", repo["id"]}, {"name", str(repo, "name")}, {"owner", str(repo, "owner")}, {"full_name", full}}},
                    {"pin_order", 0}};
    }

    // Describes one side of a pull request. The repository is sought under the given owner with
    // the same name as repo; if there is none, repo stands in, so the answer always has a
    // repository and an id. The sha is computed from owner and ref alone. repoJson runs without
    // the parent to keep the nested answer small.
    Json branchJson(const Call& call, const Json& repo, const std::string& owner, const std::string& ref) {
        Json* r = s.findRepo(owner, str(repo, "name"), call.login);
        return Json{{"label", ref},
                    {"ref", ref},
                    {"sha", fakeSha(owner + ":" + ref)},
                    {"repo_id", r ? (*r)["id"] : repo["id"]},
                    {"repo", r ? repoJson(call, *r, false) : repoJson(call, repo, false)}};
    }

    Json pullJson(const Call& call, Json& repo, const Json& p) {
        const std::string full = fullName(repo);
        const std::string number = p["number"].dump();
        int additions = 0, deletions = 0, files = 0;
        // The three totals come from the stored diff text at each rendering, so they follow
        // whatever the .diff route serves and are never stored themselves.
        for (const auto& d : parseDiff(text(p, "diff", ""))) {
            additions += d.additions;
            deletions += d.deletions;
            ++files;
        }
        Json assignees = usersOf(call, p.value("assignees", Json::array()));
        const bool merged = p.value("merged", false);
        // merged decides several fields together: merge_commit_sha and merged_by are null before
        // the merge, and mergeable is false after it. merged_by needs the login that the merge
        // handler writes. A record without head_owner has its head in the repository itself.
        return Json{{"id", p["id"]},
                    {"url", call.apiBase + "/repos/" + full + "/pulls/" + number},
                    {"number", p["number"]},
                    {"user", userJson(call, str(p, "user"))},
                    {"title", str(p, "title")},
                    {"body", text(p, "body", "")},
                    {"labels", labelsOf(call, repo, p)},
                    {"milestone", milestoneOf(repo, p)},
                    {"assignee", assignees.empty() ? Json(nullptr) : assignees[0]},
                    {"assignees", assignees.empty() ? Json(nullptr) : assignees},
                    {"requested_reviewers", usersOf(call, p.value("requested_reviewers", Json::array()))},
                    {"requested_reviewers_teams", Json::array()},
                    {"state", text(p, "state", "open")},
                    {"draft", p.value("draft", false)},
                    {"is_locked", false},
                    {"comments", s.commentCount(repo, p["number"].get<int64_t>())},
                    {"review_comments", 0},
                    {"additions", additions},
                    {"deletions", deletions},
                    {"changed_files", files},
                    {"html_url", call.webBase + "/" + full + "/pulls/" + number},
                    {"diff_url", call.webBase + "/" + full + "/pulls/" + number + ".diff"},
                    {"patch_url", call.webBase + "/" + full + "/pulls/" + number + ".patch"},
                    {"mergeable", !merged && text(p, "state", "open") == "open"},
                    {"merged", merged},
                    {"merged_at", orNull(p, "merged_at")},
                    {"merge_commit_sha", merged ? Json(fakeSha(full + "#" + number)) : Json(nullptr)},
                    {"merged_by", merged ? userJson(call, str(p, "merged_by")) : Json(nullptr)},
                    {"allow_maintainer_edit", false},
                    {"base", branchJson(call, repo, str(repo, "owner"), str(p, "base"))},
                    {"head", branchJson(call, repo, text(p, "head_owner", str(repo, "owner")), str(p, "head"))},
                    {"merge_base", fakeSha(full + ":" + str(p, "base"))},
                    {"due_date", nullptr},
                    {"created_at", str(p, "created_at")},
                    {"updated_at", str(p, "updated_at")},
                    {"closed_at", orNull(p, "closed_at")},
                    {"pin_order", 0}};
    }

    // number is the issue or pull request the comment belongs to. A comment on a pull request is
    // linked under /issues/ as well, since the comment record does not say which kind its item is.
    Json commentJson(const Call& call, const Json& repo, const Json& c) {
        const std::string full = fullName(repo);
        const std::string id = c["id"].dump();
        const std::string number = c["number"].dump();
        return Json{{"id", c["id"]},
                    {"html_url", call.webBase + "/" + full + "/issues/" + number + "#issuecomment-" + id},
                    {"pull_request_url", ""},
                    {"issue_url", call.webBase + "/" + full + "/issues/" + number},
                    {"user", userJson(call, str(c, "user"))},
                    {"original_author", ""},
                    {"original_author_id", 0},
                    {"body", str(c, "body")},
                    {"assets", Json::array()},
                    {"created_at", str(c, "created_at")},
                    {"updated_at", text(c, "updated_at", str(c, "created_at"))}};
    }

    // An attachment's address: on the forge's own host (behind its credentials for private
    // repositories), or for an "external" one on the download host, which takes no credentials.
    std::string downloadURL(const Call& call, const Json& repo, const Json& release, const Json& a) {
        // The two addresses end at two different routes below: the first at
        // /downloads/attachments/, which needs no token, the second at the releases/download
        // route, which looks up the repository for the caller. The tag and the file name are
        // encoded because they may hold characters that would break a path.
        if (a.value("external", false)) {
            return call.downloadBase + "/attachments/" + uuidOf(a);
        }
        return call.webBase + "/" + fullName(repo) + "/releases/download/" + urlEncode(str(release, "tag_name")) + "/" +
               urlEncode(str(a, "name"));
    }
    // Derived from the id instead of stored, so rendering the address and looking it up later give
    // the same text. The download route accepts only lower-case hexadecimal digits, so a change
    // here has to stay within those.
    static std::string uuidOf(const Json& a) { return fakeSha("attachment:" + a["id"].dump()).substr(0, 32); }

    // size is the byte length of the stored content, so it agrees with what a download sends. The
    // content itself is not part of this answer.
    Json attachmentJson(const Call& call, const Json& repo, const Json& release, const Json& a) {
        return Json{{"id", a["id"]},
                    {"name", str(a, "name")},
                    {"size", str(a, "content").size()},
                    {"download_count", a.value("download_count", 0)},
                    {"created_at", text(a, "created_at", text(release, "created_at", "2024-01-01T00:00:00Z"))},
                    {"uuid", uuidOf(a)},
                    {"browser_download_url", downloadURL(call, repo, release, a)}};
    }

    // Attachments are stored inside the release record and rendered with it; a release without the
    // assets key gets an empty array.
    Json releaseJson(const Call& call, const Json& repo, const Json& r) {
        const std::string full = fullName(repo);
        const std::string tag = str(r, "tag_name");
        Json assets = Json::array();
        for (const auto& a : r.value("assets", Json::array())) {
            assets.push_back(attachmentJson(call, repo, r, a));
        }
        // A draft shows year 1, Go's zero time, as its published_at, even though the create
        // handler stores a real date. A published release without a date of its own falls back to
        // its creation date.
        const bool draft = r.value("draft", false);
        return Json{{"id", r["id"]},
                    {"tag_name", tag},
                    {"target_commitish", text(r, "target_commitish", "main")},
                    {"name", text(r, "name", "")},
                    {"body", text(r, "body", "")},
                    {"url", call.apiBase + "/repos/" + full + "/releases/" + r["id"].dump()},
                    {"html_url", call.webBase + "/" + full + "/releases/tag/" + urlEncode(tag)},
                    {"tarball_url", call.webBase + "/" + full + "/archive/" + urlEncode(tag) + ".tar.gz"},
                    {"zipball_url", call.webBase + "/" + full + "/archive/" + urlEncode(tag) + ".zip"},
                    {"upload_url", call.apiBase + "/repos/" + full + "/releases/" + r["id"].dump() + "/assets"},
                    {"draft", draft},
                    {"prerelease", r.value("prerelease", false)},
                    {"created_at", text(r, "created_at", "2024-01-01T00:00:00Z")},
                    {"published_at", draft ? Json("0001-01-01T00:00:00Z") : Json(text(r, "published_at", text(r, "created_at", "2024-01-01T00:00:00Z")))},
                    {"author", userJson(call, str(r, "author"))},
                    {"assets", assets}};
    }

    Json runJson(const Call& call, const Json& repo, const Json& r) {
        const std::string full = fullName(repo);
        // Go's zero time stands for a run that has not ended. Once the status is completed, the
        // last update serves as the end, or the creation date if there was no update.
        std::string completed = "0001-01-01T00:00:00Z";
        if (str(r, "status") == "completed") {
            completed = text(r, "updated_at", str(r, "created_at"));
        }
        // The API address uses the run's id while the web address uses its run_number, which is
        // counted separately. conclusion is an empty string and not null while the run has none.
        return Json{{"id", r["id"]},
                    {"url", call.apiBase + "/repos/" + full + "/actions/runs/" + r["id"].dump()},
                    {"html_url", call.webBase + "/" + full + "/actions/runs/" + r.value("run_number", Json(0)).dump()},
                    {"display_title", text(r, "display_title", str(r, "name"))},
                    {"path", text(r, "path", "")},
                    {"event", text(r, "event", "push")},
                    {"run_attempt", 1},
                    {"run_number", r.value("run_number", 0)},
                    {"head_sha", text(r, "head_sha", fakeSha(full + ":" + str(r, "head_branch")))},
                    {"head_branch", str(r, "head_branch")},
                    {"status", text(r, "status", "queued")},
                    {"conclusion", r.contains("conclusion") && r["conclusion"].is_string() ? r["conclusion"] : Json("")},
                    {"actor", userJson(call, str(r, "actor"))},
                    {"trigger_actor", userJson(call, str(r, "actor"))},
                    {"repository_id", repo["id"]},
                    {"started_at", str(r, "created_at")},
                    {"completed_at", completed}};
    }

    // The address is built from the ref the status was stored under. A status without a creator is
    // attributed to the repository's owner.
    Json statusJson(const Call& call, const Json& repo, const Json& st) {
        return Json{{"id", st["id"]},
                    {"status", str(st, "status")},
                    {"target_url", text(st, "target_url", "")},
                    {"description", text(st, "description", "")},
                    {"url", call.apiBase + "/repos/" + fullName(repo) + "/statuses/" + fakeSha(str(st, "ref"))},
                    {"context", str(st, "context")},
                    {"creator", userJson(call, text(st, "creator", str(repo, "owner")))},
                    {"created_at", str(st, "created_at")},
                    {"updated_at", text(st, "updated_at", str(st, "created_at"))}};
    }

    // The fingerprint depends on the key text alone, so the same key shows the same fingerprint
    // each time. user is looked up from the stored owner and is null if that login is unknown.
    Json keyJson(const Call& call, const Json& k) {
        return Json{{"id", k["id"]},
                    {"key", str(k, "key")},
                    {"url", call.apiBase + "/user/keys/" + k["id"].dump()},
                    {"title", str(k, "title")},
                    {"fingerprint", "SHA256:" + fakeSha(str(k, "key")).substr(0, 43)},
                    {"created_at", str(k, "created_at")},
                    {"last_used_at", "0001-01-01T00:00:00Z"},
                    {"key_type", "user"},
                    {"read_only", k.value("read_only", false)},
                    {"user", userJson(call, str(k, "owner"))}};
    }

    // The stored remote_username and remote_password are left out, so a client reads back neither
    // of them after creating a mirror. It needs no world and no call, hence static.
    static Json mirrorJson(const Json& repo, const Json& m) {
        return Json{{"repo_name", str(repo, "name")},
                    {"remote_name", str(m, "remote_name")},
                    {"remote_address", str(m, "remote_address")},
                    {"created", str(m, "created")},
                    {"last_update", text(m, "last_update", "")},
                    {"last_error", text(m, "last_error", "")},
                    {"interval", str(m, "interval")},
                    {"sync_on_commit", m.value("sync_on_commit", false)}};
    }

    // Commits of the repository, newest first, made up from its contributors' counts.
    Json commitsJson(const Call& call, const Json& repo) {
        Json out = Json::array();
        // n counts across all contributors while i restarts for each. With contributions of 2 for
        // alice and 1 for bob, alice gets "Change 0" and "Change 1" and bob gets "Change 2".
        int n = 0;
        for (const auto& c : repo.value("contributors", Json::array())) {
            const std::string login = str(c, "login");
            // A contributor without a login, or with one that names no user, keeps the name and
            // email of its own record and gets a null account, as a commit does whose author has
            // no account on the forge.
            const Json* u = login.empty() ? nullptr : s.findUser(login);
            const std::string name = u ? text(*u, "name", login) : str(c, "name");
            const std::string email = u ? text(*u, "email", login + "@example.com") : str(c, "email");
            for (int i = 0; i < c.value("contributions", 0); ++i, ++n) {
                // The sha depends on the repository's name and the position only. When an earlier
                // contributor gains a commit, the later ones move along by one and the shas after
                // that point go with other authors, so shas should not be remembered across a
                // merge.
                const std::string sha = fakeSha(fullName(repo) + ":commit:" + std::to_string(n));
                Json person{{"name", name}, {"email", email}, {"date", "2024-05-20T16:00:00Z"}};
                Json account = u ? userJson(call, login) : Json(nullptr);
                out.push_back(Json{{"url", call.apiBase + "/repos/" + fullName(repo) + "/git/commits/" + sha},
                                   {"sha", sha},
                                   {"created", "2024-05-20T16:00:00Z"},
                                   {"html_url", call.webBase + "/" + fullName(repo) + "/commit/" + sha},
                                   {"commit",
                                    {{"url", call.apiBase + "/repos/" + fullName(repo) + "/git/commits/" + sha},
                                     {"author", person},
                                     {"committer", person},
                                     {"message", "Change " + std::to_string(n)},
                                     {"tree", {{"url", ""}, {"sha", fakeSha(sha)}}},
                                     {"verification", nullptr}}},
                                   {"author", account},
                                   {"committer", account},
                                   {"parents", Json::array()},
                                   {"files", nullptr},
                                   {"stats", nullptr}});
            }
        }
        return out;
    }
};

// The filters of Gitea's issue listing (state open by default; type issues, pulls or both).
bool issueMatches(const Call& call, const Json& i) {
    // The filters are joined with and: the first that fails rejects the item, and an empty
    // parameter does not filter. type is not looked at here; the listing route applies it by
    // choosing which lists to walk.
    const std::string state = call.param("state", "open");
    // An item without a state counts as open, so the default listing includes it. Any other text
    // than "all" is compared as it is, so an unknown state matches nothing unless a record holds
    // that very text.
    if (state != "all" && text(i, "state", "open") != state) {
        return false;
    }
    if (std::string labels = call.param("labels"); !labels.empty() && !hasAll(i.value("labels", Json::array()), labels)) {
        return false;
    }
    if (std::string by = call.param("created_by"); !by.empty() && !sameName(str(i, "user"), by)) {
        return false;
    }
    if (std::string by = call.param("assigned_by"); !by.empty() && !hasAll(i.value("assignees", Json::array()), by)) {
        return false;
    }
    return true;
}

// The label names of ids, or false when an element is not a number (Gitea's JSON decoding
// refuses it); unknown ids are left out, as Gitea does.
bool labelNamesOf(Json& repo, const Json& ids, Json& names) {
    // Cleared first, so the caller may pass a value that holds anything, and an empty list of ids
    // gives an empty array and not null.
    names = Json::array();
    for (const auto& id : ids) {
        // With a label 3 called "bug", [3, 99] gives ["bug"] and true, while ["bug"] gives false.
        // names may be partly filled on false, so callers must drop it; the ones here answer 422
        // at once.
        if (!id.is_number_integer()) {
            return false;
        }
        for (const auto& l : repo["labels"]) {
            if (l["id"] == id) {
                names.push_back(l["name"]);
            }
        }
    }
    return true;
}

// Each handler that captures a holds a share of the Api, and through it of the world, so both live
// as long as the routes do. The shared helper lambdas are copied into the handlers for the same
// reason: this function has returned by the time they run.
void registerRoutes(const std::shared_ptr<Api>& a, Router& r) {
    // Sends nothing itself: it sets repo and reports whether it was found, and the handler returns
    // the 404. It reads captures 1 and 2, so it fits only patterns whose first two groups are
    // owner and name.
    auto repoOr404 = [a](Call& call, Json*& repo) {
        repo = a->findRepo(call, call.arg(1), call.arg(2));
        return repo != nullptr;
    };
    // A repository the caller may change; the reply to send otherwise.
    auto writable = [a](Call& call, Json*& repo, Reply& otherwise) {
        // The lookup comes before the rights, so an unknown repository is a 404 for everyone, with
        // or without a login. otherwise is set only when the result is false.
        repo = a->findRepo(call, call.arg(1), call.arg(2));
        if (repo == nullptr) {
            otherwise = notFound();
            return false;
        }
        // Without write access the reply depends on the login: 401 asks an anonymous caller for
        // credentials, 403 tells a known one that these will not do.
        if (!a->s.canWrite(*repo, call.login)) {
            otherwise = call.login.empty() ? needAuth() : forbidden();
            return false;
        }
        return true;
    };

    // The final true marks the route as anonymous. A client can tell the two kinds apart by this
    // text, as Forgejo's carries a "+gitea-" part.
    r.Add("GET", "/version", [a](Call&) {
        return Reply::JSON(Json{{"version", a->forgejo ? "11.0.1+gitea-1.22.0" : "1.27.1"}});
    }, true);

    // Users, organisations, tokens and keys.
    r.Add("GET", "/user", [a](Call& call) {
        // call.login has already been settled from the credentials before the handler runs; an
        // empty one is the anonymous caller.
        return call.login.empty() ? needAuth() : Reply::JSON(a->userJson(call, call.login));
    });
    r.Add("GET", "/users/([^/]+)", [a](Call& call) {
        Json u = a->userJson(call, call.arg(1));
        return u.is_null() ? notFound() : Reply::JSON(u);
    });
    // Tokens are made with the user's password only, as on Gitea.
    r.Add("POST", "/users/([^/]+)/tokens", [a](Call& call) {
        // The header is read again here because call.login says who the caller is but not by what
        // means, and a token must not be enough to make another token.
        const std::string auth = call.header("authorization");
        // The scheme name is compared in lower case, since its case does not matter in HTTP.
        // Another scheme, or nothing after it, leaves pair empty, which fails the colon test
        // below.
        const std::string pair = auth.size() > 6 && lower(auth.substr(0, 6)) == "basic " ? base64Decode(auth.substr(6)) : "";
        const auto colon = pair.find(':');
        const std::string user = pair.substr(0, colon);
        auto pw = a->passwords.find(user);
        // The split is at the first colon, so a password may contain colons: "alice:a:b" is user
        // alice with password a:b. All failures give the same 401, including valid credentials
        // used on another user's address.
        if (colon == std::string::npos || pw == a->passwords.end() || pw->second != pair.substr(colon + 1) ||
            !sameName(user, call.arg(1))) {
            return fail(401, "invalid username, password or token");
        }
        Json body = parseBody(call);
        // The token text is put together from the user's name, so repeated calls return the same
        // one. Nothing is recorded here: the handler does not add it to the forge's table of
        // tokens.
        return Reply::JSON(Json{{"id", a->s.newId()},
                                {"name", text(body, "name", "")},
                                {"sha1", "fake-gitea-token-" + user},
                                {"token_last_eight", "n-" + user},
                                {"scopes", body.value("scopes", Json::array())}},
                           201);
    });
    r.Add("GET", "/orgs/([^/]+)", [a](Call& call) {
        Json* o = a->s.findOrg(call.arg(1));
        return o ? Reply::JSON(a->orgJson(call, *o)) : notFound();
    });
    r.Add("GET", "/user/orgs", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json out = Json::array();
        // Only membership counts, so organisations the caller does not belong to are missing here
        // although /orgs/ shows them to anyone.
        for (const auto& o : a->s.orgs) {
            if (a->s.isMember(o, call.login)) {
                out.push_back(a->orgJson(call, o));
            }
        }
        return paginate(call, out);
    });
    r.Add("GET", "/user/keys", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json out = Json::array();
        // Keys of all users are in one list for the whole world, so each reader has to filter by
        // owner.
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
        const std::string key = text(body, "key", "");
        // rfind from position 0 tests for a prefix without searching the rest of the text. A
        // non-empty title from text() also proves that body["title"] is a string, which the
        // insertion below relies on.
        if (text(body, "title", "").empty() || !(key.rfind("ssh-", 0) == 0 || key.rfind("ecdsa-", 0) == 0)) {
            return unprocessable("Invalid key content");
        }
        // The search covers all users' keys, so a key can belong to one account only. The whole
        // text is compared, and a different trailing comment makes it a different key.
        for (const auto& k : a->s.keys) {
            if (str(k, "key") == key) {
                return unprocessable("Key content has been used as non-deploy key");
            }
        }
        a->s.keys.push_back(Json{{"id", a->s.newId()},
                                 {"owner", call.login},
                                 {"title", body["title"]},
                                 {"key", key},
                                 {"read_only", body.value("read_only", false)},
                                 {"created_at", now()}});
        return Reply::JSON(a->keyJson(call, a->s.keys.back()), 201);
    });
    // The handler returns straight after erase because the iterator is no longer valid then.
    r.Add("DELETE", "/user/keys/(\\d+)", [a](Call& call) {
        auto& keys = a->s.keys;
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if ((*it)["id"] == toNumber(call.arg(1)) && sameName(str(*it, "owner"), call.login)) {
                keys.erase(it);
                return Reply::Empty(204);
            }
        }
        // Another user's key ends here as a 404, just like an id that does not exist.
        return call.login.empty() ? needAuth() : notFound();
    });

    // Repositories.
    auto listRepos = [a](Call& call, const std::function<bool(const Json&)>& keep) {
        Json out = Json::array();
        for (auto& repo : a->s.repos) {
            // Visibility is tested before keep, and paginate gets only what passed both, so
            // X-Total-Count does not reveal repositories the caller cannot see.
            if (a->s.canSee(repo, call.login) && keep(repo)) {
                out.push_back(a->repoJson(call, repo));
            }
        }
        return paginate(call, out);
    };
    r.Add("GET", "/user/repos", [a, listRepos](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        // The caller's repositories are those the caller may write to, which can include some
        // owned by others. Repositories that are merely readable are left out.
        return listRepos(call, [&](const Json& repo) { return a->s.canWrite(repo, call.login); });
    });
    r.Add("GET", "/users/([^/]+)/repos", [a, listRepos](Call& call) {
        // This keeps an unknown name, which is a 404, apart from a known user or organisation
        // without visible repositories, which is an empty page.
        if (!a->s.findUser(call.arg(1)) && !a->s.findOrg(call.arg(1))) {
            return notFound();
        }
        return listRepos(call, [&](const Json& repo) { return sameName(str(repo, "owner"), call.arg(1)); });
    });
    // Creates the repository under owner without checking any rights: the routes that call it must
    // first make sure that the caller may create there.
    auto createRepo = [a](Call& call, const std::string& owner) {
        Json body = parseBody(call);
        const std::string name = text(body, "name", "");
        if (name.empty()) {
            return unprocessable("[Name]: Required");
        }
        // All repositories are compared, including those the caller cannot see, so that owner and
        // name stay a unique address.
        for (const auto& repo : a->s.repos) {
            if (sameName(str(repo, "owner"), owner) && sameName(str(repo, "name"), name)) {
                return fail(409, "The repository with the same name already exists.");
            }
        }
        // The empty lists are needed at once: repoJson, called below, reads issues, pulls and
        // releases through a const reference, which does not add missing keys.
        Json repo{{"id", a->s.newId()},
                  {"owner", owner},
                  {"name", name},
                  {"description", text(body, "description", "")},
                  {"private", body.value("private", false)},
                  {"default_branch", text(body, "default_branch", "main")},
                  {"created_at", now()},
                  {"updated_at", now()},
                  {"labels", Json::array()},
                  {"milestones", Json::array()},
                  {"issues", Json::array()},
                  {"pulls", Json::array()},
                  {"releases", Json::array()},
                  {"runs", Json::array()}};
        // Commits are made up from the contributors, so a single contribution gives the repository
        // its first commit. Without auto_init the key is absent: the repository shows as empty and
        // its commit listing answers 409.
        if (body.value("auto_init", false)) {
            repo["contributors"] = Json::array({Json{{"login", call.login}, {"contributions", 1}}});
        }
        if (!text(body, "license", "").empty()) {
            repo["license"] = body["license"];
        }
        // The local record is copied into the list, and the answer is rendered from the stored
        // copy at the end of it.
        a->s.repos.push_back(repo);
        return Reply::JSON(a->repoJson(call, a->s.repos.back()), 201);
    };
    r.Add("POST", "/user/repos", [createRepo](Call& call) {
        // The login is tested first because it becomes the owner; an empty one would create a
        // repository that belongs to nobody.
        return call.login.empty() ? needAuth() : createRepo(call, call.login);
    });
    auto createOrgRepo = [a, createRepo](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json* org = a->s.findOrg(call.arg(1));
        if (!org) {
            return notFound();
        }
        if (!a->s.isMember(*org, call.login)) {
            return fail(403, "Given user is not allowed to create repository in organization.");
        }
        // The owner is taken from the organisation's record and not from the path, so the stored
        // name keeps the organisation's own spelling.
        return createRepo(call, str(*org, "login"));
    };
    // Both spellings of the path lead to the same handler.
    r.Add("POST", "/org/([^/]+)/repos", createOrgRepo);
    r.Add("POST", "/orgs/([^/]+)/repos", createOrgRepo);
    r.Add("GET", kRepo, [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        return repoOr404(call, repo) ? Reply::JSON(a->repoJson(call, *repo)) : notFound();
    });
    r.Add("DELETE", kRepo, [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        // The id is copied before anything is removed. remove_if moves the remaining records
        // forward, so repo may point at another record halfway through, and comparing with its id
        // in place would then test against the wrong one.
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
        // Write access is not needed to fork, only a login and a repository the caller can find.
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        // Without organization the fork goes to the caller, and without name it keeps the
        // original's name. Forking one's own repository with neither given therefore meets the
        // name check below and gets a 409.
        const std::string owner = text(body, "organization", call.login);
        const std::string name = text(body, "name", str(*repo, "name"));
        // The caller's own account needs no further check; any other owner must be an organisation
        // the caller is a member of.
        if (!sameName(owner, call.login)) {
            Json* org = a->s.findOrg(owner);
            if (!org || !a->s.isMember(*org, call.login)) {
                return fail(403, "User is not allowed to create repository in the organization.");
            }
        }
        for (const auto& existing : a->s.repos) {
            if (sameName(str(existing, "owner"), owner) && sameName(str(existing, "name"), name)) {
                return fail(409, "The repository with the same name already exists.");
            }
        }
        // A full copy of the record, from which the differences are then changed. Whatever is not
        // reset below is inherited: labels, topics, licence, description, default branch,
        // visibility and the contributors, which give the fork the same number of commits.
        Json fork = *repo;
        fork["id"] = a->s.newId();
        fork["owner"] = owner;
        fork["name"] = name;
        fork["parent"] = Api::fullName(*repo);
        fork["created_at"] = now();
        fork["updated_at"] = now();
        fork["forks"] = 0;
        fork["stars"] = 0;
        // These belong to the original alone and start out empty in the fork. Comments need no
        // clearing, because they are stored apart and refer to the repository by its id, which is
        // new here.
        for (const char* key : {"issues", "pulls", "releases", "runs", "milestones", "push_mirrors", "statuses"}) {
            fork[key] = Json::array();
        }
        (*repo)["forks"] = repo->value("forks", 0) + 1;
        // The parent's fork count is raised before this line on purpose: push_back may move the
        // records, after which repo must not be used any more.
        a->s.repos.push_back(fork);
        return Reply::JSON(a->repoJson(call, a->s.repos.back()), 202);
    });
    r.Add("GET", kRepo + "/topics", [repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        // A repository without the key, such as a newly created one, answers with an empty array
        // inside the object.
        return Reply::JSON(Json{{"topics", repo->value("topics", Json::array())}});
    });
    // Topics are kept lower-case; each is letters, digits, "-" and "." starting with a letter or
    // digit, at most 35 characters.
    r.Add("PUT", kRepo + "/topics", [writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json body = parseBody(call);
        Json topics = Json::array();
        Json invalid = Json::array();
        for (const auto& t : body.value("topics", Json::array())) {
            // An element that is not text becomes empty and so fails the test below, and it is
            // reported in invalidTopics as it was sent. The length limit counts bytes after
            // lower-casing.
            const std::string topic = t.is_string() ? lower(t.get<std::string>()) : "";
            const bool ok = !topic.empty() && topic.size() <= 35 && std::isalnum(static_cast<unsigned char>(topic[0])) &&
                            std::all_of(topic.begin(), topic.end(), [](unsigned char c) {
                                return std::islower(c) || std::isdigit(c) || c == '-' || c == '.';
                            });
            if (!ok) {
                invalid.push_back(t);
            } else if (!hasAll(topics, topic)) {
                topics.push_back(topic);
            }
        }
        // Nothing is stored if one topic is bad, so the old set remains. The limit of 25 applies
        // after duplicates are dropped, with "CLI" and "cli" counting as one; exceeding it alone
        // gives a 422 with an empty invalidTopics.
        if (!invalid.empty() || topics.size() > 25) {
            Reply reply = Reply::JSON(Json{{"invalidTopics", invalid}, {"message", "Invalid topic names"}}, 422);
            return reply;
        }
        (*repo)["topics"] = topics;
        return Reply::Empty(204);
    });
    r.Add("GET", kRepo + "/commits", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json commits = a->commitsJson(call, *repo);
        // A repository with no contributions is treated as one without a first commit, so the
        // client gets an error and not an empty page.
        if (commits.empty()) {
            return fail(409, "Git Repository is empty.");
        }
        return paginate(call, commits);
    });

    // Pull requests.
    r.AddKept(kRepo + "/pulls", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const std::string state = call.param("state", "open");
        // Pointers let the records be sorted without copying or reordering the stored list. They
        // stay valid because nothing is added to the list while this handler runs.
        std::vector<Json*> items;
        for (auto& p : (*repo)["pulls"]) {
            if (state == "all" || text(p, "state", "open") == state) {
                items.push_back(&p);
            }
        }
        const std::string sort = call.param("sort");
        // The two update orders sort by updated_at and the rest by creation date. The last
        // argument is true for oldest and leastupdate, the orders that begin with the earliest
        // date; a missing or unknown sort gives the newest first.
        sortBy(items, sort == "recentupdate" || sort == "leastupdate" ? "updated_at" : "created_at",
               sort == "oldest" || sort == "leastupdate");
        Json out = Json::array();
        for (Json* p : items) {
            // This is a kept route, so the rendered page is served again until a write is routed.
            // What goes into it must therefore depend only on the request and the world's records,
            // and not, say, on the current time.
            out.push_back(a->pullJson(call, *repo, *p));
        }
        return paginate(call, out);
    });
    r.Add("POST", kRepo + "/pulls", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        // Opening a pull request takes a login but no write access, unlike editing or merging one.
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        const std::string head = text(body, "head", ""), base = text(body, "base", ""), title = text(body, "title", "");
        if (head.empty() || base.empty() || title.empty()) {
            return unprocessable("[Head Base Title]: Required");
        }
        // Only an open pull request blocks the same pair of branches; after it is closed or merged
        // a new one may be opened.
        for (const auto& p : (*repo)["pulls"]) {
            if (str(p, "state") == "open" && str(p, "head") == head && str(p, "base") == base) {
                return fail(409, "pull request already exists for these targets");
            }
        }
        Json labels;
        // Done before nextNumber is called, so a refused request does not get as far as asking for
        // a number.
        if (!labelNamesOf(*repo, body.value("labels", Json::array()), labels)) {
            return unprocessable("json: cannot unmarshal string into Go struct field CreatePullRequestOption.labels of type int64");
        }
        // commits is what the merge handler later credits to the author. The empty diff makes the
        // .diff route answer with an empty text until a record with a real one exists.
        Json pull{{"id", a->s.newId()},
                  {"number", a->s.nextNumber(*repo)},
                  {"title", title},
                  {"body", text(body, "body", "")},
                  {"user", call.login},
                  {"state", "open"},
                  {"head", head},
                  {"base", base},
                  {"labels", labels},
                  {"assignees", body.value("assignees", Json::array())},
                  {"requested_reviewers", body.value("reviewers", Json::array())},
                  {"commits", 1},
                  {"diff", ""},
                  {"created_at", now()},
                  {"updated_at", now()}};
        // Clients send the milestone's id, but items store its number: for a milestone with id 412
        // and number 3, the pull request gets 3. An id of 0 means none, and an unknown id leaves
        // the field out without an error.
        if (body.contains("milestone") && body["milestone"].is_number_integer() && body["milestone"] != 0) {
            for (const auto& m : (*repo)["milestones"]) {
                if (m["id"] == body["milestone"]) {
                    pull["milestone"] = m["number"];
                }
            }
        }
        (*repo)["pulls"].push_back(pull);
        return Reply::JSON(a->pullJson(call, *repo, (*repo)["pulls"].back()), 201);
    });
    // The pattern has to match the whole path, so this route and the one for a plain number never
    // compete for the same request.
    r.Add("GET", kRepo + "/pulls/(\\d+)\\.diff", [repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        for (const auto& p : (*repo)["pulls"]) {
            if (p["number"] == toNumber(call.arg(3))) {
                return Reply::Text(text(p, "diff", ""), "text/plain; charset=utf-8");
            }
        }
        return notFound();
    });
    // Shared by the routes for a single pull request. It searches the pulls only, so an issue's
    // number is not found here. The pointer leads into the stored list, and edits through it
    // change the world directly.
    auto findPull = [](Json& repo, const std::string& number) -> Json* {
        for (auto& p : repo["pulls"]) {
            if (p["number"] == toNumber(number)) {
                return &p;
            }
        }
        return nullptr;
    };
    r.Add("GET", kRepo + "/pulls/(\\d+)", [a, repoOr404, findPull](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        Json* p = findPull(*repo, call.arg(3));
        return p ? Reply::JSON(a->pullJson(call, *repo, *p)) : notFound();
    });
    r.Add("PATCH", kRepo + "/pulls/(\\d+)", [a, writable, findPull](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json* p = findPull(*repo, call.arg(3));
        if (!p) {
            return notFound();
        }
        Json body = parseBody(call);
        // Fields that are absent or null keep their stored value. Assignees are stored as sent; a
        // login that names nobody is left out when the answer is rendered.
        for (const char* key : {"title", "body", "base", "assignees"}) {
            if (body.contains(key) && !body[key].is_null()) {
                (*p)[key] = body[key];
            }
        }
        // The state of a merged pull request is final: a change to it is ignored while the other
        // fields are still updated, and the answer remains a 201.
        if (body.contains("state") && body["state"].is_string() && !p->value("merged", false)) {
            (*p)["state"] = body["state"];
            if (body["state"] == "closed") {
                (*p)["closed_at"] = now();
            } else {
                // Reopening removes the date altogether, so that the answer shows closed_at as
                // null again.
                p->erase("closed_at");
            }
        }
        (*p)["updated_at"] = now();
        return Reply::JSON(a->pullJson(call, *repo, *p), 201);
    });
    r.Add("POST", kRepo + "/pulls/(\\d+)/merge", [a, writable, findPull](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json* p = findPull(*repo, call.arg(3));
        if (!p) {
            return notFound();
        }
        Json body = parseBody(call);
        // Built on the first call and reused afterwards. The styles are only checked and recorded;
        // the merge below has the same effect for all of them.
        static const std::set<std::string> kStyles = {"merge", "rebase", "rebase-merge", "squash", "fast-forward-only",
                                                      "manual-merged"};
        if (!body.contains("do") || !body["do"].is_string() || !kStyles.count(body["do"].get<std::string>())) {
            return unprocessable("[Do]: Required");
        }
        // This test has to come before the one on the state: a merged pull request is closed too,
        // and would otherwise get the answer meant for one closed without a merge.
        if (p->value("merged", false)) {
            return fail(405, "The PR is already merged");
        }
        if (str(*p, "state") != "open") {
            return fail(405, "Please try again later");
        }
        (*p)["merged"] = true;
        (*p)["merged_at"] = now();
        (*p)["merged_by"] = call.login;
        (*p)["state"] = "closed";
        (*p)["closed_at"] = now();
        (*p)["merge_style"] = body["do"];
        (*p)["head_deleted"] = body.value("delete_branch_after_merge", false);
        // The commits are credited to the pull request's author and not to whoever merged it.
        // Since commits are made up from the contributors, this is also what makes the merge
        // appear in the commit listing.
        a->s.addContributions(*repo, str(*p, "user"), p->value("commits", 1));
        // Success is the status alone, with an empty body and no content type.
        return Reply::Text("", "", 200);
    });
    r.Add("POST", kRepo + "/pulls/(\\d+)/requested_reviewers", [a, writable, findPull](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json* p = findPull(*repo, call.arg(3));
        if (!p) {
            return notFound();
        }
        Json body = parseBody(call);
        // operator[] adds a null for a record without the key, so it is turned into an array
        // before anything is searched or appended.
        Json& have = (*p)["requested_reviewers"];
        if (!have.is_array()) {
            have = Json::array();
        }
        for (const auto& login : body.value("reviewers", Json::array())) {
            if (!login.is_string() || !a->s.findUser(login.get<std::string>())) {
                return fail(404, "user does not exist [uid: 0, name: " + (login.is_string() ? login.get<std::string>() : "") + "]");
            }
            // Asking twice for the same reviewer leaves one entry.
            if (!hasAll(have, login.get<std::string>())) {
                have.push_back(login);
            }
        }
        return Reply::JSON(Json::array(), 201);
    });

    // Issues.
    r.AddKept(kRepo + "/issues", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        // Any value other than "issues" or "pulls", including none, lists both kinds together.
        const std::string type = call.param("type");
        // The flag travels with the pointer because the record itself does not say which list it
        // came from, and issueJson needs to know.
        std::vector<std::pair<Json*, bool>> items;
        for (const char* list : {"issues", "pulls"}) {
            const bool isPull = std::string(list) == "pulls";
            if ((type == "issues" && isPull) || (type == "pulls" && !isPull)) {
                continue;
            }
            for (auto& i : (*repo)[list]) {
                if (issueMatches(call, i)) {
                    items.emplace_back(&i, isPull);
                }
            }
        }
        // The dates are compared as text, which gives the order in time as long as they share one
        // ISO format and zone. Being stable, the sort keeps items of equal date in the order they
        // were gathered: issues before pull requests.
        std::stable_sort(items.begin(), items.end(), [](const auto& x, const auto& y) {
            return str(*x.first, "created_at") > str(*y.first, "created_at");
        });
        Json out = Json::array();
        for (auto& [i, isPull] : items) {
            out.push_back(a->issueJson(call, *repo, *i, isPull));
        }
        return paginate(call, out);
    });
    r.Add("POST", kRepo + "/issues", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        // A title that is not text counts as missing, so body["title"] is known to be a non-empty
        // string when it is stored below.
        if (text(body, "title", "").empty()) {
            return unprocessable("[Title]: Required");
        }
        Json labels;
        if (!labelNamesOf(*repo, body.value("labels", Json::array()), labels)) {
            return unprocessable("json: cannot unmarshal string into Go struct field CreateIssueOption.labels of type int64");
        }
        // Each assignee must be an existing user, and an organisation does not count, although
        // usersOf would render one. The check precedes nextNumber and the insertion, so a refused
        // request stores nothing.
        for (const auto& login : body.value("assignees", Json::array())) {
            if (!login.is_string() || !a->s.findUser(login.get<std::string>())) {
                return unprocessable("user does not exist [uid: 0, name: " + (login.is_string() ? login.get<std::string>() : "") + "]");
            }
        }
        Json issue{{"id", a->s.newId()},
                   {"number", a->s.nextNumber(*repo)},
                   {"title", body["title"]},
                   {"body", text(body, "body", "")},
                   {"user", call.login},
                   {"state", "open"},
                   {"labels", labels},
                   {"assignees", body.value("assignees", Json::array())},
                   {"created_at", now()},
                   {"updated_at", now()}};
        // The same translation from milestone id to number as for a new pull request; an unknown
        // id is passed over.
        if (body.contains("milestone") && body["milestone"].is_number_integer() && body["milestone"] != 0) {
            for (const auto& m : (*repo)["milestones"]) {
                if (m["id"] == body["milestone"]) {
                    issue["milestone"] = m["number"];
                }
            }
        }
        (*repo)["issues"].push_back(issue);
        return Reply::JSON(a->issueJson(call, *repo, (*repo)["issues"].back(), false), 201);
    });
    r.Add("GET", kRepo + "/issues/(\\d+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        // findIssue covers pull requests as well, so a pull request's number also works at the
        // issue address and is rendered with its pull_request part.
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        return ref.item ? Reply::JSON(a->issueJson(call, *repo, *ref.item, ref.isPull)) : notFound();
    });
    r.Add("PATCH", kRepo + "/issues/(\\d+)", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item) {
            return notFound();
        }
        Json& i = *ref.item;
        Json body = parseBody(call);
        // The whole list is checked before the first field is written, so a 422 leaves the item
        // untouched. A valid list replaces the old one and is not merged into it.
        if (body.contains("assignees")) {
            for (const auto& login : body["assignees"]) {
                if (!login.is_string() || !a->s.findUser(login.get<std::string>())) {
                    return unprocessable("user does not exist [uid: 0, name: " + (login.is_string() ? login.get<std::string>() : "") + "]");
                }
            }
            i["assignees"] = body["assignees"];
        }
        for (const char* key : {"title", "body"}) {
            if (body.contains(key) && body[key].is_string()) {
                i[key] = body[key];
            }
        }
        // ref may be a pull request, which is why merged is tested on the issue route: a merged
        // one cannot be reopened this way either. An issue without that field counts as not
        // merged.
        if (body.contains("state") && body["state"].is_string() && !i.value("merged", false)) {
            i["state"] = body["state"];
            if (body["state"] == "closed") {
                i["closed_at"] = now();
            } else {
                i.erase("closed_at");
            }
        }
        i["updated_at"] = now();
        return Reply::JSON(a->issueJson(call, *repo, i, ref.isPull), 201);
    });
    r.Add("PUT", kRepo + "/issues/(\\d+)/labels", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        if (!ref.item) {
            return notFound();
        }
        Json body = parseBody(call);
        // The names are gathered here first and assigned in one go further down, so a 422 halfway
        // through leaves the item's labels as they were. The request replaces the whole set, and
        // an empty list clears it.
        Json names = Json::array();
        for (const auto& l : body.value("labels", Json::array())) {
            // Gitea also takes names here; Forgejo only ids.
            if (l.is_string() && !a->forgejo) {
                // A name that the repository does not have is skipped, in line with unknown ids.
                if (a->s.findLabel(*repo, l.get<std::string>())) {
                    names.push_back(l);
                }
                continue;
            }
            // On Forgejo a text element arrives here and is refused, because labelNamesOf takes
            // integers only. An unknown id gives an empty list and adds nothing.
            Json one;
            if (!labelNamesOf(*repo, Json::array({l}), one)) {
                return unprocessable("json: cannot unmarshal string into Go struct field IssueLabelsOption.labels of type int64");
            }
            for (const auto& n : one) {
                names.push_back(n);
            }
        }
        (*ref.item)["labels"] = names;
        (*ref.item)["updated_at"] = now();
        Json out = Json::array();
        for (const auto& n : names) {
            // The lookup can be dereferenced because each name in the list was found among this
            // repository's labels just above. The answer follows the order of the request, while
            // labelsOf sorts by name.
            out.push_back(a->labelJson(call, *repo, *a->s.findLabel(*repo, n.get<std::string>())));
        }
        return Reply::JSON(out);
    });
    r.Add("GET", kRepo + "/issues/(\\d+)/comments", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        const int64_t number = toNumber(call.arg(3));
        // This separates an unknown number, which is a 404, from an item that has no comments,
        // which is an empty array.
        if (!a->s.findIssue(*repo, number).item) {
            return notFound();
        }
        Json out = Json::array();
        // Comments of all repositories share one list, so both the repository's id and the number
        // must match; numbers alone repeat between repositories. The answer holds all of them,
        // without pages.
        for (const auto& c : a->s.comments) {
            if (c["repo_id"] == (*repo)["id"] && c["number"] == number) {
                out.push_back(a->commentJson(call, *repo, c));
            }
        }
        return Reply::JSON(out);
    });
    r.Add("POST", kRepo + "/issues/(\\d+)/comments", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        // Commenting needs a login but no write access.
        if (call.login.empty()) {
            return needAuth();
        }
        const int64_t number = toNumber(call.arg(3));
        if (!a->s.findIssue(*repo, number).item) {
            return notFound();
        }
        Json body = parseBody(call);
        if (text(body, "body", "").empty()) {
            return unprocessable("[Body]: Required");
        }
        // The repository is stored by id, so the comment belongs to that record and not to an
        // address that another repository might take later.
        a->s.comments.push_back(Json{{"id", a->s.newId()},
                                     {"repo_id", (*repo)["id"]},
                                     {"number", number},
                                     {"user", call.login},
                                     {"body", body["body"]},
                                     {"created_at", now()},
                                     {"updated_at", now()}});
        return Reply::JSON(a->commentJson(call, *repo, a->s.comments.back()), 201);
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
    r.Add("POST", kRepo + "/labels", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json body = parseBody(call);
        std::string color = text(body, "color", "");
        // The leading "#" is optional in a request and never stored: "#FFAA00" is kept as
        // "ffaa00". Three-digit colours are accepted and stored with three digits.
        if (!color.empty() && color[0] == '#') {
            color = color.substr(1);
        }
        const bool hex = (color.size() == 6 || color.size() == 3) &&
                         std::all_of(color.begin(), color.end(), [](unsigned char c) { return std::isxdigit(c); });
        if (text(body, "name", "").empty() || !hex) {
            return unprocessable("[Name Color]: invalid label");
        }
        // The test above has shown that name is a non-empty string, so it can be used for the
        // lookup. Names have to be unique within a repository because items refer to labels by
        // name.
        if (a->s.findLabel(*repo, body["name"])) {
            return fail(409, "label already exists");
        }
        (*repo)["labels"].push_back(Json{{"id", a->s.newId()},
                                         {"name", body["name"]},
                                         {"color", lower(color)},
                                         {"description", text(body, "description", "")}});
        return Reply::JSON(a->labelJson(call, *repo, (*repo)["labels"].back()), 201);
    });
    r.Add("DELETE", kRepo + "/labels/(\\d+)", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json& labels = (*repo)["labels"];
        for (auto it = labels.begin(); it != labels.end(); ++it) {
            if ((*it)["id"] == toNumber(call.arg(3))) {
                // Copied before the erase, which destroys the record; the name is still needed to
                // clear the items.
                const std::string name = str(*it, "name");
                labels.erase(it);
                // Items hold label names, so the name has to go from issues and pull requests
                // alike. Otherwise a new label of the same name would show up on all items that
                // once had the old one.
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
                return Reply::Empty(204);
            }
        }
        return notFound();
    });
    r.Add("GET", kRepo + "/milestones", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        // Open milestones are the default. name matches any part of the title regardless of case,
        // so "v1" finds "Release V1.2", and both filters must hold.
        const std::string state = call.param("state", "open");
        const std::string name = call.param("name");
        Json out = Json::array();
        for (const auto& m : (*repo)["milestones"]) {
            if ((state == "all" || text(m, "state", "open") == state) &&
                (name.empty() || lower(str(m, "title")).find(lower(name)) != std::string::npos)) {
                out.push_back(a->milestoneJson(*repo, m));
            }
        }
        return paginate(call, out);
    });

    // Releases and their attachments.
    r.Add("GET", kRepo + "/releases", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        // Both filters have three settings: an absent parameter lets everything through, "true"
        // keeps only drafts or prereleases, and any other text keeps only the rest.
        const std::string draft = call.param("draft"), pre = call.param("pre-release");
        std::vector<Json*> items;
        for (auto& rel : (*repo)["releases"]) {
            if ((!draft.empty() && rel.value("draft", false) != (draft == "true")) ||
                (!pre.empty() && rel.value("prerelease", false) != (pre == "true"))) {
                continue;
            }
            items.push_back(&rel);
        }
        sortBy(items, "created_at", false);
        Json out = Json::array();
        for (Json* rel : items) {
            out.push_back(a->releaseJson(call, *repo, *rel));
        }
        return paginate(call, out);
    });
    r.Add("POST", kRepo + "/releases", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json body = parseBody(call);
        const std::string tag = text(body, "tag_name", "");
        if (tag.empty()) {
            return unprocessable("[TagName]: Required");
        }
        // Tags are compared exactly, and drafts count too, so a tag leads to one release at most
        // among those created here.
        for (const auto& rel : (*repo)["releases"]) {
            if (str(rel, "tag_name") == tag) {
                return fail(409, "Release is has no Tag");
            }
        }
        (*repo)["releases"].push_back(Json{{"id", a->s.newId()},
                                           {"tag_name", tag},
                                           {"name", text(body, "name", "")},
                                           {"body", text(body, "body", "")},
                                           {"author", call.login},
                                           {"target_commitish", text(body, "target_commitish", str(*repo, "default_branch"))},
                                           {"draft", body.value("draft", false)},
                                           {"prerelease", body.value("prerelease", false)},
                                           {"created_at", now()},
                                           {"published_at", now()},
                                           {"assets", Json::array()}});
        // published_at is stored even for a draft; releaseJson hides it behind the zero date as
        // long as the draft flag is set.
        return Reply::JSON(a->releaseJson(call, *repo, (*repo)["releases"].back()), 201);
    });
    r.Add("GET", kRepo + "/releases/tags/([^/]+)", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        for (const auto& rel : (*repo)["releases"]) {
            // The tag is one path segment, as the capture excludes slashes.
            if (str(rel, "tag_name") == call.arg(3)) {
                return Reply::JSON(a->releaseJson(call, *repo, rel));
            }
        }
        return notFound();
    });
    r.Add("DELETE", kRepo + "/releases/(\\d+)", [writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json& list = (*repo)["releases"];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if ((*it)["id"] == toNumber(call.arg(3))) {
                // The attachments are stored inside the release, so they go with it and their
                // download addresses stop working.
                list.erase(it);
                return Reply::Empty(204);
            }
        }
        return notFound();
    });
    // Takes the stored record and not a copy, since the download count is raised in it. This
    // changes the world on a GET, which does not clear kept pages; the kept lists, issues and pull
    // requests, do not show the count.
    auto serveAsset = [](Json& asset) {
        asset["download_count"] = asset.value("download_count", 0) + 1;
        Reply reply = Reply::Text(str(asset, "content"), text(asset, "content_type", "application/octet-stream"));
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + str(asset, "name") + "\"");
        return reply;
    };
    // The web address of an attachment: a private repository's needs the caller's credentials.
    r.Add("GET", "/([^/]+)/([^/]+)/releases/download/([^/]+)/([^/]+)", [a, repoOr404, serveAsset](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        for (auto& rel : (*repo)["releases"]) {
            if (str(rel, "tag_name") != call.arg(3)) {
                continue;
            }
            for (auto& asset : rel["assets"]) {
                // An external attachment is passed over here even if the name matches, because its
                // address is on the download host.
                if (str(asset, "name") == call.arg(4) && !asset.value("external", false)) {
                    return serveAsset(asset);
                }
            }
        }
        return notFound();
    });
    // The address holds neither owner nor repository, so all attachments are searched and the
    // derived identifier is compared. No login is involved: the route is anonymous, and the
    // identifier alone selects the file.
    r.Add("GET", "/downloads/attachments/([0-9a-f]+)", [a, serveAsset](Call& call) {
        for (auto& repo : a->s.repos) {
            for (auto& rel : repo["releases"]) {
                for (auto& asset : rel["assets"]) {
                    if (asset.value("external", false) && Api::uuidOf(asset) == call.arg(1)) {
                        return serveAsset(asset);
                    }
                }
            }
        }
        return Reply::Text("not found\n", "text/plain", 404);
    }, true);

    // Action runs (Gitea only) and commit statuses.
    if (!a->forgejo) {
        r.Add("GET", kRepo + "/actions/runs", [a, repoOr404](Call& call) {
            Json* repo = nullptr;
            if (!repoOr404(call, repo)) {
                return notFound();
            }
            std::vector<Json*> items;
            for (auto& run : (*repo)["runs"]) {
                items.push_back(&run);
            }
            sortBy(items, "created_at", false);
            Json all = Json::array();
            for (Json* run : items) {
                all.push_back(a->runJson(call, *repo, *run));
            }
            // paginate returns a bare array, but this listing is an object around it, so the body
            // is read back and wrapped while the Link and X-Total-Count headers stay. With 45
            // runs, page 2 at a limit of 30 has total_count 45 and 15 runs. An empty page gives
            // null for workflow_runs.
            Reply page = paginate(call, all);
            Json runs = Json::parse(page.body);
            page.body = Json{{"total_count", all.size()}, {"workflow_runs", runs.empty() ? Json(nullptr) : runs}}.dump();
            return page;
        });
        r.Add("GET", kRepo + "/actions/runs/(\\d+)", [a, repoOr404](Call& call) {
            Json* repo = nullptr;
            if (!repoOr404(call, repo)) {
                return notFound();
            }
            for (const auto& run : (*repo)["runs"]) {
                if (run["id"] == toNumber(call.arg(3))) {
                    return Reply::JSON(a->runJson(call, *repo, run));
                }
            }
            return notFound();
        });
    }
    // The greedy capture takes in slashes, so a branch such as feature/login works as a ref.
    r.Add("GET", kRepo + "/commits/(.+)/statuses", [a, repoOr404](Call& call) {
        Json* repo = nullptr;
        if (!repoOr404(call, repo)) {
            return notFound();
        }
        std::vector<Json*> items;
        // Statuses are found by the very text they were stored under; a branch name and the sha of
        // its head are not treated as the same ref. A repository created by a request has no such
        // list yet: operator[] then adds a null, and a loop over null visits nothing.
        for (auto& st : (*repo)["statuses"]) {
            if (str(st, "ref") == call.arg(3)) {
                items.push_back(&st);
            }
        }
        sortBy(items, "created_at", false);
        Json out = Json::array();
        for (Json* st : items) {
            out.push_back(a->statusJson(call, *repo, *st));
        }
        return paginate(call, out);
    });

    // Push mirrors: the repository's administrators only.
    r.Add("GET", kRepo + "/push_mirrors", [writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json out = Json::array();
        for (const auto& m : (*repo)["push_mirrors"]) {
            out.push_back(Api::mirrorJson(*repo, m));
        }
        return paginate(call, out);
    });
    r.Add("POST", kRepo + "/push_mirrors", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json body = parseBody(call);
        const std::string address = text(body, "remote_address", "");
        // For an https address the separator is at position 5, so the authority starts at 8 and
        // ends before the next slash. If there is no slash, the length comes out huge and substr
        // cuts it to the end of the text.
        const auto scheme = address.find("://");
        const std::string authority =
            scheme == std::string::npos ? "" : address.substr(scheme + 3, address.find('/', scheme + 3) - scheme - 3);
        if (scheme == std::string::npos || !(address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0)) {
            return fail(400, "Invalid url");
        }
        // Only the authority is searched, so an "@" later in the path is accepted. Credentials
        // belong in remote_username and remote_password.
        if (authority.find('@') != std::string::npos) {
            return fail(400, "The URL contains credentials");
        }
        // 0 passes, and so does 600 or more: "10m" is 600 and is taken, while "9m59s" is 599 and
        // is refused. A missing or non-text interval reads as empty, gives -1 and is refused too,
        // so body["interval"] is known to be text when it is stored below.
        const int64_t interval = durationSeconds(text(body, "interval", ""));
        if (interval < 0 || (interval > 0 && interval < 600)) {
            return fail(400, "invalid push mirror interval");
        }
        // The generated remote_name is what a client later passes to delete the mirror. The
        // password is kept because the sync handler checks whether there is one; mirrorJson leaves
        // it out of the answer.
        Json mirror{{"remote_name", "remote_mirror_" + std::to_string(a->s.newId())},
                    {"remote_address", address},
                    {"remote_username", text(body, "remote_username", "")},
                    {"remote_password", text(body, "remote_password", "")},
                    {"interval", body["interval"]},
                    {"sync_on_commit", body.value("sync_on_commit", false)},
                    {"created", now()},
                    {"last_update", ""},
                    {"last_error", ""}};
        (*repo)["push_mirrors"].push_back(mirror);
        return Reply::JSON(Api::mirrorJson(*repo, mirror));
    });
    r.Add("DELETE", kRepo + "/push_mirrors/([^/]+)", [writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        Json& list = (*repo)["push_mirrors"];
        for (auto it = list.begin(); it != list.end(); ++it) {
            // The name is matched within this repository's own list, so a mirror's name means
            // nothing at another repository's address.
            if (str(*it, "remote_name") == call.arg(3)) {
                list.erase(it);
                return Reply::Empty(204);
            }
        }
        return notFound();
    });
    // A sync marks every mirror as pushed now; one that has no credentials while its address asks
    // for them on this forge records the error a push would meet.
    r.Add("POST", kRepo + "/push_mirrors-sync", [writable](Call& call) {
        Json* repo = nullptr;
        Reply otherwise;
        if (!writable(call, repo, otherwise)) {
            return otherwise;
        }
        for (auto& m : (*repo)["push_mirrors"]) {
            m["last_update"] = now();
            // The slash is part of the comparison so that a port which merely begins with the same
            // digits does not count as this forge: without it, 3000 would match 30001.
            const bool local = str(m, "remote_address").rfind(call.webBase + "/", 0) == 0;
            // Set on each sync, so an earlier error is cleared once it no longer applies.
            // last_update is moved forward in both cases.
            m["last_error"] = local && str(m, "remote_password").empty() ? "authentication required" : "";
        }
        return Reply::Text("", "", 200);
    });
}

std::string setup(std::shared_ptr<World> world, Router& router, ForgeOptions& options, bool forgejo) {
    // Loaded records may lack these two lists, so they get empty ones; lists that exist are left
    // as they are. The loop has to come before world is moved into the Api below.
    for (auto& repo : world->repos) {
        for (const char* key : {"push_mirrors", "statuses"}) {
            if (!repo.contains(key)) {
                repo[key] = Json::array();
            }
        }
    }
    auto api = std::make_shared<Api>(std::move(world), forgejo, options.passwords);
    registerRoutes(api, router);
    options.errorBody = errorBody;
    options.commonHeaders = [](const std::string&) { return std::vector<std::pair<std::string, std::string>>{}; };
    // Replaces the defaults, so /api/v1 is what comes off a path before routing; this is why the
    // patterns above begin at /repos or /user. The download routes are written with their full
    // path because they do not carry that prefix.
    options.apiPrefixes = {"/api/v1"};
    // Cleared because no upload route is registered here; with the defaults left in place, a path
    // starting with /uploads would be cut as well.
    options.uploadPrefixes = {};
    return "";
}

}  // namespace

std::string Setup(std::shared_ptr<World> world, Router& router, ForgeOptions& options) {
    return setup(std::move(world), router, options, false);
}

std::string SetupForgejo(std::shared_ptr<World> world, Router& router, ForgeOptions& options) {
    return setup(std::move(world), router, options, true);
}

}  // namespace zil::fakeforge::gitea
