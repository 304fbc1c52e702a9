/*
 * Serves a GitLab-style REST API over the shared world. Setup numbers the gists, creates one Api
 * that the route handlers share, registers the routes and fills in the options. A project handler
 * resolves its project through projectOr404 or writable, reads input through Params or the query,
 * selects or changes world records, and shapes the reply with Api's JSON methods; lists go through
 * paginate. The world stores pulls, runs and gists in GitHub's terms, so states, statuses and
 * field names are translated on the way out. Handlers hold raw pointers into the world's
 * containers, so they must run under the forge's lock and drop a pointer once its container grows
 * or shrinks.
 */
#include "gitlab.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace zil::fakeforge::gitlab {
namespace {

// A project id: a number or the escaped full path ("group%2Fsub%2Fproject").
const std::string kProject = "/projects/([^/]+)";

// GitLab's error bodies: {"message": "404 Project Not Found"}, {"message": {"field": ["..."]}} for a
// failed validation, {"error": "title is missing"} for a missing or malformed parameter.
Json errorBody(int status, const std::string& message) {
    // A 401 has one fixed text, whatever message was passed in.
    if (status == 401) {
        return Json{{"message", "401 Unauthorized"}};
    }
    // A message that starts with a digit is taken to carry its status already, so "404 Project Not
    // Found" passes unchanged. Other text gets the status in front: 404 with "gone" becomes "404
    // gone".
    if (!message.empty() && std::isdigit(static_cast<unsigned char>(message[0]))) {
        return Json{{"message", message}};
    }
    return Json{{"message", std::to_string(status) + " " + message}};
}

Reply fail(int status, const std::string& message) { return Reply::JSON(errorBody(status, message), status); }
// With a name it says what is missing, as in notFound("Label") giving "404 Label Not Found";
// without one it stays general.
Reply notFound(const std::string& what = "") { return fail(404, what.empty() ? "404 Not Found" : "404 " + what + " Not Found"); }
Reply forbidden() { return fail(403, "403 Forbidden"); }
Reply needAuth() { return fail(401, "401 Unauthorized"); }
// Uses the "error" key instead of "message": this is the shape for a parameter that is missing or
// malformed, while invalid below is for a value that was read and then refused.
Reply badParam(const std::string& text) { return Reply::JSON(Json{{"error", text}}, 400); }
// The text is wrapped in an array under the field name because GitLab can report several problems
// for one field.
Reply invalid(const std::string& field, const std::string& text) {
    return Reply::JSON(Json{{"message", Json{{field, Json::array({text})}}}}, 400);
}

// Decodes percent escapes only: "group%2Fapp" becomes "group/app". A "%" without two hex digits
// after it is copied as it stands, so "100%" survives. A plus sign is left alone, since it means a
// space only in form data, which Params handles itself.
std::string pctDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            // Skips the two hex digits; the loop's own increment then moves past the percent sign.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// GitLab writes times with milliseconds: "2024-05-20T16:00:00.000Z".
Json ts(const Json& value) {
    // Anything but text, such as the null of a record that was not closed, stays null in the
    // reply.
    if (!value.is_string()) {
        return nullptr;
    }
    std::string t = value.get<std::string>();
    // Twenty characters ending in Z is the form with whole seconds, where index 19 is the Z
    // itself, so the fraction lands just before it. Text of another length, such as a time that
    // already has milliseconds, is returned unchanged.
    if (t.size() == 20 && t.back() == 'Z') {
        t.insert(19, ".000");
    }
    return t;
}
Json ts(const Json& j, const char* key) { return ts(orNull(j, key)); }

// The parameters of a call: the JSON or form body, then the query.
class Params {
public:
    // Keeps a reference to the call, so a Params object must not outlive it. The body is parsed
    // once here; malformed JSON makes Json::parse throw out of the constructor.
    explicit Params(const Call& call) : call_(call) {
        if (!call.body.empty()) {
            // A body that starts with a brace is read as JSON even when the client sent no
            // matching content type. Everything else is treated as a form.
            if (call.header("content-type").find("json") != std::string::npos || call.body[0] == '{') {
                body_ = Json::parse(call.body);
            } else {
                body_ = Json::object();
                std::stringstream ss(call.body);
                std::string pair;
                while (std::getline(ss, pair, '&')) {
                    size_t eq = pair.find('=');
                    // A pair without "=" becomes a key with empty text: find returns npos, and
                    // substr(0, npos) is the whole pair.
                    std::string k = pctDecode(pair.substr(0, eq));
                    std::string v = eq == std::string::npos ? "" : pair.substr(eq + 1);
                    // Plus signs become spaces before the percent decoding, not after it, so that
                    // an escaped plus survives: "a+b%2Bc" becomes "a b+c".
                    std::replace(v.begin(), v.end(), '+', ' ');
                    body_[k] = pctDecode(v);
                }
            }
        }
        // A JSON array or a bare value carries no named parameters. Replacing it with an empty
        // object lets the methods below look up keys without checking the type again.
        if (!body_.is_object()) {
            body_ = Json::object();
        }
    }
    // Tells "sent but empty" from "not sent": a key with null or empty text still counts as
    // present. The update handlers rely on this to clear a field that was sent empty and to leave
    // alone one that was not sent.
    bool has(const std::string& key) const {
        if (body_.contains(key)) {
            return true;
        }
        for (const auto& [k, v] : call_.query) {
            if (k == key || k == key + "[]") {
                return true;
            }
        }
        return false;
    }
    // The parameter as text ("" when absent); numbers and booleans as GitLab would read them.
    std::string text(const std::string& key) const {
        // The body wins over the query when both name the key. Values that are not text are
        // written out as JSON, so 5 reads as "5" and true as "true".
        if (auto it = body_.find(key); it != body_.end()) {
            if (it->is_string()) {
                return it->get<std::string>();
            }
            if (it->is_null()) {
                return "";
            }
            return it->dump();
        }
        return call_.param(key);
    }
    // Works on the text form, so JSON true, JSON 1 and the form values "true" and "1" all count as
    // set. Other text and an absent key are false.
    bool flag(const std::string& key) const {
        std::string v = text(key);
        return v == "true" || v == "1";
    }
    // A list of ids: a JSON array, a comma-separated text, or repeated "key[]" query parameters.
    std::vector<int64_t> ids(const std::string& key) const {
        std::vector<int64_t> out;
        if (auto it = body_.find(key); it != body_.end()) {
            // A JSON array is taken as the whole answer, without looking at the query. Its
            // elements may be numbers or numeric text.
            if (it->is_array()) {
                for (const auto& v : *it) {
                    out.push_back(v.is_number() ? v.get<int64_t>() : toNumber(v.is_string() ? v.get<std::string>() : ""));
                }
                return out;
            }
        }
        // The other spellings are first joined into one comma-separated text: key[]=3&key[]=5
        // becomes "3,5". A single number in the body, such as 7, arrives here as "7" and gives a
        // list of one.
        std::string t = text(key);
        for (const auto& [k, v] : call_.query) {
            if (k == key + "[]") {
                t += (t.empty() ? "" : ",") + v;
            }
        }
        std::stringstream ss(t);
        std::string part;
        while (std::getline(ss, part, ',')) {
            // Empty parts are skipped, so "3,,5" gives two ids and empty text gives an empty list,
            // which applyCommon stores as "no assignees".
            if (!part.empty()) {
                out.push_back(toNumber(part));
            }
        }
        return out;
    }
    // A list of names: a JSON array or a comma-separated text.
    std::vector<std::string> names(const std::string& key) const {
        std::vector<std::string> out;
        if (auto it = body_.find(key); it != body_.end() && it->is_array()) {
            for (const auto& v : *it) {
                // Elements that are empty or not text are dropped, so the callers can use each
                // result as a name.
                if (v.is_string() && !v.get<std::string>().empty()) {
                    out.push_back(v.get<std::string>());
                }
            }
            return out;
        }
        // Empty text gives an empty list, which is how a client clears all labels with labels=.
        std::stringstream ss(text(key));
        std::string part;
        while (std::getline(ss, part, ',')) {
            if (!part.empty()) {
                out.push_back(part);
            }
        }
        return out;
    }
    // Gives access to nested values, such as the links inside a release's assets, that the flat
    // accessors above cannot reach.
    const Json& body() const { return body_; }

private:
    // Held by reference because the query is read from it on each lookup; only the parsed body is
    // stored here.
    const Call& call_;
    Json body_ = Json::object();
};

// One page with GitLab's headers: X-Total, X-Total-Pages, X-Per-Page, X-Page, X-Next-Page,
// X-Prev-Page and a Link header (rel prev, next, first, last), built from the request's query.
Reply paginate(const Call& call, int total, const std::function<Json(size_t)>& item) {
    int perPage = intParam(call, "per_page", 20);
    // Values below 1 fall back to the default of 20, and values above 100 are cut to 100, so the
    // divisions below never see zero.
    perPage = perPage < 1 ? 20 : std::min(perPage, 100);
    const int page = std::max(1, intParam(call, "page", 1));
    // Rounds up: 45 items at 20 per page give (45 + 19) / 20 = 3 pages. An empty list still has
    // one page, so the first and last links point to a page that can be asked for.
    const int last = std::max(1, (total + perPage - 1) / perPage);
    Json slice = Json::array();
    // Only the items of the requested page are shaped: page 3 of 45 items at 20 per page covers
    // the indexes 40 to 44. A page past the end gives an empty array, still with all headers.
    for (int i = (page - 1) * perPage; i < total && i < page * perPage; ++i) {
        slice.push_back(item(static_cast<size_t>(i)));
    }
    Reply r = Reply::JSON(slice);
    // Rebuilds the caller's query with another page number, so filters and sorting carry over to
    // the next request. The page is replaced where it stands, or appended when the caller sent
    // none: "?state=opened" becomes "?state=opened&page=2".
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
        // Limited to the last page, so asking for page 9 of 3 leads back to page 3 and not to the
        // empty page 8.
        parts.push_back(link(std::min(page - 1, last)) + "; rel=\"prev\"");
    }
    if (page < last) {
        parts.push_back(link(page + 1) + "; rel=\"next\"");
    }
    parts.push_back(link(1) + "; rel=\"first\"");
    parts.push_back(link(last) + "; rel=\"last\"");
    std::string value;
    for (const auto& p : parts) {
        value += (value.empty() ? "" : ", ") + p;
    }
    r.headers.emplace_back("Link", value);
    r.headers.emplace_back("X-Total", std::to_string(total));
    r.headers.emplace_back("X-Total-Pages", std::to_string(last));
    r.headers.emplace_back("X-Per-Page", std::to_string(perPage));
    r.headers.emplace_back("X-Page", std::to_string(page));
    // On the last page the header is sent with an empty value and not left out; X-Prev-Page does
    // the same on the first page.
    r.headers.emplace_back("X-Next-Page", page < last ? std::to_string(page + 1) : "");
    r.headers.emplace_back("X-Prev-Page", page > 1 ? std::to_string(std::min(page - 1, last)) : "");
    return r;
}

// For lists that are already shaped. The lambda refers to items, which is fine because the call
// below uses it up before returning.
Reply paginate(const Call& call, const Json& items) {
    return paginate(call, static_cast<int>(items.size()), [&items](size_t i) { return items[i]; });
}

// GitLab's pipeline status for a world run (GitHub's status and conclusion).
std::string pipelineStatus(const Json& run) {
    // A run without a status counts as completed, and its conclusion then decides.
    const std::string status = run.value("status", "completed");
    if (status == "in_progress") {
        return "running";
    }
    // Unfinished states other than "in_progress", such as "queued", become "pending".
    if (status != "completed") {
        return "pending";
    }
    const std::string c = str(run, "conclusion");
    if (c == "success") {
        return "success";
    }
    // The world spells it with two l's, GitLab with one. Filters on status compare the result of
    // this function, so the spelling matters.
    if (c == "cancelled") {
        return "canceled";
    }
    if (c == "skipped") {
        return "skipped";
    }
    // A completed run with any other conclusion, or with none, is reported as failed.
    return "failed";
}

// Lookups and the JSON shapes of GitLab's REST API. Every method runs under the forge's lock.
class Api {
public:
    // Members are initialised in the order they are declared, so world already owns the object
    // when s binds to it. Swapping the two declarations would dereference an empty pointer.
    explicit Api(std::shared_ptr<World> w) : world(std::move(w)), s(*world) {}

    // Keeps the world alive for as long as the Api lives; s is a shorthand for the same object.
    std::shared_ptr<World> world;
    World& s;

    // The path that identifies a project in addresses and in the text the fake commit ids are made
    // from. The owner may contain slashes itself when it is a subgroup.
    static std::string fullPath(const Json& repo) { return str(repo, "owner") + "/" + str(repo, "name"); }

    // The project named by an id or escaped path that the caller can see, or null.
    Json* project(const Call& call, const std::string& idOrPath) {
        // Decoding comes first, because an escaped path holds its slashes as "%2F". A result of
        // zero or more from toNumber means the text was an id; a path gives a negative number.
        const std::string id = pctDecode(idOrPath);
        if (int64_t n = toNumber(id); n >= 0) {
            return s.findRepoById(n, call.login);
        }
        // Splits at the last slash, because the owner may be nested: "group/sub/app" is the
        // project "app" of the owner "group/sub".
        const size_t slash = id.rfind('/');
        // A bare name without an owner cannot identify a project.
        if (slash == std::string::npos) {
            return nullptr;
        }
        return s.findRepo(id.substr(0, slash), id.substr(slash + 1), call.login);
    }

    // The result points into the world's user list and is good only until that list changes. The
    // default of -1 keeps a user without an id from matching a real one.
    Json* userById(int64_t id) {
        for (auto& u : s.users) {
            if (u.value("id", int64_t{-1}) == id) {
                return &u;
            }
        }
        return nullptr;
    }
    // A user by id or username.
    Json* user(const std::string& idOrName) {
        const std::string v = pctDecode(idOrName);
        // Numeric text is taken as an id and is not tried as a username afterwards, so an unknown
        // number is simply not found.
        if (int64_t n = toNumber(v); n >= 0) {
            return userById(n);
        }
        return s.findUser(v);
    }
    // A group by id or escaped full path.
    Json* group(const std::string& idOrPath) {
        const std::string v = pctDecode(idOrPath);
        // A number selects by id and returns null when no group has it; the path lookup is reached
        // only by text that is not a number.
        if (int64_t n = toNumber(v); n >= 0) {
            for (auto& o : s.orgs) {
                if (o.value("id", int64_t{-1}) == n) {
                    return &o;
                }
            }
            return nullptr;
        }
        return s.findOrg(v);
    }

    // The short user record embedded wherever a reply names a person. An unknown login gives null,
    // which callers either pass on as the value or, like usersJson, filter out.
    Json basicUser(const Call& call, const std::string& login) {
        const Json* u = s.findUser(login);
        if (u == nullptr) {
            return nullptr;
        }
        // The username comes from the stored record and not from the argument, so replies show the
        // login as the world spells it.
        const std::string name = str(*u, "login");
        const int64_t id = u->value("id", int64_t{0});
        return Json{{"id", id},
                    {"username", name},
                    {"name", u->value("name", Json(name)).is_string() ? (*u)["name"] : Json(name)},
                    {"state", "active"},
                    {"locked", false},
                    {"avatar_url", call.webBase + "/uploads/-/system/user/avatar/" + std::to_string(id) + "/avatar.png"},
                    {"web_url", call.webBase + "/" + name}};
    }

    // The authenticated user's own record (GET /user): the basic fields and the private ones.
    Json fullUser(const Call& call, const Json& u) {
        // Starts from the public record, so both views agree on the shared fields, and then adds
        // the private ones. The user must exist in the world, because the fields are added to an
        // object.
        Json j = basicUser(call, str(u, "login"));
        j["created_at"] = ts(Json(u.value("created_at", "2020-01-01T00:00:00Z")));
        j["bio"] = u.value("bio", Json("")).is_string() ? u["bio"] : Json("");
        j["location"] = u.value("location", Json("")).is_string() ? u["location"] : Json("");
        j["public_email"] = orNull(u, "email");
        j["organization"] = u.value("company", Json("")).is_string() ? u["company"] : Json("");
        j["website_url"] = u.value("blog", "");
        j["followers"] = u.value("followers", 0);
        j["following"] = u.value("following", 0);
        j["email"] = u.value("email", Json(str(u, "login") + "@example.com")).is_string()
                         ? u["email"]
                         : Json(str(u, "login") + "@users.noreply.example.com");
        j["is_admin"] = u.value("site_admin", false);
        j["can_create_group"] = true;
        j["can_create_project"] = true;
        j["two_factor_enabled"] = false;
        return j;
    }

    // Unknown logins are left out, so the result may be shorter than the input but holds no nulls.
    // Callers rely on that when they take the first element as the single assignee.
    Json usersJson(const Call& call, const Json& logins) {
        Json out = Json::array();
        for (const auto& l : logins) {
            Json u = basicUser(call, l.get<std::string>());
            if (!u.is_null()) {
                out.push_back(u);
            }
        }
        return out;
    }

    // The "login" of a group in the world is its full path; the last segment and the parent are
    // worked out from it and from the "parent" member.
    Json groupJson(const Call& call, const Json& o) {
        const std::string full = str(o, "login");
        const size_t slash = full.rfind('/');
        Json parentId = nullptr;
        if (o.contains("parent")) {
            // The parent is stored as a path while GitLab reports an id. A parent that is not in
            // the world leaves the id null, as for a top-level group.
            if (Json* p = s.findOrg(str(o, "parent"))) {
                parentId = (*p)["id"];
            }
        }
        std::string fullName;
        std::string path = full;
        // Builds the display name level by level. For "acme/tools" it looks up "acme" and then
        // "acme/tools", and joins their names to something like "Acme / Tools". A level without a
        // group or without a text name contributes its path segment instead.
        for (size_t start = 0; start <= full.size();) {
            size_t end = full.find('/', start);
            std::string seg = full.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // The lookup uses the whole path up to this level, not the segment alone, because
            // groups are stored under their full path.
            Json* g = s.findOrg(full.substr(0, end == std::string::npos ? full.size() : end));
            fullName += (fullName.empty() ? "" : " / ") + (g && (*g)["name"].is_string() ? str(*g, "name") : seg);
            if (end == std::string::npos) {
                // This is the exit for the last segment; adding 1 to npos below would wrap to 0
                // and start over.
                break;
            }
            start = end + 1;
        }
        const int64_t id = o.value("id", int64_t{0});
        // For a top-level group slash is npos, and npos + 1 wraps to 0, so substr(slash + 1)
        // returns the whole path.
        return Json{{"id", id},
                    {"web_url", call.webBase + "/groups/" + full},
                    {"name", o.value("name", Json(full.substr(slash + 1))).is_string() ? o["name"] : Json(full.substr(slash + 1))},
                    {"path", slash == std::string::npos ? full : full.substr(slash + 1)},
                    {"description", o.value("description", Json("")).is_string() ? o["description"] : Json("")},
                    {"visibility", o.value("visibility", "public")},
                    {"share_with_group_lock", false},
                    {"require_two_factor_authentication", false},
                    {"project_creation_level", "developer"},
                    {"subgroup_creation_level", "maintainer"},
                    {"lfs_enabled", true},
                    {"avatar_url", call.webBase + "/uploads/-/system/group/avatar/" + std::to_string(id) + "/avatar.png"},
                    {"request_access_enabled", true},
                    {"full_name", fullName},
                    {"full_path", full},
                    {"created_at", ts(Json(o.value("created_at", "2020-01-01T00:00:00Z")))},
                    {"parent_id", parentId}};
    }

    Json namespaceJson(const Call& call, const std::string& owner) {
        // The owner of a project may be a user or a group; users are tried first. The group branch
        // reuses groupJson, so a namespace and its group show the same id, name and parent.
        if (const Json* u = s.findUser(owner)) {
            const std::string login = str(*u, "login");
            return Json{{"id", (*u)["id"]},
                        {"name", (*u)["name"].is_string() ? (*u)["name"] : Json(login)},
                        {"path", login},
                        {"kind", "user"},
                        {"full_path", login},
                        {"parent_id", nullptr},
                        {"avatar_url", call.webBase + "/uploads/-/system/user/avatar/" + (*u)["id"].dump() + "/avatar.png"},
                        {"web_url", call.webBase + "/" + login}};
        }
        if (const Json* o = s.findOrg(owner)) {
            Json g = groupJson(call, *o);
            return Json{{"id", g["id"]},        {"name", g["name"]},           {"path", g["path"]},
                        {"kind", "group"},      {"full_path", g["full_path"]}, {"parent_id", g["parent_id"]},
                        {"avatar_url", g["avatar_url"]}, {"web_url", g["web_url"]}};
        }
        // An owner that is neither gets a placeholder of kind "user" with the id 0. projectJson
        // needs the name and the kind to be there, so it can still shape such a project.
        return Json{{"id", 0}, {"name", owner}, {"path", owner}, {"kind", "user"}, {"full_path", owner}};
    }

    std::string visibility(const Json& r) {
        // An explicit visibility wins over the private flag, since it can express values such as
        // "internal" that a flag cannot. Projects that carry the flag alone map to "private" or
        // "public".
        if (r.contains("visibility")) {
            return str(r, "visibility");
        }
        return r.value("private", false) ? "private" : "public";
    }

    // withParent stops the nesting: a fork shows the project it came from, but that one is shaped
    // with false and does not go on to its own parent.
    Json projectJson(const Call& call, const Json& r, bool withParent = true) {
        const std::string full = fullPath(r);
        const std::string host = call.webBase.substr(std::string("https://").size());
        const int64_t id = r.value("id", int64_t{0});
        Json ns = namespaceJson(call, str(r, "owner"));
        std::string nameWithNs;
        if (ns["kind"] == "group") {
            // The kind "group" is set only after findOrg found this owner, which is what makes the
            // dereference here valid.
            nameWithNs = groupJson(call, *s.findOrg(str(r, "owner")))["full_name"].get<std::string>() + " / " + str(r, "name");
        } else {
            nameWithNs = ns["name"].get<std::string>() + " / " + str(r, "name");
        }
        int openIssues = 0;
        for (const auto& i : r["issues"]) {
            // The comparison adds 1 for an open issue and 0 for any other.
            openIssues += str(i, "state") == "open";
        }
        // Times fall back along a chain: the last activity uses the push time, then the update
        // time, then a fixed date. The owner's id is 0 when the owner is a group, because
        // creator_id names a user.
        Json j{{"id", id},
               {"description", r.value("description", Json("")).is_string() ? r["description"] : Json("")},
               {"name", str(r, "name")},
               {"name_with_namespace", nameWithNs},
               {"path", str(r, "name")},
               {"path_with_namespace", full},
               {"created_at", ts(Json(r.value("created_at", "2020-01-01T00:00:00Z")))},
               {"updated_at", ts(Json(r.value("updated_at", r.value("created_at", "2020-01-01T00:00:00Z"))))},
               {"default_branch", r.value("default_branch", "main")},
               {"tag_list", r.value("topics", Json::array())},
               {"topics", r.value("topics", Json::array())},
               {"ssh_url_to_repo", "git@" + host.substr(0, host.find(':')) + ":" + full + ".git"},
               {"http_url_to_repo", call.webBase + "/" + full + ".git"},
               {"web_url", call.webBase + "/" + full},
               {"readme_url", call.webBase + "/" + full + "/-/blob/" + r.value("default_branch", "main") + "/README.md"},
               {"forks_count", r.value("forks", 0)},
               {"avatar_url", nullptr},
               {"star_count", r.value("stars", 0)},
               {"last_activity_at", ts(Json(r.value("pushed_at", r.value("updated_at", "2020-01-01T00:00:00Z"))))},
               {"namespace", ns},
               {"visibility", visibility(r)},
               {"archived", r.value("archived", false)},
               {"issues_enabled", r.value("has_issues", true)},
               {"merge_requests_enabled", true},
               {"wiki_enabled", r.value("has_wiki", true)},
               {"jobs_enabled", true},
               {"open_issues_count", openIssues},
               {"creator_id", s.findUser(str(r, "owner")) ? (*s.findUser(str(r, "owner")))["id"] : Json(0)},
               {"empty_repo", false}};
        // Only projects in a user namespace carry an owner record; for a group the namespace
        // already says it.
        if (ns["kind"] == "user") {
            j["owner"] = basicUser(call, str(r, "owner"));
        }
        if (withParent && r.contains("parent")) {
            const std::string parent = str(r, "parent");
            const size_t slash = parent.rfind('/');
            // The parent is looked up with the caller's login, so a fork does not show a source
            // project that the lookup withholds from this caller.
            if (Json* p = s.findRepo(parent.substr(0, slash), parent.substr(slash + 1), call.login)) {
                j["forked_from_project"] = projectJson(call, *p, false);
            }
        }
        if (!call.login.empty()) {
            // 50 is GitLab's access level for an owner and 30 the one for a developer. Level 0
            // means no access of one's own, and project_access is then null. Anonymous callers get
            // no permissions member at all.
            const int level = sameName(str(r, "owner"), call.login) ? 50 : s.canWrite(r, call.login) ? 30 : 0;
            j["permissions"] = Json{{"project_access", level ? Json{{"access_level", level}, {"notification_level", 3}} : Json(nullptr)},
                                    {"group_access", nullptr}};
        }
        return j;
    }

    // The counts are worked out on each call by scanning the project's issues and pulls, so
    // nothing has to be kept up to date when labels are added or removed.
    Json labelJson(const Json& repo, const Json& l) {
        int openIssues = 0, closedIssues = 0, openMRs = 0;
        for (const char* list : {"issues", "pulls"}) {
            for (const auto& i : repo[list]) {
                if (hasAll(i.value("labels", Json::array()), str(l, "name"))) {
                    const bool open = str(i, "state") == "open";
                    if (std::string(list) == "issues") {
                        (open ? openIssues : closedIssues)++;
                    } else {
                        // Closed and merged merge requests are not counted; GitLab's label record
                        // has a count for open ones only.
                        openMRs += open;
                    }
                }
            }
        }
        // The world stores colours without the leading "#", and it is added here; the label
        // creation route strips it again on the way in.
        return Json{{"id", l.value("id", int64_t{0})},
                    {"name", str(l, "name")},
                    {"color", "#" + l.value("color", "ededed")},
                    {"text_color", "#FFFFFF"},
                    {"description", orNull(l, "description")},
                    {"description_html", l.value("description", Json("")).is_string() ? l["description"] : Json("")},
                    {"open_issues_count", openIssues},
                    {"closed_issues_count", closedIssues},
                    {"open_merge_requests_count", openMRs},
                    {"subscribed", false},
                    {"priority", nullptr},
                    {"is_project_label", true}};
    }

    Json milestoneJson(const Call& call, const Json& repo, const Json& m) {
        // GitLab calls an open milestone "active"; the milestone list's state filter compares this
        // word.
        const std::string state = m.value("state", "open") == "open" ? "active" : "closed";
        const Json due = orNull(m, "due_on");
        // Two numbers identify a milestone: id, which update requests send, and iid, the number
        // within the project that items store. The due date keeps only the first ten characters,
        // so "2024-06-30T00:00:00Z" becomes "2024-06-30".
        return Json{{"id", m.value("id", int64_t{0})},
                    {"iid", m.value("number", int64_t{0})},
                    {"project_id", repo["id"]},
                    {"title", str(m, "title")},
                    {"description", m.value("description", Json("")).is_string() ? m["description"] : Json("")},
                    {"state", state},
                    {"created_at", ts(Json(m.value("created_at", "2024-01-01T00:00:00Z")))},
                    {"updated_at", ts(Json(m.value("updated_at", m.value("created_at", "2024-01-01T00:00:00Z"))))},
                    {"due_date", due.is_string() ? Json(due.get<std::string>().substr(0, 10)) : Json(nullptr)},
                    {"start_date", nullptr},
                    {"expired", false},
                    {"web_url", call.webBase + "/" + fullPath(repo) + "/-/milestones/" + std::to_string(m.value("number", 0))}};
    }

    Json milestoneOf(const Call& call, Json& repo, const Json& i) {
        // Issues and pulls hold the milestone's number, not its id. A missing, null or unknown
        // number gives null.
        if (i.contains("milestone") && i["milestone"].is_number()) {
            if (Json* m = s.findMilestone(repo, i["milestone"].get<int64_t>())) {
                return milestoneJson(call, repo, *m);
            }
        }
        return nullptr;
    }

    int notesCount(const Json& repo, int64_t number) {
        int n = 0;
        for (const auto& c : s.comments) {
            // Repository and number are enough to find an item's notes, because issues and merge
            // requests share one numbering. System notes are left out of the count although the
            // notes list shows them.
            n += c["repo_id"] == repo["id"] && c["number"] == number && !c.value("system", false);
        }
        return n;
    }

    // Translates the world's "open" to GitLab's "opened"; anything that is not "closed" counts as
    // opened.
    static std::string issueState(const Json& i) { return str(i, "state") == "closed" ? "closed" : "opened"; }

    static std::string mrState(const Json& p) {
        // The order of the checks matters: a merged pull is also stored as closed, so merged_at
        // has to be looked at before the plain state, or it would be reported as "closed".
        if (p.value("locked", false)) {
            return "locked";
        }
        if (p.contains("merged_at") && p["merged_at"].is_string()) {
            return "merged";
        }
        return issueState(p);
    }

    Json issueJson(const Call& call, Json& repo, const Json& i) {
        const std::string full = fullPath(repo);
        const int64_t number = i["number"].get<int64_t>();
        // Unknown logins are already filtered out, so the first element can serve as the single
        // assignee that GitLab sends next to the list.
        Json assignees = usersJson(call, i.value("assignees", Json::array()));
        const std::string closedBy = str(i, "closed_by");
        // The closing time is shown only while the issue is closed. An issue without a body keeps
        // a null description, which is not the same as empty text.
        return Json{{"id", i.value("id", int64_t{0})},
                    {"iid", number},
                    {"project_id", repo["id"]},
                    {"title", str(i, "title")},
                    {"description", orNull(i, "body")},
                    {"state", issueState(i)},
                    {"created_at", ts(i, "created_at")},
                    {"updated_at", ts(i, "updated_at")},
                    {"closed_at", issueState(i) == "closed" ? ts(i, "closed_at") : Json(nullptr)},
                    {"closed_by", closedBy.empty() ? Json(nullptr) : basicUser(call, closedBy)},
                    {"labels", i.value("labels", Json::array())},
                    {"milestone", milestoneOf(call, repo, i)},
                    {"assignees", assignees},
                    {"author", basicUser(call, str(i, "user"))},
                    {"type", "ISSUE"},
                    {"assignee", assignees.empty() ? Json(nullptr) : assignees[0]},
                    {"user_notes_count", notesCount(repo, number)},
                    {"merge_requests_count", 0},
                    {"upvotes", 0},
                    {"downvotes", 0},
                    {"due_date", nullptr},
                    {"confidential", false},
                    {"discussion_locked", nullptr},
                    {"issue_type", "issue"},
                    {"web_url", call.webBase + "/" + full + "/-/issues/" + std::to_string(number)},
                    {"time_stats", Json{{"time_estimate", 0}, {"total_time_spent", 0}, {"human_time_estimate", nullptr}, {"human_total_time_spent", nullptr}}},
                    {"task_completion_status", Json{{"count", 0}, {"completed_count", 0}}},
                    {"has_tasks", false},
                    {"references", Json{{"short", "#" + std::to_string(number)}, {"relative", "#" + std::to_string(number)}, {"full", full + "#" + std::to_string(number)}}},
                    {"severity", "UNKNOWN"},
                    {"_links", Json{{"self", call.apiBase + "/projects/" + repo["id"].dump() + "/issues/" + std::to_string(number)},
                                    {"notes", call.apiBase + "/projects/" + repo["id"].dump() + "/issues/" + std::to_string(number) + "/notes"},
                                    {"award_emoji", call.apiBase + "/projects/" + repo["id"].dump() + "/issues/" + std::to_string(number) + "/award_emoji"},
                                    {"project", call.apiBase + "/projects/" + repo["id"].dump()}}}};
    }

    Json mergeRequestJson(const Call& call, Json& repo, const Json& p) {
        const std::string full = fullPath(repo);
        const int64_t number = p["number"].get<int64_t>();
        const std::string state = mrState(p);
        Json assignees = usersJson(call, p.value("assignees", Json::array()));
        Json reviewers = usersJson(call, p.value("requested_reviewers", Json::array()));
        // A merge request from a fork names the fork's owner in head_owner; without it the source
        // is the project itself. When the source cannot be found for this caller, the target
        // project stands in for its path and its id.
        Json* source = s.findRepo(p.value("head_owner", str(repo, "owner")), str(repo, "name"), call.login);
        // There is no git repository behind this, so the commit id is derived from the path and
        // the branch. pipelineJson builds the same text for a run without its own head_sha, which
        // makes the ids of a branch and its pipeline agree.
        const std::string sha = fakeSha((source ? fullPath(*source) : full) + "@" + str(p, "head"));
        const std::string mergedBy = str(p, "merged_by");
        const bool merged = state == "merged";
        const std::string title = str(p, "title");
        const bool draft = p.value("draft", false);
        // A merged request fills exactly one of merge_commit_sha and squash_commit_sha, depending
        // on the squash flag. In detailed_merge_status a request that is not open comes first,
        // then a draft, and only an open request that is no draft is "mergeable".
        return Json{{"id", p.value("id", int64_t{0})},
                    {"iid", number},
                    {"project_id", repo["id"]},
                    {"title", title},
                    {"description", orNull(p, "body")},
                    {"state", state},
                    {"created_at", ts(p, "created_at")},
                    {"updated_at", ts(p, "updated_at")},
                    {"merged_by", merged && !mergedBy.empty() ? basicUser(call, mergedBy) : Json(nullptr)},
                    {"merge_user", merged && !mergedBy.empty() ? basicUser(call, mergedBy) : Json(nullptr)},
                    {"merged_at", merged ? ts(p, "merged_at") : Json(nullptr)},
                    {"closed_by", nullptr},
                    {"closed_at", state == "closed" ? ts(p, "closed_at") : Json(nullptr)},
                    {"target_branch", str(p, "base")},
                    {"source_branch", str(p, "head")},
                    {"user_notes_count", notesCount(repo, number)},
                    {"upvotes", 0},
                    {"downvotes", 0},
                    {"author", basicUser(call, str(p, "user"))},
                    {"assignees", assignees},
                    {"assignee", assignees.empty() ? Json(nullptr) : assignees[0]},
                    {"reviewers", reviewers},
                    {"source_project_id", source ? (*source)["id"] : repo["id"]},
                    {"target_project_id", repo["id"]},
                    {"labels", p.value("labels", Json::array())},
                    {"draft", draft},
                    {"work_in_progress", draft},
                    {"milestone", milestoneOf(call, repo, p)},
                    {"merge_when_pipeline_succeeds", false},
                    {"merge_status", state == "opened" ? "can_be_merged" : "unchecked"},
                    {"detailed_merge_status", state != "opened" ? "not_open" : draft ? "draft_status" : "mergeable"},
                    {"sha", sha},
                    {"merge_commit_sha", merged && !p.value("squash", false) ? Json(fakeSha(full + "!merge" + std::to_string(number))) : Json(nullptr)},
                    {"squash_commit_sha", merged && p.value("squash", false) ? Json(fakeSha(full + "!squash" + std::to_string(number))) : Json(nullptr)},
                    {"discussion_locked", nullptr},
                    {"should_remove_source_branch", p.value("should_remove_source_branch", Json(nullptr))},
                    {"force_remove_source_branch", p.value("force_remove_source_branch", false)},
                    {"reference", "!" + std::to_string(number)},
                    {"references", Json{{"short", "!" + std::to_string(number)}, {"relative", "!" + std::to_string(number)}, {"full", full + "!" + std::to_string(number)}}},
                    {"web_url", call.webBase + "/" + full + "/-/merge_requests/" + std::to_string(number)},
                    {"time_stats", Json{{"time_estimate", 0}, {"total_time_spent", 0}, {"human_time_estimate", nullptr}, {"human_total_time_spent", nullptr}}},
                    {"squash", p.value("squash", false)},
                    {"squash_on_merge", p.value("squash", false)},
                    {"task_completion_status", Json{{"count", 0}, {"completed_count", 0}}},
                    {"has_conflicts", false},
                    {"blocking_discussions_resolved", true}};
    }

    // The caller says whether the note belongs to a merge request, because a comment record holds
    // just a number that does not tell the kind. A comment without an update time shows its
    // creation time.
    Json noteJson(const Call& call, const Json& repo, const Json& c, bool mergeRequest) {
        return Json{{"id", c.value("id", int64_t{0})},
                    {"type", nullptr},
                    {"body", str(c, "body")},
                    {"attachment", nullptr},
                    {"author", basicUser(call, str(c, "user"))},
                    {"created_at", ts(c, "created_at")},
                    {"updated_at", ts(Json(c.value("updated_at", str(c, "created_at"))))},
                    {"system", c.value("system", false)},
                    {"noteable_id", c.value("noteable_id", int64_t{0})},
                    {"noteable_type", mergeRequest ? "MergeRequest" : "Issue"},
                    {"project_id", repo["id"]},
                    {"resolvable", false},
                    {"confidential", false},
                    {"internal", false},
                    {"noteable_iid", c["number"]},
                    {"commands_changes", Json::object()}};
    }

    // An event note GitLab writes itself ("closed", "added ~bug label").
    void systemNote(Json& repo, const Json& item, const std::string& login, const std::string& body) {
        // The item must already have its id and number, even when it is not yet stored in the
        // project: the create routes use noteable_id to find and remove these notes again. The
        // "system" flag keeps them out of notesCount.
        s.comments.push_back(Json{{"id", s.newId()},
                                  {"repo_id", repo["id"]},
                                  {"number", item["number"]},
                                  {"noteable_id", item["id"]},
                                  {"user", login},
                                  {"body", body},
                                  {"system", true},
                                  {"created_at", now()}});
    }

    Json pipelineJson(const Call& call, const Json& repo, const Json& run, bool full) {
        const std::string path = fullPath(repo);
        const int64_t id = run.value("id", int64_t{0});
        // A stored commit id wins; otherwise it is derived from the branch in the same way as in
        // mergeRequestJson.
        const std::string sha = run.value("head_sha", fakeSha(path + "@" + str(run, "head_branch")));
        const std::string event = run.value("event", "push");
        // Trigger names are translated where GitLab has its own: "workflow_dispatch" becomes "api"
        // and "pull_request" becomes "merge_request_event". Others, such as "push", pass through.
        Json j{{"id", id},
               {"iid", run.value("run_number", 1)},
               {"project_id", repo["id"]},
               {"sha", sha},
               {"ref", str(run, "head_branch")},
               {"status", pipelineStatus(run)},
               {"source", event == "workflow_dispatch" ? "api" : event == "pull_request" ? "merge_request_event" : event},
               {"created_at", ts(run, "created_at")},
               {"updated_at", ts(Json(run.value("updated_at", str(run, "created_at"))))},
               {"web_url", call.webBase + "/" + path + "/-/pipelines/" + std::to_string(id)}};
        // The list route asks for the short form; the routes that return a single pipeline ask for
        // these fields as well.
        if (full) {
            const std::string status = pipelineStatus(run);
            const bool finished = status != "running" && status != "pending";
            Json started = ts(run, "created_at");
            // The last update stands in for the finishing time, since a finished run is not
            // expected to change any more. A running or pending pipeline has none.
            Json finishedAt = finished ? ts(Json(run.value("updated_at", str(run, "created_at")))) : Json(nullptr);
            j["before_sha"] = "0000000000000000000000000000000000000000";
            j["tag"] = false;
            j["yaml_errors"] = nullptr;
            j["user"] = basicUser(call, run.value("actor", str(repo, "owner")));
            j["started_at"] = status == "pending" ? Json(nullptr) : started;
            j["finished_at"] = finishedAt;
            j["committed_at"] = nullptr;
            // A stored duration wins; without one a finished run reports 42 seconds and an
            // unfinished one 0.
            j["duration"] = run.value("duration", finished ? 42 : 0);
            j["queued_duration"] = 1;
            j["coverage"] = nullptr;
            j["detailed_status"] = Json{{"icon", "status_" + status}, {"text", status}, {"label", status},
                                        {"group", status}, {"has_details", true},
                                        {"details_path", "/" + path + "/-/pipelines/" + std::to_string(id)}};
            j["name"] = run.contains("name") ? run["name"] : Json(nullptr);
        }
        return j;
    }

    Json jobJson(const Call& call, const Json& repo, const Json& run, const Json& job) {
        const std::string path = fullPath(repo);
        const int64_t id = job.value("id", int64_t{0});
        // A job without a status of its own takes over that of its run.
        const std::string status = pipelineStatus(job.contains("status") ? job : run);
        // The start time doubles as the creation time; a job that has not started shows the
        // creation time of its run instead.
        return Json{{"id", id},
                    {"status", status},
                    {"stage", job.value("stage", "test")},
                    {"name", str(job, "name")},
                    {"ref", str(run, "head_branch")},
                    {"tag", false},
                    {"coverage", nullptr},
                    {"allow_failure", false},
                    {"created_at", ts(Json(job.value("started_at", str(run, "created_at"))))},
                    {"started_at", ts(job, "started_at")},
                    {"finished_at", ts(job, "completed_at")},
                    {"erased_at", nullptr},
                    {"duration", nullptr},
                    {"queued_duration", nullptr},
                    {"user", basicUser(call, run.value("actor", str(repo, "owner")))},
                    {"pipeline", Json{{"id", run["id"]}, {"project_id", repo["id"]}, {"ref", str(run, "head_branch")},
                                      {"sha", run.value("head_sha", fakeSha(path + "@" + str(run, "head_branch")))},
                                      {"status", pipelineStatus(run)}}},
                    {"web_url", call.webBase + "/" + path + "/-/jobs/" + std::to_string(id)},
                    {"artifacts", Json::array()},
                    {"runner", nullptr}};
    }

    // A release asset as a release link; a link added through the API keeps its own address.
    Json linkJson(const Call& call, const Json& repo, const Json& rel, const Json& a) {
        const std::string name = str(a, "name");
        // An asset with file content in the world has no "url" member and is given an address on
        // the download host, made from its id and its escaped name.
        const std::string url = a.contains("url") ? str(a, "url")
                                                  : call.downloadBase + "/assets/" + a["id"].dump() + "/" + urlEncode(name);
        return Json{{"id", a.value("id", int64_t{0})},
                    {"name", name},
                    {"url", url},
                    {"direct_asset_url", call.webBase + "/" + fullPath(repo) + "/-/releases/" + str(rel, "tag_name") + "/downloads/" + urlEncode(name)},
                    {"link_type", a.value("link_type", "other")}};
    }

    Json releaseJson(const Call& call, const Json& repo, const Json& r) {
        const std::string path = fullPath(repo);
        const std::string tag = str(r, "tag_name");
        // Derived from the tag, so the commit shown for a release stays the same between calls
        // without being stored.
        const std::string sha = fakeSha(path + "@" + tag);
        Json links = Json::array();
        for (const auto& a : r.value("assets", Json::array())) {
            links.push_back(linkJson(call, repo, r, a));
        }
        Json sources = Json::array();
        // Every release offers the same four source archives; their addresses are made up from the
        // tag. They count as assets, so a release with two links reports a count of 6.
        for (const char* format : {"zip", "tar.gz", "tar.bz2", "tar"}) {
            sources.push_back(Json{{"format", format},
                                   {"url", call.webBase + "/" + path + "/-/archive/" + tag + "/" + str(repo, "name") + "-" + tag + "." + format}});
        }
        // The publication time falls back to the creation time when none is stored. A name that is
        // null is replaced by the tag.
        return Json{{"name", r.value("name", Json(tag)).is_string() ? r["name"] : Json(tag)},
                    {"tag_name", tag},
                    {"description", orNull(r, "body")},
                    {"created_at", ts(r, "created_at")},
                    {"released_at", ts(Json(r.value("published_at", str(r, "created_at"))))},
                    {"upcoming_release", false},
                    {"author", basicUser(call, str(r, "author"))},
                    {"commit", Json{{"id", sha}, {"short_id", sha.substr(0, 8)}, {"title", "Release " + tag},
                                    {"created_at", ts(r, "created_at")}, {"message", "Release " + tag},
                                    {"web_url", call.webBase + "/" + path + "/-/commit/" + sha}}},
                    {"commit_path", "/" + path + "/-/commit/" + sha},
                    {"tag_path", "/" + path + "/-/tags/" + tag},
                    {"assets", Json{{"count", static_cast<int>(links.size() + sources.size())}, {"sources", sources}, {"links", links}}},
                    {"evidences", Json::array()},
                    {"_links", Json{{"self", call.webBase + "/" + path + "/-/releases/" + tag},
                                    {"edit_url", call.webBase + "/" + path + "/-/releases/" + tag + "/edit"}}}};
    }

    Json snippetJson(const Call& call, const Json& g) {
        const int64_t id = g.value("snippet_id", int64_t{0});
        const std::string web = call.webBase + "/-/snippets/" + std::to_string(id);
        Json files = Json::array();
        std::string first;
        // The files are an object keyed by name, so the first key in the object's order becomes
        // file_name, the single name that GitLab sends next to the list.
        for (const auto& [name, f] : g["files"].items()) {
            if (first.empty()) {
                first = name;
            }
            files.push_back(Json{{"path", name}, {"raw_url", web + "/raw/main/" + urlEncode(name)}});
        }
        // The title comes from the gist's description, which is where the creation route stores
        // it; the description of the snippet itself is null.
        return Json{{"id", id},
                    {"title", g.value("description", Json("")).is_string() ? g["description"] : Json("")},
                    {"description", nullptr},
                    {"visibility", g.value("public", true) ? "public" : "private"},
                    {"author", basicUser(call, str(g, "owner"))},
                    {"updated_at", ts(Json(g.value("updated_at", str(g, "created_at"))))},
                    {"created_at", ts(g, "created_at")},
                    {"project_id", nullptr},
                    {"web_url", web},
                    {"raw_url", web + "/raw"},
                    {"ssh_url_to_repo", "git@127.0.0.1:snippets/" + std::to_string(id) + ".git"},
                    {"http_url_to_repo", call.webBase + "/snippets/" + std::to_string(id) + ".git"},
                    {"file_name", first},
                    {"files", files}};
    }

    Json keyJson(const Json& k) {
        return Json{{"id", k.value("id", int64_t{0})},
                    {"title", str(k, "title")},
                    {"created_at", ts(k, "created_at")},
                    {"expires_at", nullptr},
                    {"key", str(k, "key")},
                    {"usage_type", "auth_and_signing"}};
    }

    // Returns a pointer into the project's runs, so that the cancel and retry routes can change
    // the run in place.
    Json* findRun(Json& repo, int64_t id) {
        for (auto& run : repo["runs"]) {
            if (run["id"] == id) {
                return &run;
            }
        }
        return nullptr;
    }
    Json* findSnippet(int64_t id) {
        for (auto& g : s.gists) {
            // Compares the number that Setup or the creation route assigned. The gist's own "id"
            // is text and is not looked at here.
            if (g.value("snippet_id", int64_t{-1}) == id) {
                return &g;
            }
        }
        return nullptr;
    }
    Json* findRelease(Json& repo, const std::string& tag) {
        for (auto& rel : repo["releases"]) {
            // Drafts are treated as if they did not exist, in line with the release list, which
            // leaves them out.
            if (str(rel, "tag_name") == tag && !rel.value("draft", false)) {
                return &rel;
            }
        }
        return nullptr;
    }
    // The item of list ("issues" or "pulls") with the project-local number iid.
    Json* findItem(Json& repo, const char* list, const std::string& iid) {
        // One lookup covers both kinds because they share their numbers, so the kind has to be
        // checked: asking for issue 12 when 12 is a merge request gives null.
        IssueRef ref = s.findIssue(repo, toNumber(iid));
        if (ref.item == nullptr || ref.isPull != (std::string(list) == "pulls")) {
            return nullptr;
        }
        return ref.item;
    }
    // Logins for user ids; an unknown id gives an error text.
    std::string loginsFor(const std::vector<int64_t>& ids, Json& out) {
        // The list is emptied first, and ids that are 0 add nothing, so the single id 0 clears a
        // field. On an error out may hold the ids before the unknown one and must not be used.
        out = Json::array();
        for (int64_t id : ids) {
            if (id == 0) {
                continue;  // GitLab's way of saying "nobody"
            }
            Json* u = userById(id);
            if (u == nullptr) {
                return "user " + std::to_string(id) + " not found";
            }
            out.push_back((*u)["login"]);
        }
        return "";
    }
    // Labels by name, created in the project when missing (GitLab does so for issues and merge requests).
    Json labelNames(Json& repo, const std::vector<std::string>& names) {
        Json out = Json::array();
        for (const auto& n : names) {
            // The stored name is returned and not the one that was sent, so items refer to labels
            // exactly as the project spells them.
            Json* l = s.findLabel(repo, n);
            if (l == nullptr) {
                repo["labels"].push_back(Json{{"id", s.newId()}, {"name", n}, {"color", "6699cc"}, {"description", nullptr}});
                // Taken after the insertion, because adding an element may move the array. The new
                // label has a default colour, without "#" as in the rest of the world.
                l = &repo["labels"].back();
            }
            out.push_back((*l)["name"]);
        }
        return out;
    }
    // The milestone number for a milestone id; -1 when unknown, 0 to clear.
    int64_t milestoneNumber(Json& repo, int64_t id) {
        if (id == 0) {
            return 0;
        }
        // Clients name a milestone by its id while items store its number within the project, so
        // the value is translated here before it is stored.
        for (const auto& m : repo["milestones"]) {
            if (m.value("id", int64_t{-1}) == id) {
                return m.value("number", int64_t{0});
            }
        }
        return -1;
    }
    // An issue board lane: a label, an assignee or a milestone lane (world: {"id", "label": name |
    // "assignee": login | "milestone": number}); its position is its place on the board.
    Json boardListJson(const Call& call, Json& repo, const Json& l, size_t position) {
        Json label = nullptr;
        Json assignee = nullptr;
        Json milestone = nullptr;
        // The test fails both for a lane without a label and for one whose label no longer exists.
        // The lane then falls through, and if nothing else matches it is reported as "backlog".
        if (const Json* named = l.contains("label") ? s.findLabel(repo, str(l, "label")) : nullptr) {
            label = labelJson(repo, *named);
        } else if (l.contains("assignee")) {
            assignee = basicUser(call, str(l, "assignee"));
        } else if (const Json* m = l.contains("milestone") ? s.findMilestone(repo, l.value("milestone", int64_t{0})) : nullptr) {
            milestone = milestoneJson(call, repo, *m);
        }
        return Json{{"id", l.value("id", int64_t{0})},
                    {"label", label},
                    {"assignee", assignee},
                    {"milestone", milestone},
                    {"list_type", !label.is_null() ? "label" : !assignee.is_null() ? "assignee" : !milestone.is_null() ? "milestone" : "backlog"},
                    {"position", static_cast<int64_t>(position)},
                    {"max_issue_count", 0},
                    {"max_weight", 0},
                    {"limit_metric", nullptr}};
    }
    Json boardJson(const Call& call, Json& repo, const Json& b) {
        Json lists = Json::array();
        // Either branch gives a temporary here, and binding it to a const reference keeps it alive
        // to the end of the method. The name hides the world member inside this method.
        const Json& world = b.contains("lists") ? b["lists"] : Json::array();
        for (size_t i = 0; i < world.size(); ++i) {
            // The index is passed on as the position, so the order of the stored lanes is the
            // order on the board.
            lists.push_back(boardListJson(call, repo, world[i], i));
        }
        return Json{{"id", b.value("id", int64_t{0})},
                    {"name", str(b, "name")},
                    {"hide_backlog_list", false},
                    {"hide_closed_list", false},
                    {"project", Json{{"id", repo.value("id", int64_t{0})},
                                     {"name", str(repo, "name")},
                                     {"path_with_namespace", fullPath(repo)},
                                     {"web_url", call.webBase + "/" + fullPath(repo)}}},
                    {"milestone", nullptr},
                    {"assignee", nullptr},
                    {"labels", Json::array()},
                    {"weight", nullptr},
                    {"lists", lists}};
    }
    Json* findBoard(Json& repo, const std::string& id) {
        // Checked first because indexing a missing key on a mutable Json object would add a null
        // "boards" member to the project.
        if (!repo.contains("boards")) {
            return nullptr;
        }
        for (auto& b : repo["boards"]) {
            if (b.value("id", int64_t{-1}) == toNumber(id)) {
                return &b;
            }
        }
        return nullptr;
    }

    // Applies the fields issues and merge requests share (title, description, labels, assignees,
    // milestone, state_event); returns an error reply when a value is refused.
    std::optional<Reply> applyCommon(Call& call, const Params& p, Json& repo, Json& item) {
        // The fields are written into item one after the other. Each one is touched only when the
        // caller sent it, so a partial update leaves the rest as it was.
        if (p.has("title")) {
            if (p.text("title").empty()) {
                return invalid("title", "can't be blank");
            }
            item["title"] = p.text("title");
        }
        if (p.has("description")) {
            item["body"] = p.text("description");
        }
        // Replaces the whole list, so empty text removes all labels. Names the project does not
        // know yet are created by labelNames.
        if (p.has("labels")) {
            Json before = item.value("labels", Json::array());
            item["labels"] = labelNames(repo, p.names("labels"));
            // The note is written only when the list really differs, so sending the current labels
            // again leaves no trace.
            if (before != item["labels"]) {
                systemNote(repo, item, call.login, "changed labels");
            }
        }
        if (p.has("add_labels") || p.has("remove_labels")) {
            // Label lane moves of issue boards: GitLab adds and removes in one update.
            Json before = item.value("labels", Json::array());
            Json after = Json::array();
            std::vector<std::string> removed = p.names("remove_labels");
            for (const auto& l : before) {
                if (std::find(removed.begin(), removed.end(), l.get<std::string>()) == removed.end()) {
                    after.push_back(l);
                }
            }
            for (const auto& l : labelNames(repo, p.names("add_labels"))) {
                // A label the item already carries is not added a second time.
                if (std::find(after.begin(), after.end(), l) == after.end()) {
                    after.push_back(l);
                }
            }
            item["labels"] = after;
            if (before != after) {
                systemNote(repo, item, call.login, "changed labels");
            }
        }
        if (p.has("assignee_ids") || p.has("assignee_id")) {
            Json logins;
            // Both spellings go through ids, so a single number, a list or repeated query
            // parameters work. The plural wins when both are sent, and an empty list or the id 0
            // leaves nobody assigned.
            std::vector<int64_t> ids = p.has("assignee_ids") ? p.ids("assignee_ids") : p.ids("assignee_id");
            if (std::string err = loginsFor(ids, logins); !err.empty()) {
                return invalid("assignees", err);
            }
            item["assignees"] = logins;
        }
        if (p.has("milestone_id")) {
            // The result has three meanings: negative is an unknown id and is refused, 0 removes
            // the milestone, and any other value is the number to store.
            const int64_t number = milestoneNumber(repo, toNumber(p.text("milestone_id")));
            if (number < 0) {
                return invalid("milestone", "is invalid");
            }
            if (number == 0) {
                item.erase("milestone");
            } else {
                item["milestone"] = number;
            }
        }
        if (p.has("state_event")) {
            const std::string ev = p.text("state_event");
            // Only a real change of state has an effect. Closing an item that is already closed is
            // accepted without a new time or note.
            if (ev == "close" && str(item, "state") == "open") {
                item["state"] = "closed";
                item["closed_at"] = now();
                item["closed_by"] = call.login;
                systemNote(repo, item, call.login, "closed");
            } else if (ev == "reopen" && str(item, "state") == "closed" && !item.contains("merged_at")) {
                item["state"] = "open";
                item.erase("closed_at");
                systemNote(repo, item, call.login, "reopened");
            } else if (ev != "close" && ev != "reopen") {
                return badParam("state_event does not have a valid value");
            }
        }
        // Set on each successful update, even when no field was sent, so that sorting by
        // updated_at shows the item as touched.
        item["updated_at"] = now();
        return std::nullopt;
    }
};

// Sorting as GitLab's list parameters ask (order_by, sort; newest first by default).
void sortItems(const Call& call, std::vector<Json*>& items, const std::string& defaultField = "created_at") {
    const std::string order = call.param("order_by", defaultField);
    // Unknown values of order_by fall back to the creation time and are not refused. Any sort
    // value other than "asc" means descending.
    const std::string field = order == "updated_at" ? "updated_at" : order == "title" ? "title" : "created_at";
    sortBy(items, field, call.param("sort", "desc") == "asc");
}

// Merge requests know two more states than issues, "merged" and "locked", so an issue list asked
// for "merged" is refused. Empty text is in neither set; the callers replace an absent state with
// "all" first.
bool validState(const std::string& state, bool mergeRequests) {
    static const std::set<std::string> kIssue{"opened", "closed", "all"};
    static const std::set<std::string> kMR{"opened", "closed", "merged", "locked", "all"};
    return (mergeRequests ? kMR : kIssue).count(state) > 0;
}

// The handlers capture the shared pointer by value, so the Api, and through it the world, lives as
// long as the router keeps them. The two helper lambdas are copied into each handler for the same
// reason.
void registerRoutes(const std::shared_ptr<Api>& a, Router& r) {
    // The project of the call's first capture; null (and reply set) when the caller cannot see it.
    auto projectOr404 = [a](Call& call, Json*& repo, Reply& reply) {
        repo = a->project(call, call.arg(1));
        if (repo == nullptr) {
            reply = notFound("Project");
            return false;
        }
        return true;
    };
    // Like projectOr404, for writes: the caller must be signed in and may push to the project.
    auto writable = [a, projectOr404](Call& call, Json*& repo, Reply& reply) {
        // The order decides what a caller learns: a project that cannot be seen gives 404 before
        // anything else, an anonymous caller then gets 401, and a signed-in one without push
        // rights gets 403.
        if (!projectOr404(call, repo, reply)) {
            return false;
        }
        if (call.login.empty()) {
            reply = needAuth();
            return false;
        }
        if (!a->s.canWrite(*repo, call.login)) {
            reply = forbidden();
            return false;
        }
        return true;
    };

    r.Add("GET", "/version", [](Call&) { return Reply::JSON(Json{{"version", "16.11.0"}, {"revision", "fakeforge"}}); });

    // Users.
    r.Add("GET", "/user", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        // A login that is not empty is expected to name a user in the world, since the result of
        // the lookup is dereferenced directly.
        return Reply::JSON(a->fullUser(call, *a->s.findUser(call.login)));
    });
    r.Add("GET", "/users", [a](Call& call) {
        Json out = Json::array();
        const std::string username = call.param("username");
        for (const auto& u : a->s.users) {
            // Without a username all users are listed; with one the reply is still a list, holding
            // the match or nothing, so an unknown name is not an error here.
            if (username.empty() || sameName(str(u, "login"), username)) {
                out.push_back(a->basicUser(call, str(u, "login")));
            }
        }
        return paginate(call, out);
    });
    r.Add("GET", "/users/([^/]+)", [a](Call& call) {
        Json* u = a->user(call.arg(1));
        return u ? Reply::JSON(a->basicUser(call, str(*u, "login"))) : notFound("User");
    });

    // Projects.
    auto listProjects = [a](Call& call, const std::function<bool(const Json&)>& keep) {
        // Shared by the global, user and group project lists. keep carries the rule of the route,
        // and the query filters are applied on top, so a project must pass all of them.
        std::vector<Json*> items;
        const std::string search = lower(call.param("search"));
        const std::string visibility = call.param("visibility");
        const std::string archived = call.param("archived");
        const std::string language = call.param("with_programming_language");
        const bool owned = call.param("owned") == "true";
        const bool membership = call.param("membership") == "true";
        for (auto& repo : a->s.repos) {
            // Visibility is checked before the filters, so projects the caller may not see never
            // reach the result or its total count.
            if (!a->s.canSee(repo, call.login) || !keep(repo)) {
                continue;
            }
            // The search ignores case and matches a part of the name or of the description.
            if (!search.empty() && lower(str(repo, "name")).find(search) == std::string::npos &&
                lower(str(repo, "description")).find(search) == std::string::npos) {
                continue;
            }
            // A filter that was not sent is empty and lets everything through. For archived, any
            // value other than "true" asks for projects that are not archived.
            if ((!visibility.empty() && a->visibility(repo) != visibility) ||
                (!archived.empty() && repo.value("archived", false) != (archived == "true")) ||
                (!language.empty() && !sameName(str(repo, "language"), language)) ||
                (owned && !sameName(str(repo, "owner"), call.login)) ||
                (membership && !a->s.canWrite(repo, call.login))) {
                continue;
            }
            items.push_back(&repo);
        }
        const std::string order = call.param("order_by", "created_at");
        if (order == "name" || order == "path") {
            // Names sort in ascending order by default, while the other orders put the newest
            // first. Comparing lower-case names keeps "Zeta" from coming before "alpha".
            std::stable_sort(items.begin(), items.end(), [](const Json* x, const Json* y) { return lower(str(*x, "name")) < lower(str(*y, "name")); });
            if (call.param("sort", "asc") == "desc") {
                std::reverse(items.begin(), items.end());
            }
        } else {
            // The last activity is sorted by the update time. Orders that are not known here fall
            // back to the creation time.
            sortBy(items, order == "id" ? "id" : order == "updated_at" || order == "last_activity_at" ? "updated_at" : "created_at",
                   call.param("sort", "desc") == "asc");
        }
        Json out = Json::array();
        for (Json* repo : items) {
            out.push_back(a->projectJson(call, *repo));
        }
        return paginate(call, out);
    };
    // An absent sort is fine; the routes below refuse other unknown values before any project is
    // looked at.
    auto badSort = [](Call& call) {
        const std::string sort = call.param("sort");
        return !sort.empty() && sort != "asc" && sort != "desc";
    };
    r.Add("GET", "/projects", [listProjects, badSort](Call& call) {
        if (badSort(call)) {
            return badParam("sort does not have a valid value");
        }
        return listProjects(call, [](const Json&) { return true; });
    });
    r.Add("GET", "/users/([^/]+)/projects", [a, listProjects, badSort](Call& call) {
        Json* u = a->user(call.arg(1));
        if (u == nullptr) {
            return notFound("User");
        }
        if (badSort(call)) {
            return badParam("sort does not have a valid value");
        }
        // The login is copied into the filter, which therefore does not depend on the pointer to
        // the user record.
        const std::string login = str(*u, "login");
        return listProjects(call, [login](const Json& repo) { return sameName(str(repo, "owner"), login); });
    });
    r.Add("GET", "/groups/([^/]+)/projects", [a, listProjects, badSort](Call& call) {
        Json* g = a->group(call.arg(1));
        if (g == nullptr) {
            return notFound("Group");
        }
        if (badSort(call)) {
            return badParam("sort does not have a valid value");
        }
        const std::string full = str(*g, "login");
        const bool subgroups = call.param("include_subgroups") == "true";
        return listProjects(call, [full, subgroups](const Json& repo) {
            const std::string owner = str(repo, "owner");
            // The slash is part of the prefix, so for "acme" the owner "acme/tools" matches while
            // "acme-labs" does not. The prefix covers subgroups at any depth.
            return sameName(owner, full) || (subgroups && lower(owner).rfind(lower(full) + "/", 0) == 0);
        });
    });
    r.Add("GET", kProject, [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        return projectOr404(call, repo, reply) ? Reply::JSON(a->projectJson(call, *repo)) : reply;
    });
    r.Add("POST", "/projects", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Params p(call);
        // The path wins over the name because it becomes part of the address; a client that sends
        // just a name gets a path derived from it.
        std::string name = p.text("path").empty() ? p.text("name") : p.text("path");
        if (name.empty()) {
            return badParam("name, path are missing, at least one parameter must be provided");
        }
        // Spaces cannot stay in the path, so "my app" becomes "my-app".
        std::replace(name.begin(), name.end(), ' ', '-');
        std::string owner = call.login;
        if (p.has("namespace_id")) {
            // The namespace may be a group or a user, by id or by path; groups are tried first. A
            // new project in a group needs the caller to be one of its members.
            Json* g = a->group(p.text("namespace_id"));
            Json* u = g ? nullptr : a->user(p.text("namespace_id"));
            if (g == nullptr && u == nullptr) {
                return notFound("Namespace");
            }
            owner = g ? str(*g, "login") : str(*u, "login");
            if (g && !a->s.isMember(*g, call.login)) {
                return forbidden();
            }
        }
        if (a->s.findRepo(owner, name, "") != nullptr) {
            return invalid("name", "has already been taken");
        }
        // A project is private unless the caller asks for something else.
        const std::string visibility = p.text("visibility").empty() ? "private" : p.text("visibility");
        // Visibility is stored both as a word and as a flag. The flag is true for everything but
        // "public", so "internal" counts as private wherever just the flag is read.
        Json repo{{"id", a->s.newId()},
                  {"owner", owner},
                  {"name", name},
                  {"description", p.text("description")},
                  {"private", visibility != "public"},
                  {"visibility", visibility},
                  {"default_branch", "main"},
                  {"topics", Json::array()},
                  {"created_at", now()},
                  {"updated_at", now()}};
        if (p.flag("initialize_with_readme")) {
            repo["initialized_with_readme"] = true;
        }
        // The other routes loop over these lists and append to them without checking, so each must
        // exist as an array from the start.
        for (const char* key : {"labels", "milestones", "issues", "pulls", "releases", "runs"}) {
            repo[key] = Json::array();
        }
        a->s.repos.push_back(repo);
        // Shaped from the stored element and not from the local copy, so the reply shows what
        // later requests will see.
        return Reply::JSON(a->projectJson(call, a->s.repos.back()), 201);
    });
    r.Add("PUT", kProject, [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Params p(call);
        if (p.has("topics")) {
            (*repo)["topics"] = p.names("topics");
        }
        if (p.has("description")) {
            (*repo)["description"] = p.text("description");
        }
        // The flag and the word are updated together, because visibility reads the word and other
        // code may read the flag.
        if (p.has("visibility")) {
            (*repo)["visibility"] = p.text("visibility");
            (*repo)["private"] = p.text("visibility") != "public";
        }
        (*repo)["updated_at"] = now();
        return Reply::JSON(a->projectJson(call, *repo));
    });
    r.Add("DELETE", kProject, [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        // Push rights alone are not enough to delete the project of another user. For a project
        // that belongs to a group, the write access checked above is sufficient.
        if (!sameName(str(*repo, "owner"), call.login)) {
            Json* org = a->s.findOrg(str(*repo, "owner"));
            if (org == nullptr) {
                return forbidden();
            }
        }
        // The id is copied because repo points into the list that remove_if is about to rearrange;
        // comparing through the pointer would read another project halfway through.
        const Json id = (*repo)["id"];
        auto& list = a->s.repos;
        list.erase(std::remove_if(list.begin(), list.end(), [&id](const Json& x) { return x["id"] == id; }), list.end());
        return Reply::JSON(Json{{"message", "202 Accepted"}}, 202);
    });
    r.Add("POST", kProject + "/fork", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        // Forking needs only a visible project and a login, not push rights, which is why this
        // route does not use writable.
        if (call.login.empty()) {
            return needAuth();
        }
        Params p(call);
        std::string owner = call.login;
        // namespace_path is preferred over namespace when both are sent. Without either, the fork
        // goes to the caller.
        const std::string ns = p.has("namespace_path") ? p.text("namespace_path") : p.text("namespace");
        if (!ns.empty()) {
            Json* g = a->group(ns);
            Json* u = g ? nullptr : a->user(ns);
            if (g == nullptr && u == nullptr) {
                return notFound("Namespace");
            }
            owner = g ? str(*g, "login") : str(*u, "login");
        }
        const std::string name = p.text("path").empty() ? str(*repo, "name") : p.text("path");
        if (a->s.findRepo(owner, name, "") != nullptr) {
            return Reply::JSON(Json{{"message", Json{{"name", Json::array({"has already been taken"})}}}}, 409);
        }
        // The fork starts as a full copy, so description, topics, labels and visibility carry
        // over. Identity, counters and the lists of issues, pulls, releases, runs and milestones
        // are then reset.
        Json fork = *repo;
        fork["id"] = a->s.newId();
        fork["owner"] = owner;
        fork["name"] = name;
        // Stored as "owner/name", the form that projectJson splits at the last slash to find the
        // source project.
        fork["parent"] = Api::fullPath(*repo);
        fork["forks"] = 0;
        fork["stars"] = 0;
        fork["created_at"] = now();
        for (const char* key : {"issues", "pulls", "releases", "runs", "milestones"}) {
            fork[key] = Json::array();
        }
        (*repo)["forks"] = repo->value("forks", 0) + 1;
        // Adding to the list may move its elements, so repo must not be used after this. That is
        // why the fork counter of the source is raised before.
        a->s.repos.push_back(fork);
        return Reply::JSON(a->projectJson(call, a->s.repos.back()), 201);
    });
    r.Add("GET", kProject + "/users", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json out = Json::array();
        for (const auto& u : a->s.users) {
            // A project's members are the users who can write to it; no separate member list is
            // read here.
            if (a->s.canWrite(*repo, str(u, "login"))) {
                out.push_back(a->basicUser(call, str(u, "login")));
            }
        }
        return paginate(call, out);
    });

    // Merge requests.
    r.AddKept(kProject + "/merge_requests", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        const std::string state = call.param("state", "all");
        if (!validState(state, true)) {
            return badParam("state does not have a valid value");
        }
        const std::string author = call.param("author_username");
        const std::string target = call.param("target_branch");
        const std::string source = call.param("source_branch");
        const std::string search = lower(call.param("search"));
        const std::string labels = call.param("labels");
        std::vector<Json*> items;
        for (auto& p : (*repo)["pulls"]) {
            // The state is compared after translation, so "merged" and "closed" are kept apart
            // although both are stored as closed. The text search covers title and body and
            // ignores case.
            if ((state != "all" && Api::mrState(p) != state) || (!author.empty() && !sameName(str(p, "user"), author)) ||
                (!target.empty() && str(p, "base") != target) || (!source.empty() && str(p, "head") != source) ||
                (!labels.empty() && !hasAll(p.value("labels", Json::array()), labels)) ||
                (!search.empty() && lower(str(p, "title")).find(search) == std::string::npos &&
                 lower(str(p, "body")).find(search) == std::string::npos)) {
                continue;
            }
            items.push_back(&p);
        }
        // Sorting works on pointers to the matches; only the requested page is then turned into
        // JSON by the lambda below.
        sortItems(call, items);
        return paginate(call, static_cast<int>(items.size()),
                        [&](size_t i) { return a->mergeRequestJson(call, *repo, *items[i]); });
    });
    r.Add("GET", kProject + "/merge_requests/(\\d+)", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* p = a->findItem(*repo, "pulls", call.arg(2));
        return p ? Reply::JSON(a->mergeRequestJson(call, *repo, *p)) : notFound();
    });
    r.Add("POST", kProject + "/merge_requests", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Params p(call);
        // Checked in this order, and the reply names the first one that is missing.
        for (const char* key : {"source_branch", "target_branch", "title"}) {
            if (p.text(key).empty()) {
                return badParam(std::string(key) + " is missing");
            }
        }
        const std::string head = p.text("source_branch");
        const std::string base = p.text("target_branch");
        // Branches are compared within one project, so equal names mean there is nothing to merge.
        if (head == base) {
            return Reply::JSON(Json{{"message", Json::array({"You can't use same project/branch for source and target"})}}, 422);
        }
        // Only an open request blocks a new one for the same pair of branches; after it is closed
        // or merged the pair can be used again.
        for (const auto& other : (*repo)["pulls"]) {
            if (str(other, "head") == head && str(other, "base") == base && str(other, "state") == "open") {
                return Reply::JSON(Json{{"message", Json::array({"Another open merge request already exists for this source branch: !" +
                                                                 other["number"].dump()})}},
                                   409);
            }
        }
        const std::string title = p.text("title");
        // The id and the number have to be set before applyCommon runs, because the system notes
        // it writes refer to both. The draft flag follows the title prefix: "Draft: add cache"
        // starts as a draft.
        Json pr{{"id", a->s.newId()},
                {"number", a->s.nextNumber(*repo)},
                {"title", title},
                {"body", p.text("description")},
                {"user", call.login},
                {"state", "open"},
                {"head", head},
                {"base", base},
                {"draft", title.rfind("Draft:", 0) == 0 || title.rfind("[Draft]", 0) == 0 || title.rfind("(Draft)", 0) == 0},
                {"labels", Json::array()},
                {"assignees", Json::array()},
                {"requested_reviewers", Json::array()},
                {"created_at", now()},
                {"updated_at", now()}};
        if (p.has("reviewer_ids")) {
            Json logins;
            if (std::string err = a->loginsFor(p.ids("reviewer_ids"), logins); !err.empty()) {
                return invalid("reviewers", err);
            }
            pr["requested_reviewers"] = logins;
        }
        if (p.has("squash")) {
            pr["squash"] = p.flag("squash");
        }
        // The wish made at creation is stored under its own name, separate from
        // should_remove_source_branch, which is set when merging.
        if (p.has("remove_source_branch")) {
            pr["force_remove_source_branch"] = p.flag("remove_source_branch");
        }
        // The request is added to the project only after this succeeds, so a refused value leaves
        // no half-made merge request in the list.
        if (auto bad = a->applyCommon(call, p, *repo, pr)) {
            return *bad;
        }
        // Creating is no event of its own: the notes written while applying the fields go.
        auto& notes = a->s.comments;
        // The system flag is tested first, so noteable_id is not read from ordinary comments,
        // which may not have one yet.
        notes.erase(std::remove_if(notes.begin(), notes.end(),
                                   [&](const Json& c) { return c.value("system", false) && c["noteable_id"] == pr["id"]; }),
                    notes.end());
        (*repo)["pulls"].push_back(pr);
        return Reply::JSON(a->mergeRequestJson(call, *repo, (*repo)["pulls"].back()), 201);
    });
    r.Add("PUT", kProject + "/merge_requests/(\\d+)", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Json* pr = a->findItem(*repo, "pulls", call.arg(2));
        if (pr == nullptr) {
            return notFound();
        }
        Params p(call);
        if (p.has("reviewer_ids")) {
            Json logins;
            // The reviewers are resolved into a local list first, so an unknown id leaves the
            // current ones in place.
            if (std::string err = a->loginsFor(p.ids("reviewer_ids"), logins); !err.empty()) {
                return invalid("reviewers", err);
            }
            (*pr)["requested_reviewers"] = logins;
        }
        if (p.has("target_branch")) {
            (*pr)["base"] = p.text("target_branch");
        }
        if (auto bad = a->applyCommon(call, p, *repo, *pr)) {
            return *bad;
        }
        // Done after applyCommon, which stores the new title. Changing "Draft: add cache" to "add
        // cache" thus marks the request as ready, while an update without a title keeps the flag.
        if (p.has("title")) {
            const std::string t = str(*pr, "title");
            (*pr)["draft"] = t.rfind("Draft:", 0) == 0 || t.rfind("[Draft]", 0) == 0 || t.rfind("(Draft)", 0) == 0;
        }
        return Reply::JSON(a->mergeRequestJson(call, *repo, *pr));
    });
    r.Add("PUT", kProject + "/merge_requests/(\\d+)/merge", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Json* pr = a->findItem(*repo, "pulls", call.arg(2));
        if (pr == nullptr) {
            return notFound();
        }
        // Closed, merged and locked requests and drafts cannot be merged; GitLab answers these
        // with 405.
        if (Api::mrState(*pr) != "opened" || pr->value("draft", false)) {
            return fail(405, "405 Method Not Allowed");
        }
        // A merge is stored as a closed pull with extra marks. merged_at is what mrState looks at,
        // and the merged flag is what the GraphQL side reads, so both have to be set along with
        // the state.
        Params p(call);
        (*pr)["state"] = "closed";
        (*pr)["merged"] = true;
        (*pr)["merged_at"] = now();
        (*pr)["merged_by"] = call.login;
        (*pr)["closed_at"] = now();
        (*pr)["updated_at"] = now();
        // The flag decides whether mergeRequestJson reports a squash commit or a merge commit.
        // Without the parameter, the choice made at creation stays.
        if (p.has("squash")) {
            (*pr)["squash"] = p.flag("squash");
        }
        if (p.has("merge_commit_message")) {
            (*pr)["merge_commit_message"] = p.text("merge_commit_message");
        }
        if (p.has("squash_commit_message")) {
            (*pr)["squash_commit_message"] = p.text("squash_commit_message");
        }
        if (p.has("should_remove_source_branch")) {
            (*pr)["should_remove_source_branch"] = p.flag("should_remove_source_branch");
        }
        // The contribution is credited to the author of the request and not to the person who
        // merges it. A request without a stored commit count adds one.
        a->s.addContributions(*repo, str(*pr, "user"), pr->value("commits", 1));
        a->systemNote(*repo, *pr, call.login, "merged");
        return Reply::JSON(a->mergeRequestJson(call, *repo, *pr));
    });
    r.Add("GET", kProject + "/merge_requests/(\\d+)/changes", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* pr = a->findItem(*repo, "pulls", call.arg(2));
        if (pr == nullptr) {
            return notFound();
        }
        Json j = a->mergeRequestJson(call, *repo, *pr);
        Json changes = Json::array();
        // The stored diff is split into one entry per file. A file without a previous name uses
        // its current one on both sides, and the mode "0" marks the side on which the file does
        // not exist.
        for (const auto& d : parseDiff(pr->value("diff", ""))) {
            changes.push_back(Json{{"old_path", d.previous.empty() ? d.filename : d.previous},
                                   {"new_path", d.filename},
                                   {"a_mode", d.status == "added" ? "0" : "100644"},
                                   {"b_mode", d.status == "removed" ? "0" : "100644"},
                                   {"new_file", d.status == "added"},
                                   {"renamed_file", d.status == "renamed"},
                                   {"deleted_file", d.status == "removed"},
                                   {"diff", d.patch.empty() ? "" : d.patch + "\n"}});
        }
        j["changes"] = changes;
        // GitLab sends this count as text, not as a number.
        j["changes_count"] = std::to_string(changes.size());
        j["overflow"] = false;
        return Reply::JSON(j);
    });

    // Issues.
    r.AddKept(kProject + "/issues", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        const std::string state = call.param("state", "all");
        if (!validState(state, false)) {
            return badParam("state does not have a valid value");
        }
        const std::string labels = call.param("labels");
        const std::string author = call.param("author_username");
        const std::string assignee = call.param("assignee_username");
        const std::string search = lower(call.param("search"));
        std::vector<Json*> items;
        for (auto& i : (*repo)["issues"]) {
            // States are compared in GitLab's words, so the filter takes "opened" while the world
            // stores "open". An absent filter is empty and lets the issue through.
            if ((state != "all" && Api::issueState(i) != state) ||
                (!labels.empty() && !hasAll(i.value("labels", Json::array()), labels)) ||
                (!author.empty() && !sameName(str(i, "user"), author)) ||
                (!assignee.empty() && !hasAll(i.value("assignees", Json::array()), assignee)) ||
                (!search.empty() && lower(str(i, "title")).find(search) == std::string::npos &&
                 lower(str(i, "body")).find(search) == std::string::npos)) {
                continue;
            }
            items.push_back(&i);
        }
        sortItems(call, items);
        return paginate(call, static_cast<int>(items.size()), [&](size_t i) { return a->issueJson(call, *repo, *items[i]); });
    });
    r.Add("GET", kProject + "/issues/(\\d+)", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* i = a->findItem(*repo, "issues", call.arg(2));
        return i ? Reply::JSON(a->issueJson(call, *repo, *i)) : notFound();
    });
    r.Add("POST", kProject + "/issues", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        // Anyone who is signed in and sees the project may open an issue; push rights are not
        // needed, unlike for merge requests.
        if (call.login.empty()) {
            return needAuth();
        }
        Params p(call);
        if (p.text("title").empty()) {
            return badParam("title is missing");
        }
        // The body starts as null and stays null unless a description is sent. The labels,
        // assignees and milestone are filled in by applyCommon.
        Json issue{{"id", a->s.newId()},
                   {"number", a->s.nextNumber(*repo)},
                   {"title", p.text("title")},
                   {"body", nullptr},
                   {"user", call.login},
                   {"state", "open"},
                   {"labels", Json::array()},
                   {"assignees", Json::array()},
                   {"created_at", now()},
                   {"updated_at", now()}};
        if (auto bad = a->applyCommon(call, p, *repo, issue)) {
            return *bad;
        }
        auto& notes = a->s.comments;
        // Removes the notes that applyCommon may have written for the initial labels, so a new
        // issue starts without events, as a new merge request does.
        notes.erase(std::remove_if(notes.begin(), notes.end(),
                                   [&](const Json& c) { return c.value("system", false) && c["noteable_id"] == issue["id"]; }),
                    notes.end());
        (*repo)["issues"].push_back(issue);
        return Reply::JSON(a->issueJson(call, *repo, (*repo)["issues"].back()), 201);
    });
    r.Add("PUT", kProject + "/issues/(\\d+)", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        if (call.login.empty()) {
            return needAuth();
        }
        Json* i = a->findItem(*repo, "issues", call.arg(2));
        if (i == nullptr) {
            return notFound();
        }
        // The author may edit an issue without push rights; everyone else needs them.
        if (!a->s.canWrite(*repo, call.login) && !sameName(str(*i, "user"), call.login)) {
            return forbidden();
        }
        Params p(call);
        if (auto bad = a->applyCommon(call, p, *repo, *i)) {
            return *bad;
        }
        return Reply::JSON(a->issueJson(call, *repo, *i));
    });

    // Notes of issues and merge requests.
    for (const char* kind : {"issues", "merge_requests"}) {
        // One loop registers the note routes for both kinds. The handlers copy mr and list, and
        // list points to a string literal, so it stays valid after the loop has ended.
        const bool mr = std::string(kind) == "merge_requests";
        const char* list = mr ? "pulls" : "issues";
        r.Add("GET", kProject + "/" + kind + "/(\\d+)/notes", [a, projectOr404, mr, list](Call& call) {
            Json* repo = nullptr;
            Reply reply;
            if (!projectOr404(call, repo, reply)) {
                return reply;
            }
            Json* item = a->findItem(*repo, list, call.arg(2));
            if (item == nullptr) {
                return notFound();
            }
            std::vector<Json*> notes;
            for (auto& c : a->s.comments) {
                // System notes are included here, so the list can be longer than the item's
                // user_notes_count.
                if (c["repo_id"] == (*repo)["id"] && c["number"] == (*item)["number"]) {
                    // Fills in the item's id on the stored comment, because comments from
                    // elsewhere may lack it and noteJson would report 0.
                    c["noteable_id"] = (*item)["id"];
                    notes.push_back(&c);
                }
            }
            sortItems(call, notes);
            return paginate(call, static_cast<int>(notes.size()), [&](size_t i) { return a->noteJson(call, *repo, *notes[i], mr); });
        });
        r.Add("POST", kProject + "/" + kind + "/(\\d+)/notes", [a, projectOr404, mr, list](Call& call) {
            Json* repo = nullptr;
            Reply reply;
            if (!projectOr404(call, repo, reply)) {
                return reply;
            }
            // Commenting needs a login and a visible project, not push rights.
            if (call.login.empty()) {
                return needAuth();
            }
            Json* item = a->findItem(*repo, list, call.arg(2));
            if (item == nullptr) {
                return notFound();
            }
            Params p(call);
            if (p.text("body").empty()) {
                return badParam("body is missing");
            }
            // No system flag is stored, which reads as false, so the comment counts in
            // user_notes_count.
            a->s.comments.push_back(Json{{"id", a->s.newId()},
                                         {"repo_id", (*repo)["id"]},
                                         {"number", (*item)["number"]},
                                         {"noteable_id", (*item)["id"]},
                                         {"user", call.login},
                                         {"body", p.text("body")},
                                         {"created_at", now()}});
            return Reply::JSON(a->noteJson(call, *repo, a->s.comments.back(), mr), 201);
        });
    }

    // Milestones.
    r.Add("GET", kProject + "/milestones", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        const std::string title = call.param("title");
        const std::string state = call.param("state");
        Json out = Json::array();
        for (const auto& m : (*repo)["milestones"]) {
            Json j = a->milestoneJson(call, *repo, m);
            // The filters work on the shaped record, so state takes GitLab's "active" and not the
            // world's "open".
            if ((title.empty() || j["title"] == title) && (state.empty() || j["state"] == state)) {
                out.push_back(j);
            }
        }
        return paginate(call, out);
    });

    // Labels.
    r.Add("GET", kProject + "/labels", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json out = Json::array();
        for (const auto& l : (*repo)["labels"]) {
            out.push_back(a->labelJson(*repo, l));
        }
        return paginate(call, out);
    });
    r.Add("POST", kProject + "/labels", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Params p(call);
        if (p.text("name").empty()) {
            return badParam("name is missing");
        }
        if (p.text("color").empty()) {
            return badParam("color is missing");
        }
        // Accepts "#" with three or six hex digits. Colour names are refused.
        static const std::regex kColor("#([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6})");
        // Stored in lower case and without the "#": "#FF0000" is kept as "ff0000", and labelJson
        // puts the sign back.
        const std::string color = p.text("color");
        if (!std::regex_match(color, kColor)) {
            return invalid("color", "must be a valid color code");
        }
        if (a->s.findLabel(*repo, p.text("name")) != nullptr) {
            return Reply::JSON(Json{{"message", "Label already exists"}}, 409);
        }
        (*repo)["labels"].push_back(Json{{"id", a->s.newId()},
                                         {"name", p.text("name")},
                                         {"color", lower(color.substr(1))},
                                         {"description", p.has("description") ? Json(p.text("description")) : Json(nullptr)}});
        return Reply::JSON(a->labelJson(*repo, (*repo)["labels"].back()), 201);
    });
    r.Add("DELETE", kProject + "/labels/([^/]+)", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        const std::string key = pctDecode(call.arg(2));
        auto& labels = (*repo)["labels"];
        for (auto it = labels.begin(); it != labels.end(); ++it) {
            // The key may be a name or an id, and either match is enough. A label whose name is a
            // number can therefore be found by that name too.
            if (str(*it, "name") == key || it->value("id", int64_t{-1}) == toNumber(key)) {
                labels.erase(it);
                // Leaves the loop at once, because erasing has made the iterator unusable.
                return Reply::Empty(204);
            }
        }
        return notFound("Label");
    });

    // Pipelines and jobs.
    r.Add("GET", kProject + "/pipelines", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        const std::string ref = call.param("ref");
        const std::string status = call.param("status");
        // The set holds GitLab's whole list, which is wider than what pipelineStatus can return.
        // Asking for "manual" is therefore valid but gives an empty list, while an unknown word is
        // an error.
        static const std::set<std::string> kStatuses{"created", "waiting_for_resource", "preparing", "pending", "running",
                                                     "success", "failed", "canceled", "skipped", "manual", "scheduled"};
        if (!status.empty() && kStatuses.count(status) == 0) {
            return badParam("status does not have a valid value");
        }
        std::vector<Json*> items;
        for (auto& run : (*repo)["runs"]) {
            if ((ref.empty() || str(run, "head_branch") == ref) && (status.empty() || pipelineStatus(run) == status)) {
                items.push_back(&run);
            }
        }
        // Sorted by id, the newest first unless "asc" is asked for.
        sortBy(items, "id", call.param("sort", "desc") == "asc");
        return paginate(call, static_cast<int>(items.size()), [&](size_t i) { return a->pipelineJson(call, *repo, *items[i], false); });
    });
    r.Add("GET", kProject + "/pipelines/(\\d+)", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* run = a->findRun(*repo, toNumber(call.arg(2)));
        return run ? Reply::JSON(a->pipelineJson(call, *repo, *run, true)) : notFound();
    });
    r.Add("GET", kProject + "/pipelines/(\\d+)/jobs", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* run = a->findRun(*repo, toNumber(call.arg(2)));
        if (run == nullptr) {
            return notFound();
        }
        Json out = Json::array();
        // A run without jobs gives an empty list and not an error.
        for (const auto& job : run->value("jobs", Json::array())) {
            out.push_back(a->jobJson(call, *repo, *run, job));
        }
        return paginate(call, out);
    });
    r.Add("POST", kProject + "/pipeline", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Params p(call);
        const std::string ref = p.text("ref");
        if (ref.empty()) {
            return badParam("ref is missing");
        }
        // The refs that can be run are gathered from what the world mentions: the default branch,
        // both branches of each pull, the branches of earlier runs and the release tags. Anything
        // else is refused as not found.
        bool known = ref == repo->value("default_branch", "main");
        for (const auto& pr : (*repo)["pulls"]) {
            known = known || str(pr, "head") == ref || str(pr, "base") == ref;
        }
        for (const auto& run : (*repo)["runs"]) {
            known = known || str(run, "head_branch") == ref;
        }
        for (const auto& rel : (*repo)["releases"]) {
            known = known || str(rel, "tag_name") == ref;
        }
        if (!known) {
            return Reply::JSON(Json{{"message", Json{{"base", Json::array({"Reference not found"})}}}}, 400);
        }
        // The run number continues from the highest in this project, so the first pipeline gets 1.
        // It is separate from the id, which comes from the world's own counter.
        int runNumber = 0;
        for (const auto& run : (*repo)["runs"]) {
            runNumber = std::max(runNumber, run.value("run_number", 0));
        }
        (*repo)["runs"].push_back(Json{{"id", a->s.newId()},
                                       {"name", "pipeline"},
                                       {"head_branch", ref},
                                       {"event", "api"},
                                       {"status", "queued"},
                                       {"conclusion", nullptr},
                                       {"actor", call.login},
                                       {"run_number", runNumber + 1},
                                       {"created_at", now()},
                                       {"updated_at", now()},
                                       {"jobs", Json::array()}});
        // The new run is stored as "queued", so the reply shows it as "pending" and without a
        // finishing time.
        return Reply::JSON(a->pipelineJson(call, *repo, (*repo)["runs"].back(), true), 201);
    });
    r.Add("POST", kProject + "/pipelines/(\\d+)/cancel", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Json* run = a->findRun(*repo, toNumber(call.arg(2)));
        if (run == nullptr) {
            return notFound();
        }
        // Cancelling a finished pipeline changes nothing but still answers with the pipeline and
        // 201. The conclusion is stored in the world's spelling and comes out as "canceled".
        if (str(*run, "status") != "completed") {
            (*run)["status"] = "completed";
            (*run)["conclusion"] = "cancelled";
            (*run)["updated_at"] = now();
        }
        return Reply::JSON(a->pipelineJson(call, *repo, *run, true), 201);
    });
    r.Add("POST", kProject + "/pipelines/(\\d+)/retry", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Json* run = a->findRun(*repo, toNumber(call.arg(2)));
        if (run == nullptr) {
            return notFound();
        }
        // Only failed and canceled pipelines go back into the queue; others are returned
        // unchanged. The run keeps its id, so a retry does not create a new pipeline.
        if (pipelineStatus(*run) == "failed" || pipelineStatus(*run) == "canceled") {
            (*run)["status"] = "queued";
            (*run)["conclusion"] = nullptr;
            (*run)["updated_at"] = now();
        }
        return Reply::JSON(a->pipelineJson(call, *repo, *run, true), 201);
    });
    // Jobs are stored inside their runs, so finding one means going through all runs. run is set
    // only on a match, because jobJson needs the job's run for the branch, the commit and the
    // user.
    auto findJob = [](Json& repo, int64_t id, Json*& run) -> Json* {
        for (auto& x : repo["runs"]) {
            for (auto& job : x["jobs"]) {
                if (job["id"] == id) {
                    run = &x;
                    return &job;
                }
            }
        }
        return nullptr;
    };
    r.Add("GET", kProject + "/jobs/(\\d+)", [a, projectOr404, findJob](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* run = nullptr;
        Json* job = findJob(*repo, toNumber(call.arg(2)), run);
        return job ? Reply::JSON(a->jobJson(call, *repo, *run, *job)) : notFound();
    });
    r.Add("GET", kProject + "/jobs/(\\d+)/trace", [projectOr404, findJob](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* run = nullptr;
        Json* job = findJob(*repo, toNumber(call.arg(2)), run);
        // The log is sent as plain text and not as JSON; a job without a log is expected to give
        // an empty body.
        return job ? Reply::Text(str(*job, "log"), "text/plain") : notFound();
    });

    // Releases and their links.
    r.Add("GET", kProject + "/releases", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        std::vector<Json*> items;
        for (auto& rel : (*repo)["releases"]) {
            if (!rel.value("draft", false)) {
                items.push_back(&rel);
            }
        }
        // Sorted by publication time unless created_at is asked for, the newest first.
        sortBy(items, call.param("order_by") == "created_at" ? "created_at" : "published_at", call.param("sort", "desc") == "asc");
        return paginate(call, static_cast<int>(items.size()), [&](size_t i) { return a->releaseJson(call, *repo, *items[i]); });
    });
    r.Add("GET", kProject + "/releases/([^/]+)", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        // A tag may contain escaped characters such as "%2F", so it is decoded before it is
        // compared with the stored name.
        Json* rel = a->findRelease(*repo, pctDecode(call.arg(2)));
        return rel ? Reply::JSON(a->releaseJson(call, *repo, *rel)) : notFound();
    });
    r.Add("POST", kProject + "/releases", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Params p(call);
        const std::string tag = p.text("tag_name");
        if (tag.empty()) {
            return badParam("tag_name is missing");
        }
        // findRelease skips drafts, so only a published release with the same tag is a conflict.
        if (a->findRelease(*repo, tag) != nullptr) {
            return Reply::JSON(Json{{"message", "Release already exists"}}, 409);
        }
        // Name, target and publication time have defaults: the tag, the default branch and the
        // present time. A released_at value is stored exactly as it was sent.
        Json rel{{"id", a->s.newId()},
                 {"tag_name", tag},
                 {"name", p.text("name").empty() ? Json(tag) : Json(p.text("name"))},
                 {"body", p.text("description")},
                 {"author", call.login},
                 {"target_commitish", p.text("ref").empty() ? repo->value("default_branch", "main") : p.text("ref")},
                 {"created_at", now()},
                 {"published_at", p.text("released_at").empty() ? now() : p.text("released_at")},
                 {"assets", Json::array()}};
        const Json& body = p.body();
        // The links are nested inside "assets", so they are read from the JSON body directly. The
        // type of each level is checked because clients may leave the member out or send something
        // else.
        if (body.contains("assets") && body["assets"].is_object() && body["assets"].contains("links")) {
            for (const auto& l : body["assets"]["links"]) {
                rel["assets"].push_back(Json{{"id", a->s.newId()}, {"name", str(l, "name")}, {"url", str(l, "url")},
                                             {"link_type", l.value("link_type", "other")}});
            }
        }
        (*repo)["releases"].push_back(rel);
        return Reply::JSON(a->releaseJson(call, *repo, (*repo)["releases"].back()), 201);
    });
    r.Add("DELETE", kProject + "/releases/([^/]+)", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        const std::string tag = pctDecode(call.arg(2));
        Json* rel = a->findRelease(*repo, tag);
        if (rel == nullptr) {
            return notFound();
        }
        // The reply is the deleted release, so it has to be built while rel still points to it.
        Json out = a->releaseJson(call, *repo, *rel);
        auto& list = (*repo)["releases"];
        // The local tag is compared and not the one inside rel, since rel points into the list
        // that is being rearranged.
        list.erase(std::remove_if(list.begin(), list.end(), [&tag](const Json& x) { return str(x, "tag_name") == tag; }),
                   list.end());
        return Reply::JSON(out);
    });
    r.Add("GET", kProject + "/releases/([^/]+)/assets/links", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* rel = a->findRelease(*repo, pctDecode(call.arg(2)));
        if (rel == nullptr) {
            return notFound();
        }
        Json out = Json::array();
        // Files from the world and links added through the API are stored in the same list, and
        // linkJson gives each a fitting address.
        for (const auto& l : (*rel)["assets"]) {
            out.push_back(a->linkJson(call, *repo, *rel, l));
        }
        return paginate(call, out);
    });
    r.Add("POST", kProject + "/releases/([^/]+)/assets/links", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Json* rel = a->findRelease(*repo, pctDecode(call.arg(2)));
        if (rel == nullptr) {
            return notFound();
        }
        Params p(call);
        // When both are missing, the name is the one reported.
        if (p.text("name").empty() || p.text("url").empty()) {
            return badParam(p.text("name").empty() ? "name is missing" : "url is missing");
        }
        (*rel)["assets"].push_back(Json{{"id", a->s.newId()}, {"name", p.text("name")}, {"url", p.text("url")},
                                        {"link_type", p.text("link_type").empty() ? "other" : p.text("link_type")}});
        return Reply::JSON(a->linkJson(call, *repo, *rel, (*rel)["assets"].back()), 201);
    });
    // The download host (another host name): release files, served without a token.
    r.Add("GET", "/downloads/assets/(\\d+)/([^/]+)", [a](Call& call) {
        for (auto& repo : a->s.repos) {
            for (auto& rel : repo["releases"]) {
                for (auto& asset : rel["assets"]) {
                    // The id and the decoded file name must both match, so an address with the
                    // wrong name is not found.
                    if (asset["id"] == toNumber(call.arg(1)) && str(asset, "name") == pctDecode(call.arg(2))) {
                        // Counted on the stored asset, so each download served from here raises
                        // the number by one.
                        asset["download_count"] = asset.value("download_count", 0) + 1;
                        return Reply::Text(str(asset, "content"), asset.value("content_type", "application/octet-stream"));
                    }
                }
            }
        }
        // The download host answers in plain text and does not use the API's JSON error body.
        return Reply::Text("not found\n", "text/plain", 404);
    }, true);

    // Groups.
    r.Add("GET", "/groups", [a](Call& call) {
        std::vector<Json*> items;
        const std::string search = lower(call.param("search"));
        for (auto& o : a->s.orgs) {
            // A group without a visibility counts as public. Other groups are listed only for
            // their members.
            const bool visible = o.value("visibility", "public") == "public" || a->s.isMember(o, call.login);
            if (visible && (search.empty() || lower(str(o, "login")).find(search) != std::string::npos)) {
                items.push_back(&o);
            }
        }
        // Ordered by full path without regard to case, which puts a subgroup after its parent.
        std::stable_sort(items.begin(), items.end(), [](const Json* x, const Json* y) { return lower(str(*x, "login")) < lower(str(*y, "login")); });
        return paginate(call, static_cast<int>(items.size()), [&](size_t i) { return a->groupJson(call, *items[i]); });
    });
    r.Add("GET", "/groups/([^/]+)", [a](Call& call) {
        Json* g = a->group(call.arg(1));
        return g ? Reply::JSON(a->groupJson(call, *g)) : notFound("Group");
    });
    r.Add("POST", "/groups", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Params p(call);
        if (p.text("name").empty() || p.text("path").empty()) {
            return badParam(p.text("name").empty() ? "name is missing" : "path is missing");
        }
        std::string full = p.text("path");
        // The creator becomes the first member, which is what later lets them add subgroups and
        // projects to the group.
        Json group{{"id", a->s.newId()}, {"name", p.text("name")}, {"description", p.text("description")},
                   {"created_at", now()}, {"members", Json::array({call.login})}};
        if (p.has("parent_id") && !p.text("parent_id").empty()) {
            Json* parent = a->group(p.text("parent_id"));
            if (parent == nullptr) {
                return notFound("Group");
            }
            if (!a->s.isMember(*parent, call.login)) {
                return forbidden();
            }
            group["parent"] = str(*parent, "login");
            // A subgroup is stored under its full path: "tools" below "acme" becomes "acme/tools".
            full = str(*parent, "login") + "/" + full;
        }
        // Groups and users share one set of names, because the owner of a project is stored as
        // text that may mean either.
        if (a->s.findOrg(full) != nullptr || a->s.findUser(full) != nullptr) {
            return invalid("path", "has already been taken");
        }
        group["login"] = full;
        a->s.orgs.push_back(group);
        return Reply::JSON(a->groupJson(call, a->s.orgs.back()), 201);
    });

    // Snippets (personal).
    r.Add("GET", "/snippets", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        std::vector<Json*> items;
        for (auto& g : a->s.gists) {
            // Lists only the caller's own snippets, including the private ones.
            if (sameName(str(g, "owner"), call.login)) {
                items.push_back(&g);
            }
        }
        sortBy(items, "snippet_id", false);
        return paginate(call, static_cast<int>(items.size()), [&](size_t i) { return a->snippetJson(call, *items[i]); });
    });
    r.Add("GET", "/snippets/(\\d+)", [a](Call& call) {
        Json* g = a->findSnippet(toNumber(call.arg(1)));
        // A private snippet of somebody else gives the same answer as one that does not exist, so
        // its existence is not revealed.
        if (g == nullptr || (!g->value("public", true) && !sameName(str(*g, "owner"), call.login))) {
            return notFound("Snippet");
        }
        return Reply::JSON(a->snippetJson(call, *g));
    });
    r.Add("POST", "/snippets", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Params p(call);
        if (p.text("title").empty()) {
            return badParam("title is missing");
        }
        Json files = Json::object();
        const Json& body = p.body();
        // Files come either as a list or as a single file_name with content. The list wins when
        // both are sent, and a file without a path refuses the whole request.
        if (body.contains("files") && body["files"].is_array()) {
            for (const auto& f : body["files"]) {
                if (str(f, "file_path").empty()) {
                    return badParam("files[file_path] is missing");
                }
                files[str(f, "file_path")] = Json{{"content", str(f, "content")}};
            }
        } else if (!p.text("file_name").empty()) {
            files[p.text("file_name")] = Json{{"content", p.text("content")}};
        }
        // Catches an empty list as well as a request that names no file, so a snippet created here
        // has at least one.
        if (files.empty()) {
            return badParam("files is missing");
        }
        // One number is stored twice: as text under "id", like the other gists, and as a number
        // under "snippet_id", which the routes look for.
        const int64_t id = a->s.newId();
        a->s.gists.push_back(Json{{"id", std::to_string(id)},
                                  {"snippet_id", id},
                                  {"owner", call.login},
                                  {"description", p.text("title")},
                                  {"public", p.text("visibility") == "public"},
                                  {"files", files},
                                  {"created_at", now()},
                                  {"updated_at", now()}});
        return Reply::JSON(a->snippetJson(call, a->s.gists.back()), 201);
    });
    r.Add("DELETE", "/snippets/(\\d+)", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json* g = a->findSnippet(toNumber(call.arg(1)));
        // Only the owner may delete a snippet; for anyone else it looks as if it did not exist,
        // even when it is public.
        if (g == nullptr || !sameName(str(*g, "owner"), call.login)) {
            return notFound("Snippet");
        }
        // Taken from the address again and not from g, which points into the list that is about to
        // change.
        const int64_t id = toNumber(call.arg(1));
        auto& list = a->s.gists;
        list.erase(std::remove_if(list.begin(), list.end(), [id](const Json& x) { return x.value("snippet_id", int64_t{-1}) == id; }),
                   list.end());
        return Reply::Empty(204);
    });
    r.Add("GET", "/snippets/(\\d+)/raw", [a](Call& call) {
        Json* g = a->findSnippet(toNumber(call.arg(1)));
        // The check for files comes last and protects the reply below, which takes the first file
        // without looking.
        if (g == nullptr || (!g->value("public", true) && !sameName(str(*g, "owner"), call.login)) || (*g)["files"].empty()) {
            return notFound("Snippet");
        }
        // Returns the first file in the object's order, the same one that snippetJson names as
        // file_name.
        return Reply::Text(g->at("files").begin()->value("content", ""), "text/plain");
    });

    // SSH keys.
    r.Add("GET", "/user/keys", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Json out = Json::array();
        for (const auto& k : a->s.keys) {
            if (sameName(str(k, "owner"), call.login)) {
                out.push_back(a->keyJson(k));
            }
        }
        return paginate(call, out);
    });
    r.Add("GET", "/user/keys/(\\d+)", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        for (const auto& k : a->s.keys) {
            // The owner is part of the match, so the id of another user's key gives 404.
            if (sameName(str(k, "owner"), call.login) && k["id"] == toNumber(call.arg(1))) {
                return Reply::JSON(a->keyJson(k));
            }
        }
        return notFound();
    });
    r.Add("POST", "/user/keys", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        Params p(call);
        if (p.text("title").empty() || p.text("key").empty()) {
            return badParam(p.text("title").empty() ? "title is missing" : "key is missing");
        }
        const std::string key = p.text("key");
        // The kind of key is told from its prefix alone: "ssh-" covers names such as "ssh-ed25519"
        // and "ssh-rsa", "ecdsa-" the rest. The key data is not decoded.
        if (key.rfind("ssh-", 0) != 0 && key.rfind("ecdsa-", 0) != 0) {
            return invalid("key", "type is forbidden. Must be DSA, ECDSA, ED25519, or RSA");
        }
        for (const auto& k : a->s.keys) {
            // All users' keys are compared, not just the caller's: a key identifies one account,
            // so it can be registered once.
            if (str(k, "key") == key) {
                return invalid("fingerprint_sha256", "has already been taken");
            }
        }
        a->s.keys.push_back(Json{{"id", a->s.newId()}, {"owner", call.login}, {"title", p.text("title")}, {"key", key},
                                 {"created_at", now()}});
        return Reply::JSON(a->keyJson(a->s.keys.back()), 201);
    });
    r.Add("DELETE", "/user/keys/(\\d+)", [a](Call& call) {
        if (call.login.empty()) {
            return needAuth();
        }
        auto& list = a->s.keys;
        for (auto it = list.begin(); it != list.end(); ++it) {
            // Only a key of the caller can match. The loop is left right after erasing, because
            // the iterator is no longer valid then.
            if (sameName(str(*it, "owner"), call.login) && (*it)["id"] == toNumber(call.arg(1))) {
                list.erase(it);
                return Reply::Empty(204);
            }
        }
        return notFound();
    });

    // Issue boards (world: a repository's "boards"). Lanes are added by label, assignee or milestone.
    r.Add("GET", kProject + "/boards", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        // A project without boards gives an empty list. The copy lives until paginate has
        // returned, so the lambda may refer to it.
        Json boards = repo->value("boards", Json::array());
        return paginate(call, static_cast<int>(boards.size()),
                        [&](size_t i) { return a->boardJson(call, *repo, boards[i]); });
    });
    r.Add("GET", kProject + "/boards/(\\d+)", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* b = a->findBoard(*repo, call.arg(2));
        return b ? Reply::JSON(a->boardJson(call, *repo, *b)) : notFound("Board");
    });
    r.Add("GET", kProject + "/boards/(\\d+)/lists", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* b = a->findBoard(*repo, call.arg(2));
        if (b == nullptr) {
            return notFound("Board");
        }
        // The lanes are taken from the shaped board, which gives them the same positions as in the
        // board's own reply.
        return Reply::JSON(a->boardJson(call, *repo, *b)["lists"]);
    });
    r.Add("GET", kProject + "/boards/(\\d+)/lists/(\\d+)", [a, projectOr404](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!projectOr404(call, repo, reply)) {
            return reply;
        }
        Json* b = a->findBoard(*repo, call.arg(2));
        if (b == nullptr) {
            return notFound("Board");
        }
        // Shapes the whole board and searches the result, because a lane's position is known only
        // from its place among the others.
        const Json lists = a->boardJson(call, *repo, *b)["lists"];
        for (const auto& l : lists) {
            if (l["id"] == toNumber(call.arg(3))) {
                return Reply::JSON(l);
            }
        }
        return notFound("List");
    });
    r.Add("POST", kProject + "/boards/(\\d+)/lists", [a, writable](Call& call) {
        Json* repo = nullptr;
        Reply reply;
        if (!writable(call, repo, reply)) {
            return reply;
        }
        Json* b = a->findBoard(*repo, call.arg(2));
        if (b == nullptr) {
            return notFound("Board");
        }
        Params p(call);
        // The lane starts with nothing but its id; the branches below add the one member that says
        // what it shows.
        Json lane{{"id", a->s.newId()}};
        // When several ids are sent, the label goes before the assignee and the assignee before
        // the milestone. The lane stores the label's name, the user's login or the milestone's
        // number, which are the values boardListJson looks up.
        if (p.has("label_id")) {
            for (const auto& l : (*repo)["labels"]) {
                if (l.value("id", int64_t{-1}) == toNumber(p.text("label_id"))) {
                    lane["label"] = l["name"];
                }
            }
        } else if (p.has("assignee_id")) {
            if (Json* u = a->userById(toNumber(p.text("assignee_id")))) {
                lane["assignee"] = (*u)["login"];
            }
        } else if (p.has("milestone_id")) {
            for (const auto& m : (*repo)["milestones"]) {
                if (m.value("id", int64_t{-1}) == toNumber(p.text("milestone_id"))) {
                    lane["milestone"] = m["number"];
                }
            }
        }
        // A size of 1 means that only the id is there. This covers a request without any of the
        // parameters as well as an id that matched nothing.
        if (lane.size() == 1) {
            return badParam("label_id, assignee_id, milestone_id are missing, exactly one parameter must be provided");
        }
        (*b)["lists"].push_back(lane);
        // The board is shaped again after the insertion, so the last lane carries its real
        // position: the third lane of a board gets 2.
        const Json lists = a->boardJson(call, *repo, *b)["lists"];
        return Reply::JSON(lists.back(), 201);
    });
}

}  // namespace

std::string Setup(std::shared_ptr<World> world, Router& router, ForgeOptions& options) {
    // Snippets are numbered: fixture gists (named by text) get numbers of their own.
    int64_t next = 8000;
    // The counter is raised before it is used, so the first gist without a number gets 8001. Gists
    // that already have one keep it. This has to happen before the routes are used, since
    // findSnippet knows snippets only by this number.
    for (auto& g : world->gists) {
        if (!g.contains("snippet_id")) {
            g["snippet_id"] = ++next;
        }
    }
    // The world is handed over here and must not be used through this parameter afterwards; the
    // Api keeps it alive for the handlers.
    auto api = std::make_shared<Api>(std::move(world));
    registerRoutes(api, router);
    // Gives errors raised outside the handlers the same GitLab shape as those returned by fail.
    options.errorBody = errorBody;
    // These headers do not depend on the argument, so it is left unnamed.
    options.commonHeaders = [](const std::string&) {
        return std::vector<std::pair<std::string, std::string>>{{"X-Gitlab-Meta", "{\"correlation_id\":\"fakeforge\",\"version\":\"1\"}"},
                                                                 {"Cache-Control", "max-age=0, private, must-revalidate"}};
    };
    // The routes are registered without this prefix, as in "/projects" for "/api/v4/projects".
    options.apiPrefixes = {"/api/v4"};
    options.uploadPrefixes = {};
    // A project path arrives as one segment with escaped slashes, and kProject matches a single
    // segment. The path must therefore still be escaped when routes are matched; the handlers
    // decode their captures with pctDecode.
    options.rawPaths = true;
    // Empty text means success; this setup has no world that it refuses.
    return "";
}

}  // namespace zil::fakeforge::gitlab
