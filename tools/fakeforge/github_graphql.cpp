/*
 * Answers GraphQL calls by recognising the operation name in the query text and returning a fixed
 * JSON shape built from the world; the fields a client selects are not interpreted. GraphQL first
 * answers type probes, then resolves the repository as the caller sees it, then dispatches on the
 * operation name. Lists go through connection, which filters, sorts and pages, and both lists and
 * single lookups shape their items with node. A failed lookup is reported in an errors array
 * inside the reply body.
 */
#include "github_graphql.hpp"

#include <algorithm>
#include <regex>

namespace zil::fakeforge::github {
namespace {

Reply data(Json d) {
    return Reply::JSON(Json{{"data", std::move(d)}});
}

// Sends data and errors together: the null inside d shows which lookup failed, and the error entry
// carries the type and the text.
Reply notFound(Json d, const std::string& message) {
    return Reply::JSON(Json{{"data", std::move(d)}, {"errors", Json::array({Json{{"type", "NOT_FOUND"}, {"message", message}}})}});
}

std::string upper(std::string s) {
    for (auto& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// GitHub's GraphQL state of an issue or pull request: OPEN, CLOSED or MERGED.
std::string stateOf(const Json& item, bool isPull) {
    // The flag is tested before the state because a merged pull request is also stored with the
    // state "closed".
    if (isPull && item.value("merged", false)) {
        return "MERGED";
    }
    return upper(item.value("state", "open"));
}

// An unknown login still gives an author object, with an empty name, so items by users outside the
// world can be shaped.
Json author(World& w, const std::string& login) {
    const Json* u = w.findUser(login);
    return Json{{"login", login}, {"id", "U_" + login}, {"name", u ? str(*u, "name") : ""}};
}

Json node(World& w, const Call& call, Json& repo, const Json& item, bool isPull) {
    const std::string number = std::to_string(item["number"].get<int64_t>());
    // The type prefix keeps issue and pull request ids apart: id 17 becomes "PR_17" or "I_17".
    Json n{{"id", std::string(isPull ? "PR_" : "I_") + std::to_string(item.value("id", int64_t{0}))},
           {"number", item["number"]},
           {"title", str(item, "title")},
           {"body", str(item, "body")},
           {"state", stateOf(item, isPull)},
           {"author", author(w, str(item, "user"))},
           {"createdAt", str(item, "created_at")},
           {"updatedAt", str(item, "updated_at")},
           {"url", call.webBase + "/" + str(repo, "owner") + "/" + str(repo, "name") +
                       (isPull ? "/pull/" : "/issues/") + number}};
    n["closedAt"] = item.value("closed_at", Json()).is_string() ? item["closed_at"] : Json();
    Json labels = Json::array();
    // Items store label names only, so the details come from the repository's labels. A name
    // without a label there is dropped and not counted in totalCount.
    for (const auto& name : item.value("labels", Json::array())) {
        if (const Json* l = w.findLabel(repo, name.get<std::string>())) {
            labels.push_back(Json{{"id", "LA_" + std::to_string(l->value("id", int64_t{0}))},
                                  {"name", str(*l, "name")},
                                  {"color", str(*l, "color")},
                                  {"description", str(*l, "description")}});
        }
    }
    n["labels"] = Json{{"nodes", labels}, {"totalCount", labels.size()}};
    Json assignees = Json::array();
    for (const auto& login : item.value("assignees", Json::array())) {
        assignees.push_back(author(w, login.get<std::string>()));
    }
    n["assignees"] = Json{{"nodes", assignees}, {"totalCount", assignees.size()}};
    n["milestone"] = nullptr;
    // The item holds a milestone number; when no milestone has it, the field stays null.
    if (item.contains("milestone") && item["milestone"].is_number()) {
        if (const Json* m = w.findMilestone(repo, item["milestone"].get<int64_t>())) {
            n["milestone"] = Json{{"number", m->value("number", int64_t{0})},
                                  {"title", str(*m, "title")},
                                  {"description", str(*m, "description")},
                                  {"dueOn", m->value("due_on", Json()).is_string() ? (*m)["due_on"] : Json()}};
        }
    }
    if (isPull) {
        n["headRefName"] = str(item, "head");
        n["baseRefName"] = str(item, "base");
        n["isDraft"] = item.value("draft", false);
        n["mergedAt"] = item.value("merged_at", Json()).is_string() ? item["merged_at"] : Json();
        Json requested = Json::array();
        for (const auto& login : item.value("requested_reviewers", Json::array())) {
            requested.push_back(Json{{"requestedReviewer", Json{{"__typename", "User"}, {"login", login}}}});
        }
        n["reviewRequests"] = Json{{"nodes", requested}, {"totalCount", requested.size()}};
        int64_t additions = 0;
        int64_t deletions = 0;
        // Line counts are summed from the stored diff: files with +3/-1 and +2/-0 give 5
        // additions, 1 deletion and 2 changed files.
        const auto files = parseDiff(item.value("diff", ""));
        for (const auto& f : files) {
            additions += f.additions;
            deletions += f.deletions;
        }
        n["additions"] = additions;
        n["deletions"] = deletions;
        n["changedFiles"] = files.size();
    }
    return n;
}

// One page of a connection: newest first, from the cursor (an offset), at most limit nodes.
Json connection(World& w, const Call& call, Json& repo, const char* list, bool isPull, const Json& vars) {
    std::vector<std::string> states;
    if (vars.contains("state") || vars.contains("states")) {
        // A plain string iterates as a single element in nlohmann::json, so "OPEN" and ["OPEN",
        // "CLOSED"] both work. When both variables are sent, state wins over states.
        for (const auto& s : vars.contains("state") ? vars["state"] : vars["states"]) {
            states.push_back(s.get<std::string>());
        }
    }
    std::vector<Json*> items;
    for (auto& item : repo[list]) {
        if (states.empty() || std::find(states.begin(), states.end(), stateOf(item, isPull)) != states.end()) {
            items.push_back(&item);
        }
    }
    sortBy(items, "created_at", false);
    // The cursor is the number of items already delivered, as decimal text. A null or absent
    // cursor starts at the first item; text that is not a number makes std::stoul throw.
    const size_t from = vars.value("endCursor", Json()).is_string() ? std::stoul(vars["endCursor"].get<std::string>()) : 0;
    const size_t limit = static_cast<size_t>(std::max<int64_t>(1, vars.value("limit", int64_t{30})));
    Json nodes = Json::array();
    for (size_t i = from; i < items.size() && nodes.size() < limit; ++i) {
        nodes.push_back(node(w, call, repo, *items[i], isPull));
    }
    // With 45 matches and a limit of 30, the first page ends at 30 and has a next page; the second
    // holds 15 nodes, ends at 45 and is the last.
    const size_t end = from + nodes.size();
    return Json{{"totalCount", items.size()},
                {"nodes", nodes},
                {"pageInfo", Json{{"hasNextPage", end < items.size()}, {"endCursor", std::to_string(end)}}}};
}

}  // namespace

Reply GraphQL(World& w, const Call& call) {
    const Json body = Json::parse(call.body);
    const std::string query = body.value("query", "");
    const Json vars = body.value("variables", Json::object());

    // Feature checks: `Issue: __type(name: "Issue") {fields {name}}`.
    static const std::regex typeProbe(R"re((\w+)\s*:\s*__type\(name:\s*"(\w+)"\))re");
    // Probes are answered before the repository lookup because they ask about a type and need no
    // owner or repo. The alias captured in m[1] becomes the result key, as GraphQL requires.
    if (std::smatch m; std::regex_search(query, m, typeProbe)) {
        Json fields = Json::array();
        for (const char* f : {"id", "number", "title", "body", "state", "stateReason", "author", "createdAt",
                              "updatedAt", "closedAt", "url", "labels", "assignees", "milestone", "comments",
                              "headRefName", "baseRefName", "isDraft", "projectCards", "projectItems"}) {
            fields.push_back(Json{{"name", f}});
        }
        return data(Json{{m[1].str(), Json{{"fields", fields}}}});
    }

    // The lookup takes the caller's login, and whatever it does not return is reported as
    // unresolvable.
    Json* repo = w.findRepo(vars.value("owner", ""), vars.value("repo", ""), call.login);
    if (repo == nullptr) {
        return notFound(Json{{"repository", nullptr}},
                        "Could not resolve to a Repository with the name '" + vars.value("owner", "") + "/" +
                            vars.value("repo", "") + "'.");
    }
    static const std::regex operation(R"re(query\s+(\w+))re");
    std::smatch m;
    // An anonymous query or a mutation leaves the name empty and ends in the unknown operation
    // error below.
    const std::string name = std::regex_search(query, m, operation) ? m[1].str() : "";
    if (name == "PullRequestList") {
        return data(Json{{"repository", Json{{"pullRequests", connection(w, call, *repo, "pulls", true, vars)}}}});
    }
    if (name == "IssueList") {
        return data(Json{{"repository", Json{{"hasIssuesEnabled", true},
                                             {"issues", connection(w, call, *repo, "issues", false, vars)}}}});
    }
    if (name == "PullRequestByNumber" || name == "IssueByNumber") {
        const bool isPull = name == "PullRequestByNumber";
        const int64_t number = vars.value(isPull ? "pr_number" : "issue_number", int64_t{0});
        IssueRef ref = w.findIssue(*repo, number);
        const char* key = isPull ? "pullRequest" : "issue";
        // Issues and pull requests are found through one number lookup, so a number that belongs
        // to the other kind counts as not found.
        if (ref.item == nullptr || ref.isPull != isPull) {
            return notFound(Json{{"repository", Json{{key, nullptr}}}},
                            std::string("Could not resolve to a ") + (isPull ? "PullRequest" : "Issue") +
                                " with the number of " + std::to_string(number) + ".");
        }
        return data(Json{{"repository", Json{{key, node(w, call, *repo, *ref.item, isPull)}}}});
    }
    return Reply::JSON(Json{{"errors", Json::array({Json{{"message", "unknown operation " + name}}})}});
}

}  // namespace zil::fakeforge::github
