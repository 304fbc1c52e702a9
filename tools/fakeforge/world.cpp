/*
 * Keeps the sandbox's records as JSON arrays and answers lookups, permission questions and edits
 * by scanning them in order. World::Load has to run first: it fills the arrays, adds the lists
 * that later code indexes without checking, ties comments to repositories by id and checks the
 * token logins. The generators then append records to the first repository, drawing ids from newId
 * and numbers from nextNumber. Lookups return pointers into the arrays, so a pointer must not be
 * kept across an insertion into or removal from the array that holds it. The free functions at the
 * top supply name comparison, parsing, sorting and diff splitting.
 */
#include "world.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace zil::fakeforge {

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for bytes of UTF-8 text.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool sameName(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

std::string now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Each round hashes the whole seed from a different start value and yields 16 hex digits, so three
// rounds give 48, cut to 40. An empty seed still gives a full id, since the start value alone is
// printed. The same seed gives the same id on every run; it is no real SHA-1.
std::string fakeSha(const std::string& seed) {
    std::string out;
    for (uint64_t salt = 0; out.size() < 40; ++salt) {
        uint64_t h = 1469598103934665603ull ^ salt;
        for (unsigned char c : seed) {
            h = (h ^ c) * 1099511628211ull;
        }
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        out += buf;
    }
    return out.substr(0, 40);
}

// A j that is not an object also gives "", because find returns end() for it.
std::string str(const Json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() || !it->is_string() ? "" : it->get<std::string>();
}

Json orNull(const Json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() ? Json(nullptr) : *it;
}

// Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 letter becomes two escapes. A
// slash is escaped too ("a/b" gives "a%2Fb"), which keeps a nested path within one URL segment.
std::string urlEncode(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

int intParam(const Call& call, const std::string& name, int def) {
    std::string v = call.param(name);
    // Nine digits always fit an int, so stoi cannot throw. A sign is not a digit, so "-5" gives
    // def, while "0" is accepted and passed on; range limits are left to the caller.
    if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), ::isdigit)) {
        return def;
    }
    return std::stoi(v);
}

int64_t toNumber(const std::string& s) {
    // Fifteen digits fit an int64_t, and signs are refused, so -1 can never be a parsed value.
    if (s.empty() || s.size() > 15 || !std::all_of(s.begin(), s.end(), ::isdigit)) {
        return -1;
    }
    return std::stoll(s);
}

// Empty entries are skipped, so an empty list is satisfied by anything. Spaces are not trimmed:
// "bug, ui" looks for "bug" and " ui". With have = ["Bug", "ui"], the list "bug,UI" gives true. An
// element of have that is not text makes get throw.
bool hasAll(const Json& have, const std::string& commaList) {
    std::stringstream ss(commaList);
    std::string want;
    while (std::getline(ss, want, ',')) {
        bool found = false;
        for (const auto& h : have) {
            found = found || sameName(h.get<std::string>(), want);
        }
        if (!want.empty() && !found) {
            return false;
        }
    }
    return true;
}

void sortBy(std::vector<Json*>& items, const std::string& field, bool ascending) {
    // The keys are looked up once: a lookup in an ordered object is a linear search.
    std::vector<std::pair<const Json*, Json*>> keyed;
    keyed.reserve(items.size());
    // Records without the field share this null key. JSON ordering puts null before numbers and
    // text, so they come first when ascending and last when descending.
    static const Json kNone;
    for (Json* i : items) {
        auto it = i->find(field);
        keyed.emplace_back(it == i->end() ? &kNone : &*it, i);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
        // Descending swaps the operands instead of negating the result: equal keys must compare
        // false both ways for a valid ordering, and this also keeps ties in their incoming order
        // in both directions.
        return ascending ? *a.first < *b.first : *b.first < *a.first;
    });
    for (size_t k = 0; k < keyed.size(); ++k) {
        items[k] = keyed[k].second;
    }
}

// Walks the diff once, with inHunk telling a file's header lines from its content. The "--- a/x"
// and "+++ b/x" lines come before the first "@@" and so are not counted as changes. For the hunk
// lines "@@ -1,2 +1,2 @@", " a", "-b", "+c" the result is one addition, one deletion and a patch
// of those four lines.
std::vector<Diffstat> parseDiff(const std::string& diff) {
    std::vector<Diffstat> files;
    std::istringstream in(diff);
    std::string line;
    bool inHunk = false;
    while (std::getline(in, line)) {
        if (line.rfind("diff --git ", 0) == 0) {
            Diffstat d;
            size_t b = line.find(" b/");
            // "diff --git a/src/x.c b/src/x.c" gives "src/x.c", the name on the new side. Without
            // " b/", everything after the 11-character prefix is taken.
            d.filename = b == std::string::npos ? line.substr(11) : line.substr(b + 3);
            d.status = "modified";
            files.push_back(d);
            // Leaving hunk mode here keeps the next file's header lines out of its patch and
            // counts.
            inHunk = false;
            continue;
        }
        // Text before the first file header, such as a commit message, belongs to no file.
        if (files.empty()) {
            continue;
        }
        Diffstat& d = files.back();
        if (!inHunk) {
            if (line.rfind("new file mode", 0) == 0) {
                d.status = "added";
            } else if (line.rfind("deleted file mode", 0) == 0) {
                d.status = "removed";
            } else if (line.rfind("rename from ", 0) == 0) {
                d.status = "renamed";
                d.previous = line.substr(12);
            }
        }
        if (line.rfind("@@", 0) == 0) {
            inHunk = true;
        }
        if (inHunk) {
            // Lines are joined with a newline between them, so the patch has none at its end.
            // Later "@@" lines are kept as well, which puts all hunks of a file in one patch.
            d.patch += (d.patch.empty() ? "" : "\n") + line;
            if (line.rfind("+", 0) == 0) {
                ++d.additions;
            } else if (line.rfind("-", 0) == 0) {
                ++d.deletions;
            }
        }
    }
    return files;
}

Json* World::findUser(const std::string& login) {
    for (auto& u : users) {
        if (sameName(str(u, "login"), login)) {
            return &u;
        }
    }
    return nullptr;
}

Json* World::findOrg(const std::string& login) {
    for (auto& o : orgs) {
        if (sameName(str(o, "login"), login)) {
            return &o;
        }
    }
    return nullptr;
}

// An organisation without "members" has none. The entries must be text, otherwise get throws.
bool World::isMember(const Json& org, const std::string& login) {
    for (const auto& m : org.value("members", Json::array())) {
        if (sameName(m.get<std::string>(), login)) {
            return true;
        }
    }
    return false;
}

bool World::canWrite(const Json& repo, const std::string& login) {
    // Anonymous callers stop here; without this, "" would equal the owner of a repository that has
    // no owner text.
    if (login.empty()) {
        return false;
    }
    if (sameName(str(repo, "owner"), login)) {
        return true;
    }
    // Members of a group are members of the groups below it.
    std::string owner = str(repo, "owner");
    // For the owner "a/b/c" this tries "a/b/c", "a/b" and "a", then stops on the empty string. A
    // level with no record is passed over and the walk goes on upwards. The depth limit bounds the
    // walk at 20 levels.
    for (int depth = 0; depth < 20 && !owner.empty(); ++depth) {
        Json* org = findOrg(owner);
        if (org != nullptr && isMember(*org, login)) {
            return true;
        }
        const size_t slash = owner.rfind('/');
        owner = slash == std::string::npos ? "" : owner.substr(0, slash);
    }
    return false;
}

// A repository without "private" counts as public. A private one is visible to exactly those who
// can write to it.
bool World::canSee(const Json& repo, const std::string& login) {
    return !repo.value("private", false) || canWrite(repo, login);
}

Json* World::findRepo(const std::string& owner, const std::string& name, const std::string& login) {
    for (auto& r : repos) {
        if (sameName(str(r, "owner"), owner) && sameName(str(r, "name"), name)) {
            // The search ends at the first name match even when it is hidden, and the caller gets
            // the same null as for a repository that does not exist.
            return canSee(r, login) ? &r : nullptr;
        }
    }
    return nullptr;
}

Json* World::findRepoById(int64_t id, const std::string& login) {
    for (auto& r : repos) {
        if (r.value("id", int64_t{-1}) == id) {
            return canSee(r, login) ? &r : nullptr;
        }
    }
    return nullptr;
}

Json* World::findLabel(Json& repo, const std::string& name) {
    for (auto& l : repo["labels"]) {
        if (sameName(str(l, "name"), name)) {
            return &l;
        }
    }
    return nullptr;
}

Json* World::findMilestone(Json& repo, int64_t number) {
    for (auto& m : repo["milestones"]) {
        if (m.value("number", int64_t{0}) == number) {
            return &m;
        }
    }
    return nullptr;
}

// Matches on repo_id, not on the "repo" text. Both repo_id and number are read from a const record
// without a check, so code that adds a comment must set both, as Load and GenerateRecords do.
int World::commentCount(const Json& repo, int64_t number) {
    int n = 0;
    for (const auto& c : comments) {
        n += c["repo_id"] == repo["id"] && c["number"] == number;
    }
    return n;
}

// The repository is const here, so indexing cannot create a missing list: "issues" and "pulls"
// must exist, which Load ensures for those in the fixture.
int World::openIssueCount(const Json& repo) {
    int n = 0;
    for (const char* list : {"issues", "pulls"}) {
        for (const auto& i : repo[list]) {
            n += str(i, "state") == "open";
        }
    }
    return n;
}

IssueRef World::findIssue(Json& repo, int64_t number) {
    for (const char* list : {"issues", "pulls"}) {
        for (auto& i : repo[list]) {
            if (i["number"] == number) {
                return {&i, std::string(list) == "pulls"};
            }
        }
    }
    return {};
}

void World::addContributions(Json& repo, const std::string& login, int commits) {
    // Load does not add this list, so it is created on first use. A login already in it, in any
    // case, has its count raised: 3 and then 2 more commits give 5.
    if (!repo.contains("contributors")) {
        repo["contributors"] = Json::array();
    }
    for (auto& c : repo["contributors"]) {
        if (sameName(str(c, "login"), login)) {
            c["contributions"] = c.value("contributions", 0) + commits;
            return;
        }
    }
    repo["contributors"].push_back(Json{{"login", login}, {"contributions", commits}});
}

// Takes the highest number in both lists plus one: issues 1, 2, 5 and pulls 3, 4 give 6, and an
// empty repository gives 1. Nothing is reserved, so a second call before the record is added
// returns the same number.
int64_t World::nextNumber(Json& repo) {
    int64_t n = 0;
    for (const char* list : {"issues", "pulls"}) {
        for (const auto& i : repo[list]) {
            n = std::max(n, i["number"].get<int64_t>());
        }
    }
    return n + 1;
}

// Issues for benchmarks: deterministic titles, bodies, labels and authors.
void World::generateIssues(int count) {
    if (repos.empty() || count <= 0) {
        return;
    }
    static const char* const kVerbs[] = {"Fix", "Improve", "Document", "Refactor", "Speed up", "Test", "Handle", "Remove"};
    static const char* const kThings[] = {"pagination of long lists", "error message for expired tokens", "config loading",
                                          "retry after rate limiting", "unicode in titles", "SSH remote detection",
                                          "release asset upload", "time zone handling", "proxy support", "cache invalidation"};
    static const char* const kWhere[] = {"on Linux", "in the CLI", "with large repositories", "behind a proxy", "for enterprise hosts"};
    Json& repo = repos[0];
    Json logins = Json::array();
    for (const auto& u : users) {
        logins.push_back(u["login"]);
    }
    int64_t number = nextNumber(repo);
    for (int i = 0; i < count; ++i, ++number) {
        const size_t k = static_cast<size_t>(i);
        // The verb changes with each issue, the subject every 8 and the place every 3, so titles
        // repeat only after 240 issues. For i = 9 the indices are 1, 1 and 3: "Improve error
        // message for expired tokens behind a proxy".
        std::string title = std::string(kVerbs[k % 8]) + " " + kThings[(k / 8) % 10] + " " + kWhere[(k / 3) % 5];
        Json labels = Json::array();
        // Every third issue stays unlabelled. The test for an empty list also prevents a modulo by
        // zero in the next line.
        if (!repo["labels"].empty() && i % 3 != 0) {
            labels.push_back(repo["labels"][k % repo["labels"].size()]["name"]);
        }
        char date[32];
        // Days stop at 28, so the date is valid in every month. i = 30 gives 2024-02-03T06:30:00Z.
        // The month starts over after 336 issues, so beyond that dates no longer rise with the
        // number.
        std::snprintf(date, sizeof date, "2024-%02d-%02dT%02d:%02d:00Z", 1 + (i / 28) % 12, 1 + i % 28, i % 24, i % 60);
        repo["issues"].push_back(Json{
            {"id", newId()},
            {"number", number},
            {"title", title},
            {"body", "Steps to reproduce:\n\n1. Run the command\n2. Look at the output\n\nExpected: it works.\nSeen: it does not (case " +
                         std::to_string(i + 1) + ")."},
            {"user", logins.empty() ? Json("ghost") : logins[k % logins.size()]},
            {"state", i % 4 == 3 ? "closed" : "open"},
            {"labels", labels},
            {"assignees", Json::array()},
            {"created_at", date},
            {"updated_at", date}});
        // The same condition sets "state" above, so exactly the closed issues (i = 3, 7, 11...)
        // carry a closing date.
        if (i % 4 == 3) {
            repo["issues"].back()["closed_at"] = date;
        }
    }
}

void World::GenerateRecords(int count) {
    if (repos.empty() || count <= 0) {
        return;
    }
    Json& repo = repos[0];
    const std::string fullName = str(repo, "owner") + "/" + str(repo, "name");
    auto stamp = [](int i) {
        char date[32];
        std::snprintf(date, sizeof date, "2025-%02d-%02dT%02d:%02d:00Z", 1 + (i / 28) % 12, 1 + i % 28, i % 24, i % 60);
        return std::string(date);
    };
    // The templates are copies because push_back may move the array's elements, which would leave
    // a reference dangling. A missing template stays null and its kind is skipped below.
    const Json pull = repo["pulls"].empty() ? Json() : repo["pulls"][0];
    const Json release = repo["releases"].empty() ? Json() : repo["releases"][0];
    const Json run = repo["runs"].empty() ? Json() : repo["runs"][0];
    int64_t number = nextNumber(repo);
    int64_t runNumber = 1000;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i + 1);
        if (!pull.is_null()) {
            Json p = pull;
            p["id"] = newId();
            p["number"] = number++;
            p["title"] = "Generated change " + n;
            p["head"] = "generated-" + n;
            p["state"] = "open";
            p["merged"] = false;
            // The template may be merged or closed; its leftover dates and merger would contradict
            // the open state set above.
            p.erase("merged_at");
            p.erase("merged_by");
            p.erase("closed_at");
            p["created_at"] = p["updated_at"] = stamp(i);
            repo["pulls"].push_back(std::move(p));
        }
        if (!release.is_null()) {
            Json r = release;
            r["id"] = newId();
            r["tag_name"] = r["name"] = "v2.0." + n;
            // Copied assets would repeat the ids of the template's assets.
            r["assets"] = Json::array();
            r["draft"] = false;
            r["prerelease"] = false;
            r["created_at"] = r["published_at"] = stamp(i);
            repo["releases"].push_back(std::move(r));
        }
        if (!run.is_null()) {
            Json r = run;
            r["id"] = newId();
            r["run_number"] = runNumber++;
            r["created_at"] = r["updated_at"] = stamp(i);
            // Jobs have ids of their own, so each copy needs fresh ones to keep a job id unique.
            for (auto& job : r["jobs"]) {
                job["id"] = newId();
            }
            repo["runs"].push_back(std::move(r));
        }
        if (!pull.is_null()) {
            // pull is still the untouched template, so all these comments land on the first pull
            // request. commentCount finds them through repo_id and number.
            comments.push_back(Json{{"id", newId()},
                                    {"repo", fullName},
                                    {"repo_id", repo["id"]},
                                    {"number", pull["number"]},
                                    {"user", pull.value("user", Json("alice"))},
                                    {"body", "Generated comment " + n},
                                    {"created_at", stamp(i)},
                                    {"updated_at", stamp(i)}});
        }
    }
}

// On an error the world may already be partly filled, so it should be discarded. JSON exceptions,
// such as one for a value of the wrong type, are turned into error text by the catch below.
std::string World::Load(const Json& fixture, int extraIssues, std::map<std::string, std::string>& tokens) {
    try {
        for (const char* key : {"users", "orgs", "repos", "comments", "gists", "keys"}) {
            Json& target = key == std::string("users")      ? users
                           : key == std::string("orgs")     ? orgs
                           : key == std::string("repos")    ? repos
                           : key == std::string("comments") ? comments
                           : key == std::string("gists")    ? gists
                                                            : keys;
            target = fixture.value(key, Json::array());
            if (!target.is_array()) {
                return std::string("fixture: \"") + key + "\" must be an array";
            }
        }
        for (auto& repo : repos) {
            for (const char* key : {"labels", "milestones", "issues", "pulls", "releases", "runs"}) {
                if (!repo.contains(key)) {
                    repo[key] = Json::array();
                }
            }
            for (const char* list : {"issues", "pulls"}) {
                for (auto& i : repo[list]) {
                    for (const char* key : {"labels", "assignees"}) {
                        if (!i.contains(key)) {
                            i[key] = Json::array();
                        }
                    }
                    // Falls back to the creation date, then to a fixed one, so that sorting by
                    // update time finds a value in every item.
                    if (!i.contains("updated_at")) {
                        i["updated_at"] = i.value("created_at", "2024-01-01T00:00:00Z");
                    }
                }
            }
        }
        // Comments are listed under the repository "owner/name" in the fixture.
        for (auto& c : comments) {
            std::string full = c.value("repo", "");
            for (const auto& repo : repos) {
                // This comparison is case-sensitive, unlike findRepo, so a fixture comment must
                // spell the owner and name exactly.
                if (str(repo, "owner") + "/" + str(repo, "name") == full) {
                    c["repo_id"] = repo["id"];
                }
            }
            if (!c.contains("repo_id")) {
                return "fixture: comment " + c.value("id", Json(0)).dump() + " names an unknown repository " + full;
            }
        }
        // The object needs a name: items() only refers to it, and a temporary would be gone before
        // the loop runs.
        const Json seeded = fixture.value("tokens", Json::object());
        for (const auto& [token, login] : seeded.items()) {
            if (!findUser(login.get<std::string>())) {
                return "fixture: a token names the unknown user " + login.get<std::string>();
            }
            // emplace does not overwrite, so a token the caller passed in keeps its login when the
            // fixture lists it too.
            tokens.emplace(token, login.get<std::string>());
        }
        for (const auto& [token, login] : tokens) {
            if (!findUser(login)) {
                return "--token: unknown user " + login;
            }
        }
        // Runs last because it needs the users and the lists added above. Generated ids start at
        // 9000001, so fixture ids must stay below that to remain distinct.
        generateIssues(extraIssues);
    } catch (const nlohmann::json::exception& e) {
        return std::string("fixture: ") + e.what();
    }
    return "";
}

// Builds its records from scratch, so unlike GenerateRecords it also works when the repository has
// no pull request to copy. Titles and branch names count from 1 on each call, while ids and
// numbers continue. The empty diff makes parseDiff report no files.
void World::generatePulls(int count) {
    if (repos.empty() || count <= 0) {
        return;
    }
    Json& repo = repos[0];
    const std::string author = users.empty() ? std::string("ghost") : users[0]["login"].get<std::string>();
    int64_t number = nextNumber(repo);
    for (int i = 0; i < count; ++i, ++number) {
        char date[32];
        std::snprintf(date, sizeof date, "2024-%02d-%02dT%02d:00:00Z", 1 + (i / 28) % 12, 1 + i % 28, i % 24);
        repo["pulls"].push_back(Json{{"id", newId()},
                                     {"number", number},
                                     {"title", "Generated change " + std::to_string(i + 1)},
                                     {"body", ""},
                                     {"user", author},
                                     {"head_owner", author},
                                     {"state", "open"},
                                     {"head", "generated-" + std::to_string(i + 1)},
                                     {"base", "main"},
                                     {"labels", Json::array()},
                                     {"requested_reviewers", Json::array()},
                                     {"commits", 1},
                                     {"created_at", date},
                                     {"updated_at", date},
                                     {"diff", ""}});
    }
}

}  // namespace zil::fakeforge
