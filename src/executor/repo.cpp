/*
 * Runs the repository commands and the push mirror commands on a connected App. View and the
 * mirror operations first settle owner/repo through resolveRepoTarget, then fetch the adapter;
 * list and create work without a repository target. The mirror operations share prepareMirrorCall,
 * which also makes sure the forge offers a mirror service. Adding a mirror does the most: it
 * checks the input, picks credentials with the helpers of repo_mirror and only then calls the
 * forge. Service failures are wrapped with the command's name, mostly with a hint on what to
 * check.
 */
#include "executor/repo.hpp"

#include <utility>

#include "app/app.hpp"
#include "config/normalize_host.hpp"
#include "config/parse_url.hpp"
#include "config/validate.hpp"
#include "errors/zil_error.hpp"
#include "executor/operation.hpp"
#include "executor/repo_mirror.hpp"
#include "models/platform.hpp"
#include "util/format.hpp"

namespace zil::executor {

namespace {

// Goes through the same check as a user's interval: 8 hours are 28,800,000 ms, well over the 10
// minute minimum.
constexpr char kDefaultMirrorInterval[] = "8h0m0s";

struct RepoTarget {
    std::string owner;
    std::string repo;
};

// owner/repo with empty parts taken from the App, checked against the App's host and kind;
// a failed check is wrapped with command.
Result<RepoTarget> resolveRepoTarget(app::App& app, const std::string& owner, const std::string& repo,
                                     std::string_view command) {
    // Each part falls back on its own: owner "a" with an empty repo gives "a" plus the App's repo.
    // The App's values may be empty too, hence the check that follows.
    RepoTarget target{owner.empty() ? app.GetOwner() : owner, repo.empty() ? app.GetRepo() : repo};
    if (target.owner.empty() || target.repo.empty()) {
        return validationError("owner and repo are required", "owner/repo");
    }
    if (Error err = config::ValidateRepoInfo(target.owner, target.repo, app.GetHost(), app.GetPlatform())) {
        return errors::WrapError(err, command);
    }
    return target;
}

// The push-mirror service of the connected adapter; "repo mirror on <forge> is not supported"
// when its repository service offers none.
Result<service::RepoMirrorService*> mirrorService(app::App& app, std::string_view command) {
    auto adapter = connectedAdapter(app, command);
    if (!adapter) {
        return adapter.error();
    }
    // Mirror support is optional for a forge, so a null result here is an expected answer and
    // becomes an error the user can read.
    service::RepoMirrorService* mirrors = service::AsRepoMirrorService((*adapter)->Repo());
    if (mirrors == nullptr) {
        std::string feature = Sprintf("repo mirror on %s", models::DisplayName((*adapter)->Type()));
        return Error(errors::ZILError(errors::ErrorTypeGeneral, Sprintf("%s is not supported", feature),
                                      std::string(command)));
    }
    return mirrors;
}

// Target and service together, in this order, for the mirror operations.
struct MirrorCall {
    RepoTarget target;
    // Not owned: nothing here deletes it. prepareMirrorCall hands out a MirrorCall only after
    // mirrorService has ruled out null, so callers use it without a check.
    service::RepoMirrorService* mirrors = nullptr;
};

// Resolves the target before asking for the service, so a missing owner or repo is reported first,
// even on a forge without mirrors. Errors from either step are passed on unchanged, since both
// helpers have already given them their final form.
Result<MirrorCall> prepareMirrorCall(app::App& app, const std::string& owner, const std::string& repo,
                                     std::string_view command) {
    // The host check is reported under the general name "repo mirror" for all mirror operations;
    // the specific command name is used from the service lookup on.
    auto target = resolveRepoTarget(app, owner, repo, "repo mirror");
    if (!target) {
        return target.error();
    }
    auto mirrors = mirrorService(app, command);
    if (!mirrors) {
        return mirrors.error();
    }
    return MirrorCall{std::move(*target), *mirrors};
}

}  // namespace

Result<models::Repository> ExecuteRepoView(const Context& ctx, app::App& app, const std::string& owner,
                                           const std::string& repo) {
    // Checked before the adapter is fetched, so a bad owner/repo is reported whatever the state of
    // the connection.
    auto target = resolveRepoTarget(app, owner, repo, "repo view");
    if (!target) {
        return target.error();
    }
    auto adapter = connectedAdapter(app, "repo view");
    if (!adapter) {
        return adapter.error();
    }
    auto found = (*adapter)->Repo().Get(ctx, target->owner, target->repo);
    if (!found) {
        return wrapFailure(
            found.error(), "repo view",
            Sprintf("Check if the repository %s/%s exists and you have access to it", target->owner, target->repo));
    }
    return found;
}

Result<std::vector<models::Repository>> ExecuteRepoList(const Context& ctx, app::App& app, int64_t limit,
                                                        const std::string& owner) {
    auto adapter = connectedAdapter(app, "repo list");
    if (!adapter) {
        return adapter.error();
    }
    models::RepoListOptions opts;
    // Passed on even when empty: unlike ExecuteRepoView, there is no fallback to the App's owner,
    // because empty has its own meaning for a list.
    opts.Owner = owner;
    opts.Limit = limit;
    auto repos = (*adapter)->Repo().List(ctx, opts);
    if (!repos) {
        return wrapFailure(repos.error(), "repo list");
    }
    return atMost(std::move(repos), limit);
}

Result<models::Repository> ExecuteRepoCreate(const Context& ctx, app::App& app, const models::RepoCreateOptions& opts) {
    // The one field checked here; the rest of opts reaches the service as the caller filled it.
    if (opts.Name.empty()) {
        return validationError("repository name is required", "name");
    }
    auto adapter = connectedAdapter(app, "repo create");
    if (!adapter) {
        return adapter.error();
    }
    auto created = (*adapter)->Repo().Create(ctx, opts);
    if (!created) {
        return wrapFailure(created.error(), "repo create");
    }
    return created;
}

Result<std::vector<models::RepoMirror>> ExecuteRepoMirrorList(const Context& ctx, app::App& app,
                                                              const std::string& owner, const std::string& repo,
                                                              int64_t limit, int64_t page) {
    auto call = prepareMirrorCall(app, owner, repo, "repo mirror list");
    if (!call) {
        return call.error();
    }
    models::RepoMirrorListOptions opts;
    // limit and page go to the service together; limit is applied once more to the returned page
    // at the end.
    opts.Limit = limit;
    opts.Page = page;
    auto mirrors = call->mirrors->ListPushMirrors(ctx, call->target.owner, call->target.repo, opts);
    if (!mirrors) {
        return wrapFailure(mirrors.error(), "repo mirror list",
                           Sprintf("Check if the repository %s/%s exists and you have admin access",
                                   call->target.owner, call->target.repo));
    }
    return atMost(std::move(mirrors), limit);
}

// The order matters: the address and interval are checked before the target and service are looked
// up, and credentials are settled before the one call that changes the forge. A failure in any of
// these steps therefore leaves no mirror behind.
Result<models::RepoMirror> ExecuteRepoMirrorAdd(const Context& ctx, app::App& app, const RepoMirrorAddParams& params,
                                                bool* withoutCredentials) {
    if (params.URL.empty()) {
        return validationError("git remote repository URL is required", "url");
    }
    // The forge would store and show the address with them: they go in --username and --password.
    if (auto parsed = config::parseURL(params.URL); parsed && !parsed->User.empty()) {
        return validationError("mirror address must not contain credentials; give the user name and password separately",
                               "url");
    }
    // The default is filled in before validation, so the value checked is exactly the value sent
    // in opts.Interval.
    const std::string interval = params.Interval.empty() ? std::string(kDefaultMirrorInterval) : params.Interval;
    if (Error err = validateRepoMirrorInterval(interval)) {
        return err;
    }
    auto call = prepareMirrorCall(app, params.Owner, params.Repo, "repo mirror add");
    if (!call) {
        return call.error();
    }
    RepoMirrorCredentials credentials{params.Username, params.Password};
    // Decides how a missing login is treated later. With none of the three given, an https mirror
    // with no stored login is created without credentials; with, say, DestAccount "bob" and no
    // token for bob, the command fails instead.
    const bool explicitChoice = !params.AuthFrom.empty() || !params.DestAccount.empty() || !params.Username.empty();
    // Both branches need an empty password. A given password skips them, so the store is not
    // consulted and Username and Password are sent as typed.
    if (params.Password.empty() && !repoMirrorTakesStoredCredentials(params.URL)) {
        // A stored token would be pushed in clear text (http://, git://) or is of no use (ssh).
        // Asked for explicitly, that is an error; otherwise the mirror goes without credentials.
        if (!params.AuthFrom.empty() || !params.DestAccount.empty()) {
            return validationError(
                "stored credentials are only sent to https:// mirror addresses; use an https:// "
                "URL, or give --username with --password",
                "url");
        }
    } else if (params.Password.empty()) {
        const std::string host = repoMirrorCredentialHost(params.URL, params.AuthFrom);
        auto stored = resolveRepoMirrorStoredAuth(app.GetAuth(), host, params.DestAccount, params.Username,
                                                  explicitChoice);
        if (!stored) {
            return stored.error();
        }
        // Replaces the whole pair, so the user name always belongs to the token it is sent with.
        credentials = std::move(*stored);
    }
    models::RepoMirrorCreateOptions opts;
    opts.RemoteAddress = params.URL;
    opts.RemoteUsername = credentials.Username;
    opts.RemotePassword = credentials.Password;
    opts.Interval = interval;
    opts.SyncOnCommit = params.SyncOnCommit;
    auto mirror = call->mirrors->CreatePushMirror(ctx, call->target.owner, call->target.repo, opts);
    if (!mirror) {
        return wrapFailure(mirror.error(), "repo mirror add",
                           "Check the remote URL, authorization fields, and repository admin permissions");
    }
    // Written only after the mirror was created; on any error the caller's flag keeps its old
    // value, so it should be read only on success.
    if (withoutCredentials != nullptr) {
        auto parsed = config::parseURL(config::trimSpace(params.URL));
        const bool web = parsed && (parsed->Scheme == "https" || parsed->Scheme == "http");
        *withoutCredentials = web && opts.RemotePassword.empty();
    }
    return mirror;
}

Error ExecuteRepoMirrorRemove(const Context& ctx, app::App& app, const std::string& owner, const std::string& repo,
                              const std::string& remoteName) {
    auto call = prepareMirrorCall(app, owner, repo, "repo mirror remove");
    if (!call) {
        return call.error();
    }
    // remoteName picks one push mirror of the repository and is passed on as given, so an unknown
    // name is left for the forge to report.
    if (Error err = call->mirrors->DeletePushMirror(ctx, call->target.owner, call->target.repo, remoteName)) {
        return wrapFailure(err, "repo mirror remove",
                           Sprintf("Check if push mirror %q exists on %s/%s", remoteName, call->target.owner,
                                   call->target.repo));
    }
    return {};
}

Error ExecuteRepoMirrorSync(const Context& ctx, app::App& app, const std::string& owner, const std::string& repo) {
    auto call = prepareMirrorCall(app, owner, repo, "repo mirror sync");
    if (!call) {
        return call.error();
    }
    // Takes no remote name: the request is for the repository as a whole, not for one of its push
    // mirrors.
    if (Error err = call->mirrors->SyncMirror(ctx, call->target.owner, call->target.repo)) {
        return wrapFailure(err, "repo mirror sync",
                           Sprintf("Check if %s/%s is a mirrored repository and you have admin access",
                                   call->target.owner, call->target.repo));
    }
    return {};
}

}  // namespace zil::executor
