/*
 * Lists, views and creates pull requests, issues, repositories and releases by running gh, glab or
 * tea and decoding the JSON they print. NewCLIWrapperForHost checks the program, prepares its
 * environment and picks the wrapper class for the platform. Each method of a wrapper builds an
 * argument list and passes it, with a record table that maps JSON names to model members, to
 * runObject or runList. Create commands take another path: their answer is searched for an address
 * and the rest is filled from the request. The environment has to be set before the executor moves
 * into its wrapper, since the wrappers offer no way to change it later.
 */
#include "cliwrapper/wrapper.hpp"

#include <optional>
#include <utility>

#include "cliwrapper/executor.hpp"
#include "config/platform_routing.hpp"
#include "util/format.hpp"
#include "util/time.hpp"
#include "wire/document.hpp"
#include "wire/record.hpp"

namespace zil::cliwrapper {
namespace {

using models::Issue, models::Label, models::PullRequest, models::Release, models::Repository, models::User;
using namespace wire;

// Given to the executor of each wrapper built here. It is separate from kRunnerTimeout in
// runner.hpp, so changing one leaves the other as it is.
constexpr Duration kRunTimeout = std::chrono::seconds(30);

// A timestamp as RFC 3339 text; anything else leaves the zero time.
std::optional<Time> parseTime(std::string_view text) {
    // The parse error is dropped on purpose: one odd date should not cost the whole record.
    auto t = ParseRFC3339(text);
    return t ? std::optional<Time>(*t) : std::nullopt;
}

// A moment that may not have happened: gh writes Go's zero time ("0001-01-01T00:00:00Z") for a
// pull request or issue that was never closed or merged, which is no time at all.
std::optional<Time> parseEventTime(std::string_view text) {
    // The zero time is valid RFC 3339, so parseTime alone would accept it and an open issue would
    // carry a closing date. The test looks at the year: "0001-01-01T00:00:00Z" gives nullopt, and
    // a text starting with "2024-" goes on to parseTime.
    return text.starts_with("0001-") ? std::nullopt : parseTime(text);
}

// GitLab knows private, internal and public; internal counts as not private here, as does an empty
// or unknown word.
bool isPrivateVisibility(std::string_view visibility) {
    return visibility == "private";
}

// clang-format off
// gh's --json field names.
namespace gh {
// Turns an object such as {"login": "ann"} into a User with just the login set. It serves the
// authors and the requested reviewers.
inline constexpr auto kLogin = record<User>(field<&User::Login>("login"));
// Assignees are read with their display name as well, so Name is filled for them but not for
// authors.
inline constexpr auto kPerson = record<User>(field<&User::Login>("login"), field<&User::Name>("name"));
// The labels nested in pull requests and issues; the label listing itself is decoded with kLabel
// further down.
inline constexpr auto kGHLabel = record<Label>(
    field<&Label::Name>("name").required(),
    field<&Label::Color>("color"),
    field<&Label::Description>("description"));
// Shared by pull requests and issues. gh calls the date dueOn, and a text that is no RFC 3339 time
// leaves the due date unset.
inline constexpr auto kMilestone = record<models::Milestone>(
    field<&models::Milestone::Number>("number"),
    field<&models::Milestone::Title>("title"),
    field<&models::Milestone::Description>("description"),
    field<&models::Milestone::DueDate, parseTime>("dueOn"));
// What a pull request has in every listing; a view adds the sizes of the change.
inline constexpr const char* kPullRequestFields =
    "number,title,state,author,body,createdAt,updatedAt,closedAt,mergedAt,headRefName,baseRefName,url,isDraft,"
    "labels,assignees,reviewRequests,milestone";
// Kept apart from the common names so that only GetPullRequest asks for them.
inline constexpr const char* kPullRequestViewFields = "additions,deletions,changedFiles";
// One table for both the listing and the view. gh prints just the fields named after --json, so in
// a listing Additions, Deletions and ChangedFiles keep their defaults. A member added here also
// needs its JSON name in kPullRequestFields or kPullRequestViewFields, or it will never be filled.
// The closing and merging times go through parseEventTime, because gh writes a zero time for them;
// the other two go through parseTime.
inline constexpr auto kPullRequest = record<PullRequest>(
    field<&PullRequest::Number>("number").required(),
    field<&PullRequest::Title>("title").required(),
    field<&PullRequest::State>("state"),
    field<&PullRequest::Author>("author", kLogin),
    field<&PullRequest::Body>("body"),
    field<&PullRequest::SourceBranch>("headRefName"),
    field<&PullRequest::TargetBranch>("baseRefName"),
    field<&PullRequest::URL>("url"),
    field<&PullRequest::IsDraft>("isDraft"),
    field<&PullRequest::Labels>("labels", kGHLabel),
    field<&PullRequest::Assignees>("assignees", kPerson),
    field<&PullRequest::Reviewers>("reviewRequests", kLogin),
    field<&PullRequest::Milestone>("milestone", kMilestone),
    field<&PullRequest::Additions>("additions"),
    field<&PullRequest::Deletions>("deletions"),
    field<&PullRequest::ChangedFiles>("changedFiles"),
    field<&PullRequest::CreatedAt, parseTime>("createdAt"),
    field<&PullRequest::UpdatedAt, parseTime>("updatedAt"),
    field<&PullRequest::ClosedAt, parseEventTime>("closedAt"),
    field<&PullRequest::MergedAt, parseEventTime>("mergedAt"));
// Must name what kIssue reads: a field missing from this list is not printed by gh, and its member
// silently keeps its default.
inline constexpr const char* kIssueFields =
    "number,title,state,author,body,createdAt,updatedAt,closedAt,url,labels,assignees,milestone";
// Used by both ListIssues and GetIssue, which ask for the same fields, so a listed issue is as
// complete as a viewed one.
inline constexpr auto kIssue = record<Issue>(
    field<&Issue::Number>("number").required(),
    field<&Issue::Title>("title").required(),
    field<&Issue::State>("state"),
    field<&Issue::Author>("author", kLogin),
    field<&Issue::Body>("body"),
    field<&Issue::URL>("url"),
    field<&Issue::Labels>("labels", kGHLabel),
    field<&Issue::Assignees>("assignees", kPerson),
    field<&Issue::Milestone>("milestone", kMilestone),
    field<&Issue::CreatedAt, parseTime>("createdAt"),
    field<&Issue::UpdatedAt, parseTime>("updatedAt"),
    field<&Issue::ClosedAt, parseEventTime>("closedAt"));
// A record of Repository rather than User, so that the login lands in the repository itself:
// {"owner": {"login": "acme"}} sets Owner to "acme". kRepository applies it inside the "owner"
// object.
inline constexpr auto kOwner = record<Repository>(field<&Repository::Owner>("login"));
inline constexpr auto kRepository = record<Repository>(
    field<&Repository::Name>("name").required(),
    within("owner", kOwner),
    field<&Repository::Description>("description"),
    field<&Repository::IsPrivate>("isPrivate"),
    field<&Repository::Language>("language"),
    field<&Repository::Stars>("stars"),
    field<&Repository::Forks>("forksCount"),
    field<&Repository::CreatedAt, parseTime>("createdAt"),
    field<&Repository::UpdatedAt, parseTime>("updatedAt"));
// Body is filled only by GetRelease; ListReleases does not ask for "body", so listed releases have
// it empty. Only the tag is marked required.
inline constexpr auto kRelease = record<Release>(
    field<&Release::TagName>("tagName").required(),
    field<&Release::Name>("name"),
    field<&Release::Body>("body"),
    field<&Release::Author>("author", kLogin),
    field<&Release::IsPrerelease>("isPrerelease"),
    field<&Release::IsDraft>("isDraft"),
    field<&Release::CreatedAt, parseTime>("createdAt"));
// Reads the object that the --jq filter in GetCurrentUser builds, hence avatar_url in the REST
// spelling and not in the camel case of gh's --json fields. The two have to change together.
inline constexpr auto kUser = record<User>(
    field<&User::Login>("login").required(),
    field<&User::Name>("name"),
    field<&User::Email>("email"),
    field<&User::AvatarURL>("avatar_url"));
}  // namespace gh

// glab's JSON: GitLab's REST field names.
namespace glab {
// GitLab names an account by username, where gh says login; both end up in User::Login.
inline constexpr auto kUsername = record<User>(field<&User::Login>("username"));
// iid is the number within the project, the one shown to users and taken by `glab mr view`;
// GitLab's id is unique across the whole server and would name another merge request. Members
// without an entry here, such as Labels, IsDraft and ClosedAt, keep their defaults, so callers
// cannot tell an empty value from one that was not read.
inline constexpr auto kPullRequest = record<PullRequest>(
    field<&PullRequest::Number>("iid").required(),
    field<&PullRequest::Title>("title").required(),
    field<&PullRequest::State>("state"),
    field<&PullRequest::Author>("author", kUsername),
    field<&PullRequest::Body>("description"),
    field<&PullRequest::SourceBranch>("source_branch"),
    field<&PullRequest::TargetBranch>("target_branch"),
    field<&PullRequest::URL>("web_url"),
    field<&PullRequest::CreatedAt, parseTime>("created_at"),
    field<&PullRequest::UpdatedAt, parseTime>("updated_at"));
// Uses iid for the same reason as the merge requests. Labels, assignees, milestone and closing
// time are not read.
inline constexpr auto kIssue = record<Issue>(
    field<&Issue::Number>("iid").required(),
    field<&Issue::Title>("title").required(),
    field<&Issue::State>("state"),
    field<&Issue::Author>("author", kUsername),
    field<&Issue::Body>("description"),
    field<&Issue::URL>("web_url"),
    field<&Issue::CreatedAt, parseTime>("created_at"),
    field<&Issue::UpdatedAt, parseTime>("updated_at"));
// GitLab gives a word where the model has a flag, so visibility passes through
// isPrivateVisibility: "private" gives true, "internal" and "public" give false. Owner and
// Language are not read, and the time of the last activity stands in for UpdatedAt.
inline constexpr auto kRepository = record<Repository>(
    field<&Repository::Name>("name").required(),
    field<&Repository::Description>("description"),
    field<&Repository::IsPrivate, isPrivateVisibility>("visibility"),
    field<&Repository::Stars>("star_count"),
    field<&Repository::Forks>("forks_count"),
    field<&Repository::CreatedAt, parseTime>("created_at"),
    field<&Repository::UpdatedAt, parseTime>("last_activity_at"));
// GitLab calls the release notes description. There is no entry for the prerelease and draft
// flags, so both keep their defaults.
inline constexpr auto kRelease = record<Release>(
    field<&Release::TagName>("tag_name").required(),
    field<&Release::Name>("name"),
    field<&Release::Body>("description"),
    field<&Release::Author>("author", kUsername),
    field<&Release::CreatedAt, parseTime>("created_at"));
// The login is marked required, so that an answer without an account name is not taken for a user.
inline constexpr auto kUser = record<User>(
    field<&User::Login>("username").required(),
    field<&User::Name>("name"),
    field<&User::Email>("email"),
    field<&User::AvatarURL>("avatar_url"));
}  // namespace glab

// tea's JSON: Gitea's REST field names.
namespace tea {
inline constexpr auto kUsername = record<User>(field<&User::Login>("username"));
// The branch name sits under the same key, "ref", in both nested objects, so each side needs a
// record of its own to reach its own member. {"head": {"ref": "fix"}, "base": {"ref": "main"}}
// gives SourceBranch "fix" and TargetBranch "main".
inline constexpr auto kHeadRef = record<PullRequest>(field<&PullRequest::SourceBranch>("ref"));
inline constexpr auto kBaseRef = record<PullRequest>(field<&PullRequest::TargetBranch>("ref"));
// within opens "head" and "base" but keeps writing to the same pull request, so no intermediate
// type is needed. Draft state, labels, reviewers and the closing and merging times have no entry
// and keep their defaults.
inline constexpr auto kPullRequest = record<PullRequest>(
    field<&PullRequest::Number>("index").required(),
    field<&PullRequest::Title>("title").required(),
    field<&PullRequest::State>("state"),
    field<&PullRequest::Author>("poster", kUsername),
    field<&PullRequest::Body>("body"),
    within("head", kHeadRef),
    within("base", kBaseRef),
    field<&PullRequest::URL>("html_url"),
    field<&PullRequest::CreatedAt, parseTime>("created_at"),
    field<&PullRequest::UpdatedAt, parseTime>("updated_at"));
// Number, title and state carry the same JSON names as in the pull request table; labels,
// assignees and milestone are not read.
inline constexpr auto kIssue = record<Issue>(
    field<&Issue::Number>("index").required(),
    field<&Issue::Title>("title").required(),
    field<&Issue::State>("state"),
    field<&Issue::Author>("poster", kUsername),
    field<&Issue::Body>("body"),
    field<&Issue::URL>("html_url"),
    field<&Issue::CreatedAt, parseTime>("created_at"),
    field<&Issue::UpdatedAt, parseTime>("updated_at"));
// "private" is already a boolean here, so it needs no converter, unlike the visibility word of
// glab. Owner is not read.
inline constexpr auto kRepository = record<Repository>(
    field<&Repository::Name>("name").required(),
    field<&Repository::Description>("description"),
    field<&Repository::IsPrivate>("private"),
    field<&Repository::Language>("language"),
    field<&Repository::Stars>("stars_count"),
    field<&Repository::Forks>("forks_count"),
    field<&Repository::CreatedAt, parseTime>("created_at"),
    field<&Repository::UpdatedAt, parseTime>("updated_at"));
// Unlike the glab table this one has both flags, so prereleases and drafts can be told apart.
inline constexpr auto kRelease = record<Release>(
    field<&Release::TagName>("tag_name").required(),
    field<&Release::Name>("name"),
    field<&Release::Body>("body"),
    field<&Release::Author>("publisher", kUsername),
    field<&Release::IsPrerelease>("is_prerelease"),
    field<&Release::IsDraft>("is_draft"),
    field<&Release::CreatedAt, parseTime>("created_at"));
// The signed-in account is read by "login", while kUsername above reads people inside other
// records by "username". The display name is under full_name.
inline constexpr auto kUser = record<User>(
    field<&User::Login>("login").required(),
    field<&User::Name>("full_name"),
    field<&User::Email>("email"),
    field<&User::AvatarURL>("avatar_url"));
}  // namespace tea

// The label listings of all three programs use these names, so one table serves the three
// ListLabels methods.
inline constexpr auto kLabel = record<Label>(
    field<&Label::Name>("name").required(),
    field<&Label::Color>("color"),
    field<&Label::Description>("description"));
// clang-format on

// Runs args and decodes the one JSON object it prints.
template <class T, size_t N>
Result<T> runObject(const CLIExecutor& exec, const Context& ctx, const std::vector<std::string>& args,
                    const Record<T, N>& rec) {
    // An error of the run is passed on as it is, so callers can still match the program's own
    // message; only decoding errors get a prefix.
    auto out = exec.Execute(ctx, args);
    if (!out) {
        return out.error();
    }
    Document doc;
    T value{};
    // The Error is true when something went wrong. Members already filled at that point are
    // dropped with value, so a caller gets a whole record or an error.
    if (Error err = DecodeObject(doc, *out, rec, value)) {
        return Wrapf("failed to parse JSON output: %w", err);
    }
    return value;
}

// Runs args and decodes the JSON array it prints (null: no records).
template <class T, size_t N>
Result<std::vector<T>> runList(const CLIExecutor& exec, const Context& ctx, const std::vector<std::string>& args,
                               const Record<T, N>& rec) {
    auto out = exec.Execute(ctx, args);
    if (!out) {
        return out.error();
    }
    std::vector<T> items;
    std::string_view trimmed = *out;
    // Only the end is trimmed, which is enough for the line break that the programs print after
    // their JSON: "null\n" becomes "null".
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ' || trimmed.back() == '\r')) {
        trimmed.remove_suffix(1);
    }
    // Go encodes a nil slice as null, so a program written in Go may print it for a listing
    // without entries. That is an empty result, not a decoding error.
    if (trimmed == "null") {
        return items;
    }
    Document doc;
    // The decoder gets the untrimmed text, as white space around JSON is allowed. Each record is
    // moved into items as it is completed; if a later one fails, the earlier ones are dropped and
    // the error is returned.
    if (Error err = DecodeList(doc, *out, rec, "", [&](T& item) {
            items.push_back(std::move(item));
            return true;
        })) {
        return Wrapf("failed to parse JSON array: %w", err);
    }
    return items;
}

// An empty value means not set: the flag is left out too, so the program's own default applies.
// Flag and value are separate arguments, so a title such as "fix the build" stays one argument
// without quoting.
void addIf(std::vector<std::string>& args, std::string_view flag, std::string_view value) {
    if (!value.empty()) {
        args.emplace_back(flag);
        args.emplace_back(value);
    }
}

// Zero and negative limits mean no limit was asked for, and the program's default page applies. A
// limit of 50 adds the two arguments "--limit" and "50" when that is the flag.
void addLimit(std::vector<std::string>& args, std::string_view flag, int64_t limit) {
    if (limit > 0) {
        args.emplace_back(flag);
        args.push_back(std::to_string(limit));
    }
}

// The shared part of the three wrappers: the executor and the create commands' answer.
class Base : public CLIWrapper {
public:
    // Takes the executor over as it is, so its environment must be complete by now.
    explicit Base(CLIExecutor exec) : exec_(std::move(exec)) {}
    Result<std::string> GetVersion() const override { return exec_.GetVersion(); }
    bool IsAvailable() const override { return exec_.IsAvailable(); }

protected:
    // Runs a create command; the new record is what was asked for plus the printed address.
    Result<PullRequest> createPR(const Context& ctx, const std::vector<std::string>& args,
                                 const models::PRCreateOptions& opts) {
        // The create commands are not asked for JSON. Their output is plain text, from which just
        // the address is taken.
        auto out = exec_.Execute(ctx, args);
        if (!out) {
            return out.error();
        }
        // Number and State are not known from the answer and keep their defaults; a caller that
        // needs them has to fetch the pull request.
        PullRequest pr;
        pr.Title = opts.Title;
        pr.Body = opts.Body;
        pr.SourceBranch = opts.SourceBranch;
        pr.TargetBranch = opts.TargetBranch;
        // The run has succeeded by now, so an output without an address is no error: URL is then
        // empty.
        pr.URL = ParseCreatedURL(*out);
        return pr;
    }
    Result<Issue> createIssue(const Context& ctx, const std::vector<std::string>& args,
                              const models::IssueCreateOptions& opts) {
        // Works as createPR does: a failed run is returned unchanged, and a successful one yields
        // the requested title and body with the printed address.
        auto out = exec_.Execute(ctx, args);
        if (!out) {
            return out.error();
        }
        Issue issue;
        issue.Title = opts.Title;
        issue.Body = opts.Body;
        issue.URL = ParseCreatedURL(*out);
        return issue;
    }

    // Protected because the methods of the derived classes pass it straight to runObject and
    // runList.
    CLIExecutor exec_;
};

// Drives gh. The host matters twice: in the repository argument that target builds, and in the
// environment for commands that name no repository, such as GetCurrentUser.
class GitHubWrapper final : public Base {
public:
    GitHubWrapper(CLIExecutor exec, std::string host) : Base(std::move(exec)), host_(std::move(host)) {}

    PlatformType GetPlatform() const override { return PlatformType::GitHub; }

    Result<std::vector<PullRequest>> ListPullRequests(const Context& ctx, std::string_view owner,
                                                      std::string_view repo,
                                                      const models::PRListOptions* opts) override {
        std::vector<std::string> args{"pr", "list", "--repo", target(owner, repo), "--json", gh::kPullRequestFields};
        // Options may be null, which means gh's defaults for state and number of entries.
        if (opts != nullptr) {
            addIf(args, "--state", opts->State);
            addLimit(args, "--limit", opts->Limit);
        }
        return runList(exec_, ctx, args, gh::kPullRequest);
    }
    Result<PullRequest> GetPullRequest(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number) override {
        // The first constant is made a std::string because two char pointers cannot be added. The
        // result is one comma-separated argument, as --json expects.
        return runObject(exec_, ctx,
                         {"pr", "view", std::to_string(number), "--repo", target(owner, repo), "--json",
                          std::string(gh::kPullRequestFields) + "," + gh::kPullRequestViewFields},
                         gh::kPullRequest);
    }
    Result<PullRequest> CreatePullRequest(const Context& ctx, std::string_view owner, std::string_view repo,
                                          const models::PRCreateOptions* opts) override {
        // Refused before anything runs: creating has no sensible defaults, unlike the listings,
        // where null options are fine.
        if (opts == nullptr) {
            return NewError("PR create options are required");
        }
        // Options that are empty are not passed, so gh decides about them. The same opts go to
        // createPR, which copies them into the result.
        std::vector<std::string> args{"pr", "create", "--repo", target(owner, repo)};
        addIf(args, "--title", opts->Title);
        addIf(args, "--body", opts->Body);
        addIf(args, "--head", opts->SourceBranch);
        addIf(args, "--base", opts->TargetBranch);
        return createPR(ctx, args, *opts);
    }
    Result<std::vector<Issue>> ListIssues(const Context& ctx, std::string_view owner, std::string_view repo,
                                          const models::IssueListOptions* opts) override {
        // Asks for the fields of kIssue by name, as gh prints JSON only for the fields listed
        // after --json.
        std::vector<std::string> args{"issue", "list", "--repo", target(owner, repo), "--json", gh::kIssueFields};
        if (opts != nullptr) {
            addIf(args, "--state", opts->State);
            addLimit(args, "--limit", opts->Limit);
        }
        return runList(exec_, ctx, args, gh::kIssue);
    }
    Result<Issue> GetIssue(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) override {
        // The number is a positional argument of view, placed before the flags.
        return runObject(
            exec_, ctx,
            {"issue", "view", std::to_string(number), "--repo", target(owner, repo), "--json", gh::kIssueFields},
            gh::kIssue);
    }
    Result<Issue> CreateIssue(const Context& ctx, std::string_view owner, std::string_view repo,
                              const models::IssueCreateOptions* opts) override {
        // Checked first, since opts is dereferenced below.
        if (opts == nullptr) {
            return NewError("issue create options are required");
        }
        std::vector<std::string> args{"issue", "create", "--repo", target(owner, repo)};
        addIf(args, "--title", opts->Title);
        addIf(args, "--body", opts->Body);
        return createIssue(ctx, args, *opts);
    }
    Result<std::vector<Repository>> ListRepositories(const Context& ctx,
                                                     const models::RepoListOptions* opts) override {
        std::vector<std::string> args{"repo", "list", "--json", kRepoFields};
        if (opts != nullptr) {
            addLimit(args, "--limit", opts->Limit);
        }
        return runList(exec_, ctx, args, gh::kRepository);
    }
    Result<Repository> GetRepository(const Context& ctx, std::string_view owner, std::string_view repo) override {
        // `gh repo view` takes the repository as its positional argument, not through --repo as
        // the other commands do.
        return runObject(exec_, ctx, {"repo", "view", target(owner, repo), "--json", kRepoFields}, gh::kRepository);
    }
    Result<std::vector<Release>> ListReleases(const Context& ctx, std::string_view owner, std::string_view repo,
                                              const models::ReleaseListOptions* opts) override {
        // The notes are left out of the listing; GetRelease asks for "body" as well.
        std::vector<std::string> args{"release", "list", "--repo", target(owner, repo), "--json",
                                      "tagName,name,createdAt,author,isPrerelease,isDraft"};
        if (opts != nullptr) {
            addLimit(args, "--limit", opts->Limit);
        }
        return runList(exec_, ctx, args, gh::kRelease);
    }
    Result<Release> GetRelease(const Context& ctx, std::string_view owner, std::string_view repo,
                               std::string_view tag) override {
        // The tag is passed as it is given, as one argument. The field list differs from that of
        // ListReleases by "body" only.
        return runObject(exec_, ctx,
                         {"release", "view", std::string(tag), "--repo", target(owner, repo), "--json",
                          "tagName,name,body,createdAt,author,isPrerelease,isDraft"},
                         gh::kRelease);
    }
    Result<std::vector<Label>> ListLabels(const Context& ctx, std::string_view owner, std::string_view repo) override {
        // Takes no limit, so the number of labels is whatever gh lists by default.
        return runList(exec_, ctx, {"label", "list", "--repo", target(owner, repo), "--json", "name,color,description"},
                       kLabel);
    }
    Result<User> GetCurrentUser(const Context& ctx) override {
        // `gh api user` returns the whole REST record of the signed-in account; the filter cuts it
        // down to a small object. Of its members, kUser reads all but bio. Which server is asked
        // follows from GH_HOST in the environment, as the command names no host.
        return runObject(exec_, ctx,
                         {"api", "user", "--jq",
                          "{login: .login, name: .name, email: .email, bio: .bio, avatar_url: .avatar_url}"},
                         gh::kUser);
    }

private:
    static constexpr const char* kRepoFields =
        "name,owner,description,createdAt,updatedAt,isPrivate,language,stars,stargazersCount,forksCount";

    // gh accepts OWNER/REPO and HOST/OWNER/REPO. With no host or the public one, the result is
    // "acme/tool"; with a host h of its own it is "h/acme/tool".
    std::string target(std::string_view owner, std::string_view repo) const {
        if (host_.empty() || host_ == config::kGitHubHost) {
            return Sprintf("%s/%s", owner, repo);
        }
        return Sprintf("%s/%s/%s", host_, owner, repo);
    }

    std::string host_;
};

// Drives glab, where pull requests are merge requests ("mr"). The flags differ from gh's in name:
// -R for the repository, --output json for the format, --description for the body.
class GitLabWrapper final : public Base {
public:
    GitLabWrapper(CLIExecutor exec, std::string host) : Base(std::move(exec)), host_(std::move(host)) {}

    PlatformType GetPlatform() const override { return PlatformType::GitLab; }

    Result<std::vector<PullRequest>> ListPullRequests(const Context& ctx, std::string_view owner,
                                                      std::string_view repo,
                                                      const models::PRListOptions* opts) override {
        // glab prints its full JSON, so there is no list of fields to keep in step with the record
        // table, as there is for gh.
        std::vector<std::string> args{"mr", "list", "-R", target(owner, repo), "--output", "json"};
        if (opts != nullptr) {
            addIf(args, "--state", opts->State);
            // The limit is sent as the page size, where gh takes it as the number of entries to
            // fetch.
            addLimit(args, "--per-page", opts->Limit);
        }
        return runList(exec_, ctx, args, glab::kPullRequest);
    }
    Result<PullRequest> GetPullRequest(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number) override {
        // number is the iid, the same value that kPullRequest stores in Number, so a listed merge
        // request can be viewed by its Number.
        return runObject(exec_, ctx, {"mr", "view", std::to_string(number), "-R", target(owner, repo), "--output", "json"},
                         glab::kPullRequest);
    }
    Result<PullRequest> CreatePullRequest(const Context& ctx, std::string_view owner, std::string_view repo,
                                          const models::PRCreateOptions* opts) override {
        // The message says MR, as GitLab users know it; the rule is that of the GitHub wrapper.
        if (opts == nullptr) {
            return NewError("MR create options are required");
        }
        std::vector<std::string> args{"mr", "create", "-R", target(owner, repo)};
        addIf(args, "--title", opts->Title);
        addIf(args, "--description", opts->Body);
        addIf(args, "--source", opts->SourceBranch);
        addIf(args, "--target", opts->TargetBranch);
        return createPR(ctx, args, *opts);
    }
    Result<std::vector<Issue>> ListIssues(const Context& ctx, std::string_view owner, std::string_view repo,
                                          const models::IssueListOptions* opts) override {
        std::vector<std::string> args{"issue", "list", "-R", target(owner, repo), "--output", "json"};
        if (opts != nullptr) {
            // State is passed on untranslated, so it has to be a word that the program at hand
            // understands.
            addIf(args, "--state", opts->State);
            addLimit(args, "--per-page", opts->Limit);
        }
        return runList(exec_, ctx, args, glab::kIssue);
    }
    Result<Issue> GetIssue(const Context& ctx, std::string_view owner, std::string_view repo,
                           int64_t number) override {
        return runObject(exec_, ctx,
                         {"issue", "view", std::to_string(number), "-R", target(owner, repo), "--output", "json"},
                         glab::kIssue);
    }
    Result<Issue> CreateIssue(const Context& ctx, std::string_view owner, std::string_view repo,
                              const models::IssueCreateOptions* opts) override {
        // Null is refused here, before any command is run.
        if (opts == nullptr) {
            return NewError("issue create options are required");
        }
        std::vector<std::string> args{"issue", "create", "-R", target(owner, repo)};
        addIf(args, "--title", opts->Title);
        addIf(args, "--description", opts->Body);
        return createIssue(ctx, args, *opts);
    }
    Result<std::vector<Repository>> ListRepositories(const Context& ctx,
                                                     const models::RepoListOptions* opts) override {
        std::vector<std::string> args{"repo", "list", "--output", "json"};
        if (opts != nullptr) {
            // A given owner narrows the listing to that group; without one, glab chooses what to
            // list.
            addIf(args, "--group", opts->Owner);
            addLimit(args, "--per-page", opts->Limit);
        }
        return runList(exec_, ctx, args, glab::kRepository);
    }
    Result<Repository> GetRepository(const Context& ctx, std::string_view owner, std::string_view repo) override {
        // The repository is positional here as well, in the form that target gives.
        return runObject(exec_, ctx, {"repo", "view", target(owner, repo), "--output", "json"}, glab::kRepository);
    }
    Result<std::vector<Release>> ListReleases(const Context& ctx, std::string_view owner, std::string_view repo,
                                              const models::ReleaseListOptions* opts) override {
        std::vector<std::string> args{"release", "list", "-R", target(owner, repo), "--output", "json"};
        if (opts != nullptr) {
            // There is no state to filter by, so the limit is the only option passed on.
            addLimit(args, "--per-page", opts->Limit);
        }
        return runList(exec_, ctx, args, glab::kRelease);
    }
    Result<Release> GetRelease(const Context& ctx, std::string_view owner, std::string_view repo,
                               std::string_view tag) override {
        return runObject(exec_, ctx, {"release", "get", std::string(tag), "-R", target(owner, repo), "--output", "json"},
                         glab::kRelease);
    }
    Result<std::vector<Label>> ListLabels(const Context& ctx, std::string_view owner, std::string_view repo) override {
        // Decoded with the shared kLabel, so the result looks the same as from the other two
        // programs.
        return runList(exec_, ctx, {"label", "list", "-R", target(owner, repo), "--output", "json"}, kLabel);
    }
    Result<User> GetCurrentUser(const Context& ctx) override {
        return runObject(exec_, ctx, {"auth", "status", "--output", "json"}, glab::kUser);
    }

private:
    // For a host of its own the repository becomes a full https address, which glab's -R accepts,
    // so the command does not depend on the directory it runs in. Otherwise it is "acme/tool".
    // owner may hold subgroups: "acme/libs" and "tool" give "acme/libs/tool".
    std::string target(std::string_view owner, std::string_view repo) const {
        if (host_.empty() || host_ == config::kGitLabHost) {
            return Sprintf("%s/%s", owner, repo);
        }
        return Sprintf("https://%s/%s/%s", host_, owner, repo);
    }

    std::string host_;
};

// Drives tea, which keeps servers and credentials as named logins in its own configuration. Each
// forge command below therefore carries --login, and that name, not a host, decides which server
// is asked.
class GiteaWrapper final : public Base {
public:
    GiteaWrapper(CLIExecutor exec, std::string login) : Base(std::move(exec)), login_(std::move(login)) {}

    PlatformType GetPlatform() const override { return PlatformType::Gitea; }

    Result<std::vector<PullRequest>> ListPullRequests(const Context& ctx, std::string_view owner,
                                                      std::string_view repo,
                                                      const models::PRListOptions* opts) override {
        // `tea pulls` without a number lists; with one, as in GetPullRequest, it shows a single
        // pull request.
        std::vector<std::string> args{"pulls", "--login", login_, "--repo", target(owner, repo), "--output", "json"};
        if (opts != nullptr) {
            addIf(args, "--state", opts->State);
            addLimit(args, "--limit", opts->Limit);
        }
        return runList(exec_, ctx, args, tea::kPullRequest);
    }
    Result<PullRequest> GetPullRequest(const Context& ctx, std::string_view owner, std::string_view repo,
                                       int64_t number) override {
        // The number follows the command directly, which turns the listing into a view; the output
        // is then decoded as one object instead of an array.
        return runObject(exec_, ctx,
                         {"pulls", std::to_string(number), "--login", login_, "--repo", target(owner, repo), "--output",
                          "json"},
                         tea::kPullRequest);
    }
    Result<PullRequest> CreatePullRequest(const Context& ctx, std::string_view owner, std::string_view repo,
                                          const models::PRCreateOptions* opts) override {
        if (opts == nullptr) {
            return NewError("PR create options are required");
        }
        // The body goes out as --description, while the branches use --head and --base as with gh.
        std::vector<std::string> args{"pulls", "create", "--login", login_, "--repo", target(owner, repo)};
        addIf(args, "--title", opts->Title);
        addIf(args, "--description", opts->Body);
        addIf(args, "--head", opts->SourceBranch);
        addIf(args, "--base", opts->TargetBranch);
        return createPR(ctx, args, *opts);
    }
    Result<std::vector<Issue>> ListIssues(const Context& ctx, std::string_view owner, std::string_view repo,
                                          const models::IssueListOptions* opts) override {
        // Issues follow the pattern of pulls: the bare command lists, a number after it shows one
        // issue.
        std::vector<std::string> args{"issues", "--login", login_, "--repo", target(owner, repo), "--output", "json"};
        if (opts != nullptr) {
            addIf(args, "--state", opts->State);
            addLimit(args, "--limit", opts->Limit);
        }
        return runList(exec_, ctx, args, tea::kIssue);
    }
    Result<Issue> GetIssue(const Context& ctx, std::string_view owner, std::string_view repo,
                           int64_t number) override {
        // Expects a single object; an array printed here would be a decoding error from runObject.
        return runObject(exec_, ctx,
                         {"issues", std::to_string(number), "--login", login_, "--repo", target(owner, repo), "--output",
                          "json"},
                         tea::kIssue);
    }
    Result<Issue> CreateIssue(const Context& ctx, std::string_view owner, std::string_view repo,
                              const models::IssueCreateOptions* opts) override {
        if (opts == nullptr) {
            return NewError("issue create options are required");
        }
        // The result carries only title, body and address, since createIssue does not read the
        // issue back.
        std::vector<std::string> args{"issues", "create", "--login", login_, "--repo", target(owner, repo)};
        addIf(args, "--title", opts->Title);
        addIf(args, "--description", opts->Body);
        return createIssue(ctx, args, *opts);
    }
    Result<std::vector<Repository>> ListRepositories(const Context& ctx,
                                                     const models::RepoListOptions* opts) override {
        std::vector<std::string> args{"repos", "--login", login_, "--output", "json"};
        if (opts != nullptr) {
            // An empty Owner leaves the flag out, and the login alone decides what is listed.
            addIf(args, "--owner", opts->Owner);
            addLimit(args, "--limit", opts->Limit);
        }
        return runList(exec_, ctx, args, tea::kRepository);
    }
    Result<Repository> GetRepository(const Context& ctx, std::string_view owner, std::string_view repo) override {
        // The repository is positional and takes the place of the --repo flag used elsewhere.
        return runObject(exec_, ctx, {"repo", target(owner, repo), "--login", login_, "--output", "json"},
                         tea::kRepository);
    }
    Result<std::vector<Release>> ListReleases(const Context& ctx, std::string_view owner, std::string_view repo,
                                              const models::ReleaseListOptions* opts) override {
        std::vector<std::string> args{"releases", "--login", login_, "--repo", target(owner, repo), "--output", "json"};
        if (opts != nullptr) {
            addLimit(args, "--limit", opts->Limit);
        }
        return runList(exec_, ctx, args, tea::kRelease);
    }
    Result<Release> GetRelease(const Context& ctx, std::string_view owner, std::string_view repo,
                               std::string_view tag) override {
        // tag is copied into a std::string, because the arguments are a vector of strings and a
        // view does not convert by itself.
        return runObject(exec_, ctx,
                         {"release", std::string(tag), "--login", login_, "--repo", target(owner, repo), "--output",
                          "json"},
                         tea::kRelease);
    }
    Result<std::vector<Label>> ListLabels(const Context& ctx, std::string_view owner, std::string_view repo) override {
        return runList(exec_, ctx, {"labels", "--login", login_, "--repo", target(owner, repo), "--output", "json"},
                       kLabel);
    }
    Result<User> GetCurrentUser(const Context& ctx) override {
        // Names the login as well, so the user is the one of that server and not of tea's default
        // login.
        return runObject(exec_, ctx, {"user", "--login", login_, "--output", "json"}, tea::kUser);
    }

private:
    // Needs no host, as the login already stands for the server; hence static, unlike target in
    // the other two wrappers.
    static std::string target(std::string_view owner, std::string_view repo) { return Sprintf("%s/%s", owner, repo); }

    // Never empty when built by NewCLIWrapperForHost as long as kGiteaHost is not, since that is
    // the last fallback.
    std::string login_;
};

}  // namespace

std::string_view PlatformTypeText(PlatformType kind) {
    // There is no default label, so that compilers can warn when a new platform is not handled
    // here. The return after the switch covers a value outside the enumerators.
    switch (kind) {
        case PlatformType::GitHub:
            return "github";
        case PlatformType::GitLab:
            return "gitlab";
        case PlatformType::Gitea:
            return "gitea";
    }
    return "unknown";
}

Result<std::unique_ptr<CLIWrapper>> NewCLIWrapperForHost(PlatformType kind, const std::string& binaryPath,
                                                         const std::string& host, const std::string& login,
                                                         const Secret& token) {
    // Checked apart from availability, so that a missing path gets a message of its own instead of
    // one that ends in nothing.
    if (binaryPath.empty()) {
        return NewError("binary path is required");
    }
    CLIExecutor exec(binaryPath, kRunTimeout);
    // Fails here, once, rather than at the first command of a wrapper that could not run anything.
    if (!exec.IsAvailable()) {
        return Errorf("CLI binary not available: %s", binaryPath);
    }
    // A reference into token, valid while the caller's Secret lives; the strings below copy from
    // it.
    const std::string& secret = token.reveal();
    std::vector<std::string> env;
    switch (kind) {
        case PlatformType::GitHub:
            env = GHEnvironment(host, token);
            // Comes before the move in the next line: afterwards the executor belongs to the
            // wrapper, and exec must not be used again.
            exec.SetEnv(std::move(env));
            return std::unique_ptr<CLIWrapper>(std::make_unique<GitHubWrapper>(std::move(exec), host));
        case PlatformType::GitLab:
            // The public host is glab's default, so nothing is set for it. For another host both
            // variable names are set to the same address.
            if (!host.empty() && host != config::kGitLabHost) {
                env.push_back("GITLAB_HOST=https://" + host);
                env.push_back("GL_HOST=https://" + host);
            }
            // Without a token no variable is set, so glab can still use what it has stored from
            // its own login.
            if (!secret.empty()) {
                env.push_back("GITLAB_TOKEN=" + secret);
                env.push_back("GLAB_TOKEN=" + secret);
            }
            exec.SetEnv(std::move(env));
            return std::unique_ptr<CLIWrapper>(std::make_unique<GitLabWrapper>(std::move(exec), host));
        case PlatformType::Gitea: {
            // The name of the tea login: the one given, else the host, else the default Gitea
            // host. With login "" and host "h", the commands run with --login h, which requires a
            // tea login of that name.
            std::string name = !login.empty() ? login : !host.empty() ? host : std::string(config::kGiteaHost);
            return std::unique_ptr<CLIWrapper>(std::make_unique<GiteaWrapper>(std::move(exec), std::move(name)));
        }
    }
    // Reached only when kind holds none of the three enumerators, as each case above returns.
    return Errorf("unsupported platform: %v", PlatformTypeText(kind));
}

// Builds the variables that point gh at a host and sign it in. No host and no token give an empty
// list, so gh keeps its own settings. The public host with a token gives GH_TOKEN alone; another
// host with a token gives GH_HOST, GH_TOKEN and GH_ENTERPRISE_TOKEN.
std::vector<std::string> GHEnvironment(std::string_view host, const Secret& token) {
    std::vector<std::string> env;
    const bool ownHost = !host.empty() && host != config::kGitHubHost;
    if (ownHost) {
        env.push_back("GH_HOST=" + std::string(host));
    }
    if (!token.empty()) {
        env.push_back("GH_TOKEN=" + token.reveal());
        // gh reads GH_ENTERPRISE_TOKEN for GitHub Enterprise Server hosts and GH_TOKEN for the
        // public one, so for another host both are set.
        if (ownHost) {
            env.push_back("GH_ENTERPRISE_TOKEN=" + token.reveal());
        }
    }
    return env;
}

// Searches in two passes. A line that starts with an address wins, and the first such line is
// taken; only if there is none does the last address inside running text count. An output without
// either gives an empty string.
std::string ParseCreatedURL(std::string_view output) {
    // The scheme has to be in lower case and at the very start, which is why each line is trimmed
    // first.
    auto isURL = [](std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); };
    auto trim = [](std::string_view s) {
        const auto first = s.find_first_not_of(" \t\r\n\v\f");
        // Text of white space alone has no first character to start from; without this return,
        // substr would throw for npos.
        if (first == std::string_view::npos) {
            return std::string_view();
        }
        // The length is last - first + 1: in "  ab " first is 2 and last is 3, which gives the two
        // characters "ab".
        return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
    };
    const std::string_view text = trim(output);
    // The bound includes text.size(), so an empty text is looked at once, finds no line break and
    // leaves through the break below.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        // The last line has no line break after it, so it runs to the end of the text. Trimming
        // also removes the \r of a Windows line ending.
        std::string_view line = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (isURL(line)) {
            return std::string(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    // Second pass, word by word, for answers that put the address inside a sentence.
    std::string last;
    for (size_t i = 0; i < text.size();) {
        size_t begin = text.find_first_not_of(" \t\r\n\v\f", i);
        if (begin == std::string_view::npos) {
            break;
        }
        size_t end = text.find_first_of(" \t\r\n\v\f", begin);
        std::string_view word = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (isURL(word)) {
            // Overwritten by each further match, so the last address in the text is the one
            // returned.
            last = std::string(word);
        }
        // end is the white space after the word, which the next search skips. A word at the end of
        // the text gives npos, and text.size() then ends the loop.
        i = end == std::string_view::npos ? text.size() : end;
    }
    return last;
}

}  // namespace zil::cliwrapper
