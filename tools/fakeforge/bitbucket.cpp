/*
 * Answers a Bitbucket Cloud style REST API from a shared in-memory World. Setup wraps the World in
 * an Api object and registers routes whose handlers hold that object by shared_ptr. A handler
 * looks up its record, checks login and rights, changes the World's JSON in place if asked to, and
 * replies with a shape built by one of Api's JSON methods. Lists go through paginate, which builds
 * the entries of the requested page. UUIDs are mostly derived from stored ids when needed, so
 * lookups compute them again and compare.
 */
#include "bitbucket.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace zil::fakeforge::bitbucket {
namespace {

// The workspace is capture group 1 and the repository is group 2. A pattern that continues from
// here therefore finds its own first capture, such as a pull request number or pipeline id, in
// call.arg(3).
const std::string kRepo = "/repositories/([^/]+)/([^/]+)";
// Ends most patterns so that a path matches with or without a trailing slash.
const std::string kSlash = "/?";

// Bitbucket's error bodies: {"type": "error", "error": {"message": "..."}}.
Json errorBody(int, const std::string& message) {
    // The status is left out of the body. The parameter exists because Setup also installs this
    // function as options.errorBody, which keeps errors raised outside these handlers in the same
    // shape as those from fail.
    return Json{{"type", "error"}, {"error", {{"message", message}}}};
}
Reply fail(int status, const std::string& message) { return Reply::JSON(errorBody(status, message), status); }
Reply notFound(const std::string& message = "Resource not found") { return fail(404, message); }
Reply needAuth() { return fail(401, "Access token expired or missing"); }
Reply forbidden() { return fail(403, "You do not have access to this resource"); }
Reply badRequest(const std::string& message) { return fail(400, message); }

// Decodes a path segment: %7Babc%7D becomes {abc}. Unlike form decoding it leaves a plus sign
// alone, as plus has no special meaning in a path. An incomplete escape such as %4 is copied
// unchanged.
std::string pctDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Bitbucket writes times with microseconds and an offset: "2024-03-10T15:00:00.000000+00:00".
Json ts(const Json& value) {
    if (!value.is_string()) {
        return nullptr;
    }
    std::string t = value.get<std::string>();
    // Recognises the form 2024-03-10T15:00:00Z by its 20 characters and closing Z, keeps the first
    // 19 and appends the fraction and offset. Strings of another shape pass through untouched, and
    // a value that is not a string becomes null.
    if (t.size() == 20 && t.back() == 'Z') {
        t = t.substr(0, 19) + ".000000+00:00";
    }
    return t;
}
Json ts(const Json& j, const char* key) { return ts(orNull(j, key)); }

// A UUID text "{xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx}" made from seed.
std::string uuidFor(const std::string& seed) {
    // Cuts the hash into groups of 8, 4, 3, 3 and 12 characters and puts a fixed 4 and 8 in front
    // of the two short ones, where a UUID carries its version and variant; hash positions 12 and
    // 16 are skipped. The lookups depend on the same seed giving the same text, so changing a
    // seed's prefix changes the ids clients see.
    const std::string h = fakeSha(seed);
    return "{" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-8" + h.substr(17, 3) + "-" +
           h.substr(20, 12) + "}";
}

// The result is an object whatever JSON value arrives: an empty body, an array or a number all
// give an empty object. Handlers can thus call contains and value on it directly and report a
// missing field as usual.
Json parseBody(const Call& call) {
    if (call.body.empty()) {
        return Json::object();
    }
    Json j = Json::parse(call.body);
    return j.is_object() ? j : Json::object();
}

// One page of items: {"size", "page", "pagelen", "values", "next"/"previous" when there are such}.
Reply paginate(const Call& call, size_t total, const std::function<Json(size_t)>& item, int maxPagelen) {
    // A page length below 1 falls back to 10 and one above the route's limit is cut to it: with a
    // limit of 100, pagelen=500 gives 100. Page numbers below 1 become 1.
    int pagelen = intParam(call, "pagelen", 10);
    pagelen = pagelen < 1 ? 10 : std::min(pagelen, maxPagelen);
    const int page = std::max(1, intParam(call, "page", 1));
    Json values = Json::array();
    // Page 2 with a length of 10 covers indexes 10 to 19. The first test also stops at the end of
    // the list, so with 25 items page 3 holds five and page 4 is an empty list and not an error.
    // item is called just for indexes inside this page and below total.
    for (size_t i = static_cast<size_t>(page - 1) * static_cast<size_t>(pagelen);
         i < total && i < static_cast<size_t>(page) * static_cast<size_t>(pagelen); ++i) {
        values.push_back(item(i));
    }
    // Builds a neighbouring page's address from the current query, changing only the page value.
    // Filters and page length are carried over, so state=OPEN&page=2 leads to state=OPEN&page=3.
    // If the request named no page, the parameter is added at the end.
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
        return call.apiBase + call.path + q;
    };
    Json body{{"size", total}, {"page", page}, {"pagelen", pagelen}, {"values", values}};
    // With 25 items of 10 a page, page 2 ends at 20 and gets a next link, while page 3 would end
    // at 30 and gets none. Clients that follow next until it is missing thus stop at the right
    // place.
    if (static_cast<size_t>(page) * static_cast<size_t>(pagelen) < total) {
        body["next"] = link(page + 1);
    }
    if (page > 1) {
        body["previous"] = link(page - 1);
    }
    return Reply::JSON(body);
}

Reply paginate(const Call& call, const std::vector<Json>& items, int maxPagelen = 100) {
    // Capturing the list by reference is fine here because the other overload calls the function
    // before it returns and does not keep it.
    return paginate(call, items.size(), [&items](size_t i) { return items[i]; }, maxPagelen);
}

// A multipart/form-data body: fields by name, files as (file name, content).
struct Form {
    std::map<std::string, std::string> fields;
    std::vector<std::pair<std::string, std::string>> files;
    // Becomes true only once the closing delimiter has been seen, so a cut-off body or a wrong
    // content type can be told apart from a form without parts.
    bool ok = false;
};

std::string dispositionParam(const std::string& header, const std::string& name) {
    const std::string key = name + "=\"";
    // Looks for the name with its leading semicolon and space. Without them, a search for name="
    // would also match the tail of filename=" and return the file's name as the field's name.
    size_t at = header.find("; " + key);
    if (at == std::string::npos) {
        return {};
    }
    // Moves past the two separator characters and the key to the first character of the value. The
    // loop ends at the closing quote, and a backslash makes the next character literal: a\"b.txt
    // is read as a"b.txt.
    at += 2 + key.size();
    std::string out;
    for (; at < header.size() && header[at] != '"'; ++at) {
        if (header[at] == '\\' && at + 1 < header.size()) {
            ++at;
        }
        out += header[at];
    }
    return out;
}

// Walks the body from delimiter to delimiter, with pos at the start of one on each round. Any
// irregularity leaves the loop with ok still false, while the parts read so far remain in the
// form, so callers must test ok before they use them.
Form parseForm(const Call& call) {
    Form form;
    const std::string ct = call.header("content-type");
    const size_t b = ct.find("boundary=");
    if (ct.rfind("multipart/form-data", 0) != 0 || b == std::string::npos) {
        return form;
    }
    // The 9 is the length of boundary=. A quoted value loses its quotes: for "abc" the closing
    // quote is at index 4, so three characters are taken from index 1.
    std::string boundary = ct.substr(b + 9);
    if (!boundary.empty() && boundary.front() == '"') {
        boundary = boundary.substr(1, boundary.find('"', 1) - 1);
    }
    const std::string delim = "--" + boundary;
    size_t pos = call.body.find(delim);
    while (pos != std::string::npos) {
        pos += delim.size();
        // Two dashes directly after a delimiter mark the last one. Otherwise a line break follows,
        // which the step below skips to reach the part's headers.
        if (call.body.compare(pos, 2, "--") == 0) {
            form.ok = true;
            break;
        }
        pos += 2;  // CRLF
        const size_t headEnd = call.body.find("\r\n\r\n", pos);
        // The line break in front of a delimiter belongs to the delimiter, so it is part of the
        // search text and stays out of the content. A blank line found only after the next
        // delimiter belongs to a later part, which means this one has no proper header block.
        const size_t next = call.body.find("\r\n" + delim, pos);
        if (headEnd == std::string::npos || next == std::string::npos || headEnd > next) {
            break;
        }
        const std::string head = call.body.substr(pos, headEnd - pos);
        // Starts after the four characters of the blank line and stops before the line break of
        // the next delimiter. The bytes are taken as they are, so binary files and line breaks
        // inside them survive.
        const std::string content = call.body.substr(headEnd + 4, next - headEnd - 4);
        std::string disposition;
        std::istringstream lines(head);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Header names are case-insensitive, so the first 20 characters, the length of
            // content-disposition: with its colon, are compared in lower case. Only the name is
            // lowered; the line is stored with its own spelling because it holds file names.
            if (lower(line.substr(0, 20)) == "content-disposition:") {
                disposition = line;
            }
        }
        const std::string name = dispositionParam(disposition, "name");
        // The presence of a filename decides between file and field. Files are kept in order and
        // may repeat a name, whereas a repeated field keeps its last content.
        if (disposition.find("filename=\"") != std::string::npos) {
            form.files.emplace_back(dispositionParam(disposition, "filename"), content);
        } else {
            form.fields[name] = content;
        }
        // Skips the line break so that pos is again at the start of a delimiter, as the top of the
        // loop expects.
        pos = next + 2;
    }
    return form;
}

// Lookups and the JSON shapes of Bitbucket's API. Every method runs under the forge's lock.
class Api {
public:
    // s is bound through the member world, not through the parameter, which has been moved from by
    // then. This needs world to be declared before s, because members are initialised in the order
    // of their declaration.
    explicit Api(std::shared_ptr<World> w) : world(std::move(w)), s(*world) {}

    std::shared_ptr<World> world;
    World& s;

    static std::string fullPath(const Json& repo) { return str(repo, "owner") + "/" + str(repo, "name"); }

    // The prefix in the seed keeps kinds apart: a user and a repository that share an id still get
    // different UUIDs. The other seeds in this class follow the same rule.
    std::string userUUID(const Json& u) { return uuidFor("user:" + u["id"].dump()); }
    std::string accountID(const Json& u) { return "557058:" + u["id"].dump(); }

    // A user by "{uuid}" or account id; nicknames are no longer accepted in paths.
    Json* userBySelector(const std::string& raw) {
        // Computes both ids for each user and compares, as neither is stored. Path arguments
        // arrive with encoded braces, hence the decoding; ids taken from a JSON body pass through
        // it unchanged, because neither form contains a percent sign.
        const std::string sel = pctDecode(raw);
        for (auto& u : s.users) {
            if (sel == userUUID(u) || sel == accountID(u)) {
                return &u;
            }
        }
        return nullptr;
    }

    Json userJson(const Call& call, const std::string& login) {
        const Json* u = s.findUser(login);
        // An unknown login gives JSON null and not an error. Most callers put that straight into
        // their answer as an empty user; the reviewer list in prJson leaves such entries out
        // instead.
        if (u == nullptr) {
            return nullptr;
        }
        const std::string name = str(*u, "login");
        const std::string uuid = userUUID(*u);
        return Json{{"type", "user"},
                    {"uuid", uuid},
                    {"account_id", accountID(*u)},
                    {"nickname", name},
                    {"display_name", str(*u, "name").empty() ? name : str(*u, "name")},
                    {"links",
                     {{"self", {{"href", call.apiBase + "/users/" + urlEncode(uuid)}}},
                      {"html", {{"href", call.webBase + "/" + urlEncode(uuid) + "/"}}},
                      {"avatar", {{"href", call.webBase + "/account/" + name + "/avatar/"}}}}}};
    }

    Json workspaceJson(const Call& call, const std::string& slug) {
        std::string name = slug;
        std::string created = "2020-01-01T00:00:00Z";
        std::string id = slug;
        // An organisation takes precedence over a user of the same name, as in workspaceSlug. The
        // UUID seed includes the kind, so organisation 5 and user 5 become workspace:org:5 and
        // workspace:user:5. If neither exists, the slug itself stands in for name and id.
        if (const Json* o = s.findOrg(slug)) {
            name = str(*o, "name").empty() ? slug : str(*o, "name");
            created = o->value("created_at", created);
            id = "org:" + (*o)["id"].dump();
        } else if (const Json* u = s.findUser(slug)) {
            name = str(*u, "name").empty() ? slug : str(*u, "name");
            id = "user:" + (*u)["id"].dump();
        }
        return Json{{"type", "workspace"},
                    {"uuid", uuidFor("workspace:" + id)},
                    {"slug", slug},
                    {"name", name},
                    {"is_private", false},
                    {"created_on", ts(Json(created))},
                    {"links",
                     {{"self", {{"href", call.apiBase + "/workspaces/" + slug}}},
                      {"html", {{"href", call.webBase + "/" + slug + "/"}}},
                      {"avatar", {{"href", call.webBase + "/workspaces/" + slug + "/avatar/"}}}}}};
    }

    // A workspace is an organisation or a user's personal one; its canonical slug.
    std::string workspaceSlug(const std::string& raw) {
        // Returns the login as it is stored, not as the request spelled it, so answers show one
        // spelling. An empty result means no such workspace, and handlers must test for that
        // before using it.
        const std::string slug = pctDecode(raw);
        if (const Json* o = s.findOrg(slug)) {
            return str(*o, "login");
        }
        if (const Json* u = s.findUser(slug)) {
            return str(*u, "login");
        }
        return {};
    }

    // The members of a workspace: an organisation's, or a user with the people who commit to the
    // user's repositories.
    std::vector<std::string> members(const std::string& slug) {
        std::vector<std::string> out;
        // Adds a login unless sameName already matches one in the list, so a person who
        // contributes to several repositories is listed once and the order of first appearance is
        // kept.
        auto add = [&out](const std::string& login) {
            for (const auto& o : out) {
                if (sameName(o, login)) {
                    return;
                }
            }
            out.push_back(login);
        };
        if (const Json* o = s.findOrg(slug)) {
            for (const auto& m : o->value("members", Json::array())) {
                add(m.get<std::string>());
            }
            return out;
        }
        if (s.findUser(slug) == nullptr) {
            return out;
        }
        add(slug);
        for (const auto& r : s.repos) {
            if (sameName(str(r, "owner"), slug)) {
                for (const auto& c : r.value("contributors", Json::array())) {
                    // A contributor may be just a name and address without an account, and a login
                    // may be unknown to the world. Both are skipped, so that the user lookup for
                    // each of these members finds someone.
                    if (c.contains("login") && s.findUser(str(c, "login"))) {
                        add(str(c, "login"));
                    }
                }
            }
        }
        return out;
    }

    // A user may create in the personal workspace, and otherwise needs to be a member of the
    // organisation. createRepo has already turned away empty logins and empty slugs before it
    // asks.
    bool canCreateIn(const std::string& slug, const std::string& login) {
        if (sameName(slug, login)) {
            return true;
        }
        const Json* o = s.findOrg(slug);
        return o != nullptr && s.isMember(*o, login);
    }

    // Builds the full repository answer, including the nested workspace. The clone links are
    // formed from the web address and the full name, so the HTTPS one has the owner/name.git
    // layout.
    Json repoJson(const Call& call, const Json& r) {
        const std::string full = fullPath(r);
        const std::string owner = str(r, "owner");
        Json j{{"type", "repository"},
               {"uuid", uuidFor("repo:" + r["id"].dump())},
               {"slug", str(r, "name")},
               {"name", str(r, "name")},
               {"full_name", full},
               {"description", str(r, "description")},
               {"scm", "git"},
               {"is_private", r.value("private", false)},
               {"language", str(r, "language")},
               {"mainbranch", {{"type", "branch"}, {"name", r.value("default_branch", "main")}}},
               {"workspace", workspaceJson(call, owner)},
               {"created_on", ts(r, "created_at")},
               {"updated_on", ts(r, "updated_at")},
               {"links",
                {{"self", {{"href", call.apiBase + "/repositories/" + full}}},
                 {"html", {{"href", call.webBase + "/" + full}}},
                 {"clone",
                  Json::array({Json{{"name", "https"}, {"href", call.webBase + "/" + full + ".git"}},
                               Json{{"name", "ssh"}, {"href", "git@127.0.0.1:" + full + ".git"}}})}}}};
        // An organisation appears as a team and brings a project with the fixed key PROJ. A
        // personal repository has the user as its owner and no project field, so clients have to
        // cope with its absence.
        if (const Json* o = s.findOrg(owner)) {
            j["owner"] = Json{{"type", "team"}, {"username", str(*o, "login")}, {"display_name", orNull(*o, "name")}};
            j["project"] = Json{{"type", "project"}, {"key", "PROJ"}, {"name", str(*o, "name").empty() ? owner : str(*o, "name")}};
        } else {
            j["owner"] = userJson(call, owner);
        }
        if (r.contains("parent") && r["parent"].is_string()) {
            j["parent"] = Json{{"type", "repository"}, {"full_name", r["parent"]}};
        }
        return j;
    }

    Json* repo(const Call& call) {
        return s.findRepo(pctDecode(call.arg(1)), pctDecode(call.arg(2)), call.login);
    }

    // Bitbucket's word for a pull request's state.
    static std::string prState(const Json& p) {
        // A stored bb_state wins, because the world's own fields cannot express SUPERSEDED.
        // Without one, open gives OPEN, and a closed pull request is MERGED or DECLINED depending
        // on its merged flag.
        if (p.contains("bb_state")) {
            return str(p, "bb_state");
        }
        if (str(p, "state") == "open") {
            return "OPEN";
        }
        return p.value("merged", false) ? "MERGED" : "DECLINED";
    }

    Json prJson(const Call& call, const Json& r, const Json& p) {
        const std::string full = fullPath(r);
        const int64_t n = p["number"].get<int64_t>();
        // Reviewers who are no longer known are left out. Approvals are handled differently below:
        // each one yields a participant, whose user is null if the login is unknown.
        Json reviewers = Json::array();
        for (const auto& login : p.value("requested_reviewers", Json::array())) {
            Json u = userJson(call, login.get<std::string>());
            if (!u.is_null()) {
                reviewers.push_back(u);
            }
        }
        Json participants = Json::array();
        for (const auto& login : p.value("approvals", Json::array())) {
            participants.push_back(Json{{"type", "participant"},
                                        {"user", userJson(call, login.get<std::string>())},
                                        {"role", "PARTICIPANT"},
                                        {"approved", true}});
        }
        // Both ends of a pull request are described as branches of this repository. The commit
        // hash is the first 12 characters of a hash over repository and branch name, so it stays
        // the same from call to call and does not reflect any real commit.
        auto ref = [&](const std::string& branch) {
            return Json{{"branch", {{"name", branch}}},
                        {"commit", {{"hash", fakeSha(full + ":" + branch).substr(0, 12)}}},
                        {"repository", {{"type", "repository"}, {"full_name", full}, {"name", str(r, "name")}}}};
        };
        const std::string state = prState(p);
        Json j{{"type", "pullrequest"},
               {"id", n},
               {"title", str(p, "title")},
               {"description", str(p, "body")},
               {"state", state},
               {"author", userJson(call, str(p, "user"))},
               {"source", ref(str(p, "head"))},
               {"destination", ref(p.value("base", r.value("default_branch", "main")))},
               {"reviewers", reviewers},
               {"participants", participants},
               {"close_source_branch", p.value("close_source_branch", false)},
               {"comment_count", s.commentCount(r, n)},
               {"task_count", 0},
               {"created_on", ts(p, "created_at")},
               {"updated_on", ts(p, "updated_at")},
               {"links",
                {{"self", {{"href", call.apiBase + "/repositories/" + full + "/pullrequests/" + std::to_string(n)}}},
                 {"html", {{"href", call.webBase + "/" + full + "/pull-requests/" + std::to_string(n)}}}}}};
        // The merge fields appear only in this state. The merge commit's hash comes from the
        // repository and the number, so repeated reads agree without anything being stored.
        if (state == "MERGED") {
            j["merged_on"] = ts(p, "merged_at");
            j["merge_commit"] = Json{{"hash", fakeSha(full + ":merge:" + std::to_string(n)).substr(0, 12)}};
        }
        if (state == "DECLINED" || state == "SUPERSEDED" || state == "MERGED") {
            j["closed_on"] = ts(p, "closed_at");
        }
        return j;
    }

    // Bitbucket's word for an issue's state: kept once set, else from the world's open or closed.
    static std::string issueState(const Json& i) {
        // A stored word wins, so words such as on hold survive although the world knows just open
        // and closed. Without one, an open issue is new while nobody is assigned and open once
        // someone is; anything else is resolved. An issue with a stored word therefore does not
        // change it when it is assigned.
        if (i.contains("bb_state")) {
            return str(i, "bb_state");
        }
        if (str(i, "state") == "open") {
            return i.value("assignees", Json::array()).empty() ? "new" : "open";
        }
        return "resolved";
    }

    Json issueJson(const Call& call, const Json& r, const Json& i) {
        const std::string full = fullPath(r);
        const int64_t n = i["number"].get<int64_t>();
        // The world keeps a list of assignees while this answer has room for one, so the first is
        // shown and an empty list gives null.
        const Json assignees = i.value("assignees", Json::array());
        return Json{{"type", "issue"},
                    {"id", n},
                    {"title", str(i, "title")},
                    {"content", {{"raw", str(i, "body")}, {"markup", "markdown"}}},
                    {"state", issueState(i)},
                    {"kind", "bug"},
                    {"priority", "major"},
                    {"reporter", userJson(call, str(i, "user"))},
                    {"assignee", assignees.empty() ? Json(nullptr) : userJson(call, assignees[0].get<std::string>())},
                    {"votes", 0},
                    {"created_on", ts(i, "created_at")},
                    {"updated_on", ts(i, "updated_at")},
                    {"links",
                     {{"self", {{"href", call.apiBase + "/repositories/" + full + "/issues/" + std::to_string(n)}}},
                      {"html", {{"href", call.webBase + "/" + full + "/issues/" + std::to_string(n)}}}}}};
    }

    // The caller supplies the type text in kind, since pull request and issue comments are stored
    // alike. A comment without a change time reports its creation time as the update.
    Json commentJson(const Call& call, const Json& r, const Json& c, const char* kind) {
        const std::string full = fullPath(r);
        return Json{{"type", kind},
                    {"id", c["id"]},
                    {"content", {{"raw", str(c, "body")}, {"markup", "markdown"}}},
                    {"user", userJson(call, str(c, "user"))},
                    {"created_on", ts(c, "created_at")},
                    {"updated_on", ts(c.contains("updated_at") ? c["updated_at"] : c["created_at"])},
                    {"links", {{"html", {{"href", call.webBase + "/" + full + "#comment-" + c["id"].dump()}}}}}};
    }

    std::vector<Json> comments(const Call& call, const Json& r, int64_t number, const char* kind) {
        std::vector<Json> out;
        for (const auto& c : s.comments) {
            // Comments of all repositories sit in one list and are matched by repository id and
            // number. Whether the number is an issue or a pull request is not checked here; the
            // comment routes settle that with findIssue before they call.
            if (c["repo_id"] == r["id"] && c["number"] == number) {
                out.push_back(commentJson(call, r, c, kind));
            }
        }
        return out;
    }

    static std::string runUUID(const Json& run) { return uuidFor("pipeline:" + run["id"].dump()); }
    static std::string stepUUID(const Json& job) { return uuidFor("step:" + job["id"].dump()); }

    // A pipeline or step state from the world's status and conclusion.
    static Json stateJson(const Json& x) {
        // A record without a status counts as completed. Apart from in_progress and completed, any
        // status, queued among them, is reported as pending.
        const std::string status = x.value("status", "completed");
        if (status == "in_progress") {
            return Json{{"type", "pipeline_state_in_progress"}, {"name", "IN_PROGRESS"}, {"stage", {{"name", "RUNNING"}}}};
        }
        if (status != "completed") {
            return Json{{"type", "pipeline_state_pending"}, {"name", "PENDING"}};
        }
        const std::string c = str(x, "conclusion");
        // Cancelled becomes STOPPED, and a missing or unlisted conclusion becomes ERROR. The
        // result also forms the type name, so success ends up as
        // pipeline_state_completed_successful.
        const std::string result = c == "success" ? "SUCCESSFUL" : c == "cancelled" ? "STOPPED" : c == "failure" ? "FAILED" : "ERROR";
        return Json{{"type", "pipeline_state_completed"},
                    {"name", "COMPLETED"},
                    {"result", {{"type", "pipeline_state_completed_" + lower(result)}, {"name", result}}}};
    }

    // A run without a recorded commit gets a hash derived from repository and run id. Any event
    // other than push is shown as a manual trigger, which covers the workflow_dispatch runs
    // created by the POST route.
    Json pipelineJson(const Call& call, const Json& r, const Json& run) {
        const std::string full = fullPath(r);
        Json j{{"type", "pipeline"},
               {"uuid", runUUID(run)},
               {"creator", userJson(call, str(run, "actor"))},
               {"repository", {{"type", "repository"}, {"full_name", full}}},
               {"target",
                {{"type", "pipeline_ref_target"},
                 {"ref_type", "branch"},
                 {"ref_name", str(run, "head_branch")},
                 {"commit",
                  {{"type", "commit"}, {"hash", run.value("head_sha", fakeSha(full + ":" + run["id"].dump()))}}}}},
               {"trigger",
                {{"type", str(run, "event") == "push" ? "pipeline_trigger_push" : "pipeline_trigger_manual"},
                 {"name", str(run, "event") == "push" ? "PUSH" : "MANUAL"}}},
               {"state", stateJson(run)},
               {"created_on", ts(run, "created_at")},
               {"links",
                {{"type", "pipelines_pipeline_links"},
                 {"self",
                  {{"type", "pipelines_links_section_href"},
                   {"href", call.apiBase + "/repositories/" + full + "/pipelines/" + urlEncode(runUUID(run))}}}}}};
        // The build number and the web link built from it are present only for runs that have a
        // run_number. Such runs can be fetched by that number as well as by UUID.
        if (run.contains("run_number")) {
            j["build_number"] = run["run_number"];
            j["links"]["html"] = {{"href", call.webBase + "/" + full + "/pipelines/results/" + run["run_number"].dump()}};
        }
        // The world has no separate start and end times for a run. The creation time serves as the
        // start once the run has left the queue, and the last update serves as the end, so whoever
        // completes a run must also set updated_at.
        if (run.value("status", "completed") != "queued") {
            j["started_on"] = ts(run, "created_at");
        }
        if (run.value("status", "completed") == "completed") {
            j["completed_on"] = ts(run, "updated_at");
        }
        return j;
    }

    // A pipeline by build number or "{uuid}".
    Json* run(Json& r, const std::string& raw) {
        const std::string id = pctDecode(raw);
        for (auto& x : r["runs"]) {
            // The build number is compared as text, so an id that is not a number needs no special
            // handling: "12" matches run 12, while "012" matches nothing. The pointer leads into
            // the repository's own run list, which lets stopPipeline change the run in place.
            if (id == runUUID(x) || (x.contains("run_number") && x["run_number"].dump() == id)) {
                return &x;
            }
        }
        return nullptr;
    }

    Json stepJson(const Json& job) {
        Json j{{"type", "pipeline_step"}, {"uuid", stepUUID(job)}, {"name", str(job, "name")}, {"state", stateJson(job)}};
        // Steps carry real times where the job has them; a job that has not started simply lacks
        // the fields.
        if (job.contains("started_at")) {
            j["started_on"] = ts(job, "started_at");
        }
        if (job.contains("completed_at")) {
            j["completed_on"] = ts(job, "completed_at");
        }
        return j;
    }

    // Shows file names and links but not the contents, which have their own route. The numeric id
    // is a hash of the text id reduced to the range 1 to 1000000000; the route lookups compare the
    // text id and not this number.
    Json snippetJson(const Call& call, const Json& g) {
        const std::string owner = str(g, "owner");
        const std::string base = "/snippets/" + owner + "/" + str(g, "id");
        Json files = Json::object();
        // The copy needs a name of its own: items() refers to the object it is called on, and a
        // temporary would be gone before the loop body runs.
        const Json given = g.value("files", Json::object());
        for (const auto& [name, f] : given.items()) {
            files[name] = Json{{"links",
                                {{"self", {{"href", call.apiBase + base + "/files/" + urlEncode(name)}}},
                                 {"html", {{"href", call.webBase + base + "#file-" + urlEncode(name)}}}}}};
        }
        // Bitbucket numbers snippets; paths take the encoded id (here the world's gist id).
        return Json{{"type", "snippet"},
                    {"id", static_cast<int64_t>(std::hash<std::string>{}(str(g, "id")) % 1000000000) + 1},
                    {"title", str(g, "description")},
                    {"scm", "git"},
                    {"is_private", !g.value("public", false)},
                    {"owner", userJson(call, owner)},
                    {"creator", userJson(call, owner)},
                    {"created_on", ts(g, "created_at")},
                    {"updated_on", ts(g, "updated_at")},
                    {"files", files},
                    {"links", {{"self", {{"href", call.apiBase + base}}}, {"html", {{"href", call.webBase + base}}}}}};
    }

    static std::string keyUUID(const Json& k) {
        // Keys added through the API store their UUID, and others get one from their id. Both use
        // the seed key: followed by the id, so the two ways agree.
        return k.contains("uuid") ? str(k, "uuid") : uuidFor("key:" + k["id"].dump());
    }

    // The owner must be a known user, because the self link dereferences the result of findUser
    // without a test. The routes below meet this by passing only keys whose owner is the logged-in
    // user.
    Json keyJson(const Call& call, const Json& k) {
        return Json{{"type", "ssh_key"},
                    {"uuid", keyUUID(k)},
                    {"key", str(k, "key")},
                    {"label", str(k, "title")},
                    {"comment", ""},
                    {"fingerprint", "SHA256:" + fakeSha(str(k, "key")).substr(0, 43)},
                    {"created_on", ts(k, "created_at")},
                    {"last_used", nullptr},
                    {"owner", userJson(call, str(k, "owner"))},
                    {"links", {{"self", {{"href", call.apiBase + "/users/" + urlEncode(userUUID(*s.findUser(str(k, "owner")))) + "/ssh-keys/" + urlEncode(keyUUID(k))}}}}}};
    }
};

// Handlers capture the shared_ptr by value, which keeps the Api and its World alive as long as the
// router keeps the handlers. Small lookup lambdas are copied into them in the same way.
void registerRoutes(const std::shared_ptr<Api>& a, Router& r) {
    // Returns nullptr when there is no repository to show; despite its name it sends nothing. Each
    // handler tests the pointer and answers 404 itself.
    auto repoOr404 = [a](Call& call) -> Json* { return a->repo(call); };

    // Users and workspaces.
    r.Add("GET", "/user", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json j = a->userJson(call, call.login);
        // Relies on a login that is not empty belonging to a known user, as the result of findUser
        // is dereferenced directly. Only the signed-in user's own answer has this field and the
        // ones after it.
        j["created_on"] = ts(Json(a->s.findUser(call.login)->value("created_at", "2020-01-01T00:00:00Z")));
        j["account_status"] = "active";
        j["is_staff"] = false;
        j["has_2fa_enabled"] = nullptr;
        return Reply::JSON(j);
    });
    r.Add("GET", "/users/([^/]+)" + kSlash, [a](Call& call) {
        Json* u = a->userBySelector(call.arg(1));
        if (u == nullptr) {
            return notFound("No user or workspace with the given id");
        }
        return Reply::JSON(a->userJson(call, str(*u, "login")));
    });
    r.Add("GET", "/workspaces" + kSlash, [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        // The personal workspace comes first and is always present, followed by the organisations
        // the user belongs to in the world's order.
        std::vector<Json> out{a->workspaceJson(call, str(*a->s.findUser(call.login), "login"))};
        for (const auto& o : a->s.orgs) {
            if (a->s.isMember(o, call.login)) {
                out.push_back(a->workspaceJson(call, str(o, "login")));
            }
        }
        return paginate(call, out);
    });
    r.Add("GET", "/workspaces/([^/]+)" + kSlash, [a](Call& call) {
        const std::string slug = a->workspaceSlug(call.arg(1));
        if (slug.empty()) {
            return notFound("No workspace with identifier '" + pctDecode(call.arg(1)) + "'.");
        }
        return Reply::JSON(a->workspaceJson(call, slug));
    });
    r.Add("GET", "/workspaces/([^/]+)/members" + kSlash, [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        const std::string slug = a->workspaceSlug(call.arg(1));
        if (slug.empty()) {
            return notFound("No workspace with identifier '" + pctDecode(call.arg(1)) + "'.");
        }
        std::vector<Json> out;
        for (const auto& login : a->members(slug)) {
            out.push_back(Json{{"type", "workspace_membership"},
                               {"user", a->userJson(call, login)},
                               {"workspace", a->workspaceJson(call, slug)}});
        }
        return paginate(call, out);
    });

    // Repositories.
    r.Add("GET", "/repositories/([^/]+)" + kSlash, [a](Call& call) {
        const std::string slug = a->workspaceSlug(call.arg(1));
        if (slug.empty()) {
            return notFound("No workspace with identifier '" + pctDecode(call.arg(1)) + "'.");
        }
        std::vector<Json> out;
        for (const auto& repo : a->s.repos) {
            // Repositories the caller may not see are left out silently, so the size in the answer
            // counts just the visible ones.
            if (sameName(str(repo, "owner"), slug) && a->s.canSee(repo, call.login)) {
                out.push_back(a->repoJson(call, repo));
            }
        }
        return paginate(call, out);
    });
    r.Add("GET", kRepo + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound("Repository " + pctDecode(call.arg(1)) + "/" + pctDecode(call.arg(2)) + " not found");
        }
        return Reply::JSON(a->repoJson(call, *repo));
    });
    // Shared by creating and forking; a parent that is not empty marks a fork. The order of the
    // checks decides the answer: no login gives 401, an unknown workspace 404, missing rights 403,
    // and a bad or taken name 400. Nothing is stored until all of them have passed.
    auto createRepo = [a](Call& call, const std::string& slug, const std::string& name, const Json& body,
                          const std::string& parent) {
        if (call.login.empty()) {
            return needAuth();
        }
        if (slug.empty()) {
            return notFound("No workspace with the given identifier");
        }
        if (!a->canCreateIn(slug, call.login)) {
            return forbidden();
        }
        if (name.empty() || name.find('/') != std::string::npos) {
            return badRequest("Invalid repository name");
        }
        for (const auto& existing : a->s.repos) {
            if (sameName(str(existing, "owner"), slug) && sameName(str(existing, "name"), name)) {
                return badRequest("Repository with this Slug and Owner already exists.");
            }
        }
        const std::string t = now();
        // The name is stored in lower case, so a request for My-Repo creates my-repo, and the
        // links in the answer use that spelling.
        Json repo{{"id", a->s.newId()},
                  {"owner", slug},
                  {"name", lower(name)},
                  {"description", body.value("description", "")},
                  {"private", body.value("is_private", false)},
                  {"default_branch", "main"},
                  {"created_at", t},
                  {"updated_at", t}};
        // Creates the lists up front because other handlers loop over pulls, issues and runs or
        // append to them without checking that they exist.
        for (const char* key : {"labels", "milestones", "issues", "pulls", "releases", "runs"}) {
            repo[key] = Json::array();
        }
        // A fork takes the parent's full name as its description unless the request gives one, and
        // answers 201, while plain creation answers 200.
        if (!parent.empty()) {
            repo["parent"] = parent;
            repo["description"] = body.value("description", parent);
        }
        // Adding an entry may move the others, so pointers into the list must not be used after
        // this. The fork route keeps to this by passing the parent as text, and the answer reads
        // the new entry through back().
        a->s.repos.push_back(repo);
        return Reply::JSON(a->repoJson(call, a->s.repos.back()), parent.empty() ? 200 : 201);
    };
    r.Add("POST", kRepo + kSlash, [a, createRepo](Call& call) {
        // The name comes from the path alone; a name in the body is not looked at.
        return createRepo(call, a->workspaceSlug(call.arg(1)), pctDecode(call.arg(2)), parseBody(call), "");
    });
    r.Add("DELETE", kRepo + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return forbidden();
        }
        // Takes a copy of the id, not a reference. remove_if moves entries around while it
        // compares, and a reference into the list could change its value halfway through.
        const auto id = (*repo)["id"];
        a->s.repos.erase(std::remove_if(a->s.repos.begin(), a->s.repos.end(), [&](const Json& x) { return x["id"] == id; }),
                         a->s.repos.end());
        return Reply::Empty(204);
    });
    r.Add("POST", kRepo + "/forks" + kSlash, [a, repoOr404, createRepo](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound();
        }
        Json body = parseBody(call);
        // A fork goes to the caller's own workspace unless the body names one. For a caller
        // without a login the slug is empty, but createRepo tests the login first, so the answer
        // is 401 and not 404.
        std::string slug = call.login;
        if (body.contains("workspace") && body["workspace"].is_object() && body["workspace"].contains("slug")) {
            slug = a->workspaceSlug(str(body["workspace"], "slug"));
        }
        const std::string name = body.value("name", str(*repo, "name"));
        return createRepo(call, slug, name, body, Api::fullPath(*repo));
    });
    r.Add("GET", kRepo + "/commits" + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound();
        }
        // The contributors' commits, interleaved: one commit per contribution.
        size_t total = 0;
        for (const auto& c : repo->value("contributors", Json::array())) {
            total += static_cast<size_t>(c.value("contributions", 0));
        }
        const Json contributors = repo->value("contributors", Json::array());
        const std::string full = Api::fullPath(*repo);
        // Commits are made up on the spot for the requested page, so a large contribution count
        // costs little. The lambda refers to local variables, which is sound because paginate
        // finishes with it before this handler returns.
        return paginate(
            call, total,
            [&](size_t i) {
                size_t k = i;
                const Json* who = nullptr;
                // Finds the contributor who owns index i by subtracting counts in list order. With
                // contributions of 3 and 2, index 4 leaves 1 after the first, which is below 2, so
                // it belongs to the second. As i is below the sum of the counts, someone is found
                // and who is not null at the end.
                for (const auto& c : contributors) {
                    const auto n = static_cast<size_t>(c.value("contributions", 0));
                    if (k < n) {
                        who = &c;
                        break;
                    }
                    k -= n;
                }
                Json author{{"type", "author"},
                            {"raw", who->value("name", who->value("login", "")) + " <" + who->value("email", who->value("login", "") + "@example.com") + ">"}};
                if (who->contains("login")) {
                    author["user"] = a->userJson(call, str(*who, "login"));
                }
                // Index 0 is the newest change: with five commits the messages run from Change 5
                // down to Change 1. The hash depends on repository and index, so it is the same on
                // whichever page the commit appears.
                return Json{{"type", "commit"},
                            {"hash", fakeSha(full + ":commit:" + std::to_string(i))},
                            {"date", ts(Json("2024-01-01T00:00:00Z"))},
                            {"message", "Change " + std::to_string(total - i) + "\n"},
                            {"author", author}};
            },
            100);
    });

    // Pull requests.
    r.AddKept(kRepo + "/pullrequests" + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound();
        }
        // The state parameter may be repeated, as in state=OPEN&state=MERGED, and a pull request
        // matching any of them is listed. Without the parameter only open ones are shown, and an
        // unknown word is an error and not an empty list.
        std::set<std::string> states;
        for (const auto& [k, v] : call.query) {
            if (k == "state") {
                if (v != "OPEN" && v != "MERGED" && v != "DECLINED" && v != "SUPERSEDED") {
                    return badRequest("Invalid state: " + v);
                }
                states.insert(v);
            }
        }
        if (states.empty()) {
            states.insert("OPEN");
        }
        std::vector<Json*> items;
        for (auto& p : (*repo)["pulls"]) {
            if (states.count(Api::prState(p)) != 0) {
                items.push_back(&p);
            }
        }
        // Passing false asks for the highest number first, the same meaning it has for -created_on
        // in the pipeline list. The pointers stay valid because nothing is added to the pulls
        // before the page has been built, and at most 50 are turned into JSON.
        sortBy(items, "number", false);
        return paginate(call, items.size(), [&](size_t i) { return a->prJson(call, *repo, *items[i]); }, 50);
    });
    // Finds the repository and the pull request together and hands the repository back through the
    // second argument. A null result covers a missing repository, an unknown number and a number
    // that belongs to an issue, so test the result before using repo.
    auto pull = [a](Call& call, Json*& repo) -> Json* {
        repo = a->repo(call);
        if (repo == nullptr) {
            return nullptr;
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        return ref.isPull ? ref.item : nullptr;
    };
    const std::string kPull = kRepo + "/pullrequests/(\\d+)";
    r.Add("GET", kPull + kSlash, [a, pull](Call& call) {
        Json* repo = nullptr;
        Json* p = pull(call, repo);
        if (p == nullptr) {
            return notFound();
        }
        return Reply::JSON(a->prJson(call, *repo, *p));
    });
    r.Add("POST", kRepo + "/pullrequests" + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound();
        }
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        const std::string title = body.value("title", "");
        std::string head;
        if (body.contains("source") && body["source"].is_object() && body["source"].contains("branch")) {
            head = str(body["source"]["branch"], "name");
        }
        if (title.empty() || head.empty()) {
            // Either the title or the source branch is missing here, and the title is reported
            // first if both are. The destination is optional and falls back to the repository's
            // default branch.
            return badRequest(title.empty() ? "title: This field is required." : "source: This field is required.");
        }
        std::string base = repo->value("default_branch", "main");
        if (body.contains("destination") && body["destination"].is_object() && body["destination"].contains("branch")) {
            base = str(body["destination"]["branch"], "name");
        }
        const std::string t = now();
        (*repo)["pulls"].push_back(Json{{"id", a->s.newId()},
                                        {"number", a->s.nextNumber(*repo)},
                                        {"title", title},
                                        {"body", body.value("description", "")},
                                        {"user", call.login},
                                        {"state", "open"},
                                        {"head", head},
                                        {"base", base},
                                        {"labels", Json::array()},
                                        {"assignees", Json::array()},
                                        {"requested_reviewers", Json::array()},
                                        {"diff", ""},
                                        {"created_at", t},
                                        {"updated_at", t}});
        // Reads the stored entry back, so the answer shows what a later GET would return. Its
        // number comes from nextNumber, which issues use too, so one number does not stand for
        // both within a repository.
        return Reply::JSON(a->prJson(call, *repo, (*repo)["pulls"].back()), 201);
    });
    r.Add("PUT", kPull + kSlash, [a, pull](Call& call) {
        Json* repo = nullptr;
        Json* p = pull(call, repo);
        if (p == nullptr) {
            return notFound();
        }
        // The author may edit without write access to the repository; declining and merging below
        // do require it.
        if (!a->s.canWrite(*repo, call.login) && !sameName(str(*p, "user"), call.login)) {
            return forbidden();
        }
        Json body = parseBody(call);
        if (body.contains("reviewers")) {
            // Collects the new reviewers in a separate list and stores it only when each one is
            // valid. This block also runs before the title and description are touched, so a
            // refused reviewer leaves the pull request unchanged. The list replaces the old one,
            // and an empty one removes all reviewers.
            Json logins = Json::array();
            for (const auto& rv : body["reviewers"]) {
                // Accepts a UUID or, failing that, an account id. An entry that is not an object,
                // or that matches nobody, ends the request with 400.
                const Json* u = rv.is_object() ? a->userBySelector(rv.value("uuid", rv.value("account_id", ""))) : nullptr;
                if (u == nullptr) {
                    return badRequest("reviewers: " + rv.dump() + " is not a valid user");
                }
                if (sameName(str(*u, "login"), str(*p, "user"))) {
                    return badRequest("reviewers: " + str(*u, "login") + " is the author and cannot be included as a reviewer.");
                }
                logins.push_back(str(*u, "login"));
            }
            (*p)["requested_reviewers"] = logins;
        }
        if (body.contains("title")) {
            (*p)["title"] = body["title"];
        }
        if (body.contains("description")) {
            (*p)["body"] = body["description"];
        }
        (*p)["updated_at"] = now();
        return Reply::JSON(a->prJson(call, *repo, *p));
    });
    r.Add("POST", kPull + "/decline" + kSlash, [a, pull](Call& call) {
        Json* repo = nullptr;
        Json* p = pull(call, repo);
        if (p == nullptr) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return forbidden();
        }
        // Closed pull requests cannot be declined again. Below, state and bb_state change
        // together: the first is the world's general field, the second is what prState reports,
        // and setting just one would let them disagree.
        if (Api::prState(*p) != "OPEN") {
            return badRequest("You can't decline a pull request that is not open.");
        }
        (*p)["state"] = "closed";
        (*p)["bb_state"] = "DECLINED";
        (*p)["closed_at"] = (*p)["updated_at"] = now();
        return Reply::JSON(a->prJson(call, *repo, *p));
    });
    r.Add("POST", kPull + "/merge" + kSlash, [a, pull](Call& call) {
        Json* repo = nullptr;
        Json* p = pull(call, repo);
        if (p == nullptr) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return forbidden();
        }
        if (Api::prState(*p) != "OPEN") {
            return badRequest("You can't merge a pull request that is not open.");
        }
        Json body = parseBody(call);
        // The strategy is checked before anything changes, so a bad one leaves the pull request
        // open. It is then recorded but has no effect on the outcome, since no Git merge takes
        // place. All three times are set from one call, so merged_on, closed_on and updated_on are
        // equal.
        const std::string strategy = body.value("merge_strategy", "merge_commit");
        if (strategy != "merge_commit" && strategy != "squash" && strategy != "fast_forward") {
            return badRequest("merge_strategy: " + strategy + " is not a valid merge strategy");
        }
        (*p)["state"] = "closed";
        (*p)["bb_state"] = "MERGED";
        (*p)["merged"] = true;
        (*p)["merged_by"] = call.login;
        (*p)["merge_strategy"] = strategy;
        (*p)["close_source_branch"] = body.value("close_source_branch", false);
        (*p)["merged_at"] = (*p)["closed_at"] = (*p)["updated_at"] = now();
        return Reply::JSON(a->prJson(call, *repo, *p));
    });
    r.Add("POST", kPull + "/approve" + kSlash, [a, pull](Call& call) {
        Json* repo = nullptr;
        Json* p = pull(call, repo);
        if (p == nullptr) {
            return notFound();
        }
        if (call.login.empty()) {
            return needAuth();
        }
        // Pull requests start without this list, so the first approval creates it. prJson turns
        // its entries into participants.
        if (!p->contains("approvals")) {
            (*p)["approvals"] = Json::array();
        }
        (*p)["approvals"].push_back(call.login);
        return Reply::JSON(Json{{"type", "participant"}, {"user", a->userJson(call, call.login)}, {"role", "PARTICIPANT"}, {"approved", true}});
    });
    r.Add("GET", kPull + "/diff" + kSlash, [pull](Call& call) {
        Json* repo = nullptr;
        Json* p = pull(call, repo);
        if (p == nullptr) {
            return notFound();
        }
        // The diff is text stored with the pull request and is not computed from its branches.
        return Reply::Text(str(*p, "diff"), "text/plain");
    });
    // Pull requests and issues get the same pair of comment routes, differing in path, type text
    // and the isPull test. The handlers keep the type pointer after the loop, which works because
    // it refers to a string literal.
    for (const char* kind : {"pullrequests", "issues"}) {
        const bool isPull = std::string(kind) == "pullrequests";
        const char* type = isPull ? "pullrequest_comment" : "issue_comment";
        const std::string base = kRepo + "/" + kind + "/(\\d+)/comments";
        r.Add("GET", base + kSlash, [a, isPull, type](Call& call) {
            Json* repo = a->repo(call);
            IssueRef ref = repo ? a->s.findIssue(*repo, toNumber(call.arg(3))) : IssueRef{};
            // Numbers are shared between issues and pull requests, so the kind has to match the
            // path: if 7 is a pull request, /issues/7/comments is a 404. A missing repository
            // yields an empty IssueRef, which the first test catches before repo is used.
            if (ref.item == nullptr || ref.isPull != isPull) {
                return notFound();
            }
            return paginate(call, a->comments(call, *repo, toNumber(call.arg(3)), type));
        });
        r.Add("POST", base + kSlash, [a, isPull, type](Call& call) {
            Json* repo = a->repo(call);
            IssueRef ref = repo ? a->s.findIssue(*repo, toNumber(call.arg(3))) : IssueRef{};
            if (ref.item == nullptr || ref.isPull != isPull) {
                return notFound();
            }
            if (call.login.empty()) {
                return needAuth();
            }
            Json body = parseBody(call);
            const std::string raw = body.contains("content") && body["content"].is_object() ? str(body["content"], "raw") : "";
            if (raw.empty()) {
                return badRequest("content: This field is required.");
            }
            const std::string t = now();
            // The repository id and the number tie the comment to its thread, and comments()
            // matches on exactly these two. The number has already been confirmed by findIssue
            // above.
            a->s.comments.push_back(Json{{"id", a->s.newId()},
                                         {"repo", Api::fullPath(*repo)},
                                         {"repo_id", (*repo)["id"]},
                                         {"number", toNumber(call.arg(3))},
                                         {"user", call.login},
                                         {"body", raw},
                                         {"created_at", t},
                                         {"updated_at", t}});
            return Reply::JSON(a->commentJson(call, *repo, a->s.comments.back(), type), 201);
        });
    }

    // Issues.
    r.AddKept(kRepo + "/issues" + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound();
        }
        // Only the filter zil writes: state="x" terms joined by OR.
        std::set<std::string> states;
        const std::string q = call.param("q");
        if (!q.empty()) {
            static const std::regex term(R"(\s*state\s*=\s*\"([a-z ]+)\"\s*)");
            size_t start = 0;
            // Takes one term at a time. In state="new" OR state="open" the first part ends at the
            // separator, and the next begins four characters later. The condition includes the
            // position at the very end, so a query that ends in a separator yields an empty part
            // and is refused, not quietly accepted.
            while (start <= q.size()) {
                size_t end = q.find(" OR ", start);
                std::smatch m;
                const std::string part = q.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!std::regex_match(part, m, term)) {
                    return badRequest("Invalid query: " + q);
                }
                // The pattern allows lower case letters and spaces, which covers on hold. A word
                // that is no known state is not an error here; it just matches no issue.
                states.insert(m[1].str());
                if (end == std::string::npos) {
                    break;
                }
                start = end + 4;
            }
        }
        std::vector<Json*> items;
        for (auto& i : (*repo)["issues"]) {
            // The filter uses Bitbucket's word and not the world's open or closed. Issues keep
            // their stored order, as no sorting is done here.
            if (states.empty() || states.count(Api::issueState(i)) != 0) {
                items.push_back(&i);
            }
        }
        return paginate(call, items.size(), [&](size_t i) { return a->issueJson(call, *repo, *items[i]); }, 100);
    });
    // The counterpart of pull for issues: a number that belongs to a pull request gives null, and
    // repo must not be used unless the result is set.
    auto issue = [a](Call& call, Json*& repo) -> Json* {
        repo = a->repo(call);
        if (repo == nullptr) {
            return nullptr;
        }
        IssueRef ref = a->s.findIssue(*repo, toNumber(call.arg(3)));
        return ref.item != nullptr && !ref.isPull ? ref.item : nullptr;
    };
    const std::string kIssue = kRepo + "/issues/(\\d+)";
    r.Add("GET", kIssue + kSlash, [a, issue](Call& call) {
        Json* repo = nullptr;
        Json* i = issue(call, repo);
        if (i == nullptr) {
            return notFound();
        }
        return Reply::JSON(a->issueJson(call, *repo, *i));
    });
    r.Add("POST", kRepo + "/issues" + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound();
        }
        // Any logged-in user who can reach the repository may open an issue; write access is not
        // asked for.
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        if (body.value("title", "").empty()) {
            return badRequest("title: This field is required.");
        }
        const std::string t = now();
        (*repo)["issues"].push_back(Json{{"id", a->s.newId()},
                                         {"number", a->s.nextNumber(*repo)},
                                         {"title", body["title"]},
                                         {"body", body.contains("content") && body["content"].is_object() ? str(body["content"], "raw") : ""},
                                         {"user", call.login},
                                         {"state", "open"},
                                         {"bb_state", "new"},
                                         {"labels", Json::array()},
                                         {"assignees", Json::array()},
                                         {"created_at", t},
                                         {"updated_at", t}});
        // The new issue has the stored word new, which issueState returns as it is until a PUT
        // sets another state.
        return Reply::JSON(a->issueJson(call, *repo, (*repo)["issues"].back()), 201);
    });
    r.Add("PUT", kIssue + kSlash, [a, issue](Call& call) {
        Json* repo = nullptr;
        Json* i = issue(call, repo);
        if (i == nullptr) {
            return notFound();
        }
        if (call.login.empty()) {
            return needAuth();
        }
        Json body = parseBody(call);
        if (body.contains("assignee")) {
            const Json& as = body["assignee"];
            // An explicit null removes the assignee, while a request without the field leaves it
            // alone. A new assignee replaces the whole list, since Bitbucket has one per issue.
            if (as.is_null()) {
                (*i)["assignees"] = Json::array();
            } else {
                const Json* u = as.is_object() ? a->userBySelector(as.value("uuid", as.value("account_id", ""))) : nullptr;
                if (u == nullptr) {
                    return badRequest("assignee: " + as.dump() + " is not a valid user");
                }
                (*i)["assignees"] = Json::array({str(*u, "login")});
            }
        }
        if (body.contains("state")) {
            static const std::set<std::string> known{"new", "open", "resolved", "on hold", "invalid", "duplicate", "wontfix", "closed"};
            const std::string st = body.value("state", "");
            if (known.count(st) == 0) {
                return badRequest("state: " + st + " is not a valid choice");
            }
            (*i)["bb_state"] = st;
            // Only new and open count as open for the world; the other words, on hold included,
            // make it closed while bb_state keeps the exact word. Reopening clears closed_at, so
            // no old closing time is left behind.
            const bool open = st == "new" || st == "open";
            (*i)["state"] = open ? "open" : "closed";
            (*i)["closed_at"] = open ? Json(nullptr) : Json(now());
        }
        if (body.contains("title")) {
            (*i)["title"] = body["title"];
        }
        if (body.contains("content") && body["content"].is_object() && body["content"].contains("raw")) {
            (*i)["body"] = body["content"]["raw"];
        }
        (*i)["updated_at"] = now();
        return Reply::JSON(a->issueJson(call, *repo, *i));
    });

    // Pipelines.
    const std::string kPipelines = kRepo + "/pipelines";
    r.Add("GET", kPipelines + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound();
        }
        std::vector<Json*> items;
        for (auto& run : (*repo)["runs"]) {
            items.push_back(&run);
        }
        const std::string sort = call.param("sort");
        if (!sort.empty() && sort != "created_on" && sort != "-created_on") {
            return badRequest("Invalid sort field: " + sort);
        }
        // Oldest first, unless the request asks for -created_on; leaving the parameter out means
        // the same as created_on.
        sortBy(items, "created_at", sort != "-created_on");
        return paginate(call, items.size(), [&](size_t i) { return a->pipelineJson(call, *repo, *items[i]); }, 100);
    });
    r.Add("GET", kPipelines + "/([^/]+)" + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        // The lookup is skipped when the repository is missing, so one test on run covers both
        // cases, and repo is known to be set after it. The stop, steps and log routes do the same.
        Json* run = repo ? a->run(*repo, call.arg(3)) : nullptr;
        if (run == nullptr) {
            return notFound();
        }
        return Reply::JSON(a->pipelineJson(call, *repo, *run));
    });
    r.Add("POST", kPipelines + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        if (repo == nullptr) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            // Separates the two reasons for a refusal: 401 tells the caller to log in, 403 that
            // the login lacks rights.
            return call.login.empty() ? needAuth() : forbidden();
        }
        Json body = parseBody(call);
        const Json target = body.value("target", Json::object());
        if (str(target, "type") != "pipeline_ref_target" || str(target, "ref_name").empty()) {
            return badRequest("target: a pipeline_ref_target with a ref_name is required");
        }
        // The new build number is one above the highest so far: runs numbered 4 and 7 lead to 8,
        // and the first run gets 1. Runs without a number count as 0. The braces make the default
        // an int64_t, which std::max needs as both arguments must have one type.
        int64_t number = 0;
        for (const auto& x : (*repo)["runs"]) {
            number = std::max(number, x.value("run_number", int64_t{0}));
        }
        const std::string t = now();
        const int64_t id = a->s.newId();
        (*repo)["runs"].push_back(Json{{"id", id},
                                       {"name", "Pipeline"},
                                       {"head_branch", str(target, "ref_name")},
                                       {"event", "workflow_dispatch"},
                                       {"status", "queued"},
                                       {"conclusion", nullptr},
                                       {"run_number", number + 1},
                                       {"actor", call.login},
                                       {"created_at", t},
                                       {"updated_at", t},
                                       {"jobs", Json::array({Json{{"id", a->s.newId()}, {"name", "Build"}, {"status", "queued"}, {"log", ""}}})}});
        // The run begins as queued, so the answer shows it as pending and without a start time. It
        // holds a single queued job named Build.
        return Reply::JSON(a->pipelineJson(call, *repo, (*repo)["runs"].back()), 201);
    });
    r.Add("POST", kPipelines + "/([^/]+)/stopPipeline" + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        Json* run = repo ? a->run(*repo, call.arg(3)) : nullptr;
        if (run == nullptr) {
            return notFound();
        }
        if (!a->s.canWrite(*repo, call.login)) {
            return call.login.empty() ? needAuth() : forbidden();
        }
        // A run without a status counts as completed here too, in line with stateJson. The
        // cancelled conclusion set below is what makes it appear as STOPPED, and the new
        // updated_at becomes its completion time.
        if (run->value("status", "completed") == "completed") {
            return badRequest("The pipeline has already completed.");
        }
        (*run)["status"] = "completed";
        (*run)["conclusion"] = "cancelled";
        (*run)["updated_at"] = now();
        return Reply::Empty(204);
    });
    r.Add("GET", kPipelines + "/([^/]+)/steps" + kSlash, [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        Json* run = repo ? a->run(*repo, call.arg(3)) : nullptr;
        if (run == nullptr) {
            return notFound();
        }
        std::vector<Json> steps;
        for (const auto& job : run->value("jobs", Json::array())) {
            steps.push_back(a->stepJson(job));
        }
        return paginate(call, steps);
    });
    r.Add("GET", kPipelines + "/([^/]+)/steps/([^/]+)/log", [a, repoOr404](Call& call) {
        Json* repo = repoOr404(call);
        Json* run = repo ? a->run(*repo, call.arg(3)) : nullptr;
        if (run == nullptr) {
            return notFound();
        }
        const std::string step = pctDecode(call.arg(4));
        for (const auto& job : run->value("jobs", Json::array())) {
            // Step UUIDs are computed from job ids and not stored, so the requested one is
            // compared with each job's in turn. A step of another pipeline is not found, because
            // just this run's jobs are searched.
            if (Api::stepUUID(job) == step) {
                return Reply::Text(str(job, "log"), "application/octet-stream");
            }
        }
        return notFound();
    });

    // Snippets.
    r.Add("GET", "/snippets/([^/]+)" + kSlash, [a](Call& call) {
        const std::string ws = a->workspaceSlug(call.arg(1));
        if (ws.empty()) {
            return notFound();
        }
        std::vector<Json> out;
        for (const auto& g : a->s.gists) {
            // Private snippets are listed for their owner alone; other callers get a shorter list
            // and no hint that more exist.
            if (sameName(str(g, "owner"), ws) && (g.value("public", false) || sameName(str(g, "owner"), call.login))) {
                out.push_back(a->snippetJson(call, g));
            }
        }
        return paginate(call, out);
    });
    r.Add("POST", "/snippets/([^/]+)" + kSlash, [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        const std::string ws = a->workspaceSlug(call.arg(1));
        if (ws.empty()) {
            return notFound();
        }
        // Snippets can be created only in the caller's own workspace, so being a member of an
        // organisation does not help here.
        if (!sameName(ws, call.login)) {
            return forbidden();
        }
        Form form = parseForm(call);
        if (!form.ok) {
            return badRequest("a multipart/form-data body is expected");
        }
        Json files = Json::object();
        for (const auto& [name, content] : form.files) {
            // A name becomes one segment of the snippet's file address, so slashes and the two dot
            // names are refused. The snippet is stored after this loop, and one bad name therefore
            // rejects the whole upload. Two files of the same name leave the later content.
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
                return badRequest("files: invalid file name " + name);
            }
            files[name] = Json{{"content", content}};
        }
        const std::string t = now();
        // The id is the first five characters of a hash over a fresh world id. Only an is_private
        // field of exactly true makes the snippet private; a missing one makes it public.
        a->s.gists.push_back(Json{{"id", fakeSha("snippet:" + std::to_string(a->s.newId())).substr(0, 5)},
                                  {"owner", ws},
                                  {"description", form.fields["title"]},
                                  {"public", form.fields["is_private"] != "true"},
                                  {"files", files},
                                  {"created_at", t},
                                  {"updated_at", t}});
        return Reply::JSON(a->snippetJson(call, a->s.gists.back()), 201);
    });
    auto snippet = [a](Call& call) -> Json* {
        const std::string ws = a->workspaceSlug(call.arg(1));
        const std::string id = pctDecode(call.arg(2));
        for (auto& g : a->s.gists) {
            // Private snippets of others are treated as not existing, so callers get 404 and not
            // 403. An unknown workspace gives an empty slug, and the search then ends without a
            // match.
            if (sameName(str(g, "owner"), ws) && str(g, "id") == id &&
                (g.value("public", false) || sameName(str(g, "owner"), call.login))) {
                return &g;
            }
        }
        return nullptr;
    };
    r.Add("GET", "/snippets/([^/]+)/([^/]+)" + kSlash, [a, snippet](Call& call) {
        Json* g = snippet(call);
        return g ? Reply::JSON(a->snippetJson(call, *g)) : notFound();
    });
    r.Add("GET", "/snippets/([^/]+)/([^/]+)/files/(.+)", [snippet](Call& call) {
        Json* g = snippet(call);
        const std::string name = pctDecode(call.arg(3));
        // contains is tested before the file is read, so an unknown name is a 404 and is not added
        // to the snippet by the index operator.
        if (g == nullptr || !(*g)["files"].contains(name)) {
            return notFound();
        }
        return Reply::Text(str((*g)["files"][name], "content"), "text/plain");
    });
    r.Add("DELETE", "/snippets/([^/]+)/([^/]+)" + kSlash, [a, snippet](Call& call) {
        Json* g = snippet(call);
        if (g == nullptr) {
            return notFound();
        }
        // Only visible snippets get this far: someone else's public one gives 403, a private one
        // has already given 404.
        if (!sameName(str(*g, "owner"), call.login)) {
            return forbidden();
        }
        // Copied before the erase, because g points into the list that is being rearranged.
        const std::string id = str(*g, "id");
        a->s.gists.erase(std::remove_if(a->s.gists.begin(), a->s.gists.end(), [&](const Json& x) { return str(x, "id") == id; }),
                         a->s.gists.end());
        return Reply::Empty(204);
    });

    // SSH keys of a user by UUID or account id (the user's own only).
    auto keyOwner = [a](Call& call) -> std::optional<Reply> {
        Json* u = a->userBySelector(call.arg(1));
        if (u == nullptr) {
            return notFound("No user or workspace with the given id");
        }
        if (call.login.empty()) {
            return needAuth();
        }
        if (!sameName(str(*u, "login"), call.login)) {
            return forbidden();
        }
        return std::nullopt;
    };
    r.Add("GET", "/users/([^/]+)/ssh-keys" + kSlash, [a, keyOwner](Call& call) {
        if (auto err = keyOwner(call)) {
            return *err;
        }
        std::vector<Json> out;
        for (const auto& k : a->s.keys) {
            if (sameName(str(k, "owner"), call.login)) {
                out.push_back(a->keyJson(call, k));
            }
        }
        return paginate(call, out);
    });
    r.Add("POST", "/users/([^/]+)/ssh-keys" + kSlash, [a, keyOwner](Call& call) {
        if (auto err = keyOwner(call)) {
            return *err;
        }
        Json body = parseBody(call);
        const std::string key = body.value("key", "");
        // Checks just the start of the text, so ssh-ed25519, ssh-rsa and ecdsa-sha2-nistp256 pass,
        // and the key data after it is not examined.
        if (key.rfind("ssh-", 0) != 0 && key.rfind("ecdsa-", 0) != 0) {
            return badRequest("key: Invalid SSH key");
        }
        for (const auto& k : a->s.keys) {
            // Looks through the keys of all users, since one key can identify just one account.
            // The whole text is compared, so the same key with a different trailing comment counts
            // as new.
            if (str(k, "key") == key) {
                return badRequest("key: Someone has already added that SSH key.");
            }
        }
        // The id is taken first because the UUID is made from it, with the same seed that keyUUID
        // uses.
        const int64_t id = a->s.newId();
        a->s.keys.push_back(Json{{"id", id},
                                 {"uuid", uuidFor("key:" + std::to_string(id))},
                                 {"owner", call.login},
                                 {"title", body.value("label", "")},
                                 {"key", key},
                                 {"created_at", now()}});
        return Reply::JSON(a->keyJson(call, a->s.keys.back()), 201);
    });
    r.Add("DELETE", "/users/([^/]+)/ssh-keys/([^/]+)" + kSlash, [a, keyOwner](Call& call) {
        if (auto err = keyOwner(call)) {
            return *err;
        }
        const std::string uuid = pctDecode(call.arg(2));
        auto& list = a->s.keys;
        for (auto it = list.begin(); it != list.end(); ++it) {
            // The owner is part of the test, so the UUID of another user's key gives 404 like an
            // unknown one. Returning straight after the erase matters, as the iterator is no
            // longer valid for the loop's next step.
            if (sameName(str(*it, "owner"), call.login) && Api::keyUUID(*it) == uuid) {
                list.erase(it);
                return Reply::Empty(204);
            }
        }
        return notFound();
    });
}

}  // namespace

std::string Setup(std::shared_ptr<World> world, Router& router, ForgeOptions& options) {
    // Takes over the caller's share of the World. The local pointer ends with this function, but
    // the registered handlers hold their own copies.
    auto api = std::make_shared<Api>(std::move(world));
    registerRoutes(api, router);
    options.errorBody = errorBody;
    options.commonHeaders = [](const std::string&) {
        return std::vector<std::pair<std::string, std::string>>{};
    };
    // The routes above are written without this prefix, and links in the answers start from
    // call.apiBase.
    options.apiPrefixes = {"/2.0"};
    options.uploadPrefixes = {};
    // The handlers run pctDecode on path arguments themselves, so these have to arrive still
    // encoded. Decoded earlier, an encoded slash would split a segment that the patterns match
    // with [^/]+, and a literal percent sign could be decoded twice.
    options.rawPaths = true;
    return "";
}

}  // namespace zil::fakeforge::bitbucket
