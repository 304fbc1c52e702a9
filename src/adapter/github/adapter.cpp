/*
 * Turns the platform's service calls on pull requests, issues, repositories, CI runs, releases and
 * account data into GitHub REST requests. A method builds a Call with the request helpers, sends
 * it through the adapter's client and gets back a model decoded by one of the rec records, or an
 * Error. Lists go through listPages, which filters and pages. The service classes defined here
 * hold just a reference to the Adapter, so they share its one client and token and must not
 * outlive it. New picks the endpoints and builds the client, then the adapter creates its
 * Services, and the accessors hand out references into them.
 */
#include "adapter/github/adapter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "adapter/github/board.hpp"
#include "adapter/github/convert.hpp"
#include "adapter/rest/calls.hpp"
#include "adapter/rest/pages.hpp"
#include "logger/logger.hpp"
#include "models/domain_errors.hpp"
#include "util/archive.hpp"
#include "util/format.hpp"
#include "wire/document.hpp"

namespace zil::adapter::github {

using nlohmann::json;
using rest::Path;
namespace rec = records;

// ---- request helpers ----

namespace {

// Works on its own copy of the text. The lambda takes unsigned char because std::tolower is
// undefined for negative values, which bytes above 127 would be where char is signed.
std::string asciiLower(std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

// Compact output, as an indent of -1 means no line breaks. The replace handler puts U+FFFD in
// place of invalid UTF-8, such as a title pasted in another encoding; the default handler would
// throw from dump instead.
std::string dumpJSON(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Has no leading or trailing slash, so callers append parts that start with "/": owner "octo" and
// repository "demo" give repos/octo/demo. Owner and repository go in as segments with a label
// each, not as raw text.
Path repoPath(std::string_view owner, std::string_view repo) {
    return "repos/" + Path::Segment("owner", owner) + "/" + Path::Segment("repository", repo);
}

Call get(Path path, Query query = {}) {
    return Call{.method = "GET", .path = std::move(path), .query = std::move(query)};
}

// Serialises the body at once, so the Call holds text and does not depend on the json object
// living on.
Call withBody(std::string method, Path path, const json& body) {
    return Call{.method = std::move(method), .path = std::move(path), .jsonBody = dumpJSON(body)};
}

std::string num(int64_t n) {
    return std::to_string(n);
}

using rest::callJSON;
using rest::callList;
using rest::callNoContent;
using rest::callRecord;
using rest::callRecordOrNull;
using rest::setParam;

// GitHub serves at most 100 items a page on these lists, so a larger limit has to be filled from
// several pages.
constexpr int64_t kMaxPerPage = 100;
// Names the query parameter that holds the page size; 30 is the size GitHub uses for a list
// request without per_page, and the two must agree.
constexpr rest::Paging kPaging{.sizeParam = "per_page", .defaultSize = 30};

// The kept records of every page (see rest::eachItem) of an array answer, or of the array under
// arrayKey, as Out (the record or a base of it); handed to each when it is set (see rest::listPages).
template <class Out, class T, size_t N>
Result<std::vector<Out>> listPages(Client& c, const Context& ctx, Call call, int64_t limit,
                                   const wire::Record<T, N>& rec,
                                   const std::type_identity_t<std::function<bool(const T&)>>& keep = {},
                                   const char* arrayKey = nullptr,
                                   const std::type_identity_t<std::function<void(Out&&)>>& each = {}) {
    // T and N are deduced from rec alone: type_identity_t keeps keep and each out of deduction,
    // which lets callers pass a plain lambda or {} for them. Out cannot be deduced and is named at
    // each call, for example models::Pipeline for runs decoded as WorkflowRun.
    return rest::listPages<Out, T>(c, ctx, std::move(call), limit, kPaging, rest::arrayPages(rec, arrayKey), keep,
                                   each);
}

// A limit of 20 gives pages of 20, a limit of 250 gives pages of 100. Callers check that the limit
// is above zero first, since a zero or negative value would pass through unchanged.
int64_t pageSize(int64_t limit) {
    return std::min(limit, kMaxPerPage);
}

// A page or limit of zero or less counts as not given and is left out of the query, so GitHub's
// own defaults apply: the first page, 30 items.
void addPaging(Query& q, int64_t page, int64_t limit) {
    if (page > 0) {
        q.emplace_back("page", num(page));
    }
    if (limit > 0) {
        q.emplace_back("per_page", num(pageSize(limit)));
    }
}

// Starts from json::array() so that an empty vector becomes [] and not null. SetLabels and
// SetTopics rely on this to clear a list.
json stringArray(const std::vector<std::string>& v) {
    json a = json::array();
    for (const auto& s : v) {
        a.push_back(s);
    }
    return a;
}


}  // namespace

// ---- services ----

namespace {

// Pull request operations. GitHub treats a pull request as an issue with extra parts under the
// same number, so comments, labels, assignees and the milestone use the issues paths, while
// reviewers, merging and the diff use the pulls paths.
class PRServiceImpl final : public service::PRService {
public:
    explicit PRServiceImpl(Adapter& a) : a_(a) {}

    // Posts to the issues path, which takes pull request numbers too; that is why IssueServiceImpl
    // can forward its own comments here.
    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
        return callRecord(a_.client(), ctx,
                            withBody("POST", repoPath(owner, repo) + "/issues/" + num(number) + "/comments",
                                     json{{"body", std::string(body)}}), rec::kComment);
    }

    Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return setState(ctx, owner, repo, number, "closed");
    }

    Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
        // The caller gives no limit, so 0 is passed on, and the largest page size keeps the number
        // of requests low: 250 comments take three pages, not nine.
        auto call = get(repoPath(owner, repo) + "/issues/" + num(number) + "/comments", {{"per_page", num(kMaxPerPage)}});
        return listPages<models::Comment>(a_.client(), ctx, std::move(call), 0, rec::kComment);
    }

    // Works in up to three stages: create the pull request, add what the create endpoint does not
    // accept, then read the result back. A failure after the first stage leaves the pull request
    // in place on GitHub.
    Result<models::PullRequest> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                       const models::PRCreateOptions& opts) override {
        json body{{"title", opts.Title},
                  {"body", opts.Body},
                  {"head", opts.SourceBranch},
                  {"base", opts.TargetBranch},
                  {"draft", opts.IsDraft}};
        auto created = callRecord(a_.client(), ctx, withBody("POST", repoPath(owner, repo) + "/pulls", body),
                                  rec::kPullRequest);
        if (!created) {
            return created.error();
        }
        auto& pr = *created;
        const bool extras =
            !opts.Labels.empty() || !opts.Assignees.empty() || !opts.Reviewers.empty() || !opts.Milestone.empty();
        // Without labels, assignees, reviewers or a milestone the answer to the create request is
        // already final, which saves the read-back.
        if (!extras) {
            return pr;
        }
        // The pull request exists by now, so the error gives its number and URL. A user who saw a
        // bare failure might create it a second time.
        if (auto err = applyExtras(ctx, owner, repo, pr.Number, opts)) {
            return Errorf("pull request #%d was created (%s) but %w", pr.Number, pr.URL, err);
        }
        // The record from the create request predates the extras; a fresh read returns the pull
        // request with its labels, assignees and milestone.
        auto updated = Get(ctx, owner, repo, pr.Number);
        if (!updated) {
            return Errorf("pull request #%d was created (%s) but reading it back failed: %w", pr.Number, pr.URL,
                          updated.error());
        }
        return updated;
    }

    Result<std::string> Diff(const Context& ctx, std::string_view owner, std::string_view repo,
                             int64_t number) override {
        // Same address as Get: the Accept header alone makes GitHub answer with the diff as plain
        // text. The call therefore goes straight to Do, as there is no JSON to decode.
        Call call = get(repoPath(owner, repo) + "/pulls/" + num(number));
        call.accept = "application/vnd.github.v3.diff";
        auto r = a_.client().Do(ctx, call);
        if (!r) {
            return r.error();
        }
        // Moves the text out of the local response, as a diff can be large and the response is
        // dropped right after.
        return std::move(r->Body);
    }

    Result<models::PullRequest> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                    int64_t number) override {
        return callRecord(a_.client(), ctx, get(repoPath(owner, repo) + "/pulls/" + num(number)), rec::kPullRequest);
    }

    Result<std::vector<models::PullRequest>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  const models::PRListOptions& opts) override {
        // GitHub knows no "merged" state: merged pull requests are the closed ones with a merge
        // time, and the paging goes on until the limit is filled with them.
        const bool merged = opts.State == models::PRStateMerged;
        // A merged filter asks for closed, an empty state asks for open, and any other value goes
        // to GitHub as given.
        Query q{{"state", merged               ? std::string(models::PRStateClosed)
                          : opts.State.empty() ? std::string(models::PRStateOpen)
                                               : opts.State}};
        if (!opts.SortBy.empty()) {
            q.emplace_back("sort", opts.SortBy);
        }
        if (!opts.SortDir.empty()) {
            q.emplace_back("direction", opts.SortDir);
        }
        addPaging(q, opts.Page, opts.Limit);
        auto call = get(repoPath(owner, repo) + "/pulls", q);
        // Stays an empty function unless merged ones are asked for, which means no filter. With a
        // limit of 20 and merged set, a page of 20 closed pull requests of which 5 were merged
        // adds 5, and the next page is read.
        std::function<bool(const models::PullRequest&)> keep;
        if (merged) {
            keep = [](const models::PullRequest& p) { return p.MergedAt.has_value(); };
        }
        // The answer is a bare array, hence nullptr for the array key. opts.Records.take goes in
        // as the function that is handed each kept record when it is set.
        return listPages<models::PullRequest>(a_.client(), ctx, std::move(call), opts.Limit, rec::kPullRequest, keep,
                                              nullptr, opts.Records.take);
    }

    Error Merge(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                const models::PRMergeOptions& opts) override {
        // Without a message of the user's GitHub writes its own (a squash keeps the title and
        // the commit list).
        json body = json::object();
        if (!opts.CommitMessage.empty()) {
            body["commit_message"] = opts.CommitMessage;
        }
        if (!opts.Method.empty()) {
            body["merge_method"] = opts.Method;
        }
        if (auto err = callJSON(a_.client(), ctx,
                                withBody("PUT", repoPath(owner, repo) + "/pulls/" + num(number) + "/merge", body))) {
            return err;
        }
        // Reached after a successful merge, so a failed merge never costs the branch. An error
        // from here on means that the merge itself went through, and the messages of
        // deleteHeadBranch say so.
        return opts.DeleteBranch ? deleteHeadBranch(ctx, owner, repo, number) : Error();
    }

    // After a merge: deletes the pull request's head branch when it lives in this repository
    // (a fork's branch is its owner's to delete).
    Error deleteHeadBranch(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) {
        // Reads the pull request again, decoding just the head branch and its repository, because
        // the caller knows the number and not the branch.
        auto pr = callRecord(a_.client(), ctx, get(repoPath(owner, repo) + "/pulls/" + num(number)), rec::kPRHead);
        if (!pr) {
            return Errorf("pull request #%d was merged, but its branch could not be deleted: %v", number, pr.error());
        }
        const std::string& branch = pr->ref;
        if (branch.empty()) {
            return Errorf("pull request #%d was merged, but its branch could not be deleted: no head branch", number);
        }
        const std::string& headRepo = pr->repoFullName;
        // GitHub ignores case in owner and repository names, so "Octo/Demo" typed by the user must
        // match "octo/demo" from the answer. An empty head repository name cannot match either, as
        // the right side always contains a slash. Both cases count as a branch of another
        // repository and end without an error.
        if (asciiLower(headRepo) != asciiLower(std::string(owner) + "/" + std::string(repo))) {
            return Error();
        }
        Path path = repoPath(owner, repo) + "/git/refs/heads";
        // Adds a branch name piece by piece, keeping its slashes as path separators. For
        // "feature/login" the first round finds the slash at 7, adds "feature" and sets start to
        // 8; the second finds none, takes 13 as the end, adds "login" and sets start to 14, which
        // ends the loop. A name without a slash is added in one round.
        for (size_t start = 0; start <= branch.size();) {
            size_t slash = branch.find('/', start);
            if (slash == std::string::npos) {
                slash = branch.size();
            }
            path += "/" + Path::Segment("branch name", std::string_view(branch).substr(start, slash - start));
            start = slash + 1;
        }
        if (auto err = callNoContent(a_.client(), ctx, Call{.method = "DELETE", .path = path})) {
            // A repository that deletes head branches on merge has done it already: the branch
            // is gone, as asked.
            if (const auto* api = As<APIError>(err);
                api != nullptr && api->StatusCode == 422 &&
                api->Message.find("Reference does not exist") != std::string::npos) {
                logger::Debug("head branch already deleted", "branch", branch);
                return Error();
            }
            // Status 422 alone is not enough to treat the branch as gone, since GitHub uses it for
            // other refused requests too; without the matching message the failure is reported
            // here.
            return Errorf("pull request #%d was merged, but deleting branch %s failed: %v", number, branch, err);
        }
        return Error();
    }

    Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return setState(ctx, owner, repo, number, "open");
    }

    // Also the reviewer step of applyExtras. The endpoint adds the given logins to the reviewers
    // already asked.
    Error RequestReview(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                        const std::vector<std::string>& reviewers) override {
        return callJSON(a_.client(), ctx,
                          withBody("POST", repoPath(owner, repo) + "/pulls/" + num(number) + "/requested_reviewers",
                                   json{{"reviewers", stringArray(reviewers)}}));
    }

    Result<models::PullRequest> Update(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, const models::PRCreateOptions& opts) override {
        // State "open" goes along with the new text, so updating a closed pull request also
        // reopens it. Title and body are sent as they are, and an empty body therefore clears the
        // old one.
        json body{{"title", opts.Title}, {"body", opts.Body}, {"state", "open"}};
        return callRecord(a_.client(), ctx, withBody("PATCH", repoPath(owner, repo) + "/pulls/" + num(number), body), rec::kPullRequest);
    }

private:
    // Shared by Close and Reopen. The body holds nothing but the state, and a PATCH leaves the
    // fields it does not name as they were.
    Error setState(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                   const char* state) {
        return callJSON(a_.client(), ctx,
                          withBody("PATCH", repoPath(owner, repo) + "/pulls/" + num(number), json{{"state", state}}));
    }

    // Labels and assignees go through the issue endpoints; the milestone is looked up by title.
    Error applyExtras(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                      const models::PRCreateOptions& opts) {
        // The steps run in a fixed order and stop at the first failure, which leaves the earlier
        // ones applied: if the assignees are refused, the labels stay and neither reviewers nor
        // milestone are tried. Each message names its step so that Create can report how far it
        // got.
        auto& c = a_.client();
        // The number of a pull request is valid as an issue number, so this one path serves
        // labels, assignees and the milestone.
        const Path issue = repoPath(owner, repo) + "/issues/" + num(number);
        if (!opts.Labels.empty()) {
            if (auto err =
                    callJSON(c, ctx, withBody("POST", issue + "/labels", json{{"labels", stringArray(opts.Labels)}}))) {
                return Wrapf("adding labels failed: %w", err);
            }
        }
        if (!opts.Assignees.empty()) {
            if (auto err = callJSON(
                    c, ctx, withBody("POST", issue + "/assignees", json{{"assignees", stringArray(opts.Assignees)}}))) {
                return Wrapf("adding assignees failed: %w", err);
            }
        }
        if (!opts.Reviewers.empty()) {
            // Issues have no reviewers, so this step goes through the pulls endpoint instead of
            // the issue path.
            if (auto err = RequestReview(ctx, owner, repo, number, opts.Reviewers)) {
                return Wrapf("requesting reviewers failed: %w", err);
            }
        }
        if (!opts.Milestone.empty()) {
            const std::string& title = opts.Milestone;
            // GitHub sets a milestone by number, so the title has to be looked up. State "all"
            // finds closed milestones too, the title must match exactly, and the limit of 1 ends
            // the paging at the first match.
            auto found = listPages<models::Milestone>(
                c, ctx, get(repoPath(owner, repo) + "/milestones", {{"state", "all"}, {"per_page", "100"}}), 1,
                rec::kMilestone, [&](const models::Milestone& m) { return m.Title == title; });
            if (!found) {
                return Wrapf("setting the milestone failed: %w", found.error());
            }
            // A lookup that ran well but matched nothing is an error, since the user asked for
            // this milestone by name.
            if (found->empty()) {
                return Errorf("setting the milestone failed: milestone not found: %s", title);
            }
            const auto& m = found->front();
            if (auto err = callJSON(c, ctx, withBody("PATCH", issue, json{{"milestone", m.Number}}))) {
                return Wrapf("setting the milestone failed: %w", err);
            }
        }
        return {};
    }

    Adapter& a_;
};

// Issue operations. GitHub's issues endpoints cover pull requests as well, which is why List has
// to filter them out and why comments can share the code of PRServiceImpl.
class IssueServiceImpl final : public service::IssueService {
public:
    explicit IssueServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
        // Goes through the adapter's accessor at call time. The same call inside the constructor
        // would fail, as the adapter's services are still being built then.
        return a_.PR().AddComment(ctx, owner, repo, number, body);
    }
    Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return setState(ctx, owner, repo, number, "closed");
    }
    Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
        return a_.PR().Comments(ctx, owner, repo, number);
    }
    Result<models::Issue> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                 const models::IssueCreateOptions& opts) override {
        // Passes false for reopen: a new issue is open anyway, so no state is sent.
        return callRecord(a_.client(), ctx, withBody("POST", repoPath(owner, repo) + "/issues", body(opts, false)), rec::kIssue);
    }
    Result<models::Issue> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                              int64_t number) override {
        return callRecord(a_.client(), ctx, get(repoPath(owner, repo) + "/issues/" + num(number)), rec::kIssue);
    }
    Result<std::vector<models::Issue>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                            const models::IssueListOptions& opts) override {
        // Starts from the converted options and then sets the page size from the limit: a limit of
        // 250 asks for pages of 100, and a limit of 0 leaves the converted query alone.
        Query q = ConvertGithubIssueListOptions(&opts);
        if (opts.Limit > 0) {
            setParam(q, "per_page", num(pageSize(opts.Limit)));
        }
        // The issues endpoint lists pull requests too, marked by their "pull_request" key; they
        // are left out and the paging goes on until the limit is filled.
        auto isIssue = [](const models::Issue& i) { return !i.IsPR; };
        return listPages<models::Issue>(a_.client(), ctx, get(repoPath(owner, repo) + "/issues", q), opts.Limit,
                                        rec::kIssue, isIssue, nullptr, opts.Records.take);
    }
    Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return setState(ctx, owner, repo, number, "open");
    }
    Error SetAssignees(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                       const std::vector<std::string>& assignees) override {
        if (assignees.empty()) {
            // The assignees endpoint only adds; clearing replaces them on the issue itself.
            auto j = callRecord(a_.client(), ctx,
                                withBody("PATCH", repoPath(owner, repo) + "/issues/" + num(number),
                                         json{{"assignees", json::array()}}), rec::kIssue);
            // The decoded issue is dropped; just the success of the call matters to the caller.
            return j ? Error() : j.error();
        }
        return callJSON(a_.client(), ctx,
                          withBody("POST", repoPath(owner, repo) + "/issues/" + num(number) + "/assignees",
                                   json{{"assignees", stringArray(assignees)}}));
    }
    // PUT replaces the whole set of labels, so an empty list clears them and no special case like
    // the one in SetAssignees is needed.
    Error SetLabels(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                    const std::vector<std::string>& labels) override {
        return callJSON(a_.client(), ctx,
                          withBody("PUT", repoPath(owner, repo) + "/issues/" + num(number) + "/labels",
                                   json{{"labels", stringArray(labels)}}));
    }
    Result<models::Issue> Update(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                                 const models::IssueCreateOptions& opts) override {
        // Passes true for reopen, so updating a closed issue also opens it again.
        return callRecord(a_.client(), ctx,
                            withBody("PATCH", repoPath(owner, repo) + "/issues/" + num(number), body(opts, true)), rec::kIssue);
    }

private:
    // Builds the body for both Create and Update. Empty fields are left out, so an update with
    // just a title keeps the old text, labels and assignees; for the same reason Update cannot
    // clear them, which is the work of SetLabels and SetAssignees.
    static json body(const models::IssueCreateOptions& opts, bool reopen) {
        json b{{"title", opts.Title}};
        if (!opts.Body.empty()) {
            b["body"] = opts.Body;
        }
        if (!opts.Labels.empty()) {
            b["labels"] = stringArray(opts.Labels);
        }
        if (!opts.Assignees.empty()) {
            b["assignees"] = stringArray(opts.Assignees);
        }
        if (reopen) {
            b["state"] = "open";
        }
        return b;
    }
    // Same pattern as for pull requests, on the issues path: a PATCH with the state alone leaves
    // the rest of the issue untouched.
    Error setState(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                   const char* state) {
        return callJSON(a_.client(), ctx,
                          withBody("PATCH", repoPath(owner, repo) + "/issues/" + num(number), json{{"state", state}}));
    }

    Adapter& a_;
};

// Repository operations. Those that return a single repository share the helper one, which also
// deals with a null answer.
class RepoServiceImpl final : public service::RepoService {
public:
    explicit RepoServiceImpl(Adapter& a) : a_(a) {}

    Result<std::vector<models::User>> Contributors(const Context& ctx, std::string_view owner,
                                                   std::string_view repo) override {
        return listPages<models::User>(a_.client(), ctx,
                                       get(repoPath(owner, repo) + "/contributors", {{"per_page", "100"}}), 0,
                                       rec::kUser);
    }
    Result<models::Repository> Create(const Context& ctx, const models::RepoCreateOptions& opts) override {
        json body{{"name", opts.Name}, {"private", opts.Private}, {"description", opts.Description}};
        // The optional keys are sent just when set, so a plain create makes a repository without a
        // first commit.
        if (opts.InitReadme) {
            body["auto_init"] = true;
        }
        if (!opts.GitIgnoreTemplate.empty()) {
            body["gitignore_template"] = opts.GitIgnoreTemplate;
        }
        if (!opts.LicenseTemplate.empty()) {
            body["license_template"] = opts.LicenseTemplate;
        }
        // Without an organization the repository goes to the account that owns the token; with
        // one, to that organization. The explicit Path gives both arms of the choice the same
        // type.
        Path path =
            opts.Org.empty() ? Path("user/repos") : "orgs/" + Path::Segment("organization", opts.Org) + "/repos";
        return one(ctx, withBody("POST", path, body));
    }
    // GitHub answers a successful delete with status 204 and no body, so nothing is decoded.
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return callNoContent(a_.client(), ctx, Call{.method = "DELETE", .path = repoPath(owner, repo)});
    }
    Result<models::Repository> Fork(const Context& ctx, std::string_view owner, std::string_view repo,
                                    std::string_view org) override {
        // An empty object leaves the target to GitHub, which forks into the token owner's account.
        // GitHub copies the contents in the background, so the returned repository may not be
        // ready to clone yet.
        json body = json::object();
        if (!org.empty()) {
            body["organization"] = std::string(org);
        }
        return one(ctx, withBody("POST", repoPath(owner, repo) + "/forks", body));
    }
    Result<models::Repository> Get(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return one(ctx, get(repoPath(owner, repo)));
    }
    Result<std::vector<models::Repository>> List(const Context& ctx, const models::RepoListOptions& opts) override {
        Query q;
        Path path;
        // With an owner the list is that user's public repositories; without one it is what the
        // token's account can reach. Visibility is sent in the second case alone, since the users
        // endpoint has no such parameter.
        if (!opts.Owner.empty()) {
            path = "users/" + Path::Segment("owner", opts.Owner) + "/repos";
        } else {
            path = "user/repos";
            if (!opts.Visibility.empty()) {
                q.emplace_back("visibility", opts.Visibility);
            }
        }
        if (!opts.Type.empty()) {
            q.emplace_back("type", opts.Type);
        }
        if (!opts.Sort.empty()) {
            q.emplace_back("sort", opts.Sort);
        }
        addPaging(q, opts.Page, opts.Limit);
        // GitHub's repository lists cannot filter by language or fork, so both are checked here on
        // each record. The language must match exactly, including case. Fork is optional: unset
        // keeps both kinds, true keeps forks, false keeps repositories that are not forks. The
        // captured opts outlive the lambda, which is used within this call.
        auto keep = [&](const models::Repository& repo) {
            if (!opts.Language.empty() && repo.Language != opts.Language) {
                return false;
            }
            return !opts.Fork || repo.IsFork == *opts.Fork;
        };
        auto items = listPages<models::Repository>(a_.client(), ctx, get(path, q), opts.Limit, rec::kRepository, keep);
        if (!items) {
            return items.error();
        }
        return std::move(*items);
    }
    // PUT replaces the whole set, so topics not in the list are removed and an empty list clears
    // them all.
    Error SetTopics(const Context& ctx, std::string_view owner, std::string_view repo,
                    const std::vector<std::string>& topics) override {
        return callJSON(a_.client(), ctx,
                          withBody("PUT", repoPath(owner, repo) + "/topics", json{{"names", stringArray(topics)}}));
    }
    Result<std::vector<std::string>> Topics(const Context& ctx, std::string_view owner,
                                            std::string_view repo) override {
        // GitHub wraps the topics in an object, as in {"names": ["cli", "git"]}. This local type
        // gives the decoder a place to put the inner array.
        struct Names {
            std::vector<std::string> names;
        };
        static constexpr auto kNames = wire::record<Names>(wire::field<&Names::names>("names"));
        auto j = callRecordOrNull(a_.client(), ctx, get(repoPath(owner, repo) + "/topics"), kNames);
        if (!j) {
            return j.error();
        }
        // A null answer holds no record and comes back as an empty list, not as an error.
        return *j ? std::move((*j)->names) : std::vector<std::string>{};
    }

private:
    // Sends the call and decodes one repository. A null answer yields a default Repository instead
    // of an error, so callers cannot take success alone as proof that the fields are filled.
    Result<models::Repository> one(const Context& ctx, const Call& call) {
        auto j = callRecordOrNull(a_.client(), ctx, call, rec::kRepository);
        if (!j) {
            return j.error();
        }
        return j->value_or(models::Repository{});
    }

    Adapter& a_;
};

// Maps CI pipelines to GitHub Actions workflow runs, with the run id as the pipeline id. Logs take
// a second request to another host, made by download.
class CIServiceImpl final : public service::CIService {
public:
    explicit CIServiceImpl(Adapter& a) : a_(a) {}

    // Success means that GitHub took the request; the run may go on for a moment before it stops.
    Error Cancel(const Context& ctx, std::string_view owner, std::string_view repo, int64_t id) override {
        // The endpoint takes no body.
        auto r = a_.client().Do(ctx, Call{.method = "POST", .path = runPath(owner, repo, id) + "/cancel"});
        return r ? Error() : Wrapf("failed to cancel workflow run: %w", r.error());
    }
    // Needs two kinds of request, because a run's own record does not list its jobs: first the
    // run, then its jobs. If the jobs cannot be read the whole call fails, so a returned pipeline
    // has its job list filled in.
    Result<models::Pipeline> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                 int64_t id) override {
        APIResponse meta;
        auto run = callRecord(a_.client(), ctx, get(runPath(owner, repo, id)), rec::kWorkflowRun, &meta);
        if (!run) {
            return Wrapf("failed to get workflow run: %w", run.error());
        }
        // Accepts 200 alone. Another success status, such as 202, would come without the finished
        // record this method promises.
        if (meta.StatusCode != 200) {
            return Errorf("unexpected status code: %d", meta.StatusCode);
        }
        // The jobs sit under the "jobs" key of an object, not in a bare array, so the key is
        // named. The empty {} in front of it means no filter.
        auto jobs = listPages<models::Job>(a_.client(), ctx,
                                           get(runPath(owner, repo, id) + "/jobs", {{"per_page", "100"}}), 0,
                                           rec::kWorkflowJob, {}, "jobs");
        if (!jobs) {
            return Wrapf("failed to list the jobs of workflow run: %w", jobs.error());
        }
        run->Jobs = std::move(*jobs);
        // The decoded record is a WorkflowRun, which carries more than the model needs, such as
        // the workflow id that Trigger uses. Just its Pipeline part is returned.
        return models::Pipeline(std::move(*run));
    }
    Result<std::vector<models::Pipeline>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                               const models::PipelineListOptions& opts) override {
        Query q;
        if (!opts.Ref.empty()) {
            q.emplace_back("branch", opts.Ref);
        }
        if (!opts.Status.empty()) {
            q.emplace_back("status", opts.Status);
        }
        addPaging(q, opts.Page, opts.Limit);
        // The runs arrive under "workflow_runs" and are decoded as WorkflowRun but collected as
        // the Pipeline base, which drops the extra fields.
        auto items = listPages<models::Pipeline>(a_.client(), ctx, get(repoPath(owner, repo) + "/actions/runs", q),
                                                 opts.Limit, rec::kWorkflowRun, {}, "workflow_runs");
        if (!items) {
            return Wrapf("failed to list workflow runs: %w", items.error());
        }
        return std::move(*items);
    }
    // GitHub sends a run's logs as a zip archive with one file per job and per step; they are
    // printed in the archive's order, each headed by its name.
    Result<std::string> Logs(const Context& ctx, std::string_view owner, std::string_view repo, int64_t id) override {
        auto archive = download(ctx, runPath(owner, repo, id) + "/logs", "workflow run logs");
        if (!archive) {
            return archive.error();
        }
        // The whole archive is in memory at this point, and kMaxUnpackedLogs is passed as the
        // bound for what comes out of it, since text logs can unpack to many times their packed
        // size.
        auto files = UnpackZip(*archive, kMaxUnpackedLogs);
        if (!files) {
            return Wrapf("failed to read logs: %w", files.error());
        }
        std::string out;
        for (auto& f : *files) {
            // A blank line separates the files. With a.txt holding "x" and b.txt holding "y" the
            // text reads: ==> a.txt <==, x, an empty line, ==> b.txt <==, y.
            out += out.empty() ? "==> " : "\n==> ";
            out += f.name;
            out += " <==\n";
            out += f.content;
            // Ends a log that lacks a final newline, so that the next header starts on a line of
            // its own. An empty file gets none and shows just its header.
            if (!f.content.empty() && !f.content.ends_with('\n')) {
                out += '\n';
            }
            // Swapping with a temporary string frees the memory at once, whereas clear() would
            // usually keep the buffer allocated.
            std::string().swap(f.content);  // one copy of each log at a time
        }
        return out;
    }
    Result<std::string> JobLogs(const Context& ctx, std::string_view owner, std::string_view repo,
                                int64_t jobID) override {
        // The logs of a single job come as plain text, so unlike Logs there is nothing to unpack.
        return download(ctx, repoPath(owner, repo) + "/actions/jobs/" + num(jobID) + "/logs", "job logs");
    }
    Result<models::Pipeline> Retry(const Context& ctx, std::string_view owner, std::string_view repo,
                                   int64_t id) override {
        // The body is optional and only switches on debug logging: none is sent.
        auto r = a_.client().Do(ctx, Call{.method = "POST", .path = runPath(owner, repo, id) + "/rerun"});
        if (!r) {
            return Wrapf("failed to retry workflow run: %w", r.error());
        }
        // The rerun answer carries no run, so the run is read again under the same id, which a
        // rerun keeps.
        return Get(ctx, owner, repo, id);
    }
    // Reports the newest run for a branch. GitHub lists runs newest first, so one page of one item
    // is enough. The jobs are not loaded here, unlike in Get.
    Result<models::Pipeline> Status(const Context& ctx, std::string_view owner, std::string_view repo,
                                    std::string_view ref) override {
        APIResponse meta;
        auto call = get(repoPath(owner, repo) + "/actions/runs", {{"branch", std::string(ref)}, {"per_page", "1"}});
        auto page = callRecord(a_.client(), ctx, call, kRunPage, &meta);
        if (!page) {
            return Wrapf("failed to list workflow runs: %w", page.error());
        }
        if (meta.StatusCode != 200) {
            return Errorf("unexpected status code: %d", meta.StatusCode);
        }
        // A branch without runs is a not-found error naming the branch, which callers can tell
        // from a failed request. The check also guards the front() below, which is undefined on an
        // empty vector.
        if (page->runs.empty()) {
            return models::NotFound("workflow run", std::string(ref));
        }
        return models::Pipeline(std::move(page->runs.front()));
    }
    // Takes no workflow from the caller: it reads the newest run of the repository, whatever its
    // branch, and starts the workflow that run belongs to on ref. A repository without runs
    // therefore cannot be triggered this way. GitHub accepts the request just for workflows that
    // declare the workflow_dispatch event.
    Result<models::Pipeline> Trigger(const Context& ctx, std::string_view owner, std::string_view repo,
                                     std::string_view ref) override {
        auto page = callRecord(a_.client(), ctx, get(repoPath(owner, repo) + "/actions/runs", {{"per_page", "1"}}),
                               kRunPage);
        if (!page) {
            return Wrapf("failed to list workflows: %w", page.error());
        }
        if (page->runs.empty()) {
            return NewError("no workflows found");
        }
        // The run id would not do here: the dispatch endpoint wants the id of the workflow, which
        // WorkflowRun keeps beside the Pipeline fields.
        const int64_t workflowID = page->runs.front().workflowID;
        auto r = a_.client().Do(
            ctx, withBody("POST", repoPath(owner, repo) + "/actions/workflows/" + num(workflowID) + "/dispatches",
                          json{{"ref", std::string(ref)}}));
        if (!r) {
            return Wrapf("failed to trigger workflow: %w", r.error());
        }
        // The result is the newest run GitHub lists for ref at this moment, not one taken from the
        // dispatch answer.
        return Status(ctx, owner, repo, ref);
    }

private:
    // The logs behind path: GitHub answers with a redirect to another host, whose address is the
    // credential, so a plain client without the token fetches them.
    Result<std::string> download(const Context& ctx, const Path& path, std::string_view what) {
        Call call = get(path);
        // The client must hand back the redirect itself, because its Location header is the result
        // wanted from this first request.
        call.followRedirects = false;
        auto r = a_.client().Do(ctx, call);
        if (!r) {
            return Wrapf("failed to get %s URL: %w", what, r.error());
        }
        std::string location = r->Headers.Get("Location");
        // Both a 3xx status and a Location are needed to go on. A 200, or a 304 without an
        // address, ends in an error that names the request and the status it got.
        if (r->StatusCode < 300 || r->StatusCode >= 400 || location.empty()) {
            return Wrapf("failed to get %s URL: %w", what,
                         Errorf("%s %s: expected a redirect, got status %d", call.method, r->URL, r->StatusCode));
        }
        // A relative address such as "/logs/1" is refused here, as the plain client below has no
        // base address to resolve it against.
        if (!(location.starts_with("https://") || location.starts_with("http://"))) {
            return Errorf("failed to create request: %w", Errorf("unsupported logs address %q", location));
        }
        // Built fresh for this one download, with nothing taken over from the adapter but its
        // request timeout.
        http::ClientOptions plainOpts;
        plainOpts.timeout = a_.requestTimeout();
        http::Client plain(plainOpts);
        http::Request req;
        req.url = location;
        req.httpsOnly = true;
        // The body is collected in memory, so its size needs a bound.
        req.maxBodyBytes = rest::kMaxLogBody;
        auto logs = plain.Do(ctx, req);
        if (!logs) {
            return Wrapf("failed to download logs: %w", logs.error());
        }
        // The second answer is checked as strictly as the redirect: with another status the body
        // is not the log and must not be shown as one.
        if (logs->statusCode != 200) {
            return Errorf("unexpected status code: %d", logs->statusCode);
        }
        return std::move(logs->body);
    }

    static Path runPath(std::string_view owner, std::string_view repo, int64_t id) {
        return repoPath(owner, repo) + "/actions/runs/" + num(id);
    }
    // A page of runs, of which the callers want the first.
    struct RunPage {
        // Decoded as WorkflowRun and not as Pipeline, since Trigger reads workflowID from the
        // first entry.
        std::vector<WorkflowRun> runs;
    };
    static constexpr auto kRunPage = wire::record<RunPage>(wire::field<&RunPage::runs>("workflow_runs", rec::kWorkflowRun));

    Adapter& a_;
};

// Release operations. Users name releases by tag while GitHub deletes them and stores their assets
// by numeric id, so Delete and DownloadAsset start with a lookup through byTag.
class ReleaseServiceImpl final : public service::ReleaseService {
public:
    explicit ReleaseServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Release> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                   const models::ReleaseCreateOptions& opts) override {
        json body{{"tag_name", opts.TagName},
                  {"name", opts.Name},
                  {"body", opts.Body},
                  {"draft", opts.IsDraft},
                  {"prerelease", opts.IsPrerelease}};
        // Without a target GitHub puts a new tag on the default branch; the target is not used
        // when the tag already exists.
        if (!opts.Target.empty()) {
            body["target_commitish"] = opts.Target;
        }
        if (opts.GenerateNotes) {
            body["generate_release_notes"] = true;
        }
        auto created = callRecord(a_.client(), ctx, withBody("POST", repoPath(owner, repo) + "/releases", body),
                                  rec::kRelease);
        if (!created) {
            return Wrapf("failed to create release: %w", created.error());
        }
        auto& rel = *created;
        // Uploads one file after another in the order given, as each needs the id of the finished
        // release. The first failure stops the loop; the release and the files uploaded so far
        // stay on GitHub, so the error names the release, its URL and the file that failed.
        for (const auto& path : opts.Assets) {
            auto asset = upload(ctx, owner, repo, rel.ID, path);
            if (!asset) {
                return Errorf("release %s was created (%s) but uploading %s failed: %w", rel.TagName, rel.URL, path,
                              asset.error());
            }
            // Keeps the returned release in step with GitHub, since the record from the create
            // request lists no uploaded files.
            rel.Assets.push_back(std::move(*asset));
        }
        return rel;
    }
    // Removes the release and its assets. The Git tag is a separate object on GitHub and stays.
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag) override {
        auto rel = byTag(ctx, owner, repo, tag);
        if (!rel) {
            return rel.error();
        }
        auto err = callNoContent(a_.client(), ctx,
                                 Call{.method = "DELETE", .path = repoPath(owner, repo) + "/releases/" + num(rel->ID)});
        return err ? Wrapf("failed to delete release: %w", err) : Error();
    }
    // Goes from tag to release, from asset name to asset id, and then to the file. The name must
    // match in full and with the same case; patterns are not expanded.
    Error DownloadAsset(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag,
                        std::string_view assetName, std::string_view destPath) override {
        auto rel = byTag(ctx, owner, repo, tag);
        if (!rel) {
            return rel.error();
        }
        auto asset = std::find_if(rel->Assets.begin(), rel->Assets.end(),
                                  [&](const models::ReleaseAsset& a) { return a.Name == assetName; });
        if (asset == rel->Assets.end()) {
            return Errorf("asset not found: %s", assetName);
        }
        Call call = get(repoPath(owner, repo) + "/releases/assets/" + num(asset->ID));
        // With this Accept header GitHub sends the file's bytes or a redirect to them; otherwise
        // the same address answers with a JSON description of the asset.
        call.accept = "application/octet-stream";
        // Transfers get a timeout of their own, the same one upload uses, because their length
        // depends on the file and not on the API.
        call.timeout = kDownloadTimeout;
        // The client keeps the token to the API's own origin when the redirect leads elsewhere.
        auto r = a_.client().Download(ctx, std::move(call), std::string(destPath),
                                      {.label = Sprintf("Downloading %s", assetName)});
        if (!r) {
            return Wrapf("failed to download asset %s: %w", assetName, r.error());
        }
        if (r->StatusCode != 200) {
            return Errorf("failed to download asset %s: unexpected status code: %d", assetName, r->StatusCode);
        }
        return {};
    }
    Result<models::Release> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                std::string_view tag) override {
        return byTag(ctx, owner, repo, tag);
    }
    Result<std::vector<models::Release>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                              const models::ReleaseListOptions& opts) override {
        Query q;
        if (opts.Page > 0) {
            q.emplace_back("page", num(opts.Page));
        }
        // Sends a page size in each case, unlike addPaging: a limit of 10 gives 10, a limit of 500
        // gives 100, and no limit gives 30.
        q.emplace_back("per_page", num(opts.Limit > 0 ? pageSize(opts.Limit) : 30));
        // GitHub has no parameters for this, so the filter runs here. A release that is both a
        // draft and a prerelease needs both options set to be kept.
        auto keep = [&](const models::Release& r) {
            return (opts.IncludeDrafts || !r.IsDraft) && (opts.IncludePrerelease || !r.IsPrerelease);
        };
        auto items = listPages<models::Release>(a_.client(), ctx, get(repoPath(owner, repo) + "/releases", q),
                                                opts.Limit, rec::kRelease, keep);
        if (!items) {
            return Wrapf("failed to list releases: %w", items.error());
        }
        return std::move(*items);
    }

private:
    // Sends the file at path as a release asset named after its base name.
    Result<models::ReleaseAsset> upload(const Context& ctx, std::string_view owner, std::string_view repo,
                                        int64_t releaseID, const std::string& path) {
        // Binary mode keeps the bytes as they are on platforms that would translate line ends in
        // text mode.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return Errorf("open %s: %s", path, std::strerror(errno));
        }
        std::ostringstream content;
        // Reads the whole file into memory before anything is sent. An empty file sets the fail
        // bit on content, not the bad bit on in, so it passes the check below with an empty body.
        content << in.rdbuf();
        if (in.bad()) {
            return Errorf("read %s: %s", path, std::strerror(errno));
        }
        auto slash = path.find_last_of('/');
        // "dist/app.tar.gz" becomes "app.tar.gz"; a path without a slash is used whole. This is
        // the name DownloadAsset looks for later.
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // GitHub takes asset uploads at a separate address, so the path starts with UploadURL
        // instead of being relative to the API. The file goes as the raw body, and its name
        // therefore has to travel in the query.
        Call call{.method = "POST",
                  .path = a_.client().endpoints().UploadURL + repoPath(owner, repo) + "/releases/" + num(releaseID) +
                          "/assets",
                  .query = {{"name", name}},
                  .rawBody = content.str(),
                  .contentType = "application/octet-stream",
                  .timeout = kDownloadTimeout};
        return callRecord(a_.client(), ctx, call, rec::kReleaseAsset);
    }

    // The one lookup behind Get, Delete and DownloadAsset, so all three report an unknown tag in
    // the same words. GitHub's endpoint covers published releases, so a draft is not found by its
    // tag.
    Result<models::Release> byTag(const Context& ctx, std::string_view owner, std::string_view repo,
                                  std::string_view tag) {
        auto rel =
            callRecord(a_.client(), ctx, get(repoPath(owner, repo) + "/releases/tags/" + Path::Segment("tag", tag)),
                       rec::kRelease);
        if (!rel) {
            return Wrapf("failed to get release by tag %s: %w", tag, rel.error());
        }
        return rel;
    }

    Adapter& a_;
};

class LabelServiceImpl final : public service::LabelService {
public:
    explicit LabelServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Label> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                 const models::LabelCreateOptions& opts) override {
        // The colour is passed on unchanged; GitHub expects six hex digits without a leading "#",
        // as in "d73a4a".
        return callRecord(a_.client(), ctx,
                          withBody("POST", repoPath(owner, repo) + "/labels",
                                   json{{"name", opts.Name}, {"color", opts.Color}, {"description", opts.Description}}),
                          rec::kLabel);
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view name) override {
        return callNoContent(
            a_.client(), ctx,
            Call{.method = "DELETE", .path = repoPath(owner, repo) + "/labels/" + Path::Segment("label name", name)});
    }
    Result<std::vector<models::Label>> List(const Context& ctx, std::string_view owner,
                                            std::string_view repo) override {
        auto items = listPages<models::Label>(a_.client(), ctx,
                                              get(repoPath(owner, repo) + "/labels", {{"per_page", "100"}}), 0,
                                              rec::kLabel);
        if (!items) {
            return items.error();
        }
        return std::move(*items);
    }

private:
    Adapter& a_;
};

// Answers questions about the token the adapter was built with. It stores nothing itself, so
// keeping tokens between runs is up to the caller.
class AuthServiceImpl final : public service::AuthService {
public:
    explicit AuthServiceImpl(Adapter& a) : a_(a) {}

    // Tests a token by asking GitHub who it belongs to. The request runs on a second client made
    // for that token, so the adapter goes on with its old one whatever the outcome. The host is
    // not used, as the adapter already stands for one.
    Error Login(const Context& ctx, std::string_view, const Secret& token) override {
        auto other = a_.client().WithToken(token);
        auto user = callRecordOrNull(*other, ctx, get("user"), rec::kUser);
        return user ? Error() : user.error();
    }
    // Sends no request and always succeeds, as Login left nothing here to undo.
    Error Logout(const Context&, std::string_view) override { return {}; }
    // Reports a single entry for this adapter's host. Active is true because the request for the
    // user has just succeeded with the token; the scopes are left empty, as they are not read from
    // the answer.
    Result<std::vector<models::AuthEntry>> Status(const Context& ctx) override {
        auto user = a_.GetUser(ctx);
        if (!user) {
            return user.error();
        }
        return std::vector<models::AuthEntry>{
            {.Host = a_.Host(), .User = user->Login, .Platform = models::PlatformGitHub, .Active = true, .Scopes = {}}};
    }
    // Hands back the adapter's token without a request; the host argument is ignored.
    Result<Secret> Token(const Context&, std::string_view) override { return a_.token(); }

private:
    Adapter& a_;
};

class UserServiceImpl final : public service::UserService {
public:
    explicit UserServiceImpl(Adapter& a) : a_(a) {}

    Result<models::User> Get(const Context& ctx, std::string_view login) override {
        // An empty login means the owner of the token. Without this case the path would end in an
        // empty segment.
        if (login.empty()) {
            return Me(ctx);
        }
        return fetch(ctx, "users/" + Path::Segment("user", login));
    }
    Result<models::User> Me(const Context& ctx) override { return fetch(ctx, "user"); }

    // Public so that Adapter::GetUser can reach it through the concrete type; it is no part of the
    // UserService interface.
    Result<models::User> fetch(const Context& ctx, const Path& path) {
        return callRecord(a_.client(), ctx, get(path), rec::kUser);
    }

private:
    Adapter& a_;
};

class OrgServiceImpl final : public service::OrgService {
public:
    explicit OrgServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Organization> Get(const Context& ctx, std::string_view name) override {
        return callRecord(a_.client(), ctx, get("orgs/" + Path::Segment("organization", name)), rec::kOrganization);
    }
    Result<std::vector<models::Organization>> List(const Context& ctx, const models::OrgListOptions& opts) override {
        // The list holds the organizations of the token's account, so unlike Get it takes no name.
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        auto items =
            listPages<models::Organization>(a_.client(), ctx, get("user/orgs", q), opts.Limit, rec::kOrganization);
        if (!items) {
            return items.error();
        }
        return std::move(*items);
    }

private:
    Adapter& a_;
};

class SSHKeyServiceImpl final : public service::SSHKeyService {
public:
    explicit SSHKeyServiceImpl(Adapter& a) : a_(a) {}

    Result<models::SSHKey> Add(const Context& ctx, const models::SSHKeyAddOptions& opts) override {
        // GitHub adds the key to the token's own account, so no user is named, and it returns the
        // numeric id that Delete needs.
        auto key = callRecord(a_.client(), ctx,
                              withBody("POST", "user/keys", json{{"title", opts.Title}, {"key", opts.Key}}), rec::kSSHKey);
        if (!key) {
            return key.error();
        }
        return models::SSHKey(std::move(*key));
    }
    Error Delete(const Context& ctx, int64_t keyID) override {
        return callNoContent(a_.client(), ctx, Call{.method = "DELETE", .path = "user/keys/" + num(keyID)});
    }
    Result<std::vector<models::SSHKey>> List(const Context& ctx) override {
        auto items = listPages<models::SSHKey>(a_.client(), ctx, get("user/keys", {{"per_page", "100"}}), 0,
                                               rec::kSSHKey);
        if (!items) {
            return items.error();
        }
        return std::move(*items);
    }

private:
    Adapter& a_;
};

class GistServiceImpl final : public service::GistService {
public:
    explicit GistServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Gist> Create(const Context& ctx, const models::GistCreateOptions& opts) override {
        json files = json::object();
        // GitHub wants an object keyed by file name, such as {"a.txt": {"content": "hi"}}. Should
        // a name occur twice, the later content wins.
        for (const auto& [name, content] : opts.Files) {
            files[name] = json{{"content", content}};
        }
        return callRecord(a_.client(), ctx,
                       withBody("POST", "gists",
                                json{{"description", opts.Description}, {"public", opts.Public}, {"files", files}}), rec::kGist);
    }
    Error Delete(const Context& ctx, std::string_view id) override {
        return callNoContent(a_.client(), ctx,
                             Call{.method = "DELETE", .path = "gists/" + Path::Segment("gist id", id)});
    }
    Result<models::Gist> Get(const Context& ctx, std::string_view id) override {
        return callRecord(a_.client(), ctx, get("gists/" + Path::Segment("gist id", id)), rec::kGist);
    }
    Result<std::vector<models::Gist>> List(const Context& ctx, const models::GistListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        // Without a user in the path GitHub lists the gists of the token's account.
        auto items = listPages<models::Gist>(a_.client(), ctx, get("gists", q), opts.Limit, rec::kGist);
        if (!items) {
            return items.error();
        }
        return std::move(*items);
    }

private:
    Adapter& a_;
};

}  // namespace

// Holds one instance of each service for the life of the adapter. It is built inside the Adapter
// constructor while services_ is not yet set, so the service constructors may store the reference
// but must not call an accessor such as PR(). The board reads host and token at once, so the
// adapter must have initialised both before.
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
          board(a.Host(), a.token()) {}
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
    // The exception among the members: it gets the host and token themselves and keeps no
    // reference to the adapter.
    BoardService board;
};

// ---- adapter ----

Adapter::Adapter(std::string host, Secret token, std::unique_ptr<Client> client, Duration requestTimeout)
    : host_(std::move(host)),
      token_(std::move(token)),
      client_(std::move(client)),
      requestTimeout_(requestTimeout),
      services_(std::make_unique<Services>(*this)) {}

// Defined here, where Services is a complete type, because the unique_ptr needs its full
// definition to delete it.
Adapter::~Adapter() = default;

// Like the other accessors, returns a reference into services_, so it stays valid as long as the
// adapter does and must not be kept beyond that.
service::AuthService& Adapter::Auth() {
    return services_->auth;
}
service::BoardService& Adapter::Board() {
    return services_->board;
}
service::CIService& Adapter::CI() {
    return services_->ci;
}
// Looked up by platform without a request, so it says what the GitHub adapter supports, not what
// the token is allowed to do.
service::Capabilities Adapter::Capabilities() const {
    return service::CapabilitiesFor(models::PlatformGitHub);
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

// Calls fetch on the concrete service; AuthServiceImpl::Status uses this to learn the login.
Result<models::User> Adapter::GetUser(const Context& ctx) {
    return services_->user.fetch(ctx, "user");
}

Result<std::shared_ptr<Adapter>> New(std::string_view host, std::string_view apiBaseURL, const Secret& token,
                                     const AdapterOptions& options) {
    // The default value stands for the public GitHub API and is kept when the base URL is empty or
    // names that API. Any other URL is taken as a GitHub Enterprise server, and one that cannot be
    // turned into endpoints ends here, before a client exists.
    Endpoints endpoints;
    if (!apiBaseURL.empty() && apiBaseURL != "https://api.github.com") {
        auto e = EnterpriseEndpoints(apiBaseURL);
        if (!e) {
            return e.error();
        }
        endpoints = *e;
    }
    auto client = std::make_unique<Client>(endpoints, token, options.requestTimeout, options.retry);
    // make_shared builds the adapter in its final place, which matters because the services hold a
    // reference to it. The token goes in beside the client, as Token() and the board need it
    // themselves.
    return std::make_shared<Adapter>(host.empty() ? std::string(kPublicHost) : std::string(host), token,
                                     std::move(client), options.requestTimeout);
}

// Entry point for code that knows just the Platform interface. It sets the default request timeout
// and leaves the other options, such as retries, at their initial values.
Result<std::shared_ptr<service::Platform>> NewPlatform(const service::AdapterConfig& cfg) {
    AdapterOptions opts;
    opts.requestTimeout = kDefaultRequestTimeout;
    auto a = New(cfg.Host, cfg.APIBaseURL, cfg.Token, opts);
    if (!a) {
        return a.error();
    }
    // Moves the pointer into one of the base type, which still shares ownership of the same
    // adapter.
    return std::shared_ptr<service::Platform>(std::move(*a));
}

}  // namespace zil::adapter::github
