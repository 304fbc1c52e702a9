/*
 * Serves the platform-neutral service interfaces from GitLab's REST API. A service object refers
 * back to its Adapter; its methods build a Call with the small helpers at the top, send it through
 * the adapter's client and decode the answer with a wire table. Lists follow GitLab's pages until
 * the limit is met. User and milestone names are resolved to ids before the request that changes
 * something. One Services struct holds all the service objects of an adapter, and New puts
 * address, client and adapter together.
 */
#include "adapter/gitlab/adapter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "adapter/gitlab/board.hpp"
#include "adapter/gitlab/convert.hpp"
#include "adapter/rest/calls.hpp"
#include "adapter/rest/pages.hpp"
#include "logger/logger.hpp"
#include "models/domain_errors.hpp"
#include "service/capabilities.hpp"
#include "util/format.hpp"
#include "util/origin.hpp"
#include "wire/document.hpp"

namespace zil::adapter::gitlab {

using nlohmann::json;
using rest::Path;
namespace rec = records;

namespace {

// ---- request helpers ----

std::string asciiLower(std::string t) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // the bytes of non-ASCII text would be where char is signed.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

std::string dumpJSON(const json& j) {
    // Compact output, with non-ASCII text left as UTF-8. The replace handler puts U+FFFD where the
    // text is not valid UTF-8; the library's default handler would throw, and a title or comment
    // can hold any bytes.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string num(int64_t n) {
    return std::to_string(n);
}

// The common start of the project-bound paths below. Owner and repo go through ProjectPath instead
// of being pasted in directly.
Path project(std::string_view owner, std::string_view repo) {
    return "projects/" + ProjectPath(owner, repo);
}

// Takes the query by value, so a caller can use its own Query for a second request, as
// RepoServiceImpl::List does.
Call get(Path path, Query query = {}) {
    return Call{.method = "GET", .path = std::move(path), .query = std::move(query)};
}

// The body is turned into text here, so later changes to the json value do not reach the Call. An
// empty object is sent as "{}", not left out.
Call withBody(std::string method, Path path, const json& body) {
    return Call{.method = std::move(method), .path = std::move(path), .jsonBody = dumpJSON(body)};
}

// For requests that say everything in method and path: deletions, and cancelling or retrying a
// pipeline.
Call bare(std::string method, Path path) {
    return Call{.method = std::move(method), .path = std::move(path)};
}

// GitLab takes a list of labels as one string: {"bug", "ui"} gives "bug,ui", and an empty vector
// gives "".
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) {
        out += (out.empty() ? "" : ",") + s;
    }
    return out;
}

using rest::callNoContent;
using rest::callRecord;
using rest::setParam;

// GitLab's own upper bound for per_page.
constexpr int64_t kMaxPerPage = 100;
// GitLab sends 20 records a page when a request names no size.
constexpr rest::Paging kPaging{.sizeParam = "per_page", .defaultSize = 20};

// Pages of at most 100 records: as many as limit needs, or 100 when every record is wanted.
void addPaging(Query& q, int64_t page, int64_t limit) {
    // Limit 30 asks for pages of 30. Limit 250 asks for pages of 100, and the paging loop stops
    // after 250 records. Limit 0 or below asks for 100.
    q.emplace_back("per_page", num(limit > 0 ? std::min(limit, kMaxPerPage) : kMaxPerPage));
    // Without the parameter GitLab starts at the first page.
    if (page > 0) {
        q.emplace_back("page", num(page));
    }
}

// Each record of every page (see rest::eachItem), until limit (> 0) records are taken.
template <class T, size_t N>
Error eachItem(Client& c, const Context& ctx, Call call, int64_t limit, const wire::Record<T, N>& rec,
               const std::type_identity_t<std::function<void(T&)>>& take) {
    // The wrapper answers true for each item, so take has no way to end the walk early.
    // type_identity_t leaves T to be deduced from rec alone, which is what lets callers pass a
    // plain lambda.
    return rest::eachItem<T>(c, ctx, std::move(call), limit, kPaging, rest::arrayPages(rec), {}, [&](T& item) {
        take(item);
        return true;
    });
}

// The records of every page as Out (the record or a base of it); handed to each when it is set
// (see rest::listPages).
template <class Out, class T, size_t N>
Result<std::vector<Out>> listPages(Client& c, const Context& ctx, Call call, int64_t limit,
                                   const wire::Record<T, N>& rec,
                                   const std::type_identity_t<std::function<void(Out&&)>>& each = {}) {
    // Callers name only Out; T and N follow from the table in rec. That way a table may decode a
    // richer wire type while the caller receives the plain domain record.
    return rest::listPages<Out, T>(c, ctx, std::move(call), limit, kPaging, rest::arrayPages(rec), {}, each);
}

// GitLab's word for the domain's open state; the other states are GitLab's own words.
std::string gitlabState(const std::string& state) {
    // An empty state comes back unchanged and is then dropped by the callers' add, leaving the
    // choice to GitLab. Issue lists use this mapping as well.
    return state == models::PRStateOpen ? "opened" : state;
}


// The one member of a user answer that the lookup needs.
struct UserID {
    int64_t id = 0;
};
// The id is required so that an answer without one is an error and never passes as user 0.
constexpr auto kUserID = wire::record<UserID>(wire::field<&UserID::id>("id").required());

// The user ids of names, looked up one by one (GET users?username=): GitLab takes ids where the
// commands take names. An unknown name fails before anything is changed.
Result<std::vector<int64_t>> userIDs(Client& c, const Context& ctx, const std::vector<std::string>& names) {
    // Ids keep the order of names, repeats included. An empty list of names costs no request and
    // gives an empty result.
    std::vector<int64_t> ids;
    for (const auto& name : names) {
        auto found = rest::callList(c, ctx, get("users", {{"username", name}}), kUserID);
        if (!found) {
            return found.error();
        }
        // GitLab answers an unknown username with an empty array, not with an error status, so
        // this case has to be caught here.
        if (found->empty()) {
            return Errorf("user not found: %s", name);
        }
        ids.push_back(found->front().id);
    }
    return ids;
}

// The title is decoded beside the id so that milestoneID can compare it.
struct MilestoneID {
    int64_t id = 0;
    std::string title;
};
constexpr auto kMilestoneID = wire::record<MilestoneID>(wire::field<&MilestoneID::id>("id").required(),
                                                        wire::field<&MilestoneID::title>("title"));

// The id of the project's milestone titled title.
Result<int64_t> milestoneID(Client& c, const Context& ctx, std::string_view owner, std::string_view repo,
                            const std::string& title) {
    std::optional<int64_t> id;
    auto err = eachItem<MilestoneID>(c, ctx, get(project(owner, repo) + "/milestones", {{"title", title}, {"per_page", "100"}}),
                                     0, kMilestoneID, [&](MilestoneID& m) {
                                         // The title is compared here as well, so only an exact
                                         // match counts whatever the query returned. The first
                                         // match is kept; the walk still runs over the remaining
                                         // records, and the test on id stops them from replacing
                                         // it.
                                         if (!id && m.title == title) {
                                             id = m.id;
                                         }
                                     });
    if (err) {
        return err;
    }
    // An empty optional means that all pages were read without a match, which is different from a
    // failed request, reported above.
    if (!id) {
        return Errorf("milestone not found: %s", title);
    }
    return *id;
}

// Starting from json::array() makes an empty list "[]"; a default json value would be sent as
// "null".
json idArray(const std::vector<int64_t>& ids) {
    json a = json::array();
    for (auto id : ids) {
        a.push_back(id);
    }
    return a;
}

// ---- services ----

class PRServiceImpl final : public service::PRService {
public:
    // Only the reference is kept. The adapter owns this object through Services, so the reference
    // stays valid for the object's whole life.
    explicit PRServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
        // GitLab calls comments notes. The answer is the note just created, decoded with the same
        // table as the list in notes.
        return callRecord(a_.client(), ctx, withBody("POST", mrPath(owner, repo, number) + "/notes", json{{"body", std::string(body)}}),
                          rec::kNote);
    }
    Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return stateEvent(ctx, owner, repo, number, "close");
    }
    Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
        return notes(a_.client(), ctx, mrPath(owner, repo, number));
    }
    Result<models::PullRequest> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                       const models::PRCreateOptions& opts) override {
        auto& c = a_.client();
        // Names become ids first: an unknown one stops the command before anything is created.
        auto assignees = userIDs(c, ctx, opts.Assignees);
        if (!assignees) {
            return assignees.error();
        }
        auto reviewers = userIDs(c, ctx, opts.Reviewers);
        if (!reviewers) {
            return reviewers.error();
        }
        // Stays empty when no milestone is asked for, so that milestone_id is left out below
        // instead of being sent as 0.
        std::optional<int64_t> milestone;
        if (!opts.Milestone.empty()) {
            auto m = milestoneID(c, ctx, owner, repo, opts.Milestone);
            if (!m) {
                return m.error();
            }
            milestone = *m;
        }
        // GitLab marks a draft by its title.
        std::string title = opts.Title;
        // A title already marked as a draft is not marked twice: "Fix" becomes "Draft: Fix", while
        // "[Draft] Fix" stays as it is.
        if (opts.IsDraft && !isDraftTitle(title)) {
            title = "Draft: " + title;
        }
        json body{{"title", title},
                  {"description", opts.Body},
                  {"source_branch", opts.SourceBranch},
                  {"target_branch", opts.TargetBranch}};
        // From here on a key is added only when it has a value, so a request without labels,
        // people or milestone does not mention them at all.
        if (!opts.Labels.empty()) {
            body["labels"] = joined(opts.Labels);
        }
        if (!assignees->empty()) {
            body["assignee_ids"] = idArray(*assignees);
        }
        if (!reviewers->empty()) {
            body["reviewer_ids"] = idArray(*reviewers);
        }
        if (milestone) {
            body["milestone_id"] = *milestone;
        }
        return one(ctx, withBody("POST", project(owner, repo) + "/merge_requests", body));
    }
    Result<std::string> Diff(const Context& ctx, std::string_view owner, std::string_view repo,
                             int64_t number) override {
        // These local types cover only what the answer is read for: the list under "changes", with
        // both paths and the diff text of each file.
        struct Change {
            std::string oldPath, newPath, diff;
        };
        struct Changes {
            std::vector<Change> changes;
        };
        static constexpr auto kChange = wire::record<Change>(wire::field<&Change::oldPath>("old_path"),
                                                             wire::field<&Change::newPath>("new_path"),
                                                             wire::field<&Change::diff>("diff"));
        static constexpr auto kChanges = wire::record<Changes>(wire::field<&Changes::changes>("changes", kChange));
        auto r = callRecord(a_.client(), ctx, get(mrPath(owner, repo, number) + "/changes"), kChanges);
        if (!r) {
            return r.error();
        }
        std::string out;
        for (const auto& ch : r->changes) {
            // The file header lines are built from the two paths and put before the file's diff
            // text. A file renamed from "a.c" to "b.c" gets "--- a/a.c" and "+++ b/b.c".
            out += Sprintf("--- a/%s\n+++ b/%s\n", ch.oldPath, ch.newPath);
            out += ch.diff;
        }
        return out;
    }
    Result<models::PullRequest> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                    int64_t number) override {
        return one(ctx, get(mrPath(owner, repo, number)));
    }
    Result<std::vector<models::PullRequest>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  const models::PRListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        // Options left empty are not sent, so GitLab applies its own defaults to them.
        auto add = [&](const char* key, const std::string& value) {
            if (!value.empty()) {
                q.emplace_back(key, value);
            }
        };
        add("state", gitlabState(opts.State));
        add("author_username", opts.Author);
        add("target_branch", opts.BaseBranch);
        add("search", opts.Search);
        add("order_by", opts.SortBy);
        add("sort", opts.SortDir);
        // A caller that sets opts.Records.take gets the records handed to it one at a time while
        // the pages are read.
        return listPages<models::PullRequest>(a_.client(), ctx, get(project(owner, repo) + "/merge_requests", q),
                                              opts.Limit, rec::kMergeRequest, opts.Records.take);
    }
    Error Merge(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                const models::PRMergeOptions& opts) override {
        // Refused before any request goes out, so the merge request is left untouched.
        if (opts.Method == models::MergeMethodRebase) {
            // GitLab rebases the source branch in a call of its own, which returns before the
            // rebase is done; merging right after would make a merge commit after all.
            return models::NotSupported(models::PlatformGitLab,
                                        "rebase merges in one step (rebase the source branch, then merge it)");
        }
        // Starts as an object so that a merge without options sends "{}"; an untouched default
        // json value would be sent as "null".
        json body = json::object();
        if (!opts.CommitMessage.empty()) {
            body["merge_commit_message"] = opts.CommitMessage;
        }
        // A squash merge can produce two commits, the squashed one and the merge commit on top of
        // it. The message is therefore sent under both keys; without one, GitLab words both
        // itself.
        if (opts.Method == models::MergeMethodSquash) {
            body["squash"] = true;
            if (!opts.CommitMessage.empty()) {
                body["squash_commit_message"] = opts.CommitMessage;
            }
        }
        if (opts.DeleteBranch) {
            body["should_remove_source_branch"] = true;
        }
        return callNoContent(a_.client(), ctx, withBody("PUT", mrPath(owner, repo, number) + "/merge", body));
    }
    Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return stateEvent(ctx, owner, repo, number, "reopen");
    }
    Error RequestReview(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                        const std::vector<std::string>& reviewers) override {
        // All names are resolved before the update. reviewer_ids is the complete new list, not an
        // addition, so reviewers missing from it are removed.
        auto ids = userIDs(a_.client(), ctx, reviewers);
        if (!ids) {
            return ids.error();
        }
        return callNoContent(a_.client(), ctx,
                             withBody("PUT", mrPath(owner, repo, number), json{{"reviewer_ids", idArray(*ids)}}));
    }
    Result<models::PullRequest> Update(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, const models::PRCreateOptions& opts) override {
        // Title and description are the only parts of opts that go into the request.
        return one(ctx, withBody("PUT", mrPath(owner, repo, number),
                                 json{{"title", opts.Title}, {"description", opts.Body}}));
    }

    // The notes of an issue or merge request at path, oldest first, every page.
    static Result<std::vector<models::Comment>> notes(Client& c, const Context& ctx, const Path& path) {
        // Takes a ready path so that issues can share it: IssueServiceImpl passes an issue's path.
        // The order is spelled out because GitLab lists notes newest first by default, and limit 0
        // reads all pages.
        return listPages<models::Comment>(
            c, ctx, get(path + "/notes", {{"per_page", "100"}, {"order_by", "created_at"}, {"sort", "asc"}}), 0,
            rec::kNote);
    }

private:
    static Path mrPath(std::string_view owner, std::string_view repo, int64_t number) {
        return project(owner, repo) + "/merge_requests/" + num(number);
    }
    // Compares in lower case, so "DRAFT: x" counts as well. The three forms are the title prefixes
    // by which GitLab itself recognises a draft.
    static bool isDraftTitle(const std::string& t) {
        const std::string l = asciiLower(t);
        return l.starts_with("draft:") || l.starts_with("[draft]") || l.starts_with("(draft)");
    }
    // Sends a call whose answer is one merge request and moves it out of the wire result as the
    // plain domain record. Create, Get and Update share it.
    Result<models::PullRequest> one(const Context& ctx, const Call& call) {
        auto mr = callRecord(a_.client(), ctx, call, rec::kMergeRequest);
        if (!mr) {
            return mr.error();
        }
        return models::PullRequest(std::move(*mr));
    }
    Error stateEvent(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                     const char* event) {
        // GitLab changes the state through an ordinary update carrying state_event. Its values are
        // actions, "close" and "reopen", not the states "closed" and "opened".
        return callNoContent(a_.client(), ctx, withBody("PUT", mrPath(owner, repo, number), json{{"state_event", event}}));
    }

    Adapter& a_;
};

// Issues work like merge requests but with two ways out: Close, Reopen, SetAssignees and SetLabels
// go through update and report only an error, while Create, Get and Update go through one and
// return the issue.
class IssueServiceImpl final : public service::IssueService {
public:
    explicit IssueServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
        return callRecord(a_.client(), ctx,
                          withBody("POST", issuePath(owner, repo, number) + "/notes", json{{"body", std::string(body)}}),
                          rec::kNote);
    }
    Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return update(ctx, owner, repo, number, json{{"state_event", "close"}});
    }
    Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
        return PRServiceImpl::notes(a_.client(), ctx, issuePath(owner, repo, number));
    }
    Result<models::Issue> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                 const models::IssueCreateOptions& opts) override {
        auto& c = a_.client();
        // Lookups come first and the POST last, so an unknown assignee or milestone returns an
        // error with no issue created.
        auto assignees = userIDs(c, ctx, opts.Assignees);
        if (!assignees) {
            return assignees.error();
        }
        std::optional<int64_t> milestone;
        if (!opts.Milestone.empty()) {
            auto m = milestoneID(c, ctx, owner, repo, opts.Milestone);
            if (!m) {
                return m.error();
            }
            milestone = *m;
        }
        json body{{"title", opts.Title}, {"description", opts.Body}};
        if (!opts.Labels.empty()) {
            body["labels"] = joined(opts.Labels);
        }
        if (!assignees->empty()) {
            body["assignee_ids"] = idArray(*assignees);
        }
        // Tested through the optional, not the number, so the key is present exactly when a title
        // was given and found.
        if (milestone) {
            body["milestone_id"] = *milestone;
        }
        return one(ctx, withBody("POST", project(owner, repo) + "/issues", body));
    }
    Result<models::Issue> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                              int64_t number) override {
        return one(ctx, get(issuePath(owner, repo, number)));
    }
    Result<std::vector<models::Issue>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                            const models::IssueListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        auto add = [&](const char* key, const std::string& value) {
            if (!value.empty()) {
                q.emplace_back(key, value);
            }
        };
        add("state", gitlabState(opts.State));
        // GitLab reads the comma as "and": with "bug,ui" only issues carrying both labels are
        // listed.
        add("labels", joined(opts.Labels));
        add("author_username", opts.Author);
        add("assignee_username", opts.Assignee);
        add("search", opts.Search);
        add("order_by", opts.SortBy);
        add("sort", opts.SortDir);
        return listPages<models::Issue>(a_.client(), ctx, get(project(owner, repo) + "/issues", q), opts.Limit,
                                        rec::kIssue, opts.Records.take);
    }
    Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return update(ctx, owner, repo, number, json{{"state_event", "reopen"}});
    }
    Error SetAssignees(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                       const std::vector<std::string>& assignees) override {
        auto ids = userIDs(a_.client(), ctx, assignees);
        if (!ids) {
            return ids.error();
        }
        // assignee_ids replaces the present assignees. An empty vector is sent as "[]", not left
        // out, since leaving the key out would change nothing.
        return update(ctx, owner, repo, number, json{{"assignee_ids", idArray(*ids)}});
    }
    Error SetLabels(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                    const std::vector<std::string>& labels) override {
        // The string replaces the issue's whole set of labels. An empty vector gives "", with
        // which GitLab removes them all, so a caller that wants to add a label must pass the
        // existing ones too.
        return update(ctx, owner, repo, number, json{{"labels", joined(labels)}});
    }
    Result<models::Issue> Update(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                                 const models::IssueCreateOptions& opts) override {
        return one(ctx, withBody("PUT", issuePath(owner, repo, number),
                                 json{{"title", opts.Title}, {"description", opts.Body}}));
    }

private:
    static Path issuePath(std::string_view owner, std::string_view repo, int64_t number) {
        return project(owner, repo) + "/issues/" + num(number);
    }
    // Decodes the one issue in the answer and moves it out as the plain domain record.
    Result<models::Issue> one(const Context& ctx, const Call& call) {
        auto i = callRecord(a_.client(), ctx, call, rec::kIssue);
        if (!i) {
            return i.error();
        }
        return models::Issue(std::move(*i));
    }
    Error update(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number, const json& body) {
        return callNoContent(a_.client(), ctx, withBody("PUT", issuePath(owner, repo, number), body));
    }

    Adapter& a_;
};

// Repositories are projects in GitLab. Calls that answer with one project go through one, and
// project lists go through list, so both decode with kProject.
class RepoServiceImpl final : public service::RepoService {
public:
    explicit RepoServiceImpl(Adapter& a) : a_(a) {}

    Result<std::vector<models::User>> Contributors(const Context& ctx, std::string_view owner,
                                                   std::string_view repo) override {
        // Reads the project's users endpoint, all pages of it.
        return listPages<models::User>(a_.client(), ctx, get(project(owner, repo) + "/users", {{"per_page", "100"}}), 0,
                                       rec::kUser);
    }
    Result<models::Repository> Create(const Context& ctx, const models::RepoCreateOptions& opts) override {
        // Visibility is one of two words here: Private false means "public", and GitLab's middle
        // level, "internal", is not sent.
        json body{{"name", opts.Name},
                  {"description", opts.Description},
                  {"visibility", opts.Private ? "private" : "public"}};
        if (opts.InitReadme) {
            body["initialize_with_readme"] = true;
        }
        return one(ctx, withBody("POST", "projects", body));
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return callNoContent(a_.client(), ctx, bare("DELETE", project(owner, repo)));
    }
    Result<models::Repository> Fork(const Context& ctx, std::string_view owner, std::string_view repo,
                                    std::string_view target) override {
        json body = json::object();
        // Without a target the key is left out, and GitLab forks into the namespace of the token's
        // owner. The body is then "{}".
        if (!target.empty()) {
            body["namespace"] = std::string(target);
        }
        return one(ctx, withBody("POST", project(owner, repo) + "/fork", body));
    }
    Result<models::Repository> Get(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return one(ctx, get(project(owner, repo)));
    }
    Result<std::vector<models::Repository>> List(const Context& ctx, const models::RepoListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        if (!opts.Visibility.empty()) {
            q.emplace_back("visibility", opts.Visibility);
        }
        if (!opts.Sort.empty()) {
            q.emplace_back("sort", opts.Sort);
        }
        // Archived has three states: unset lists both kinds, true only archived projects, and
        // false only the others.
        if (opts.Archived) {
            q.emplace_back("archived", *opts.Archived ? "true" : "false");
        }
        if (!opts.Language.empty()) {
            q.emplace_back("with_programming_language", opts.Language);
        }
        // Without an owner the general project list is asked, narrowed only by the filters above.
        if (opts.Owner.empty()) {
            return list(ctx, get("projects", q), opts.Limit);
        }
        // The owner's own projects: a user's, or a group's (nested group paths are groups).
        if (opts.Owner.find('/') == std::string::npos) {
            // A bare name such as "team" could be a user or a group, and the user address is tried
            // first. A name such as "team/sub" cannot be a user, so it skips this request.
            auto mine = list(ctx, get("users/" + Segment("owner", opts.Owner) + "/projects", q), opts.Limit);
            const auto* api = mine ? nullptr : As<APIError>(mine.error());
            // Only a not-found answer leads on to the group request. A success is final even when
            // the list is empty, and other failures, such as a refused token or a broken
            // connection, are returned so that a second request does not hide them.
            if (mine || api == nullptr || api->Kind != rest::StatusKind::NotFound) {
                return mine;
            }
        }
        return list(ctx, get("groups/" + NamespaceSegment("owner", opts.Owner) + "/projects", q), opts.Limit);
    }
    Error SetTopics(const Context& ctx, std::string_view owner, std::string_view repo,
                    const std::vector<std::string>& topics) override {
        // The array replaces the project's topics as a whole. Starting from json::array() lets an
        // empty vector clear them; a null would not be a list.
        json list = json::array();
        for (const auto& t : topics) {
            list.push_back(t);
        }
        return callNoContent(a_.client(), ctx, withBody("PUT", project(owner, repo), json{{"topics", list}}));
    }
    Result<std::vector<std::string>> Topics(const Context& ctx, std::string_view owner,
                                            std::string_view repo) override {
        // Topics are part of the project record, so this fetches the whole project and moves the
        // list out of it.
        auto p = Get(ctx, owner, repo);
        if (!p) {
            return p.error();
        }
        return std::move(p->Topics);
    }

private:
    Result<models::Repository> one(const Context& ctx, const Call& call) {
        auto p = callRecord(a_.client(), ctx, call, rec::kProject);
        if (!p) {
            return p.error();
        }
        return models::Repository(std::move(*p));
    }
    Result<std::vector<models::Repository>> list(const Context& ctx, Call call, int64_t limit) {
        return listPages<models::Repository>(a_.client(), ctx, std::move(call), limit, rec::kProject);
    }

    Adapter& a_;
};

// CI runs are GitLab pipelines, but log text belongs to the jobs inside them, so Logs works
// through the job list and JobLogs. Single pipelines are decoded with kPipeline, entries of a list
// with kPipelineInfo.
class CIServiceImpl final : public service::CIService {
public:
    explicit CIServiceImpl(Adapter& a) : a_(a) {}

    Error Cancel(const Context& ctx, std::string_view owner, std::string_view repo, int64_t id) override {
        return callNoContent(a_.client(), ctx, bare("POST", pipelinePath(owner, repo, id) + "/cancel"));
    }
    Result<models::Pipeline> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                 int64_t id) override {
        return callRecord(a_.client(), ctx, get(pipelinePath(owner, repo, id)), rec::kPipeline);
    }
    Result<std::vector<models::Pipeline>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                               const models::PipelineListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        // Ref and Status narrow the list only when given; otherwise pipelines of all branches and
        // states are returned.
        if (!opts.Ref.empty()) {
            q.emplace_back("ref", opts.Ref);
        }
        if (!opts.Status.empty()) {
            // The domain's "failure" is GitLab's "failed"; the other statuses share their words.
            q.emplace_back("status", opts.Status == models::CIStatusFailure ? std::string("failed") : opts.Status);
        }
        return listPages<models::Pipeline>(a_.client(), ctx, get(project(owner, repo) + "/pipelines", q), opts.Limit,
                                           rec::kPipelineInfo);
    }
    // The traces of a pipeline's jobs in the order they were made, each headed by the job's name and
    // stage; an id that is no pipeline of the project is taken for a job id.
    Result<std::string> Logs(const Context& ctx, std::string_view owner, std::string_view repo, int64_t id) override {
        // All pages of jobs are read before any trace, since sorting needs the complete list.
        auto jobs = listPages<JobWire>(a_.client(), ctx,
                                       get(pipelinePath(owner, repo, id) + "/jobs", {{"per_page", "100"}}), 0, rec::kJob);
        if (!jobs) {
            const auto* api = As<APIError>(jobs.error());
            // Only a not-found answer is read as "this may be a job"; other errors are returned as
            // they are. The pipeline is asked first, so a number used by both a pipeline and a job
            // means the pipeline.
            if (api != nullptr && api->Kind == rest::StatusKind::NotFound) {
                return JobLogs(ctx, owner, repo, id);
            }
            return jobs.error();
        }
        // GitLab lists jobs newest first. Ids grow as jobs are created, so sorting by them
        // restores the order of creation.
        std::sort(jobs->begin(), jobs->end(), [](const JobWire& x, const JobWire& y) { return x.ID < y.ID; });
        std::string out;
        for (const auto& job : *jobs) {
            auto trace = JobLogs(ctx, owner, repo, job.ID);
            // One trace that cannot be read fails the whole call, and the traces gathered so far
            // are dropped. The error names the job.
            if (!trace) {
                return Wrapf("failed to get the log of job %s: %w", job.Name, trace.error());
            }
            // Headers after the first are set off by an empty line. A job "build" in stage "test"
            // with the trace "ok" gives "==> build (stage test) <==" and "ok" on a line below it.
            out += out.empty() ? "==> " : "\n==> ";
            out += job.Name + " (stage " + job.Stage + ") <==\n";
            out += *trace;
            // Ends an unfinished last line. Without this, the newline put before the next header
            // would only close that line, and the empty line between two jobs would be missing.
            if (!trace->empty() && !trace->ends_with('\n')) {
                out += '\n';
            }
        }
        return out;
    }
    Result<std::string> JobLogs(const Context& ctx, std::string_view owner, std::string_view repo,
                                int64_t jobID) override {
        // A trace is plain text, not JSON, so the call goes straight to the client's Do, and the
        // body is returned as received without passing through a wire table.
        Call call = get(project(owner, repo) + "/jobs/" + num(jobID) + "/trace");
        call.accept = "text/plain";
        call.download = true;
        auto r = a_.client().Do(ctx, call);
        if (!r) {
            return r.error();
        }
        return std::move(r->Body);
    }
    Result<models::Pipeline> Retry(const Context& ctx, std::string_view owner, std::string_view repo,
                                   int64_t id) override {
        return callRecord(a_.client(), ctx, bare("POST", pipelinePath(owner, repo, id) + "/retry"), rec::kPipeline);
    }
    Result<models::Pipeline> Status(const Context& ctx, std::string_view owner, std::string_view repo,
                                    std::string_view ref) override {
        // GitLab lists pipelines newest first, so the first record is the latest pipeline of ref.
        // per_page 1 keeps the answer small, and limit 1 ends the paging after it.
        auto page = listPages<models::Pipeline>(
            a_.client(), ctx, get(project(owner, repo) + "/pipelines", {{"ref", std::string(ref)}, {"per_page", "1"}}), 1,
            rec::kPipelineInfo);
        if (!page) {
            return page.error();
        }
        // To GitLab a ref without pipelines is just an empty list. It becomes a not-found error
        // here, which also guards the front() below.
        if (page->empty()) {
            return models::NotFound("pipeline", std::string(ref));
        }
        return std::move(page->front());
    }
    Result<models::Pipeline> Trigger(const Context& ctx, std::string_view owner, std::string_view repo,
                                     std::string_view ref) override {
        // Starting a pipeline uses the singular "/pipeline"; the plural path is for listing and
        // for single pipelines by id.
        return callRecord(a_.client(), ctx,
                          withBody("POST", project(owner, repo) + "/pipeline", json{{"ref", std::string(ref)}}),
                          rec::kPipeline);
    }

private:
    static Path pipelinePath(std::string_view owner, std::string_view repo, int64_t id) {
        return project(owner, repo) + "/pipelines/" + num(id);
    }

    Adapter& a_;
};

// Releases are addressed by tag, not by number. Their assets are links that may lead to other
// hosts, which is why DownloadAsset treats addresses with more care than the API calls do.
class ReleaseServiceImpl final : public service::ReleaseService {
public:
    explicit ReleaseServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Release> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                   const models::ReleaseCreateOptions& opts) override {
        json body{{"tag_name", opts.TagName}, {"name", opts.Name}, {"ref", opts.Target}, {"description", opts.Body}};
        return callRecord(a_.client(), ctx, withBody("POST", project(owner, repo) + "/releases", body), rec::kRelease);
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag) override {
        return callNoContent(a_.client(), ctx, bare("DELETE", releasePath(owner, repo, tag)));
    }
    // Downloads the release link named assetName to destPath through a temporary file beside it. The
    // token goes only to the forge's own address: a link may point anywhere.
    Error DownloadAsset(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag,
                        std::string_view assetName, std::string_view destPath) override {
        // An asset's address is known only from its release, so the release is read first; an
        // unknown tag ends the call here.
        auto rel = Get(ctx, owner, repo, tag);
        if (!rel) {
            return rel.error();
        }
        // The name must match exactly, including case; of several links with the same name the
        // first is taken.
        auto link = std::find_if(rel->Assets.begin(), rel->Assets.end(),
                                 [&](const models::ReleaseAsset& a) { return a.Name == assetName; });
        if (link == rel->Assets.end()) {
            return Errorf("asset not found: %s", assetName);
        }
        const std::string url = link->DownloadURL;
        // A link holds whatever address was entered for the release, so it must be http or https
        // and have an origin before a request is made. The origin is also needed below to decide
        // about the token.
        if (!(url.starts_with("https://") || url.starts_with("http://")) || OriginOf(url).empty()) {
            return Errorf("failed to download asset %s: unsupported address %q", assetName, url);
        }
        Call call = get(url);
        call.accept = "*/*";
        call.timeout = kDownloadTimeout;
        // The token goes only to the forge's own address.
        call.withCredentials = OriginOf(url) == a_.client().origin();
        auto r = a_.client().Download(ctx, std::move(call), std::string(destPath),
                                      {.label = Sprintf("Downloading %s", assetName)});
        if (!r) {
            return Wrapf("failed to download asset %s: %w", assetName, r.error());
        }
        // An exchange can complete and still bring a status other than 200. Such an answer is
        // reported as a failure and not passed off as the asset.
        if (r->StatusCode != 200) {
            return Errorf("failed to download asset %s: unexpected status code: %d", assetName, r->StatusCode);
        }
        return {};
    }
    Result<models::Release> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                std::string_view tag) override {
        return callRecord(a_.client(), ctx, get(releasePath(owner, repo, tag)), rec::kRelease);
    }
    Result<std::vector<models::Release>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                              const models::ReleaseListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        return listPages<models::Release>(a_.client(), ctx, get(project(owner, repo) + "/releases", q), opts.Limit,
                                          rec::kRelease);
    }

private:
    // A tag can contain "/", as in "v1/rc", so it goes through Segment and is not appended as it
    // stands.
    static Path releasePath(std::string_view owner, std::string_view repo, std::string_view tag) {
        return project(owner, repo) + "/releases/" + Segment("tag", tag);
    }

    Adapter& a_;
};

class LabelServiceImpl final : public service::LabelService {
public:
    explicit LabelServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Label> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                 const models::LabelCreateOptions& opts) override {
        // GitLab takes colours as "#RRGGBB".
        std::string color = opts.Color;
        // "ff0000" becomes "#ff0000", and "#ff0000" stays as it is. An empty colour stays empty,
        // since a lone "#" would not be a colour.
        if (!color.empty() && color.front() != '#') {
            color = "#" + color;
        }
        return callRecord(a_.client(), ctx,
                          withBody("POST", project(owner, repo) + "/labels",
                                   json{{"name", opts.Name}, {"color", color}, {"description", opts.Description}}),
                          rec::kLabel);
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view name) override {
        // Labels are addressed by name, which is free text, so it goes through Segment before it
        // joins the path.
        return callNoContent(a_.client(), ctx,
                             bare("DELETE", project(owner, repo) + "/labels/" + Segment("label name", name)));
    }
    Result<std::vector<models::Label>> List(const Context& ctx, std::string_view owner,
                                            std::string_view repo) override {
        return listPages<models::Label>(a_.client(), ctx, get(project(owner, repo) + "/labels", {{"per_page", "100"}}),
                                        0, rec::kLabel);
    }

private:
    Adapter& a_;
};

// Keeps no login state of its own: Login only tests a token, Logout has nothing to undo, and Token
// returns the adapter's token whatever host is named.
class AuthServiceImpl final : public service::AuthService {
public:
    explicit AuthServiceImpl(Adapter& a) : a_(a) {}

    // Checks token (the adapter's own when empty) with a current-user request.
    Error Login(const Context& ctx, std::string_view, const Secret& token) override {
        // The token under test gets a client of its own, so the adapter's client keeps its token
        // whatever the outcome. The user record in the answer is used only as proof that the
        // request worked.
        auto other = a_.client().WithToken(token.empty() ? a_.token() : token);
        auto user = callRecord(*other, ctx, get("user"), rec::kMe);
        return user ? Error() : user.error();
    }
    Error Logout(const Context&, std::string_view) override { return {}; }
    Result<std::vector<models::AuthEntry>> Status(const Context& ctx) override {
        // The user is asked from GitLab on each call, so a refused token or a failed connection
        // gives an error and not an inactive entry.
        auto user = a_.GetUser(ctx);
        if (!user) {
            return user.error();
        }
        // An adapter stands for one host and one token, hence a single entry. Scopes are left
        // empty because nothing here asks GitLab for them.
        return std::vector<models::AuthEntry>{
            {.Host = a_.Host(), .User = user->Login, .Platform = models::PlatformGitLab, .Active = true, .Scopes = {}}};
    }
    Result<Secret> Token(const Context&, std::string_view) override { return a_.token(); }

private:
    Adapter& a_;
};

class UserServiceImpl final : public service::UserService {
public:
    explicit UserServiceImpl(Adapter& a) : a_(a) {}

    // The first user named login; an empty record when there is none.
    Result<models::User> Get(const Context& ctx, std::string_view login) override {
        // An empty login means the owner of the token.
        if (login.empty()) {
            return Me(ctx);
        }
        // Searching by username answers with a list, so limit 1 is used and the first record
        // taken. The table is the one used for the current user.
        auto users = listPages<models::User>(a_.client(), ctx, get("users", {{"username", std::string(login)}}), 1,
                                             rec::kMe);
        if (!users) {
            return users.error();
        }
        // A caller must look at the record itself to notice an unknown login, since no error is
        // returned for it.
        return users->empty() ? models::User{} : std::move(users->front());
    }
    Result<models::User> Me(const Context& ctx) override { return callRecord(a_.client(), ctx, get("user"), rec::kMe); }

private:
    Adapter& a_;
};

// Organizations are groups in GitLab.
class OrgServiceImpl final : public service::OrgService {
public:
    explicit OrgServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Organization> Get(const Context& ctx, std::string_view name) override {
        // The name may be a nested path such as "team/sub", hence NamespaceSegment and not
        // Segment.
        return callRecord(a_.client(), ctx, get("groups/" + NamespaceSegment("group", name)), rec::kGroup);
    }
    Result<std::vector<models::Organization>> List(const Context& ctx, const models::OrgListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        return listPages<models::Organization>(a_.client(), ctx, get("groups", q), opts.Limit, rec::kGroup);
    }

private:
    Adapter& a_;
};

// These paths name no user: "user/keys" means the keys of the token's owner, so the client's token
// decides whose keys are listed, added or deleted.
class SSHKeyServiceImpl final : public service::SSHKeyService {
public:
    explicit SSHKeyServiceImpl(Adapter& a) : a_(a) {}

    Result<models::SSHKey> Add(const Context& ctx, const models::SSHKeyAddOptions& opts) override {
        return callRecord(a_.client(), ctx, withBody("POST", "user/keys", json{{"title", opts.Title}, {"key", opts.Key}}),
                          rec::kSSHKey);
    }
    Error Delete(const Context& ctx, int64_t keyID) override {
        return callNoContent(a_.client(), ctx, bare("DELETE", "user/keys/" + num(keyID)));
    }
    Result<std::vector<models::SSHKey>> List(const Context& ctx) override {
        return listPages<models::SSHKey>(a_.client(), ctx, get("user/keys", {{"per_page", "100"}}), 0, rec::kSSHKey);
    }

private:
    Adapter& a_;
};

// A snippet number: decimal digits only.
Result<int64_t> snippetNumber(std::string_view id) {
    const std::string text(id);
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // otherwise look like a failure of this one.
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    // strtoll alone is too lenient: it skips leading blanks and accepts a sign, so " 7" and "-7"
    // need the digit check. The end pointer catches a tail as in "7x", and ERANGE a number too
    // large for long long.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return Errorf("strconv.ParseInt: parsing %q: invalid syntax", text);
    }
    return static_cast<int64_t>(n);
}

// Gists are GitLab's snippets, here the personal ones outside any project. Ids arrive as text and
// pass through snippetNumber before they are used in a path.
class GistServiceImpl final : public service::GistService {
public:
    explicit GistServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Gist> Create(const Context& ctx, const models::GistCreateOptions& opts) override {
        // The gist's description becomes the snippet's title. A gist that is not public is sent as
        // "private".
        json body{{"title", opts.Description}, {"visibility", opts.Public ? "public" : "private"}};
        if (!opts.Files.empty()) {
            json files = json::array();
            // Each name and content pair becomes an object of its own, so {"a.txt": "hi"} is sent
            // as [{"file_path": "a.txt", "content": "hi"}].
            for (const auto& [name, content] : opts.Files) {
                files.push_back(json{{"file_path", name}, {"content", content}});
            }
            body["files"] = files;
        }
        return one(ctx, withBody("POST", "snippets", body));
    }
    Error Delete(const Context& ctx, std::string_view id) override {
        // Checked before any request, so that only a plain number can follow "snippets/": "12"
        // passes, "12/raw" is refused. Rebuilding the text from the number also turns "007" into
        // "7".
        auto n = snippetNumber(id);
        if (!n) {
            return n.error();
        }
        return callNoContent(a_.client(), ctx, bare("DELETE", "snippets/" + num(*n)));
    }
    Result<models::Gist> Get(const Context& ctx, std::string_view id) override {
        auto n = snippetNumber(id);
        if (!n) {
            return n.error();
        }
        return one(ctx, get("snippets/" + num(*n)));
    }
    Result<std::vector<models::Gist>> List(const Context& ctx, const models::GistListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        // This address lists the snippets of the token's owner.
        return listPages<models::Gist>(a_.client(), ctx, get("snippets", q), opts.Limit, rec::kSnippet);
    }

private:
    // Shared by Create and Get: decodes one snippet and moves it out as the plain domain record.
    Result<models::Gist> one(const Context& ctx, const Call& call) {
        auto s = callRecord(a_.client(), ctx, call, rec::kSnippet);
        if (!s) {
            return s.error();
        }
        return models::Gist(std::move(*s));
    }

    Adapter& a_;
};

}  // namespace

// Keeps all the services of one adapter together, each built with the same Adapter reference. A
// new service needs a member here, an entry in the constructor and an accessor on Adapter.
struct Services {
    explicit Services(Adapter& a)
        : pr(a),
          issue(a),
          repo(a),
          ci(a),
          release(a),
          label(a),
          auth(a),
          user(a),
          org(a),
          sshKey(a),
          gist(a),
          board(a) {}
    PRServiceImpl pr;
    IssueServiceImpl issue;
    RepoServiceImpl repo;
    CIServiceImpl ci;
    ReleaseServiceImpl release;
    LabelServiceImpl label;
    AuthServiceImpl auth;
    UserServiceImpl user;
    OrgServiceImpl org;
    SSHKeyServiceImpl sshKey;
    GistServiceImpl gist;
    BoardService board;
};

// Services receives *this while the adapter is still under construction. The service constructors
// above allow that because they only bind the reference; one that called into the adapter at this
// point could meet members not yet initialised.
Adapter::Adapter(std::string host, Secret token, std::unique_ptr<Client> client)
    : host_(std::move(host)),
      token_(std::move(token)),
      client_(std::move(client)),
      services_(std::make_unique<Services>(*this)) {}

// Defined here, after Services, because destroying the object that make_unique created requires
// its complete type.
Adapter::~Adapter() = default;

// This accessor and those like it below return references into services_: repeated calls give the
// same object, and it must not be used after the adapter is gone.
service::AuthService& Adapter::Auth() {
    return services_->auth;
}
service::BoardService& Adapter::Board() {
    return services_->board;
}
service::CIService& Adapter::CI() {
    return services_->ci;
}
service::Capabilities Adapter::Capabilities() const {
    // Depends on the platform alone, so the answer is the same for every host and token and needs
    // no request.
    return service::CapabilitiesFor(models::PlatformGitLab);
}
service::GistService& Adapter::Gist() {
    return services_->gist;
}
service::IssueService& Adapter::Issue() {
    return services_->issue;
}
service::LabelService& Adapter::Label() {
    return services_->label;
}
service::OrgService& Adapter::Org() {
    return services_->org;
}
service::PRService& Adapter::PR() {
    return services_->pr;
}
service::ReleaseService& Adapter::Release() {
    return services_->release;
}
service::RepoService& Adapter::Repo() {
    return services_->repo;
}
service::SSHKeyService& Adapter::SSHKey() {
    return services_->sshKey;
}
service::UserService& Adapter::User() {
    return services_->user;
}

// Makes the same request as the user service's Me; AuthServiceImpl::Status relies on it to name
// the account.
Result<models::User> Adapter::GetUser(const Context& ctx) {
    return services_->user.Me(ctx);
}

// Settles the address first, then builds the client and hands it to the adapter, which takes
// ownership. An address that BaseURL refuses is the one error returned from here.
Result<std::shared_ptr<Adapter>> New(std::string_view host, std::string_view apiBaseURL, const Secret& token,
                                     const AdapterOptions& options) {
    // The filled-in name is used both to work out the API address and as the adapter's host, so
    // the two agree when no host is given.
    const std::string h = host.empty() ? std::string(kPublicHost) : std::string(host);
    auto base = BaseURL(h, apiBaseURL);
    if (!base) {
        return base.error();
    }
    auto client = NewClient(*base, token, options.requestTimeout, options.retry);
    return std::make_shared<Adapter>(h, token, std::move(client));
}

Result<std::shared_ptr<service::Platform>> NewPlatform(const service::AdapterConfig& cfg) {
    // Only the request timeout is set here; the remaining options, the retry policy among them,
    // keep their defaults.
    auto a = New(cfg.Host, cfg.APIBaseURL, cfg.Token, {.requestTimeout = kDefaultRequestTimeout});
    if (!a) {
        return a.error();
    }
    // Converts the pointer to one to the Platform base; the adapter itself is neither copied nor
    // moved.
    return std::shared_ptr<service::Platform>(std::move(*a));
}

}  // namespace zil::adapter::gitlab
