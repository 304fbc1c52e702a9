#include "adapter/gitea/adapter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "adapter/rest/calls.hpp"
#include "adapter/rest/pages.hpp"
#include "config/platform_routing.hpp"
#include "logger/logger.hpp"
#include "models/domain_errors.hpp"
#include "util/origin.hpp"
#include "service/repo_mirror_service.hpp"
#include "util/format.hpp"
#include "wire/document.hpp"

namespace zil::adapter::gitea {

using nlohmann::json;
using rest::Path;
namespace rec = records;

// ---- mirror sync support ----

Result<std::string> escapeMirrorPathSegment(std::string_view segment) {
    auto encoded = rest::PathSegment("repository path segment", segment);
    if (!encoded || segment.find_first_of("/?#") != std::string_view::npos) {
        return Errorf("invalid repository path segment %q", std::string(segment));
    }
    return encoded;
}

void setMirrorSyncAuth(http::Request& req, const Secret& token) {
    req.auth = AuthFor(token);
}

// ---- request helpers ----

namespace {

// Contributors are read from this many of the newest commits.
constexpr int64_t kContributorCommits = 100;

std::string asciiLower(std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

std::string dumpJSON(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string num(int64_t n) {
    return std::to_string(n);
}

Path repoPath(std::string_view owner, std::string_view repo) {
    return "/repos/" + Path::Segment("owner", owner) + "/" + Path::Segment("repository", repo);
}

Call get(Path path, Query query = {}) {
    return Call{.method = "GET", .path = std::move(path), .query = std::move(query)};
}

Call withBody(std::string method, Path path, const json& body) {
    return Call{.method = std::move(method), .path = std::move(path), .jsonBody = dumpJSON(body)};
}

Call bodiless(std::string method, Path path) {
    return Call{.method = std::move(method), .path = std::move(path)};
}

json stringArray(const std::vector<std::string>& v) {
    json a = json::array();
    for (const auto& s : v) {
        a.push_back(s);
    }
    return a;
}

// page (when > 0) and limit: the records wanted, at most a server page (0: a whole page).
void addPaging(Query& q, int64_t page, int64_t limit) {
    if (page > 0) {
        q.emplace_back("page", num(page));
    }
    q.emplace_back("limit", num(limit > 0 ? std::min(limit, kPageSize) : kPageSize));
}

using rest::arrayPages;
using rest::callList;
using rest::callNoContent;
using rest::callRecord;
using rest::callRecordOrNull;
using rest::PageDecoder;
using rest::setParam;

constexpr rest::Paging kPaging{.sizeParam = "limit", .defaultSize = kPageSize};

// callRecord's record as Out (the record or a base of it).
template <class Out, class T, size_t N>
Result<Out> callRecordAs(Client& c, const Context& ctx, const Call& call, const wire::Record<T, N>& rec) {
    auto r = callRecord(c, ctx, call, rec);
    if (!r) {
        return r.error();
    }
    return Out(std::move(*r));
}

// The record of a single-object answer as Out. Forgejo's adapter takes an absent answer for an
// empty record; Gitea's reports it as an error.
template <Forge F, class Out, class T, size_t N>
Result<Out> callOne(Client& c, const Context& ctx, const Call& call, const wire::Record<T, N>& rec) {
    if constexpr (F == Forge::Forgejo) {
        auto r = callRecordOrNull(c, ctx, call, rec);
        if (!r) {
            return r.error();
        }
        return *r ? Out(std::move(**r)) : Out{};
    } else {
        return callRecordAs<Out>(c, ctx, call, rec);
    }
}

// Each kept record of every page (see rest::eachItem), until limit (> 0) records are taken.
template <class T>
Error eachItem(Client& c, const Context& ctx, Call call, int64_t limit, const PageDecoder<T>& decode,
               const std::function<bool(const T&)>& keep, const std::function<void(T&)>& take) {
    return rest::eachItem<T>(c, ctx, std::move(call), limit, kPaging, decode, keep, [&](T& item) {
        take(item);
        return true;
    });
}

// The kept records of every page, as Out (the record or a base of it); handed to each when it is
// set (see rest::listPages).
template <class Out, class T>
Result<std::vector<Out>> listPages(Client& c, const Context& ctx, Call call, int64_t limit,
                                   const PageDecoder<T>& decode, const std::function<bool(const T&)>& keep = {},
                                   const std::function<void(Out&&)>& each = {}) {
    return rest::listPages<Out, T>(c, ctx, std::move(call), limit, kPaging, decode, keep, each);
}

template <class Out, class T, size_t N>
Result<std::vector<Out>> listPages(Client& c, const Context& ctx, Call call, int64_t limit,
                                   const wire::Record<T, N>& rec, const std::function<bool(const T&)>& keep = {},
                                   const std::function<void(Out&&)>& each = {}) {
    return listPages<Out, T>(c, ctx, std::move(call), limit, arrayPages(rec), keep, each);
}

// The userinfo of a URL ("user:password" in "https://user:password@host/x"), or "" when none.
std::string_view userInfoOf(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) {
        return {};
    }
    auto end = url.find_first_of("/?#", sep + 3);
    auto authority = url.substr(sep + 3, end == std::string_view::npos ? std::string_view::npos : end - sep - 3);
    auto at = authority.rfind('@');
    return at == std::string_view::npos ? std::string_view{} : authority.substr(0, at + 1);
}

// address without the password of its userinfo.
std::string withoutPassword(const std::string& address) {
    auto info = userInfoOf(address);
    auto colon = info.find(':');
    if (colon == std::string_view::npos) {
        return address;
    }
    auto start = address.find(info);
    return address.substr(0, start + colon) + "@" + address.substr(start + info.size());
}


// Creates dir and its missing parents with mode 0755.
Error makeDirs(const std::string& dir) {
    if (dir.empty()) {
        return {};
    }
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') {
            continue;
        }
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return Errorf("mkdir %s: %s", part, std::strerror(errno));
        }
    }
    return {};
}

// A label id and name, or a milestone id and title, for resolving names.
struct NamedID {
    int64_t id = 0;
    std::string name;
};
inline constexpr auto kLabelName =
    wire::record<NamedID>(wire::field<&NamedID::id>("id"), wire::field<&NamedID::name>("name"));
inline constexpr auto kMilestoneTitle =
    wire::record<NamedID>(wire::field<&NamedID::id>("id"), wire::field<&NamedID::name>("title"));

// Looks names up among the records of list (every page); fails naming the first unknown one.
Result<std::vector<int64_t>> resolveNames(Client& c, const Context& ctx, const Call& list,
                                          const wire::Record<NamedID, 2>& rec, const std::vector<std::string>& names,
                                          const char* what) {
    std::vector<int64_t> ids;
    if (names.empty()) {
        return ids;
    }
    auto all = listPages<NamedID>(c, ctx, list, 0, rec);
    if (!all) {
        return all.error();
    }
    for (const auto& name : names) {
        auto it = std::find_if(all->begin(), all->end(), [&](const NamedID& n) { return n.name == name; });
        if (it == all->end()) {
            return models::NotFound(what, name);
        }
        ids.push_back(it->id);
    }
    return ids;
}

Result<std::vector<int64_t>> labelIDs(Client& c, const Context& ctx, std::string_view owner, std::string_view repo,
                                      const std::vector<std::string>& names) {
    Query q;
    addPaging(q, 0, 0);
    return resolveNames(c, ctx, get(repoPath(owner, repo) + "/labels", q), kLabelName, names, "label");
}

// The id of the milestone titled title (0 for an empty title).
Result<int64_t> milestoneID(Client& c, const Context& ctx, std::string_view owner, std::string_view repo,
                            const std::string& title) {
    if (title.empty()) {
        return int64_t{0};
    }
    Query q{{"state", "all"}};
    addPaging(q, 0, 0);
    auto ids = resolveNames(c, ctx, get(repoPath(owner, repo) + "/milestones", q), kMilestoneTitle, {title},
                            "milestone");
    if (!ids) {
        return ids.error();
    }
    return ids->front();
}

// Labels and milestone of a new issue or pull request, named by the user, as the ids the API takes.
struct Placement {
    std::vector<int64_t> labels;
    int64_t milestone = 0;
};
Result<Placement> resolvePlacement(Client& c, const Context& ctx, std::string_view owner, std::string_view repo,
                                   const std::vector<std::string>& labels, const std::string& milestone) {
    auto ids = labelIDs(c, ctx, owner, repo, labels);
    if (!ids) {
        return ids.error();
    }
    auto m = milestoneID(c, ctx, owner, repo, milestone);
    if (!m) {
        return m.error();
    }
    return Placement{std::move(*ids), *m};
}

json idArray(const std::vector<int64_t>& ids) {
    json a = json::array();
    for (auto id : ids) {
        a.push_back(id);
    }
    return a;
}

}  // namespace

// ---- services ----

namespace {

template <Forge F>
class PRServiceImpl final : public service::PRService {
public:
    explicit PRServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
        return callRecord(a_.client(), ctx,
                          withBody("POST", repoPath(owner, repo) + "/issues/" + num(number) + "/comments",
                                   json{{"body", std::string(body)}}),
                          rec::kComment);
    }
    Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return setState(ctx, owner, repo, number, "closed");
    }
    // The endpoint serves every comment at once; should a server page it, the pages are followed.
    Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
        return listPages<models::Comment>(a_.client(), ctx,
                                          get(repoPath(owner, repo) + "/issues/" + num(number) + "/comments"), 0,
                                          rec::kComment);
    }
    Result<models::PullRequest> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                       const models::PRCreateOptions& opts) override {
        auto placed = resolvePlacement(a_.client(), ctx, owner, repo, opts.Labels, opts.Milestone);
        if (!placed) {
            return placed.error();
        }
        json body{{"head", opts.SourceBranch}, {"base", opts.TargetBranch}, {"title", opts.Title}, {"body", opts.Body}};
        // Forgejo's adapter leaves the people to later commands.
        if constexpr (F == Forge::Gitea) {
            if (!opts.Assignees.empty()) {
                body["assignees"] = stringArray(opts.Assignees);
            }
            if (!opts.Reviewers.empty()) {
                body["reviewers"] = stringArray(opts.Reviewers);
            }
        }
        if (!placed->labels.empty()) {
            body["labels"] = idArray(placed->labels);
        }
        if (placed->milestone != 0) {
            body["milestone"] = placed->milestone;
        }
        return callRecordAs<models::PullRequest>(a_.client(), ctx,
                                                 withBody("POST", repoPath(owner, repo) + "/pulls", body),
                                                 rec::kPullRequest<F>);
    }
    Result<std::string> Diff(const Context& ctx, std::string_view owner, std::string_view repo,
                             int64_t number) override {
        Call call = get(repoPath(owner, repo) + "/pulls/" + num(number) + ".diff");
        call.accept = "text/plain";
        auto r = a_.client().Do(ctx, call);
        if (!r) {
            return r.error();
        }
        return std::move(r->Body);
    }
    Result<models::PullRequest> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                    int64_t number) override {
        return callRecordAs<models::PullRequest>(a_.client(), ctx, get(repoPath(owner, repo) + "/pulls/" + num(number)),
                                                 rec::kPullRequest<F>);
    }
    Result<std::vector<models::PullRequest>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  const models::PRListOptions& opts) override {
        Query q;
        // The forges know open, closed and all: merged ones are the closed ones that were merged.
        const bool merged = opts.State == models::PRStateMerged;
        if (merged) {
            q.emplace_back("state", std::string(models::PRStateClosed));
        } else if (!opts.State.empty()) {
            q.emplace_back("state", opts.State);
        } else if constexpr (F == Forge::Forgejo) {
            q.emplace_back("state", std::string(models::PRStateOpen));
        }
        if (!opts.SortBy.empty()) {
            q.emplace_back("sort", opts.SortBy);
        }
        addPaging(q, opts.Page, opts.Limit);
        std::function<bool(const PullRequestWire&)> keep;
        if (merged) {
            keep = [](const PullRequestWire& pr) { return pr.State == models::PRStateMerged; };
        }
        return listPages<models::PullRequest>(a_.client(), ctx, get(repoPath(owner, repo) + "/pulls", q), opts.Limit,
                                              rec::kPullRequest<F>, keep, opts.Records.take);
    }
    Error Merge(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                const models::PRMergeOptions& opts) override {
        json body{{"do", opts.Method}};
        if constexpr (F == Forge::Gitea) {
            if (!opts.CommitMessage.empty()) {
                body["merge_message_field"] = opts.CommitMessage;
            }
        }
        if (opts.DeleteBranch) {
            body["delete_branch_after_merge"] = true;
        }
        return callNoContent(a_.client(), ctx,
                             withBody("POST", repoPath(owner, repo) + "/pulls/" + num(number) + "/merge", body));
    }
    Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return setState(ctx, owner, repo, number, "open");
    }
    Error RequestReview(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                        const std::vector<std::string>& reviewers) override {
        return callNoContent(a_.client(), ctx,
                             withBody("POST", repoPath(owner, repo) + "/pulls/" + num(number) + "/requested_reviewers",
                                      json{{"reviewers", stringArray(reviewers)}}));
    }
    Result<models::PullRequest> Update(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, const models::PRCreateOptions& opts) override {
        return callRecordAs<models::PullRequest>(a_.client(), ctx,
                                                 withBody("PATCH", repoPath(owner, repo) + "/pulls/" + num(number),
                                                          json{{"title", opts.Title}, {"body", opts.Body}}),
                                                 rec::kPullRequest<F>);
    }

private:
    Error setState(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                   const char* state) {
        return callNoContent(a_.client(), ctx,
                             withBody("PATCH", repoPath(owner, repo) + "/pulls/" + num(number), json{{"state", state}}));
    }

    Adapter& a_;
};

template <Forge F>
class IssueServiceImpl final : public service::IssueService {
public:
    explicit IssueServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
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
        auto placed = resolvePlacement(a_.client(), ctx, owner, repo, opts.Labels, opts.Milestone);
        if (!placed) {
            return placed.error();
        }
        json body{{"title", opts.Title}, {"body", opts.Body}};
        // Forgejo's adapter always sends both lists, empty ones too.
        if (F == Forge::Forgejo || !opts.Assignees.empty()) {
            body["assignees"] = stringArray(opts.Assignees);
        }
        if (F == Forge::Forgejo || !placed->labels.empty()) {
            body["labels"] = idArray(placed->labels);
        }
        if (placed->milestone != 0) {
            body["milestone"] = placed->milestone;
        }
        return callOne<F, models::Issue>(a_.client(), ctx, withBody("POST", repoPath(owner, repo) + "/issues", body),
                                         rec::kIssue<F>);
    }
    Result<models::Issue> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                              int64_t number) override {
        return callOne<F, models::Issue>(a_.client(), ctx, get(repoPath(owner, repo) + "/issues/" + num(number)),
                                         rec::kIssue<F>);
    }
    // The issues endpoint also lists pull requests unless asked for issues alone.
    Result<std::vector<models::Issue>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                            const models::IssueListOptions& opts) override {
        Query q{{"type", "issues"}};
        if (!opts.State.empty()) {
            q.emplace_back("state", opts.State);
        } else if constexpr (F == Forge::Forgejo) {
            q.emplace_back("state", std::string(models::IssueStateOpen));
        }
        // Forgejo's adapter filters by state alone.
        if constexpr (F == Forge::Gitea) {
            std::string labels;
            for (const auto& l : opts.Labels) {
                labels += (labels.empty() ? "" : ",") + l;
            }
            if (!labels.empty()) {
                q.emplace_back("labels", labels);
            }
            if (!opts.Author.empty()) {
                q.emplace_back("created_by", opts.Author);
            }
            if (!opts.Assignee.empty()) {
                q.emplace_back("assigned_by", opts.Assignee);
            }
        }
        addPaging(q, opts.Page, opts.Limit);
        return listPages<models::Issue>(a_.client(), ctx, get(repoPath(owner, repo) + "/issues", q), opts.Limit,
                                        rec::kIssue<F>, {}, opts.Records.take);
    }
    Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return setState(ctx, owner, repo, number, "open");
    }
    Error SetAssignees(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                       const std::vector<std::string>& assignees) override {
        return callNoContent(a_.client(), ctx,
                             withBody("PATCH", repoPath(owner, repo) + "/issues/" + num(number),
                                      json{{"assignees", stringArray(assignees)}}));
    }
    // Replaces the issue's labels; every name must be a label of the repository.
    Error SetLabels(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                    const std::vector<std::string>& labels) override {
        auto ids = labelIDs(a_.client(), ctx, owner, repo, labels);
        if (!ids) {
            return ids.error();
        }
        return callNoContent(a_.client(), ctx,
                             withBody("PUT", repoPath(owner, repo) + "/issues/" + num(number) + "/labels",
                                      json{{"labels", idArray(*ids)}}));
    }
    Result<models::Issue> Update(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                                 const models::IssueCreateOptions& opts) override {
        return callOne<F, models::Issue>(a_.client(), ctx,
                                         withBody("PATCH", repoPath(owner, repo) + "/issues/" + num(number),
                                                  json{{"title", opts.Title}, {"body", opts.Body}}),
                                         rec::kIssue<F>);
    }

private:
    Error setState(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                   const char* state) {
        return callNoContent(a_.client(), ctx,
                             withBody("PATCH", repoPath(owner, repo) + "/issues/" + num(number), json{{"state", state}}));
    }

    Adapter& a_;
};

template <Forge F>
class RepoServiceImpl final : public service::RepoService, public service::RepoMirrorService {
public:
    explicit RepoServiceImpl(Adapter& a) : a_(a) {}

    // The distinct authors of the newest commits, in the order they first appear.
    Result<std::vector<models::User>> Contributors(const Context& ctx, std::string_view owner,
                                                   std::string_view repo) override {
        Query q{{"stat", "false"}, {"verification", "false"}, {"files", "false"}};
        addPaging(q, 0, kContributorCommits);
        std::vector<models::User> out;
        std::set<std::string> seen;
        auto err = eachItem<CommitAuthorWire>(
            a_.client(), ctx, get(repoPath(owner, repo) + "/commits", q), kContributorCommits,
            arrayPages(rec::kCommitAuthor), {}, [&](CommitAuthorWire& c) {
                models::User u;
                std::string key;
                if (c.account && !c.account->Login.empty()) {
                    u = std::move(*c.account);
                    key = "login:" + asciiLower(u.Login);
                } else {
                    u.Name = c.name;
                    u.Email = c.email;
                    key = "email:" + asciiLower(c.email) + "\n" + c.name;
                }
                if (seen.insert(key).second) {
                    out.push_back(std::move(u));
                }
            });
        if (err) {
            // A repository without commits has no contributors; the API says 409 for it.
            if (const auto* api = As<APIError>(err); api != nullptr && api->StatusCode == 409) {
                return std::vector<models::User>{};
            }
            return err;
        }
        return out;
    }
    Result<models::Repository> Create(const Context& ctx, const models::RepoCreateOptions& opts) override {
        json body{{"name", opts.Name},
                  {"description", opts.Description},
                  {"private", opts.Private},
                  {"auto_init", opts.InitReadme}};
        if (!opts.GitIgnoreTemplate.empty()) {
            body["gitignores"] = opts.GitIgnoreTemplate;
        }
        if (!opts.LicenseTemplate.empty()) {
            body["license"] = opts.LicenseTemplate;
        }
        Path path =
            opts.Org.empty() ? Path("/user/repos") : "/org/" + Path::Segment("organization", opts.Org) + "/repos";
        return callOne<F, models::Repository>(a_.client(), ctx, withBody("POST", path, body), rec::kRepository<F>);
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return callNoContent(a_.client(), ctx, bodiless("DELETE", repoPath(owner, repo)));
    }
    Result<models::Repository> Fork(const Context& ctx, std::string_view owner, std::string_view repo,
                                    std::string_view org) override {
        json body = json::object();
        if (!org.empty()) {
            body["organization"] = std::string(org);
        }
        return callOne<F, models::Repository>(a_.client(), ctx, withBody("POST", repoPath(owner, repo) + "/forks", body),
                                              rec::kRepository<F>);
    }
    Result<models::Repository> Get(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return callOne<F, models::Repository>(a_.client(), ctx, get(repoPath(owner, repo)), rec::kRepository<F>);
    }
    Result<std::vector<models::Repository>> List(const Context& ctx, const models::RepoListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        Path path =
            opts.Owner.empty() ? Path("/user/repos") : "/users/" + Path::Segment("owner", opts.Owner) + "/repos";
        return listPages<models::Repository>(a_.client(), ctx, get(path, q), opts.Limit, rec::kRepository<F>);
    }
    Error SetTopics(const Context& ctx, std::string_view owner, std::string_view repo,
                    const std::vector<std::string>& topics) override {
        return callNoContent(a_.client(), ctx,
                             withBody("PUT", repoPath(owner, repo) + "/topics", json{{"topics", stringArray(topics)}}));
    }
    Result<std::vector<std::string>> Topics(const Context& ctx, std::string_view owner,
                                            std::string_view repo) override {
        auto r = Get(ctx, owner, repo);
        if (!r) {
            return r.error();
        }
        return std::move(r->Topics);
    }

    Result<models::RepoMirror> CreatePushMirror(const Context& ctx, std::string_view owner, std::string_view repo,
                                                const models::RepoMirrorCreateOptions& opts) override {
        // A password inside the address would be stored and shown with it.
        if (!userInfoOf(opts.RemoteAddress).empty()) {
            return NewError("mirror address must not contain credentials; give the user name and password separately");
        }
        json body{{"interval", opts.Interval},
                  {"remote_address", opts.RemoteAddress},
                  {"remote_password", opts.RemotePassword},
                  {"remote_username", opts.RemoteUsername},
                  {"sync_on_commit", opts.SyncOnCommit}};
        auto m = callRecord(a_.client(), ctx, withBody("POST", repoPath(owner, repo) + "/push_mirrors", body),
                            rec::kPushMirror<F>);
        if (!m) {
            return m.error();
        }
        m->RemoteAddress = withoutPassword(m->RemoteAddress);
        return m;
    }
    Error DeletePushMirror(const Context& ctx, std::string_view owner, std::string_view repo,
                           std::string_view remoteName) override {
        return callNoContent(
            a_.client(), ctx,
            bodiless("DELETE", repoPath(owner, repo) + "/push_mirrors/" + Path::Segment("mirror name", remoteName)));
    }
    Result<std::vector<models::RepoMirror>> ListPushMirrors(const Context& ctx, std::string_view owner,
                                                            std::string_view repo,
                                                            const models::RepoMirrorListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        auto mirrors = listPages<models::RepoMirror>(a_.client(), ctx, get(repoPath(owner, repo) + "/push_mirrors", q),
                                                     opts.Limit, rec::kPushMirror<F>);
        if (mirrors) {
            for (auto& m : *mirrors) {
                m.RemoteAddress = withoutPassword(m.RemoteAddress);
            }
        }
        return mirrors;
    }
    // Sent on its own, not through the API client: the address is built from the validated names.
    Error SyncMirror(const Context& ctx, std::string_view owner, std::string_view repo) override {
        auto o = escapeMirrorPathSegment(owner);
        if (!o) {
            return o.error();
        }
        auto r = escapeMirrorPathSegment(repo);
        if (!r) {
            return r.error();
        }
        http::Request req;
        req.method = "POST";
        req.url = a_.apiBaseURL() + "/api/v1/repos/" + *o + "/" + *r + "/push_mirrors-sync";
        req.timeout = a_.client().requestTimeout();
        setMirrorSyncAuth(req, a_.token());
        http::Client plain;
        auto resp = plain.Do(ctx, req);
        if (!resp) {
            return resp.error();
        }
        if (resp->statusCode < 200 || resp->statusCode > 299) {
            return Errorf("push mirror sync failed: %s", resp->status);
        }
        return {};
    }

private:
    Adapter& a_;
};

// A page of action runs; a repository without runs may send null for the list.
template <Forge F>
struct RunPage {
    std::vector<ActionRunWire> runs;
};
template <Forge F>
inline constexpr auto kRunPage =
    wire::record<RunPage<F>>(wire::field<&RunPage<F>::runs>("workflow_runs", rec::kActionRun<F>));

template <Forge F>
class CIServiceImpl final : public service::CIService {
public:
    explicit CIServiceImpl(Adapter& a) : a_(a) {}

    Error Cancel(const Context&, std::string_view, std::string_view, int64_t) override {
        return models::NotSupported(platformOf(F), "CI cancel");
    }
    Result<models::Pipeline> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                 int64_t id) override {
        if constexpr (F == Forge::Forgejo) {
            return models::NotSupported(platformOf(F), "CI get");
        }
        auto run = callRecordOrNull(a_.client(), ctx, get(repoPath(owner, repo) + "/actions/runs/" + num(id)),
                                    rec::kActionRun<F>);
        if (!run) {
            return run.error();
        }
        if (!*run) {
            return models::NotFound("pipeline", num(id));
        }
        return models::Pipeline(std::move(**run));
    }
    Result<std::vector<models::Pipeline>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                               const models::PipelineListOptions& opts) override {
        if constexpr (F == Forge::Forgejo) {
            return models::NotSupported(platformOf(F), "CI list");
        }
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        PageDecoder<ActionRunWire> decode = [](wire::Document& doc, std::string& body,
                                               wire::FunctionRef<bool(ActionRunWire&)> take) {
            RunPage<F> page;
            if (auto err = wire::DecodeObject(doc, body, kRunPage<F>, page)) {
                return err;
            }
            for (auto& run : page.runs) {
                if (!take(run)) {
                    break;
                }
            }
            return Error();
        };
        return listPages<models::Pipeline, ActionRunWire>(
            a_.client(), ctx, get(repoPath(owner, repo) + "/actions/runs", q), opts.Limit, decode);
    }
    Result<std::string> Logs(const Context&, std::string_view, std::string_view, int64_t) override {
        return models::NotSupported(platformOf(F), "CI logs");
    }
    Result<std::string> JobLogs(const Context&, std::string_view, std::string_view, int64_t) override {
        return models::NotSupported(platformOf(F), "CI logs");
    }
    Result<models::Pipeline> Retry(const Context&, std::string_view, std::string_view, int64_t) override {
        return models::NotSupported(platformOf(F), "CI retry");
    }
    // The newest commit status of ref, as a pipeline.
    Result<models::Pipeline> Status(const Context& ctx, std::string_view owner, std::string_view repo,
                                    std::string_view ref) override {
        const std::string r = ref.empty() ? std::string("main") : std::string(ref);
        auto call = get(repoPath(owner, repo) + "/commits/" + Path::Segment("ref", r) + "/statuses",
                        {{"page", "1"}, {"limit", "1"}});
        auto statuses = callListOnce(ctx, call);
        if (!statuses) {
            return statuses.error();
        }
        if (statuses->empty()) {
            return models::NotFound("status", r);
        }
        auto p = std::move(statuses->front());
        p.Ref = r;
        return p;
    }
    Result<models::Pipeline> Trigger(const Context&, std::string_view, std::string_view, std::string_view) override {
        return models::NotSupported(platformOf(F), "CI trigger");
    }

private:
    Result<std::vector<models::Pipeline>> callListOnce(const Context& ctx, const Call& call) {
        return callList(a_.client(), ctx, call, rec::kCommitStatus<F>);
    }

    Adapter& a_;
};

template <Forge F>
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
        if (!opts.Target.empty()) {
            body["target_commitish"] = opts.Target;
        }
        return callRecord(a_.client(), ctx, withBody("POST", repoPath(owner, repo) + "/releases", body),
                          rec::kRelease<F>);
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag) override {
        auto rel = Get(ctx, owner, repo, tag);
        if (!rel) {
            return rel.error();
        }
        return callNoContent(a_.client(), ctx, bodiless("DELETE", repoPath(owner, repo) + "/releases/" + num(rel->ID)));
    }
    // Written beside the destination and renamed into place, so that a failed transfer leaves no
    // partial file. The credential goes along only to the forge's own address.
    Error DownloadAsset(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag,
                        std::string_view assetName, std::string_view destPath) override {
        auto rel = Get(ctx, owner, repo, tag);
        if (!rel) {
            return rel.error();
        }
        auto asset = std::find_if(rel->Assets.begin(), rel->Assets.end(),
                                  [&](const models::ReleaseAsset& a) { return a.Name == assetName; });
        if (asset == rel->Assets.end()) {
            return Errorf("asset not found: %s", assetName);
        }
        const std::string dest(destPath);
        if constexpr (F == Forge::Gitea) {
            auto slash = dest.find_last_of('/');
            if (slash != std::string::npos && slash > 0) {
                if (auto err = makeDirs(dest.substr(0, slash))) {
                    return err;
                }
            }
        }
        Call call = get(asset->DownloadURL);
        call.accept = "application/octet-stream";
        call.timeout = kDownloadTimeout;
        // An address with credentials of its own is never the forge's.
        call.withCredentials =
            userInfoOf(asset->DownloadURL).empty() && OriginOf(asset->DownloadURL) == a_.client().origin();
        auto r = a_.client().Download(ctx, std::move(call), dest,
                                      {.label = Sprintf("Downloading %s", assetName), .writer = a_.options().progress});
        if (!r) {
            if (const auto* api = As<APIError>(r.error())) {
                return Errorf("failed to download asset: HTTP %d", api->StatusCode);
            }
            return Wrapf("failed to download asset: %w", r.error());
        }
        if (r->StatusCode != 200) {
            return Errorf("failed to download asset: HTTP %d", r->StatusCode);
        }
        return {};
    }
    Result<models::Release> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                std::string_view tag) override {
        return callRecord(a_.client(), ctx, get(repoPath(owner, repo) + "/releases/tags/" + Path::Segment("tag", tag)),
                          rec::kRelease<F>);
    }
    Result<std::vector<models::Release>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                              const models::ReleaseListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        std::function<bool(const models::Release&)> keep;
        // Forgejo's adapter lists drafts and pre-releases alike.
        if constexpr (F == Forge::Gitea) {
            keep = [opts](const models::Release& r) {
                return (opts.IncludeDrafts || !r.IsDraft) && (opts.IncludePrerelease || !r.IsPrerelease);
            };
        }
        return listPages<models::Release>(a_.client(), ctx, get(repoPath(owner, repo) + "/releases", q), opts.Limit,
                                          rec::kRelease<F>, keep);
    }

private:
    Adapter& a_;
};

template <Forge F>
class LabelServiceImpl final : public service::LabelService {
public:
    explicit LabelServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Label> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                 const models::LabelCreateOptions& opts) override {
        return callRecord(a_.client(), ctx,
                          withBody("POST", repoPath(owner, repo) + "/labels",
                                   json{{"name", opts.Name},
                                        {"color", opts.Color},
                                        {"description", opts.Description},
                                        {"exclusive", false},
                                        {"is_archived", false}}),
                          rec::kLabel);
    }
    // Labels are deleted by id: the name is looked up first.
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view name) override {
        auto ids = labelIDs(a_.client(), ctx, owner, repo, {std::string(name)});
        if (!ids) {
            return ids.error();
        }
        return callNoContent(a_.client(), ctx,
                             bodiless("DELETE", repoPath(owner, repo) + "/labels/" + num(ids->front())));
    }
    Result<std::vector<models::Label>> List(const Context& ctx, std::string_view owner,
                                            std::string_view repo) override {
        Query q;
        addPaging(q, 0, 0);
        return listPages<models::Label>(a_.client(), ctx, get(repoPath(owner, repo) + "/labels", q), 0, rec::kLabel);
    }

private:
    Adapter& a_;
};

template <Forge F>
class AuthServiceImpl final : public service::AuthService {
public:
    explicit AuthServiceImpl(Adapter& a) : a_(a) {}

    Error Login(const Context& ctx, std::string_view host, const Secret& token) override {
        if constexpr (F == Forge::Forgejo) {
            auto other = NewClient(ServerAddress(host, "", a_.apiBaseURL()), token, a_.client().requestTimeout());
            auto user = callRecord(*other, ctx, get("/user"), rec::kUser);
            return user ? Error() : user.error();
        } else {
            auto user = callRecord(a_.client(), ctx, get("/user"), rec::kUser);
            return user ? Error() : user.error();
        }
    }
    Error Logout(const Context&, std::string_view) override { return {}; }
    Result<std::vector<models::AuthEntry>> Status(const Context& ctx) override {
        models::AuthEntry entry{.Host = a_.Host(), .User = "", .Platform = platformOf(F), .Active = true, .Scopes = {}};
        if constexpr (F == Forge::Forgejo) {
            entry.Active = !a_.token().empty();
        } else {
            auto user = callRecord(a_.client(), ctx, get("/user"), rec::kUser);
            if (!user) {
                return user.error();
            }
            entry.User = user->Login;
        }
        return std::vector<models::AuthEntry>{std::move(entry)};
    }
    Result<Secret> Token(const Context&, std::string_view) override { return a_.token(); }

private:
    Adapter& a_;
};

template <Forge F>
class UserServiceImpl final : public service::UserService {
public:
    explicit UserServiceImpl(Adapter& a) : a_(a) {}

    Result<models::User> Get(const Context& ctx, std::string_view login) override {
        if (F == Forge::Gitea && login.empty()) {
            return Me(ctx);
        }
        return callOne<F, models::User>(a_.client(), ctx, get("/users/" + Path::Segment("user", login)), rec::kUser);
    }
    Result<models::User> Me(const Context& ctx) override {
        return callRecord(a_.client(), ctx, get("/user"), rec::kUser);
    }

private:
    Adapter& a_;
};

template <Forge F>
class OrgServiceImpl final : public service::OrgService {
public:
    explicit OrgServiceImpl(Adapter& a) : a_(a) {}

    Result<models::Organization> Get(const Context& ctx, std::string_view name) override {
        return callOne<F, models::Organization>(a_.client(), ctx, get("/orgs/" + Path::Segment("organization", name)),
                                                rec::kOrganization<F>);
    }
    Result<std::vector<models::Organization>> List(const Context& ctx, const models::OrgListOptions& opts) override {
        Query q;
        addPaging(q, opts.Page, opts.Limit);
        auto orgs = listPages<models::Organization>(a_.client(), ctx, get("/user/orgs", q), opts.Limit,
                                                    rec::kOrganization<F>);
        if constexpr (F == Forge::Forgejo) {
            if (orgs) {
                for (auto& o : *orgs) {
                    o.MemberCount = 0;
                    o.RepoCount = 0;
                }
            }
        }
        return orgs;
    }

private:
    Adapter& a_;
};

template <Forge F>
class SSHKeyServiceImpl final : public service::SSHKeyService {
public:
    explicit SSHKeyServiceImpl(Adapter& a) : a_(a) {}

    Result<models::SSHKey> Add(const Context& ctx, const models::SSHKeyAddOptions& opts) override {
        return callRecord(a_.client(), ctx,
                          withBody("POST", "/user/keys", json{{"title", opts.Title}, {"key", opts.Key}, {"read_only", false}}),
                          rec::kSSHKey);
    }
    Error Delete(const Context& ctx, int64_t keyID) override {
        return callNoContent(a_.client(), ctx, bodiless("DELETE", "/user/keys/" + num(keyID)));
    }
    Result<std::vector<models::SSHKey>> List(const Context& ctx) override {
        Query q;
        addPaging(q, 0, 0);
        return listPages<models::SSHKey>(a_.client(), ctx, get("/user/keys", q), 0, rec::kSSHKey);
    }

private:
    Adapter& a_;
};

template <Forge F>
class GistServiceImpl final : public service::GistService {
public:
    Result<models::Gist> Create(const Context&, const models::GistCreateOptions&) override { return unsupported(); }
    Error Delete(const Context&, std::string_view) override { return unsupported(); }
    Result<models::Gist> Get(const Context&, std::string_view) override { return unsupported(); }
    Result<std::vector<models::Gist>> List(const Context&, const models::GistListOptions&) override {
        return unsupported();
    }

private:
    static Error unsupported() { return models::NotSupported(platformOf(F), "Gist (GitEntries)"); }
};

template <Forge F>
class BoardServiceImpl final : public service::BoardService {
public:
    Error AddIssue(const Context&, std::string_view, std::string_view, std::string_view, int64_t) override {
        return unsupported();
    }
    Result<models::Board> Get(const Context&, std::string_view, std::string_view, std::string_view) override {
        return unsupported();
    }
    Result<std::vector<models::BoardItem>> Items(const Context&, std::string_view, std::string_view, std::string_view,
                                                 const models::BoardItemListOptions&) override {
        return unsupported();
    }
    Result<std::vector<models::Board>> List(const Context&, std::string_view, std::string_view,
                                            const models::BoardListOptions&) override {
        return unsupported();
    }
    Error MoveItem(const Context&, std::string_view, std::string_view, std::string_view, std::string_view,
                   const models::BoardMoveOptions&) override {
        return unsupported();
    }

private:
    static Error unsupported() { return models::NotSupported(platformOf(F), "board"); }
};

}  // namespace

struct ServicesBase {
    virtual ~ServicesBase() = default;
    virtual service::AuthService& auth() = 0;
    virtual service::BoardService& board() = 0;
    virtual service::CIService& ci() = 0;
    virtual service::GistService& gist() = 0;
    virtual service::IssueService& issue() = 0;
    virtual service::LabelService& label() = 0;
    virtual service::OrgService& org() = 0;
    virtual service::PRService& pr() = 0;
    virtual service::ReleaseService& release() = 0;
    virtual service::RepoService& repo() = 0;
    virtual service::SSHKeyService& sshKey() = 0;
    virtual service::UserService& user() = 0;
};

namespace {

template <Forge F>
struct Services final : ServicesBase {
    explicit Services(Adapter& a)
        : pr_(a), issue_(a), repo_(a), ci_(a), release_(a), label_(a), auth_(a), user_(a), org_(a), sshKey_(a) {}
    service::AuthService& auth() override { return auth_; }
    service::BoardService& board() override { return board_; }
    service::CIService& ci() override { return ci_; }
    service::GistService& gist() override { return gist_; }
    service::IssueService& issue() override { return issue_; }
    service::LabelService& label() override { return label_; }
    service::OrgService& org() override { return org_; }
    service::PRService& pr() override { return pr_; }
    service::ReleaseService& release() override { return release_; }
    service::RepoService& repo() override { return repo_; }
    service::SSHKeyService& sshKey() override { return sshKey_; }
    service::UserService& user() override { return user_; }

    PRServiceImpl<F> pr_;
    IssueServiceImpl<F> issue_;
    RepoServiceImpl<F> repo_;
    CIServiceImpl<F> ci_;
    ReleaseServiceImpl<F> release_;
    LabelServiceImpl<F> label_;
    AuthServiceImpl<F> auth_;
    UserServiceImpl<F> user_;
    OrgServiceImpl<F> org_;
    SSHKeyServiceImpl<F> sshKey_;
    GistServiceImpl<F> gist_;
    BoardServiceImpl<F> board_;
};

}  // namespace

// ---- adapter ----

Adapter::Adapter(Forge forge, std::string host, std::string server, Secret token, std::unique_ptr<Client> client,
                 const AdapterOptions& options)
    : forge_(forge),
      host_(std::move(host)),
      server_(std::move(server)),
      token_(std::move(token)),
      client_(std::move(client)),
      options_(options) {
    if (forge == Forge::Gitea) {
        services_ = std::make_unique<Services<Forge::Gitea>>(*this);
    } else {
        services_ = std::make_unique<Services<Forge::Forgejo>>(*this);
    }
}

Adapter::~Adapter() = default;

service::AuthService& Adapter::Auth() {
    return services_->auth();
}
service::BoardService& Adapter::Board() {
    return services_->board();
}
service::CIService& Adapter::CI() {
    return services_->ci();
}
service::Capabilities Adapter::Capabilities() const {
    return service::CapabilitiesFor(platformOf(forge_));
}
service::GistService& Adapter::Gist() {
    return services_->gist();
}
service::IssueService& Adapter::Issue() {
    return services_->issue();
}
service::LabelService& Adapter::Label() {
    return services_->label();
}
service::OrgService& Adapter::Org() {
    return services_->org();
}
service::PRService& Adapter::PR() {
    return services_->pr();
}
service::ReleaseService& Adapter::Release() {
    return services_->release();
}
service::RepoService& Adapter::Repo() {
    return services_->repo();
}
service::SSHKeyService& Adapter::SSHKey() {
    return services_->sshKey();
}
service::UserService& Adapter::User() {
    return services_->user();
}

Result<std::shared_ptr<Adapter>> NewFor(Forge forge, std::string_view host, std::string_view apiBaseURL,
                                        const Secret& token, const AdapterOptions& options) {
    const std::string_view fallback = forge == Forge::Gitea ? config::kGiteaHost : config::kForgejoHost;
    std::string server = ServerAddress(host, apiBaseURL, fallback);
    auto client = NewClient(server, token, options.requestTimeout);
    return std::make_shared<Adapter>(forge, host.empty() ? server : std::string(host), server, token,
                                     std::move(client), options);
}

Result<std::shared_ptr<Adapter>> New(std::string_view host, std::string_view apiBaseURL, const Secret& token,
                                     const AdapterOptions& options) {
    return NewFor(Forge::Gitea, host, apiBaseURL, token, options);
}

Result<std::shared_ptr<service::Platform>> NewPlatform(const service::AdapterConfig& cfg) {
    auto a = New(cfg.Host, cfg.APIBaseURL, cfg.Token, {.requestTimeout = kDefaultRequestTimeout});
    if (!a) {
        return a.error();
    }
    return std::shared_ptr<service::Platform>(std::move(*a));
}

}  // namespace zil::adapter::gitea
