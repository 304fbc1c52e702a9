/*
 * Answers requests to a code-hosting platform either by running the platform's own command-line
 * program or by calling a REST adapter. HybridAdapter hands out service objects that hold a Paths
 * snapshot; for some reads and creations such a service asks native() first, brings the answer
 * into the domain's form where needed, and otherwise passes the same arguments to its REST
 * counterpart. nativeTakes() judges the options of a call, and onlyREST() turns the program off
 * for that one call. A failed listing is remembered per program and host, so a failure seen by one
 * service steers the others to REST as well. Changing a switch reaches only services fetched
 * afterwards.
 */
#include "hybrid/adapter.hpp"

#include <optional>
#include <utility>

#include "cliwrapper/memory.hpp"
#include "errors/zil_error.hpp"
#include "logger/logger.hpp"
#include "service/repo_mirror_service.hpp"
#include "util/format.hpp"
#include "util/terminal_text.hpp"

namespace zil::hybrid {
namespace {

using Paths = HybridAdapter::Paths;

// Returned as a plain Error that converts to whatever the caller returns, so the same helper
// serves methods giving an Error and methods giving a Result.
Error notSupported() {
    return NewError("not supported");
}

// Names the refused operation in the message: "repo mirror in hybrid mode" gives "repo mirror in
// hybrid mode is not supported".
Error notSupportedIn(std::string_view what) {
    return errors::ZILError(errors::ErrorTypeGeneral, Sprintf("%s is not supported", what));
}

// The name serves both the debug log and, together with the host, as the key under which failed
// listings are remembered. It must therefore stay the same for a given platform. A platform
// outside the three cases falls through to "unknown" and shares that key with any other such
// platform on the same host.
std::string_view programOf(const cliwrapper::CLIWrapper& w) {
    switch (w.GetPlatform()) {
        case cliwrapper::PlatformType::GitHub:
            return "gh";
        case cliwrapper::PlatformType::GitLab:
            return "glab";
        case cliwrapper::PlatformType::Gitea:
            return "tea";
    }
    return "unknown";
}

// The first line of a failure, printable and short, for the debug log.
std::string firstLine(const Error& err) {
    std::string text = err.text();
    // Without a newline find() gives npos, and substr(0, npos) keeps the whole text, so a one-line
    // error passes through uncut.
    text = text.substr(0, text.find('\n'));
    if (text.size() > 300) {
        text.resize(300);
    }
    // Runs after the cut, so the 300-byte limit applies to the raw text and not to its converted
    // form.
    return VisibleControls(text);
}

// The native program's answer, or nullopt when it is not asked or fails (the failure only goes
// to the debug log: REST answers instead).
template <class R>
using ValueOf = std::remove_cvref_t<decltype(*std::declval<R&>())>;

// The call returns a Result<T>, and ValueOf strips it to T, so the caller gets std::optional<T>.
// An optional holding an empty vector still counts as an answer: a listing that finds nothing is
// returned as it is and REST is not asked.
template <class F>
auto native(const Paths& p, std::string_view operation, F&& call)
    -> std::optional<ValueOf<std::invoke_result_t<F, cliwrapper::CLIWrapper&>>> {
    // Covers both a service built with the program switched off and a call whose options went
    // through onlyREST(). The pointer has to be tested here because programOf() below dereferences
    // it.
    if (!p.enableCLI || !p.wrapper) {
        return std::nullopt;
    }
    // A program whose listing failed for this host a moment ago (not logged in there, no access)
    // is not run again for every command: REST answers straight away for a while.
    const bool listing = operation.ends_with(" list");
    // The check applies to views and creations too, although only listings set the mark. After a
    // failed "issue list" a "pr view" on the same host therefore goes straight to REST.
    if (cliwrapper::RecentlyUnserved(programOf(*p.wrapper), p.host)) {
        logger::Debug("Native CLI passed over: it could not serve this host recently", "program", programOf(*p.wrapper),
                      "operation", operation);
        return std::nullopt;
    }
    auto result = call(*p.wrapper);
    // Only operation names ending in " list" mark the host. A view can fail simply because the
    // number or tag does not exist, which says nothing about whether the program can serve the
    // host. A new listing has to keep that ending in its operation name to take part.
    if (!result && listing) {
        cliwrapper::RememberUnserved(programOf(*p.wrapper), p.host);
    }
    if (result) {
        return std::move(*result);
    }
    logger::Debug("Native CLI failed, using the REST API", "program", programOf(*p.wrapper), "operation", operation,
                  "error", firstLine(result.error()));
    return std::nullopt;
}

// The native programs' state words in the domain's: "OPEN", "opened" -> "open", "MERGED" -> "merged".
std::string domainState(std::string state) {
    // Lowers ASCII letters by hand, so the result does not depend on the locale and bytes outside
    // A to Z stay untouched.
    for (auto& c : state) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Only the exact word "opened" needs a translation after lowering: "Opened" becomes "opened"
    // and then the open state, while "CLOSED" is finished as "closed".
    return state == "opened" ? std::string(models::PRStateOpen) : state;
}

// Adjusts whichever of the fields State, MergedAt and Platform the record type has. The requires
// checks are settled at compile time, so one template serves all the record types, and a type with
// none of these fields passes through unchanged without any compile error.
template <class T>
void normalize(T& record, const models::PlatformType& platform) {
    if constexpr (requires { record.State; }) {
        // Has to come before the MergedAt step, which compares State with the domain's word for
        // open; a raw "OPEN" would not match there.
        record.State = domainState(std::move(record.State));
    }
    if constexpr (requires { record.MergedAt; }) {
        // As the REST records have it: a merged pull request has a merge time, not a closing time.
        if (record.MergedAt || record.State == models::PRStateOpen) {
            // A record with both times keeps only MergedAt, and an open one loses any closing time
            // the program reported. One that was closed without a merge keeps its ClosedAt.
            record.ClosedAt.reset();
        }
    }
    if constexpr (requires { record.Platform; }) {
        record.Platform = platform;
    }
}

// Takes the record by value, so callers can move the native answer in and get the adjusted one
// back without a copy.
template <class T>
T normalized(T record, const models::PlatformType& platform) {
    normalize(record, platform);
    return record;
}

// Overload resolution prefers this more specialised template for a vector. Were it missing, the
// single-record version would accept the vector, find no State or Platform in it, and return the
// records unadjusted without a compile error.
template <class T>
std::vector<T> normalized(std::vector<T> records, const models::PlatformType& platform) {
    for (auto& r : records) {
        normalize(r, platform);
    }
    return records;
}

// Whether the native program receives everything the options ask for (see cliwrapper).
bool nativeTakes(const models::PRListOptions& o) {
    // An option not tested here does not send the call to REST, so a new field that the wrapper
    // ignores needs a test in this expression, or the listing would come back unfiltered. Page 0
    // and page 1 both count as the first page; page 2 goes to REST.
    return o.Author.empty() && o.Labels.empty() && o.BaseBranch.empty() && o.Search.empty() && o.Page <= 1 &&
           o.SortBy.empty() && o.SortDir.empty();
}
bool nativeTakes(const models::IssueListOptions& o) {
    // Filters by assignee in addition to the author; a listing with either set is left to REST.
    return o.Author.empty() && o.Assignee.empty() && o.Labels.empty() && o.Search.empty() && o.Page <= 1 &&
           o.SortBy.empty() && o.SortDir.empty();
}
bool nativeTakes(const models::PRCreateOptions& o) {
    // One draft flag, label, assignee, reviewer or milestone is enough to send the whole creation
    // to REST, so the request is never split between the two paths.
    return !o.IsDraft && o.Labels.empty() && o.Assignees.empty() && o.Reviewers.empty() && o.Milestone.empty();
}
bool nativeTakes(const models::IssueCreateOptions& o) {
    // An issue with labels, assignees or a milestone is created over REST in one call rather than
    // natively with those parts dropped.
    return o.Labels.empty() && o.Assignees.empty() && o.Milestone.empty();
}
bool nativeTakes(const models::ReleaseListOptions& o) {
    // The draft and pre-release switches are not tested because ReleaseService::List applies them
    // itself to the native answer.
    return o.Page <= 1;
}
// With Owner "acme" and no other filter, a GitHub listing goes to REST while a GitLab one may run
// natively. A null wrapper counts as not passing the owner, which changes nothing in the end,
// since native() declines without a wrapper anyway.
bool nativeTakes(const models::RepoListOptions& o, const cliwrapper::CLIWrapper* w) {
    // gh is not given the owner; glab and tea are.
    const bool ownerPassed = w != nullptr && w->GetPlatform() != cliwrapper::PlatformType::GitHub;
    return (o.Owner.empty() || ownerPassed) && o.Type.empty() && o.Visibility.empty() && o.Sort.empty() &&
           o.Page <= 1 && !o.Archived && !o.Fork && o.Language.empty();
}

// Works on a copy, so the service's own p_ keeps its switch for later calls. The wrapper and REST
// adapter are shared pointers, so the copy refers to the same objects.
Paths onlyREST(Paths p) {
    p.enableCLI = false;
    return p;
}

// Listing, viewing and creating may run natively; the remaining operations go to REST whatever the
// CLI switch says. p_ is set once in the constructor, so a caller holding this service sees the
// same behaviour after the adapter's switches change.
class PRService final : public service::PRService {
public:
    explicit PRService(Paths p) : p_(std::move(p)) {}
    const Paths& paths() const { return p_; }

    Result<std::vector<models::PullRequest>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  const models::PRListOptions& opts) override {
        const Paths p = nativeTakes(opts) ? p_ : onlyREST(p_);
        // The options are passed by address, which holds because native() runs the call before it
        // returns. A failure shows up here as an empty optional, and control falls to the REST
        // call below.
        if (auto got = native(p, "pr list", [&](auto& w) { return w.ListPullRequests(ctx, owner, repo, &opts); })) {
            return normalized(std::move(*got), p_.platform);
        }
        return rest([&](auto& s) { return s.List(ctx, owner, repo, opts); });
    }
    Result<models::PullRequest> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                    int64_t number) override {
        // Uses p_ directly, without a nativeTakes() test, because a view carries no options the
        // program could miss.
        if (auto got = native(p_, "pr view", [&](auto& w) { return w.GetPullRequest(ctx, owner, repo, number); })) {
            return normalized(std::move(*got), p_.platform);
        }
        return rest([&](auto& s) { return s.Get(ctx, owner, repo, number); });
    }
    Result<models::PullRequest> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                       const models::PRCreateOptions& opts) override {
        // A plain creation keeps the native path; one with IsDraft set, for example, gets a copy
        // with enableCLI false, so native() returns at once and REST creates the draft.
        const Paths p = nativeTakes(opts) ? p_ : onlyREST(p_);
        if (auto got = native(p, "pr create", [&](auto& w) { return w.CreatePullRequest(ctx, owner, repo, &opts); })) {
            return normalized(std::move(*got), p_.platform);
        }
        return rest([&](auto& s) { return s.Create(ctx, owner, repo, opts); });
    }
    Result<models::PullRequest> Update(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, const models::PRCreateOptions& opts) override {
        return rest([&](auto& s) { return s.Update(ctx, owner, repo, number, opts); });
    }
    Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return rest([&](auto& s) { return s.Close(ctx, owner, repo, number); });
    }
    Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return rest([&](auto& s) { return s.Reopen(ctx, owner, repo, number); });
    }
    Error Merge(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                const models::PRMergeOptions& opts) override {
        return rest([&](auto& s) { return s.Merge(ctx, owner, repo, number, opts); });
    }
    Result<std::string> Diff(const Context& ctx, std::string_view owner, std::string_view repo,
                             int64_t number) override {
        return rest([&](auto& s) { return s.Diff(ctx, owner, repo, number); });
    }
    Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
        return rest([&](auto& s) { return s.Comments(ctx, owner, repo, number); });
    }
    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
        return rest([&](auto& s) { return s.AddComment(ctx, owner, repo, number, body); });
    }
    Error RequestReview(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                        const std::vector<std::string>& reviewers) override {
        return rest([&](auto& s) { return s.RequestReview(ctx, owner, repo, number, reviewers); });
    }

private:
    // The return type is that of the call itself, so one helper serves methods returning an Error
    // and those returning a Result. The REST service is fetched anew for each call instead of
    // being stored, and p_.rest keeps its adapter alive meanwhile.
    template <class F>
    auto rest(F&& call) -> decltype(call(std::declval<service::PRService&>())) {
        if (!p_.enableREST || !p_.rest) {
            return notSupported();
        }
        return call(p_.rest->PR());
    }

    Paths p_;
};

// Follows the same pattern as PRService: list, view and create may be native, while changes to an
// existing issue, its comments, assignees and labels go to REST.
class IssueService final : public service::IssueService {
public:
    explicit IssueService(Paths p) : p_(std::move(p)) {}
    const Paths& paths() const { return p_; }

    Result<std::vector<models::Issue>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                            const models::IssueListOptions& opts) override {
        // Decided for this call alone: a listing filtered by label uses REST, and the next one
        // without filters can use the program again.
        const Paths p = nativeTakes(opts) ? p_ : onlyREST(p_);
        if (auto got = native(p, "issue list", [&](auto& w) { return w.ListIssues(ctx, owner, repo, &opts); })) {
            return normalized(std::move(*got), p_.platform);
        }
        return rest([&](auto& s) { return s.List(ctx, owner, repo, opts); });
    }
    Result<models::Issue> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                              int64_t number) override {
        if (auto got = native(p_, "issue view", [&](auto& w) { return w.GetIssue(ctx, owner, repo, number); })) {
            return normalized(std::move(*got), p_.platform);
        }
        return rest([&](auto& s) { return s.Get(ctx, owner, repo, number); });
    }
    Result<models::Issue> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                 const models::IssueCreateOptions& opts) override {
        const Paths p = nativeTakes(opts) ? p_ : onlyREST(p_);
        if (auto got = native(p, "issue create", [&](auto& w) { return w.CreateIssue(ctx, owner, repo, &opts); })) {
            return normalized(std::move(*got), p_.platform);
        }
        return rest([&](auto& s) { return s.Create(ctx, owner, repo, opts); });
    }
    Result<models::Issue> Update(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                                 const models::IssueCreateOptions& opts) override {
        return rest([&](auto& s) { return s.Update(ctx, owner, repo, number, opts); });
    }
    Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return rest([&](auto& s) { return s.Close(ctx, owner, repo, number); });
    }
    Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        return rest([&](auto& s) { return s.Reopen(ctx, owner, repo, number); });
    }
    Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner, std::string_view repo,
                                                  int64_t number) override {
        return rest([&](auto& s) { return s.Comments(ctx, owner, repo, number); });
    }
    Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number, std::string_view body) override {
        return rest([&](auto& s) { return s.AddComment(ctx, owner, repo, number, body); });
    }
    Error SetAssignees(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                       const std::vector<std::string>& assignees) override {
        return rest([&](auto& s) { return s.SetAssignees(ctx, owner, repo, number, assignees); });
    }
    Error SetLabels(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                    const std::vector<std::string>& labels) override {
        return rest([&](auto& s) { return s.SetLabels(ctx, owner, repo, number, labels); });
    }

private:
    // Refuses with a plain error when REST is switched off or absent, so with both paths off even
    // a listing ends here as "not supported".
    template <class F>
    auto rest(F&& call) -> decltype(call(std::declval<service::IssueService&>())) {
        if (!p_.enableREST || !p_.rest) {
            return notSupported();
        }
        return call(p_.rest->Issue());
    }

    Paths p_;
};

// Lists and views releases natively where possible; creating, deleting and downloading go to REST.
class ReleaseService final : public service::ReleaseService {
public:
    explicit ReleaseService(Paths p) : p_(std::move(p)) {}
    const Paths& paths() const { return p_; }

    Result<std::vector<models::Release>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                              const models::ReleaseListOptions& opts) override {
        const Paths p = nativeTakes(opts) ? p_ : onlyREST(p_);
        if (auto got = native(p, "release list", [&](auto& w) { return w.ListReleases(ctx, owner, repo, &opts); })) {
            // The programs list drafts and pre-releases alike; the options decide, as over REST.
            std::vector<models::Release> kept;
            for (auto& r : *got) {
                // A release that is both a draft and a pre-release needs both options set to stay.
                // With only IncludePrerelease set, a draft is dropped even if it is a pre-release.
                // The result can be shorter than what the program returned, or empty, and REST is
                // still not asked to fill it up.
                if ((opts.IncludeDrafts || !r.IsDraft) && (opts.IncludePrerelease || !r.IsPrerelease)) {
                    kept.push_back(std::move(r));
                }
            }
            return normalized(std::move(kept), p_.platform);
        }
        return rest([&](auto& s) { return s.List(ctx, owner, repo, opts); });
    }
    Result<models::Release> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                std::string_view tag) override {
        // No filter is applied here: a release asked for by its tag is returned even when it is a
        // draft or a pre-release.
        if (auto got = native(p_, "release view", [&](auto& w) { return w.GetRelease(ctx, owner, repo, tag); })) {
            return normalized(std::move(*got), p_.platform);
        }
        return rest([&](auto& s) { return s.Get(ctx, owner, repo, tag); });
    }
    Result<models::Release> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                   const models::ReleaseCreateOptions& opts) override {
        return rest([&](auto& s) { return s.Create(ctx, owner, repo, opts); });
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag) override {
        return rest([&](auto& s) { return s.Delete(ctx, owner, repo, tag); });
    }
    Error DownloadAsset(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag,
                        std::string_view assetName, std::string_view destPath) override {
        return rest([&](auto& s) { return s.DownloadAsset(ctx, owner, repo, tag, assetName, destPath); });
    }

private:
    template <class F>
    auto rest(F&& call) -> decltype(call(std::declval<service::ReleaseService&>())) {
        if (!p_.enableREST || !p_.rest) {
            return notSupported();
        }
        return call(p_.rest->Release());
    }

    Paths p_;
};

// Implements the mirror interface next to the ordinary one, so mirror operations can be reached on
// the same object. They have no native path and are forwarded to the REST adapter's repository
// service through mirrors().
class RepoService final : public service::RepoService, public service::RepoMirrorService {
public:
    explicit RepoService(Paths p) : p_(std::move(p)) {}
    const Paths& paths() const { return p_; }

    Result<std::vector<models::Repository>> List(const Context& ctx, const models::RepoListOptions& opts) override {
        // The wrapper is passed along because the answer depends on its platform, not only on the
        // options.
        const Paths p = nativeTakes(opts, p_.wrapper.get()) ? p_ : onlyREST(p_);
        if (auto got = native(p, "repo list", [&](auto& w) { return w.ListRepositories(ctx, &opts); })) {
            return normalized(std::move(*got), p_.platform);
        }
        return rest("repo list", [&](auto& s) { return s.List(ctx, opts); });
    }
    Result<models::Repository> Get(const Context& ctx, std::string_view owner, std::string_view repo) override {
        if (auto got = native(p_, "repo view", [&](auto& w) { return w.GetRepository(ctx, owner, repo); })) {
            return normalized(std::move(*got), p_.platform);
        }
        // The name given here appears in the refusal message, whereas "repo view" above is what
        // the native path logs, so the two need not agree.
        return rest("repo get", [&](auto& s) { return s.Get(ctx, owner, repo); });
    }
    Result<models::Repository> Create(const Context& ctx, const models::RepoCreateOptions& opts) override {
        return rest("repo create", [&](auto& s) { return s.Create(ctx, opts); });
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return rest("repo delete", [&](auto& s) { return s.Delete(ctx, owner, repo); });
    }
    Result<models::Repository> Fork(const Context& ctx, std::string_view owner, std::string_view repo,
                                    std::string_view org) override {
        return rest("repo fork", [&](auto& s) { return s.Fork(ctx, owner, repo, org); });
    }
    Result<std::vector<std::string>> Topics(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return rest("repo topics", [&](auto& s) { return s.Topics(ctx, owner, repo); });
    }
    Error SetTopics(const Context& ctx, std::string_view owner, std::string_view repo,
                    const std::vector<std::string>& topics) override {
        return rest("repo set topics", [&](auto& s) { return s.SetTopics(ctx, owner, repo, topics); });
    }
    Result<std::vector<models::User>> Contributors(const Context& ctx, std::string_view owner,
                                                   std::string_view repo) override {
        return rest("repo contributors", [&](auto& s) { return s.Contributors(ctx, owner, repo); });
    }

    Result<std::vector<models::RepoMirror>> ListPushMirrors(const Context& ctx, std::string_view owner,
                                                            std::string_view repo,
                                                            const models::RepoMirrorListOptions& opts) override {
        // Looked up on each call, and null has to be handled before use: it means that there is no
        // mirror service to forward to.
        auto* m = mirrors();
        if (m == nullptr) {
            return notSupportedIn("repo mirror in hybrid mode");
        }
        return m->ListPushMirrors(ctx, owner, repo, opts);
    }
    Result<models::RepoMirror> CreatePushMirror(const Context& ctx, std::string_view owner, std::string_view repo,
                                                const models::RepoMirrorCreateOptions& opts) override {
        auto* m = mirrors();
        if (m == nullptr) {
            return notSupportedIn("repo mirror in hybrid mode");
        }
        return m->CreatePushMirror(ctx, owner, repo, opts);
    }
    Error DeletePushMirror(const Context& ctx, std::string_view owner, std::string_view repo,
                           std::string_view remoteName) override {
        auto* m = mirrors();
        return m == nullptr ? notSupportedIn("repo mirror in hybrid mode") : m->DeletePushMirror(ctx, owner, repo, remoteName);
    }
    Error SyncMirror(const Context& ctx, std::string_view owner, std::string_view repo) override {
        auto* m = mirrors();
        return m == nullptr ? notSupportedIn("repo mirror in hybrid mode") : m->SyncMirror(ctx, owner, repo);
    }

private:
    // Null covers REST being switched off or absent as well as a null from AsRepoMirrorService(),
    // so callers report one and the same error for all of these. The pointer belongs to the REST
    // adapter and must not be deleted.
    service::RepoMirrorService* mirrors() const {
        if (!p_.enableREST || !p_.rest) {
            return nullptr;
        }
        return service::AsRepoMirrorService(p_.rest->Repo());
    }
    // Unlike the helpers of the other services, this one takes the operation's name for the error:
    // "repo fork" becomes "repo fork in hybrid mode", and notSupportedIn() appends "is not
    // supported".
    template <class F>
    auto rest(std::string_view op, F&& call) -> decltype(call(std::declval<service::RepoService&>())) {
        if (!p_.enableREST || !p_.rest) {
            return notSupportedIn(Sprintf("%s in hybrid mode", op));
        }
        return call(p_.rest->Repo());
    }

    Paths p_;
};

// Only listing has a native path; creating and deleting labels need REST and are refused without
// it.
class LabelService final : public service::LabelService {
public:
    explicit LabelService(Paths p) : p_(std::move(p)) {}
    const Paths& paths() const { return p_; }

    Result<std::vector<models::Label>> List(const Context& ctx, std::string_view owner, std::string_view repo) override {
        if (auto got = native(p_, "label list", [&](auto& w) { return w.ListLabels(ctx, owner, repo); })) {
            // Labels are handed on as the wrapper gave them, without passing through normalized().
            return std::move(*got);
        }
        if (!p_.enableREST || !p_.rest) {
            return notSupported();
        }
        return p_.rest->Label().List(ctx, owner, repo);
    }
    Result<models::Label> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                 const models::LabelCreateOptions& opts) override {
        if (!p_.enableREST || !p_.rest) {
            return notSupported();
        }
        return p_.rest->Label().Create(ctx, owner, repo, opts);
    }
    Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view name) override {
        return !p_.enableREST || !p_.rest ? notSupported() : p_.rest->Label().Delete(ctx, owner, repo, name);
    }

private:
    Paths p_;
};

// Asks the program only for the current user; looking up somebody else by login needs REST.
class UserService final : public service::UserService {
public:
    explicit UserService(Paths p) : p_(std::move(p)) {}
    const Paths& paths() const { return p_; }

    Result<models::User> Me(const Context& ctx) override {
        // The operation name does not end in " list", so a failure here sends this call to REST
        // without marking the host. An existing mark still makes it skip the program.
        if (auto got = native(p_, "current user", [&](auto& w) { return w.GetCurrentUser(ctx); })) {
            return std::move(*got);
        }
        if (!p_.enableREST || !p_.rest) {
            return notSupportedIn("user service in hybrid mode");
        }
        return p_.rest->User().Me(ctx);
    }
    Result<models::User> Get(const Context& ctx, std::string_view login) override {
        if (!p_.enableREST || !p_.rest) {
            return notSupportedIn("user service in hybrid mode");
        }
        return p_.rest->User().Get(ctx, login);
    }

private:
    Paths p_;
};

}  // namespace

// The services handed out so far, one list per kind: each keeps the switches it was built with.
struct HybridAdapter::Services {
    // The vectors hold pointers, so growing one moves the pointers and not the services, and
    // references returned earlier stay valid. Entries are not removed before the adapter is
    // destroyed, so callers must not keep a service beyond the adapter's life.
    std::vector<std::unique_ptr<PRService>> pr;
    std::vector<std::unique_ptr<IssueService>> issue;
    std::vector<std::unique_ptr<ReleaseService>> release;
    std::vector<std::unique_ptr<RepoService>> repo;
    std::vector<std::unique_ptr<LabelService>> label;
    std::vector<std::unique_ptr<UserService>> user;
};

// Members are initialised in the order the class declares them, with wrapper_ and rest_ first. The
// later initialisers must read those members and not the parameters, which are already moved from
// and empty by then. A null rest gives an empty host and leaves REST off.
HybridAdapter::HybridAdapter(std::shared_ptr<cliwrapper::CLIWrapper> wrapper, std::shared_ptr<service::Platform> rest,
                             models::PlatformType platform)
    : wrapper_(std::move(wrapper)),
      rest_(std::move(rest)),
      platform_(std::move(platform)),
      host_(rest_ ? rest_->Host() : std::string()),
      enableCLI_(wrapper_ && wrapper_->IsAvailable()),
      enableREST_(rest_ != nullptr),
      services_(std::make_unique<Services>()) {}

// Defined here because Services is complete only in this source file; the unique_ptr to it could
// not be destroyed from the header, where it is merely declared.
HybridAdapter::~HybridAdapter() = default;

// The values are matched to the fields of Paths by position. The two switches are neighbours of
// the same type, so swapping them would still compile and would exchange the paths.
HybridAdapter::Paths HybridAdapter::paths() const {
    return Paths{wrapper_, rest_, platform_, enableCLI_, enableREST_, host_};
}

// The latest service of its kind when the switches have not changed since, else a new one.
template <class S>
S& HybridAdapter::serviceFor(std::vector<std::unique_ptr<S>>& handedOut) {
    // The empty test must come first, since back() on an empty vector is undefined. Only the
    // switches are compared because the wrapper, REST adapter, platform and host do not change
    // after construction. Only the latest service is considered: going from on to off and back to
    // on, with a fetch at each stage, creates three services.
    if (handedOut.empty() || handedOut.back()->paths().enableCLI != enableCLI_ ||
        handedOut.back()->paths().enableREST != enableREST_) {
        handedOut.push_back(std::make_unique<S>(paths()));
    }
    return *handedOut.back();
}

// Callers should fetch the service again after changing a switch; a reference obtained earlier
// goes on using the old setting.
service::PRService& HybridAdapter::PR() {
    return serviceFor(services_->pr);
}
service::IssueService& HybridAdapter::Issue() {
    return serviceFor(services_->issue);
}
service::ReleaseService& HybridAdapter::Release() {
    return serviceFor(services_->release);
}
service::RepoService& HybridAdapter::Repo() {
    return serviceFor(services_->repo);
}
service::LabelService& HybridAdapter::Label() {
    return serviceFor(services_->label);
}
service::UserService& HybridAdapter::User() {
    return serviceFor(services_->user);
}

// The factory never builds a hybrid adapter without a REST adapter; these have no native path.
service::AuthService& HybridAdapter::Auth() {
    // Dereferences rest_ without consulting enableREST_, so switching REST off does not stop this
    // service or the others forwarded below.
    return rest_->Auth();
}
service::BoardService& HybridAdapter::Board() {
    return rest_->Board();
}
service::CIService& HybridAdapter::CI() {
    return rest_->CI();
}
service::GistService& HybridAdapter::Gist() {
    return rest_->Gist();
}
service::OrgService& HybridAdapter::Org() {
    return rest_->Org();
}
service::SSHKeyService& HybridAdapter::SSHKey() {
    return rest_->SSHKey();
}

// Reports what the REST adapter can do whatever the switches say; without one, a
// default-constructed value is returned.
service::Capabilities HybridAdapter::Capabilities() const {
    return rest_ ? rest_->Capabilities() : service::Capabilities{};
}

// Asks the wrapper again on every attempt to switch on, so a program that has become available
// since construction can be picked up. The request can go unfulfilled, and CLIEnabled() tells the
// outcome. Switching off does not query the wrapper.
void HybridAdapter::SetEnableCLI(bool on) {
    enableCLI_ = on && wrapper_ && wrapper_->IsAvailable();
}

// Without a REST adapter the switch stays off whatever is asked. With both switches off, the
// services fetched afterwards refuse their operations.
void HybridAdapter::SetEnableREST(bool on) {
    enableREST_ = on && rest_ != nullptr;
}

}  // namespace zil::hybrid
