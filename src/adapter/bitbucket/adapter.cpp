/*
 * Carries out the program's platform services against Bitbucket's REST API. A service method
 * builds a Call with the helpers at the top, sends it through the adapter's client, and turns the
 * decoded wire record into a model; listings go through eachItem, which follows the pages. The
 * Adapter owns one Services object that holds the service implementations, and those that send
 * requests keep a reference back to the adapter for its client and its cached user. Features
 * without a Bitbucket counterpart answer with notSupported and send nothing. New picks the API
 * base address and ties client, token and adapter together.
 */
#include "adapter/bitbucket/adapter.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "adapter/rest/calls.hpp"
#include "adapter/rest/pages.hpp"
#include "config/platform_routing.hpp"
#include "models/domain_errors.hpp"
#include "service/capabilities.hpp"
#include "util/background.hpp"
#include "util/format.hpp"
#include "wire/document.hpp"

namespace zil::adapter::bitbucket {

using nlohmann::json;
using rest::Path;
namespace rec = records;

namespace {

// The largest page Bitbucket serves: 50 pull requests, 100 records of the other lists.
constexpr int64_t kMaxPagelen = 100;
constexpr int64_t kPullRequestPagelen = 50;
// A listing that keeps announcing next pages is cut here (more when the limit asks for more).
constexpr int64_t kMaxPages = 100;
// Contributors come from the commits, newest first: at most this many pages of them are read.
constexpr int64_t kContributorPages = 10;
// The largest pull request diff kept in memory.
constexpr size_t kMaxDiffBytes = size_t{512} << 20;

// The replace handler swaps invalid UTF-8 for U+FFFD. The library's default handler throws
// instead, so a title or comment with a stray byte would end in an exception rather than a
// request.
std::string dumpJSON(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string num(int64_t n) {
    return std::to_string(n);
}

// The owner that the service interfaces speak of is Bitbucket's workspace. The pull request, issue
// and pipeline paths all extend this one, so names enter them through Path::Segment here.
Path repoPath(std::string_view owner, std::string_view repo) {
    return "/repositories/" + Path::Segment("workspace", owner) + "/" + Path::Segment("repository", repo);
}

Call get(Path path, Query query = {}) {
    return Call{.method = "GET", .path = std::move(path), .query = std::move(query)};
}

// Serialises the body at once, so the Call keeps no reference to the json value and callers may
// pass a temporary.
Call withBody(std::string method, Path path, const json& body) {
    return Call{.method = std::move(method), .path = std::move(path), .jsonBody = dumpJSON(body)};
}

// For requests with neither query nor body, such as the decline POST and the DELETE calls.
Call bare(std::string method, Path path) {
    return Call{.method = std::move(method), .path = std::move(path)};
}

// Paging parameters: pages as large as the endpoint allows, or as limit needs.
Query paged(int64_t limit, int64_t maxPagelen = kMaxPagelen, int64_t page = 0) {
    // A limit below the endpoint's maximum shrinks the page, so nothing surplus is fetched: limit
    // 20 asks for pagelen 20. Limit 500 is cut to 100 and the rest comes from further pages; limit
    // 0 means no limit and takes the full page size.
    Query q{{"pagelen", num(limit > 0 ? std::min(limit, maxPagelen) : maxPagelen)}};
    // Page 0 stands for "not asked for" and leaves the parameter out, so the listing starts where
    // Bitbucket starts by default.
    if (page > 0) {
        q.emplace_back("page", num(page));
    }
    return q;
}

// A JSON object answer decoded into a record.
template <class T, size_t N>
Result<T> callRecord(Adapter& a, const Context& ctx, const Call& call, const wire::Record<T, N>& rec) {
    return rest::callRecord(a.client(), ctx, call, rec);
}

// A call whose answer is not needed beyond its status.
Error callNoContent(Adapter& a, const Context& ctx, const Call& call) {
    return rest::callNoContent(a.client(), ctx, call);
}

// How far eachItem may follow next pages. With the defaults a listing that reaches the bound
// fails, so a caller can't mistake a cut list for a whole one; quiet is for callers to whom a
// partial answer is good enough.
struct PageBound {
    int64_t pages = kMaxPages;
    bool quiet = false;  // reaching the bound ends the listing instead of failing it
};

// The "values" of every page (see rest::eachItem), handed to take until it returns false or limit
// (> 0) records are taken.
template <class T, size_t N>
Error eachItem(Adapter& a, const Context& ctx, Call call, int64_t limit, const wire::Record<T, N>& rec,
               const std::type_identity_t<std::function<bool(T&)>>& take, PageBound bound = {}) {
    // sizeParam has to be the same name that paged() writes into the query, so the two must change
    // together.
    const rest::Paging paging{.sizeParam = "pagelen", .defaultSize = 10, .maxPages = bound.pages, .quietBound = bound.quiet};
    return rest::eachItem<T>(a.client(), ctx, std::move(call), limit, paging, rest::arrayPages(rec, "values"), {},
                             take);
}

// Gathers a listing into a vector of Out. Out comes first among the template parameters so that
// callers name it alone, while T and N follow from the record. T must convert to Out implicitly;
// Logs passes the wire type itself as Out to keep its wire fields.
template <class Out, class T, size_t N>
Result<std::vector<Out>> listPages(Adapter& a, const Context& ctx, Call call, int64_t limit,
                                   const wire::Record<T, N>& rec, PageBound bound = {}) {
    std::vector<Out> out;
    auto err = eachItem<T, N>(
        a, ctx, std::move(call), limit, rec,
        [&](T& item) {
            out.push_back(std::move(item));
            return true;
        },
        bound);
    // Records from earlier pages are dropped when a later page fails: the caller gets the complete
    // list or an error, not a shortened list that looks complete.
    if (err) {
        return err;
    }
    return out;
}

// Fills in the platform, so callers give just the feature as the user should read it.
Error notSupported(std::string feature) {
    return models::NotSupported(models::PlatformBitbucket, std::move(feature));
}

// The UUIDs of the users named in names, resolved among the members of workspace (a "{uuid}" is
// taken as it is). Bitbucket takes UUIDs where the commands take nicknames; an unknown name fails
// before anything is changed.
Result<std::vector<std::string>> userUUIDs(Adapter& a, const Context& ctx, std::string_view workspace,
                                           const std::vector<std::string>& names) {
    // Lower-cases byte by byte. The lambda takes unsigned char because std::tolower has undefined
    // behaviour for negative values, which a plain char can hold for bytes above 127.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    std::map<std::string, std::string> byName;  // nickname (lower case) or account id -> UUID
    // The member list is fetched at most once per call, and not before a name needs it: a list
    // made up of "{uuid}" names costs no request.
    bool loaded = false;
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (name.starts_with('{') && name.ends_with('}')) {
            out.push_back(name);
            continue;
        }
        if (!loaded) {
            auto err = eachItem<MemberWire>(
                a, ctx, get("/workspaces/" + Path::Segment("workspace", workspace) + "/members", paged(0)), 0,
                rec::kMember, [&](MemberWire& m) {
                    byName.emplace(lower(m.user.Login), m.user.uuid);
                    // A member without an account id can still be found by nickname; the test
                    // keeps an empty key from being added for the missing id.
                    if (!m.user.accountID.empty()) {
                        byName.emplace(m.user.accountID, m.user.uuid);
                    }
                    return true;
                });
            if (err) {
                return Wrapf("failed to look up workspace members: %w", err);
            }
            loaded = true;
        }
        // The name is tried as written first, because account ids are stored unchanged, and then
        // in lower case, as nicknames are stored. "Alice" misses on the first try and is found as
        // "alice" on the second.
        auto it = byName.find(name);
        if (it == byName.end()) {
            it = byName.find(lower(name));
        }
        // A member whose record carried no UUID counts as unknown too, since an empty string could
        // not name a user in the request that follows.
        if (it == byName.end() || it->second.empty()) {
            return Errorf("user %q is not a member of workspace %s", name, std::string(workspace));
        }
        out.push_back(it->second);
    }
    // Holds one UUID per name in the order given, repeats included. SetAssignees relies on that
    // count, and RequestReview removes the repeats itself.
    return out;
}

// The final path element of a snippet file's name: the part's file name, never a path.
Result<std::string> partName(const std::string& name) {
    std::string_view n(name);
    // Trailing slashes go first, so that the search for the last slash finds the one before the
    // final element: "logs/out.txt" gives "out.txt" and "logs/" gives "logs". The view only
    // narrows over name; nothing is copied until the return.
    while (n.ends_with('/')) {
        n.remove_suffix(1);
    }
    if (auto slash = n.rfind('/'); slash != std::string_view::npos) {
        n.remove_prefix(slash + 1);
    }
    // Reached with an empty view by "" and by names made of slashes alone, and with ".." by a name
    // like "a/..". None of these is usable as a file name.
    if (n.empty() || n == "." || n == "..") {
        return Errorf("invalid snippet file name %q", name);
    }
    return std::string(n);
}

// ---- services ----

class PRServiceImpl final : public service::PRService {
public:
    explicit PRServiceImpl(Adapter& a) : a_(a) {}

    // The text goes under content.raw, the field where Bitbucket takes the comment's source
    // markup, and the answer is the comment as the server stored it.
    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
        return callRecord(a_, ctx,
                          withBody("POST", prPath(owner, repo, number) + "/comments",
                                   json{{"content", {{"raw", std::string(body)}}}}),
                          rec::kComment);
    }
    // Bitbucket has no plain "closed" state: a pull request ended without merging is declined.
    // List counts DECLINED among the closed ones to match, and Reopen below has no way back from
    // it.
    Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return callNoContent(a_, ctx, bare("POST", prPath(owner, repo, number) + "/decline"));
    }
    Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
        // The limit of 0 reads on until the pages end. A discussion that goes past kMaxPages pages
        // fails, as the default PageBound is not quiet.
        return listPages<models::Comment>(a_, ctx, get(prPath(owner, repo, number) + "/comments", paged(0)), 0,
                                          rec::kComment);
    }
    Result<models::PullRequest> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                       const models::PRCreateOptions& opts) override {
        json body{{"title", opts.Title},
                  {"description", opts.Body},
                  {"source", {{"branch", {{"name", opts.SourceBranch}}}}}};
        // The destination is left out rather than sent empty, and Bitbucket then aims the pull
        // request at the repository's main branch.
        if (!opts.TargetBranch.empty()) {
            body["destination"] = {{"branch", {{"name", opts.TargetBranch}}}};
        }
        return one(ctx, withBody("POST", repoPath(owner, repo) + "/pullrequests", body));
    }
    Result<std::string> Diff(const Context& ctx, std::string_view owner, std::string_view repo,
                             int64_t number) override {
        // The answer is plain text, not JSON, so the call goes to the client directly instead of
        // through callRecord. The body bound is 512 << 20, or 536,870,912 bytes.
        Call call = get(prPath(owner, repo, number) + "/diff");
        call.accept = "text/plain";
        call.maxBodyBytes = kMaxDiffBytes;
        auto r = a_.client().Do(ctx, call);
        if (!r) {
            return r.error();
        }
        // Body is a member of the result, so returning it without the move would copy the whole
        // diff, which may be hundreds of megabytes.
        return std::move(r->Body);
    }
    Result<models::PullRequest> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                    int64_t number) override {
        return one(ctx, get(prPath(owner, repo, number)));
    }
    Result<std::vector<models::PullRequest>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  const models::PRListOptions& opts) override {
        // The limit is used twice: here for the page size and in listPages for the number of
        // records. Limit 120 asks for pages of 50, and listing stops after 20 records of the third
        // page.
        Query q = paged(opts.Limit, kPullRequestPagelen, opts.Page);
        // Bitbucket's states; the parameter repeats for several.
        std::vector<std::string> states;
        if (opts.State == models::PRStateOpen) {
            states = {"OPEN"};
        } else if (opts.State == models::PRStateMerged) {
            states = {"MERGED"};
        } else if (opts.State == models::PRStateClosed) {
            states = {"DECLINED", "SUPERSEDED"};
        } else if (opts.State == models::PRStateAll) {
            states = {"OPEN", "MERGED", "DECLINED", "SUPERSEDED"};
        } else if (!opts.State.empty()) {
            // A state outside the four known ones is passed on in upper case, the spelling
            // Bitbucket uses, so "declined" works as "DECLINED" and the server judges the rest. An
            // empty state adds no parameter and leaves the choice to Bitbucket.
            std::string upper = opts.State;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            states = {upper};
        }
        for (auto& s : states) {
            q.emplace_back("state", std::move(s));
        }
        return listPages<models::PullRequest>(a_, ctx, get(repoPath(owner, repo) + "/pullrequests", q), opts.Limit,
                                              rec::kPullRequest);
    }
    Error Merge(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                const models::PRMergeOptions& opts) override {
        json body = json::object();
        if (opts.Method == models::MergeMethodRebase) {
            // Bitbucket's strategies (merge commit, squash, fast-forward) have no rebase; merging
            // another way than asked would surprise.
            return notSupported("rebase merges (merge without --rebase, or use --squash)");
        }
        // An empty method sends no merge_strategy and leaves the choice to Bitbucket. A name that
        // is not known here fails before the request, since a merge carried out in an unintended
        // way can't be taken back.
        if (opts.Method == models::MergeMethodMerge) {
            body["merge_strategy"] = "merge_commit";
        } else if (opts.Method == models::MergeMethodSquash) {
            body["merge_strategy"] = "squash";
        } else if (!opts.Method.empty()) {
            return Errorf("unknown merge method %q", opts.Method);
        }
        // Sent for false as well as true, so the caller's choice decides and not a default on the
        // server's side.
        body["close_source_branch"] = opts.DeleteBranch;
        if (!opts.CommitMessage.empty()) {
            body["message"] = opts.CommitMessage;
        }
        return callNoContent(a_, ctx, withBody("POST", prPath(owner, repo, number) + "/merge", body));
    }
    Error Reopen(const Context&, std::string_view, std::string_view, int64_t) override {
        return notSupported("reopen pull request");
    }
    // Adds the named users to the pull request's reviewers (those already there stay).
    Error RequestReview(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                        const std::vector<std::string>& reviewers) override {
        auto uuids = userUUIDs(a_, ctx, owner, reviewers);
        if (!uuids) {
            return uuids.error();
        }
        // Just the two fields that the update has to send back are decoded. The reviewers are kept
        // as UserWire because their UUIDs are needed, not their names.
        struct Current {
            std::string title;
            std::vector<UserWire> reviewers;
        };
        static constexpr auto kCurrent = wire::record<Current>(wire::field<&Current::title>("title"),
                                                               wire::field<&Current::reviewers>("reviewers", rec::kUser));
        auto current = callRecord(a_, ctx, get(prPath(owner, repo, number)), kCurrent);
        if (!current) {
            return current.error();
        }
        // The PUT replaces the reviewer list as a whole, so the list sent is the current reviewers
        // followed by the new ones. The set drops repeats: with a and b in place, asking for b and
        // c sends a, b, c.
        json list = json::array();
        std::set<std::string> added;
        for (const auto& r : current->reviewers) {
            if (!r.uuid.empty() && added.insert(r.uuid).second) {
                list.push_back(json{{"uuid", r.uuid}});
            }
        }
        for (const auto& u : *uuids) {
            // insert reports true just for a UUID not met before, which covers both a reviewer
            // already on the pull request and a name given twice.
            if (added.insert(u).second) {
                list.push_back(json{{"uuid", u}});
            }
        }
        // Bitbucket wants the title on every update of a pull request.
        return callNoContent(a_, ctx,
                             withBody("PUT", prPath(owner, repo, number), json{{"title", current->title}, {"reviewers", list}}));
    }
    // Title and description go out as given, also when empty, and the branches in opts are not
    // read.
    Result<models::PullRequest> Update(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, const models::PRCreateOptions& opts) override {
        return one(ctx, withBody("PUT", prPath(owner, repo, number), json{{"title", opts.Title}, {"description", opts.Body}}));
    }

private:
    static Path prPath(std::string_view owner, std::string_view repo, int64_t number) {
        return repoPath(owner, repo) + "/pullrequests/" + num(number);
    }
    // The shared ending of Create, Get and Update: decodes the answer as a wire record and moves
    // it into the model, or passes the error on.
    Result<models::PullRequest> one(const Context& ctx, const Call& call) {
        auto pr = callRecord(a_, ctx, call, rec::kPullRequest);
        if (!pr) {
            return pr.error();
        }
        return models::PullRequest(std::move(*pr));
    }

    Adapter& a_;
};

// Maps open and closed onto Bitbucket's finer issue states. The states written must stay within
// the groups that List filters on: Close sets "resolved", which the closed filter includes, and
// Reopen sets "new", which the open filter includes. Otherwise a closed issue would be missing
// from the closed list.
class IssueServiceImpl final : public service::IssueService {
public:
    explicit IssueServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
        return callRecord(a_, ctx,
                          withBody("POST", issuePath(owner, repo, number) + "/comments",
                                   json{{"content", {{"raw", std::string(body)}}}}),
                          rec::kComment);
    }
    Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return callNoContent(a_, ctx, withBody("PUT", issuePath(owner, repo, number), json{{"state", "resolved"}}));
    }
    Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
        return listPages<models::Comment>(a_, ctx, get(issuePath(owner, repo, number) + "/comments", paged(0)), 0,
                                          rec::kComment);
    }
    Result<models::Issue> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                 const models::IssueCreateOptions& opts) override {
        return one(ctx, withBody("POST", repoPath(owner, repo) + "/issues",
                                 json{{"title", opts.Title}, {"content", {{"raw", opts.Body}}}}));
    }
    Result<models::Issue> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                              int64_t number) override {
        return one(ctx, get(issuePath(owner, repo, number)));
    }
    Result<std::vector<models::Issue>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                            const models::IssueListOptions& opts) override {
        Query q = paged(opts.Limit, kMaxPagelen, opts.Page);
        // Bitbucket's query language; its states are finer than open and closed.
        if (opts.State == models::IssueStateOpen) {
            q.emplace_back("q", R"(state="new" OR state="open")");
        } else if (opts.State == models::IssueStateClosed) {
            // The two literals join into one query string; the space after the last OR of the
            // first one keeps the words apart. Any other state adds no filter, so issues in every
            // state are listed.
            q.emplace_back("q", R"(state="resolved" OR state="on hold" OR state="invalid" OR state="duplicate" OR )"
                                R"(state="wontfix" OR state="closed")");
        }
        return listPages<models::Issue>(a_, ctx, get(repoPath(owner, repo) + "/issues", q), opts.Limit, rec::kIssue);
    }
    Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return callNoContent(a_, ctx, withBody("PUT", issuePath(owner, repo, number), json{{"state", "new"}}));
    }
    // Bitbucket issues have one assignee: the first name.
    Error SetAssignees(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                       const std::vector<std::string>& assignees) override {
        // No names is a success without a request, and the present assignee stays.
        if (assignees.empty()) {
            return {};
        }
        // Only the first name is looked up, so an unknown name further on goes unnoticed here. On
        // success the result holds exactly one UUID, which is why front() can be read below.
        auto uuids = userUUIDs(a_, ctx, owner, {assignees.front()});
        if (!uuids) {
            return uuids.error();
        }
        return callNoContent(a_, ctx, withBody("PUT", issuePath(owner, repo, number),
                                               json{{"assignee", {{"uuid", uuids->front()}}}}));
    }
    Error SetLabels(const Context&, std::string_view, std::string_view, int64_t,
                    const std::vector<std::string>&) override {
        return notSupported("set labels");
    }
    Result<models::Issue> Update(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                                 const models::IssueCreateOptions& opts) override {
        return one(ctx, withBody("PUT", issuePath(owner, repo, number),
                                 json{{"title", opts.Title}, {"content", {{"raw", opts.Body}}}}));
    }

private:
    static Path issuePath(std::string_view owner, std::string_view repo, int64_t number) {
        return repoPath(owner, repo) + "/issues/" + num(number);
    }
    Result<models::Issue> one(const Context& ctx, const Call& call) {
        auto i = callRecord(a_, ctx, call, rec::kIssue);
        if (!i) {
            return i.error();
        }
        return models::Issue(std::move(*i));
    }

    Adapter& a_;
};

class RepoServiceImpl final : public service::RepoService {
public:
    explicit RepoServiceImpl(Adapter& a) : a_(a) {}

    // The authors of the newest commits (at most ten pages of them), one per nickname, in the
    // order they first appear.
    Result<std::vector<models::User>> Contributors(const Context& ctx, std::string_view owner,
                                                   std::string_view repo) override {
        std::vector<models::User> out;
        std::set<std::string> seen;
        // Ten pages of 100 commits make at most 1000 commits read. Stopping there is the normal
        // case in a long history, so the bound is quiet: the authors met so far are returned
        // instead of an error.
        auto err = eachItem<CommitWire>(
            a_, ctx, get(repoPath(owner, repo) + "/commits", paged(0)), 0, rec::kCommit,
            [&](CommitWire& c) {
                // A commit may come without a linked account, so author is tested before it is
                // read. The insert comes last and is true just once per nickname: commits by ann,
                // bob and ann give ann, bob.
                if (c.author && !c.author->Login.empty() && seen.insert(c.author->Login).second) {
                    out.push_back(models::User(*c.author));
                }
                return true;
            },
            {.pages = kContributorPages, .quiet = true});
        if (err) {
            return err;
        }
        return out;
    }
    // Creates the repository in opts.Org, or else in the authenticated user's workspace.
    Result<models::Repository> Create(const Context& ctx, const models::RepoCreateOptions& opts) override {
        auto workspace = workspaceOr(ctx, opts.Org);
        if (!workspace) {
            return workspace.error();
        }
        // The repository's name is not in the body: it is the last part of the path that the POST
        // goes to.
        json body{{"scm", "git"}, {"is_private", opts.Private}, {"description", opts.Description}};
        return one(ctx, withBody("POST", repoPath(*workspace, opts.Name), body));
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return callNoContent(a_, ctx, bare("DELETE", repoPath(owner, repo)));
    }
    Result<models::Repository> Fork(const Context& ctx, std::string_view owner, std::string_view repo,
                                    std::string_view target) override {
        // Starts as an object because a default json value is null. With no target the body is
        // then {} rather than null, and Bitbucket chooses the workspace for the fork.
        json body = json::object();
        if (!target.empty()) {
            body["workspace"] = {{"slug", std::string(target)}};
        }
        return one(ctx, withBody("POST", repoPath(owner, repo) + "/forks", body));
    }
    Result<models::Repository> Get(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return one(ctx, get(repoPath(owner, repo)));
    }
    // The repositories of workspace opts.Owner, or else of the authenticated user's workspace.
    Result<std::vector<models::Repository>> List(const Context& ctx, const models::RepoListOptions& opts) override {
        auto workspace = workspaceOr(ctx, opts.Owner);
        if (!workspace) {
            return workspace.error();
        }
        return listPages<models::Repository>(
            a_, ctx,
            get("/repositories/" + Path::Segment("workspace", *workspace), paged(opts.Limit, kMaxPagelen, opts.Page)),
            opts.Limit, rec::kRepository);
    }
    Error SetTopics(const Context&, std::string_view, std::string_view, const std::vector<std::string>&) override {
        return notSupported("topics");
    }
    // Bitbucket has no topics: the repository's project name stands for them.
    Result<std::vector<std::string>> Topics(const Context& ctx, std::string_view owner,
                                            std::string_view repo) override {
        auto r = callRecord(a_, ctx, get(repoPath(owner, repo)), rec::kRepository);
        if (!r) {
            return r.error();
        }
        // No project name means no topics: an empty list, not a list holding one empty string.
        if (r->projectName.empty()) {
            return std::vector<std::string>{};
        }
        return std::vector<std::string>{r->projectName};
    }

private:
    // The workspace a command works in when it names none: the user's Login, used as a workspace
    // name as snippetsPath does too. The user comes from the adapter's cache, so at most the first
    // call costs a request.
    Result<std::string> workspaceOr(const Context& ctx, const std::string& given) {
        if (!given.empty()) {
            return given;
        }
        auto me = a_.Me(ctx);
        if (!me) {
            return me.error();
        }
        return me->Login;
    }
    Result<models::Repository> one(const Context& ctx, const Call& call) {
        auto r = callRecord(a_, ctx, call, rec::kRepository);
        if (!r) {
            return r.error();
        }
        return models::Repository(std::move(*r));
    }

    Adapter& a_;
};

// The service interface names pipelines by a 64-bit number, while Bitbucket's paths take a UUID or
// a build number. pipelineRef and find translate between the two: small ids go into the path as
// they are, others are searched for in the pipeline list.
class CIServiceImpl final : public service::CIService {
public:
    explicit CIServiceImpl(Adapter& a) : a_(a) {}

    // Looks the pipeline up even when id is a plain build number, because stopPipeline is
    // addressed here by UUID. The search reads the list newest first, so a running pipeline
    // usually turns up early.
    Error Cancel(const Context& ctx, std::string_view owner, std::string_view repo, int64_t id) override {
        auto p = find(ctx, owner, repo, id);
        if (!p) {
            return p.error();
        }
        return callNoContent(
            a_, ctx,
            withBody("POST", pipelinesPath(owner, repo) + "/" + Path::Segment("pipeline id", p->uuid) + "/stopPipeline",
                     json::object()));
    }
    Result<models::Pipeline> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                 int64_t id) override {
        auto ref = pipelineRef(ctx, owner, repo, id);
        if (!ref) {
            return ref.error();
        }
        auto p = callRecord(a_, ctx, get(pipelinesPath(owner, repo) + "/" + *ref), rec::kPipeline);
        if (!p) {
            return p.error();
        }
        return models::Pipeline(std::move(*p));
    }
    Result<std::vector<models::Pipeline>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                               const models::PipelineListOptions& opts) override {
        return listPages<models::Pipeline>(a_, ctx, listCall(owner, repo, opts.Limit, opts.Page), opts.Limit,
                                           rec::kPipeline);
    }
    // The log of every step of the pipeline in order, each headed by the step's name.
    Result<std::string> Logs(const Context& ctx, std::string_view owner, std::string_view repo, int64_t id) override {
        auto ref = pipelineRef(ctx, owner, repo, id);
        if (!ref) {
            return ref.error();
        }
        // Used twice below: for the list of steps and as the start of each step's log path.
        const Path steps = pipelinesPath(owner, repo) + "/" + *ref + "/steps";
        // The steps are kept as wire records, since their UUIDs are needed to ask for the logs.
        auto list = listPages<StepWire>(a_, ctx, get(steps, paged(0)), 0, rec::kStep);
        if (!list) {
            return list.error();
        }
        // A pipeline without steps is reported as not found rather than as an empty log, which
        // would look like steps that printed nothing.
        if (list->empty()) {
            return models::NotFound("pipeline steps", num(id));
        }
        std::string out;
        for (const auto& step : *list) {
            // Headers after the first begin with a line break, which leaves a blank line between
            // steps. Step "build" that logs "ok" and step "test" give the lines: ==> build <==,
            // ok, an empty line, ==> test <==.
            out += out.empty() ? "==> " : "\n==> ";
            out += step.name + " <==\n";
            // One log that can't be read fails the whole call, and the text collected before it is
            // dropped.
            if (auto err = appendLog(ctx, steps + "/" + Path::Segment("step id", step.uuid) + "/log", out)) {
                return Wrapf("failed to get the log of step %s: %w", step.name, err);
            }
            // Logs may end in the middle of a line; the next header must start on its own. After
            // an empty log the header's own line break is already there, so nothing is added.
            if (!out.ends_with('\n')) {
                out += '\n';
            }
        }
        return out;
    }
    Result<std::string> JobLogs(const Context&, std::string_view, std::string_view, int64_t) override {
        return notSupported("job logs");
    }
    Result<models::Pipeline> Retry(const Context&, std::string_view, std::string_view, int64_t) override {
        return notSupported("retry pipeline");
    }
    // The newest pipeline whose target is ref.
    Result<models::Pipeline> Status(const Context& ctx, std::string_view owner, std::string_view repo,
                                    std::string_view ref) override {
        std::optional<models::Pipeline> found;
        // listCall sorts newest first, so the first match is the newest pipeline for ref, and
        // returning false ends the listing without reading more pages. That early stop is not an
        // error, which is why found is checked separately afterwards.
        auto err = eachItem<PipelineWire>(a_, ctx, listCall(owner, repo, 0, 0), 0, rec::kPipeline, [&](PipelineWire& p) {
            if (p.Ref == ref) {
                found = models::Pipeline(std::move(p));
                return false;
            }
            return true;
        });
        if (err) {
            return err;
        }
        if (!found) {
            return models::NotFound("pipeline", std::string(ref));
        }
        return std::move(*found);
    }
    Result<models::Pipeline> Trigger(const Context& ctx, std::string_view owner, std::string_view repo,
                                     std::string_view ref) override {
        // The ref is sent as a branch name, and an empty one stands for "main", whatever the
        // repository's own main branch is called.
        json target{{"type", "pipeline_ref_target"},
                    {"ref_type", "branch"},
                    {"ref_name", ref.empty() ? std::string("main") : std::string(ref)}};
        auto p = callRecord(a_, ctx, withBody("POST", pipelinesPath(owner, repo), json{{"target", target}}),
                            rec::kPipeline);
        if (!p) {
            return p.error();
        }
        return models::Pipeline(std::move(*p));
    }

private:
    static Path pipelinesPath(std::string_view owner, std::string_view repo) {
        return repoPath(owner, repo) + "/pipelines";
    }
    // Newest first, as the other forges list their runs.
    static Call listCall(std::string_view owner, std::string_view repo, int64_t limit, int64_t page) {
        // Status depends on this order: it takes the first match as the newest. With an ascending
        // sort it would return the oldest pipeline of the branch.
        Query q = paged(limit, kMaxPagelen, page);
        q.emplace_back("sort", "-created_on");
        return get(pipelinesPath(owner, repo), q);
    }
    // The pipeline whose id (build number or UUID-derived) is id.
    Result<PipelineWire> find(const Context& ctx, std::string_view owner, std::string_view repo, int64_t id) {
        std::optional<PipelineWire> found;
        auto err = eachItem<PipelineWire>(a_, ctx, listCall(owner, repo, 0, 0), 0, rec::kPipeline, [&](PipelineWire& p) {
            // A pipeline without a UUID is passed over even when its id matches, because the
            // callers build a path from the UUID of what they get.
            if (p.ID == id && !p.uuid.empty()) {
                found = std::move(p);
                return false;
            }
            return true;
        });
        if (err) {
            return err;
        }
        if (!found) {
            return models::NotFound("pipeline", num(id));
        }
        return std::move(*found);
    }
    // The path segment that names pipeline id: its UUID, looked up unless id is small enough to
    // be a build number that Bitbucket takes as it is.
    Result<Path> pipelineRef(const Context& ctx, std::string_view owner, std::string_view repo, int64_t id) {
        // The limit is 2^40, or 1,099,511,627,776. Id 1234 becomes the path part "1234" with no
        // request, while zero, negative and larger ids are searched for in the list.
        if (id > 0 && id < kBuildNumberLimit) {
            return Path(num(id));
        }
        auto p = find(ctx, owner, repo, id);
        if (!p) {
            return p.error();
        }
        return Path::Segment("pipeline id", p->uuid);
    }
    // Appends the log at path to out. A step's log is bounded like GitLab's and GitHub's logs
    // (kMaxLogBody): a larger one fails the command rather than filling memory.
    Error appendLog(const Context& ctx, const Path& path, std::string& out) {
        Call call = get(path);
        call.accept = "application/octet-stream";
        call.maxBodyBytes = rest::kMaxLogBody;
        call.download = true;
        // The log is raw text, so the client is called directly, as in Diff.
        auto r = a_.client().Do(ctx, call);
        if (!r) {
            return r.error();
        }
        // Appended after the call has succeeded, so a failed download leaves out as it was.
        out += r->Body;
        return {};
    }
    // UUID-derived ids are spread over the whole 63-bit range; build numbers stay far below.
    static constexpr int64_t kBuildNumberLimit = int64_t{1} << 40;

    Adapter& a_;
};

// Answers each call with notSupported. It needs no client, so it has no reference to the adapter
// and Services builds it without arguments, as it does the label and board services.
class ReleaseServiceImpl final : public service::ReleaseService {
public:
    Result<models::Release> Create(const Context&, std::string_view, std::string_view,
                                   const models::ReleaseCreateOptions&) override {
        return notSupported("releases");
    }
    Error Delete(const Context&, std::string_view, std::string_view, std::string_view) override {
        return notSupported("releases");
    }
    Error DownloadAsset(const Context&, std::string_view, std::string_view, std::string_view, std::string_view,
                        std::string_view) override {
        return notSupported("releases");
    }
    Result<models::Release> Get(const Context&, std::string_view, std::string_view, std::string_view) override {
        return notSupported("releases");
    }
    Result<std::vector<models::Release>> List(const Context&, std::string_view, std::string_view,
                                              const models::ReleaseListOptions&) override {
        return notSupported("releases");
    }
};

class LabelServiceImpl final : public service::LabelService {
public:
    Result<models::Label> Create(const Context&, std::string_view, std::string_view,
                                 const models::LabelCreateOptions&) override {
        return notSupported("create label");
    }
    Error Delete(const Context&, std::string_view, std::string_view, std::string_view) override {
        return notSupported("delete label");
    }
    Result<std::vector<models::Label>> List(const Context&, std::string_view, std::string_view) override {
        return notSupported("list labels");
    }
};

// Keeps no store of credentials: Logout succeeds without doing anything and Status reports an
// empty list. The one token it can hand out is the one the adapter was built with.
class AuthServiceImpl final : public service::AuthService {
public:
    explicit AuthServiceImpl(Adapter& a) : a_(a) {}

    // Builds a client for the credential; nothing is sent.
    Error Login(const Context&, std::string_view, const Secret& token) override {
        NewClient(a_.APIBaseURL(), token);
        return {};
    }
    Error Logout(const Context&, std::string_view) override { return {}; }
    Result<std::vector<models::AuthEntry>> Status(const Context&) override {
        return std::vector<models::AuthEntry>{};
    }
    Result<Secret> Token(const Context&, std::string_view host) override {
        // The comparison is exact, so the host must be spelled as the adapter holds it. The check
        // keeps the token from being handed out under another host's name.
        if (host != a_.Host()) {
            return models::AuthError(std::string(host), "token not found for this host");
        }
        return a_.token();
    }

private:
    Adapter& a_;
};

class UserServiceImpl final : public service::UserService {
public:
    explicit UserServiceImpl(Adapter& a) : a_(a) {}

    Result<models::User> Get(const Context& ctx, std::string_view login) override {
        // An empty login means the authenticated user. Without this branch the path would end in
        // an empty user name.
        if (login.empty()) {
            return Me(ctx);
        }
        auto u = callRecord(a_, ctx, get("/users/" + Path::Segment("user", login)), rec::kSelfUser);
        if (!u) {
            return u.error();
        }
        return models::User(std::move(*u));
    }
    Result<models::User> Me(const Context& ctx) override {
        auto u = a_.Me(ctx);
        if (!u) {
            return u.error();
        }
        return models::User(*u);
    }

private:
    Adapter& a_;
};

// Presents Bitbucket's workspaces as organizations.
class OrgServiceImpl final : public service::OrgService {
public:
    explicit OrgServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Organization> Get(const Context& ctx, std::string_view name) override {
        auto w = callRecord(a_, ctx, get("/workspaces/" + Path::Segment("workspace", name)), rec::kWorkspace);
        if (!w) {
            return w.error();
        }
        return models::Organization(std::move(*w));
    }
    Result<std::vector<models::Organization>> List(const Context& ctx, const models::OrgListOptions& opts) override {
        return listPages<models::Organization>(a_, ctx, get("/workspaces", paged(opts.Limit, kMaxPagelen, opts.Page)),
                                               opts.Limit, rec::kWorkspace);
    }

private:
    Adapter& a_;
};

// The keys hang under the user's own path, so each method first gets it from keysPath and gives up
// if the user can't be read.
class SSHKeyServiceImpl final : public service::SSHKeyService {
public:
    explicit SSHKeyServiceImpl(Adapter& a) : a_(a) {}

    Result<models::SSHKey> Add(const Context& ctx, const models::SSHKeyAddOptions& opts) override {
        auto path = keysPath(ctx);
        if (!path) {
            return path.error();
        }
        auto k = callRecord(a_, ctx, withBody("POST", *path, json{{"label", opts.Title}, {"key", opts.Key}}), rec::kSSHKey);
        if (!k) {
            return k.error();
        }
        return models::SSHKey(std::move(*k));
    }
    // The caller knows a key by its number but the DELETE path takes a UUID, so the key list is
    // read first to find the UUID that belongs to keyID.
    Error Delete(const Context& ctx, int64_t keyID) override {
        auto path = keysPath(ctx);
        if (!path) {
            return path.error();
        }
        std::string uuid;
        auto err = eachItem<SSHKeyWire>(a_, ctx, get(*path, paged(0)), 0, rec::kSSHKey, [&](SSHKeyWire& k) {
            if (k.ID == keyID) {
                uuid = k.uuid;
                return false;
            }
            return true;
        });
        if (err) {
            return err;
        }
        // Empty when no key matched, or when the match came without a UUID. Going on would send a
        // DELETE whose path has no key id.
        if (uuid.empty()) {
            return models::NotFound("ssh key", num(keyID));
        }
        return callNoContent(a_, ctx, bare("DELETE", *path + "/" + Path::Segment("key id", uuid)));
    }
    Result<std::vector<models::SSHKey>> List(const Context& ctx) override {
        auto path = keysPath(ctx);
        if (!path) {
            return path.error();
        }
        return listPages<models::SSHKey>(a_, ctx, get(*path, paged(0)), 0, rec::kSSHKey);
    }

private:
    // Bitbucket takes the user's UUID (or account id) there, no longer the nickname.
    Result<Path> keysPath(const Context& ctx) {
        auto me = a_.Me(ctx);
        if (!me) {
            return me.error();
        }
        // Both operands are strings inside me, so the reference copies nothing and stays valid
        // until the function returns.
        const std::string& id = !me->uuid.empty() ? me->uuid : me->accountID;
        // Fails here rather than sending a request to a path without a user in it.
        if (id.empty()) {
            return NewError("bitbucket did not report the user's UUID");
        }
        return "/users/" + Path::Segment("user id", id) + "/ssh-keys";
    }

    Adapter& a_;
};

class GistServiceImpl final : public service::GistService {
public:
    explicit GistServiceImpl(Adapter& a) : a_(a) {}

    // A snippet of the authenticated user's workspace; file names become the parts' names.
    Result<models::Gist> Create(const Context& ctx, const models::GistCreateOptions& opts) override {
        auto path = snippetsPath(ctx);
        if (!path) {
            return path.error();
        }
        // A snippet's files travel as parts of a multipart form, which is why this call is not
        // built with withBody.
        MultipartBody form;
        // Form fields are text, so the flag is written as a word. Its sense is turned round as
        // well: Public true becomes is_private "false".
        form.fields = {{"scm", "git"}, {"title", opts.Description}, {"is_private", opts.Public ? "false" : "true"}};
        for (const auto& [name, content] : opts.Files) {
            // The names are checked while the form is being built, so one bad name fails the call
            // before anything is sent.
            auto part = partName(name);
            if (!part) {
                return part.error();
            }
            form.files.emplace_back(std::move(*part), content);
        }
        Call call{.method = "POST", .path = *path};
        call.multipart = std::move(form);
        return one(ctx, call);
    }
    Error Delete(const Context& ctx, std::string_view id) override {
        auto path = snippetsPath(ctx);
        if (!path) {
            return path.error();
        }
        return callNoContent(a_, ctx, bare("DELETE", *path + "/" + Path::Segment("snippet id", id)));
    }
    Result<models::Gist> Get(const Context& ctx, std::string_view id) override {
        auto path = snippetsPath(ctx);
        if (!path) {
            return path.error();
        }
        return one(ctx, get(*path + "/" + Path::Segment("snippet id", id)));
    }
    Result<std::vector<models::Gist>> List(const Context& ctx, const models::GistListOptions& opts) override {
        auto path = snippetsPath(ctx);
        if (!path) {
            return path.error();
        }
        Query q = paged(opts.Limit, kMaxPagelen, opts.Page);
        // Narrows the listing to snippets the user owns; a workspace can also show snippets shared
        // by others.
        q.emplace_back("role", "owner");
        return listPages<models::Gist>(a_, ctx, get(*path, q), opts.Limit, rec::kSnippet);
    }

private:
    // Snippets live in a workspace: the authenticated user's.
    Result<Path> snippetsPath(const Context& ctx) {
        auto me = a_.Me(ctx);
        if (!me) {
            return me.error();
        }
        return "/snippets/" + Path::Segment("workspace", me->Login);
    }
    Result<models::Gist> one(const Context& ctx, const Call& call) {
        auto s = callRecord(a_, ctx, call, rec::kSnippet);
        if (!s) {
            return s.error();
        }
        return models::Gist(std::move(*s));
    }

    Adapter& a_;
};

// Answers each call with notSupported, so like the release service it holds no adapter.
class BoardServiceImpl final : public service::BoardService {
public:
    Error AddIssue(const Context&, std::string_view, std::string_view, std::string_view, int64_t) override {
        return notSupported("board");
    }
    Result<models::Board> Get(const Context&, std::string_view, std::string_view, std::string_view) override {
        return notSupported("board");
    }
    Result<std::vector<models::BoardItem>> Items(const Context&, std::string_view, std::string_view, std::string_view,
                                                 const models::BoardItemListOptions&) override {
        return notSupported("board");
    }
    Result<std::vector<models::Board>> List(const Context&, std::string_view, std::string_view,
                                            const models::BoardListOptions&) override {
        return notSupported("board");
    }
    Error MoveItem(const Context&, std::string_view, std::string_view, std::string_view, std::string_view,
                   const models::BoardMoveOptions&) override {
        return notSupported("board");
    }
};

}  // namespace

// Keeps the service implementations in one object with the adapter's lifetime. The adapter's
// accessors hand out references to these members, so such a reference must not be used after the
// adapter is gone.
struct Services {
    explicit Services(Adapter& a) : pr(a), issue(a), repo(a), ci(a), auth(a), user(a), org(a), sshKey(a), gist(a) {}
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
    BoardServiceImpl board;
};

// The services receive *this while the adapter is still being built. That works because their
// constructors just store the reference; one that called the adapter could meet members not yet
// set.
Adapter::Adapter(std::string host, Secret token, std::unique_ptr<Client> client)
    : host_(std::move(host)),
      token_(std::move(token)),
      client_(std::move(client)),
      services_(std::make_unique<Services>(*this)) {}

// Defined here because destroying the services needs the complete Services type, which is known
// from its definition above and not from the header.
Adapter::~Adapter() = default;

// Asks for the user once and keeps the answer in me_ for later calls, which several services rely
// on for workspace names and key paths. A failure is not kept, so the next call asks again.
Result<UserWire> Adapter::Me(const Context& ctx) {
    if (!me_) {
        auto u = callRecord(*this, ctx, get("/user"), rec::kSelfUser);
        if (!u) {
            return u.error();
        }
        me_ = std::move(*u);
    }
    return *me_;
}

service::AuthService& Adapter::Auth() {
    return services_->auth;
}
service::BoardService& Adapter::Board() {
    return services_->board;
}
service::CIService& Adapter::CI() {
    return services_->ci;
}
// Comes from the table shared by the platforms, not from the classes above. When a method here
// gains or loses support, what CapabilitiesFor says about Bitbucket has to follow.
service::Capabilities Adapter::Capabilities() const {
    return service::CapabilitiesFor(models::PlatformBitbucket);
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

Result<std::shared_ptr<Adapter>> New(std::string_view host, std::string_view apiBaseURL, const Secret& token,
                                     const AdapterOptions& options) {
    const std::string h = host.empty() ? std::string(config::kBitbucketHost) : std::string(host);
    std::string base;
    // An address given by the caller wins. Without one, Bitbucket's own host gets its separate API
    // address, and any other host is taken to serve the API itself over https under /2.0.
    if (!apiBaseURL.empty()) {
        base = BaseURL(apiBaseURL, "");
    } else if (h == config::kBitbucketHost) {
        base = std::string(config::kBitbucketAPIBase);
    } else {
        base = "https://" + h + "/2.0";
    }
    // The token goes to two places: the client gets it for its requests, and the adapter keeps a
    // copy that AuthService's Token returns.
    auto client = NewClient(base, token, options.requestTimeout);
    return std::make_shared<Adapter>(h, token, std::move(client));
}

Result<std::shared_ptr<service::Platform>> NewPlatform(const service::AdapterConfig& cfg) {
    // AdapterConfig's timeout is not consulted here: adapters made this way use the default
    // request timeout, while callers of New choose their own.
    auto a = New(cfg.Host, cfg.APIBaseURL, cfg.Token, {.requestTimeout = kDefaultRequestTimeout});
    if (!a) {
        return a.error();
    }
    // The move hands the shared ownership over to a pointer of the base type; the adapter itself
    // is neither copied nor rebuilt.
    return std::shared_ptr<service::Platform>(std::move(*a));
}

}  // namespace zil::adapter::bitbucket
