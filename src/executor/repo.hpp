#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/options.hpp"
#include "models/repo_mirror.hpp"
#include "models/repository.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// Repositories; the App must be connected. owner/repo passed empty are taken from the App.
Result<models::Repository> ExecuteRepoView(const Context& ctx, app::App& app, const std::string& owner,
                                           const std::string& repo);
// owner empty: the signed-in user's repositories.
Result<std::vector<models::Repository>> ExecuteRepoList(const Context& ctx, app::App& app, int64_t limit,
                                                        const std::string& owner);
// Uses every field of opts; an empty Name is a validation error.
Result<models::Repository> ExecuteRepoCreate(const Context& ctx, app::App& app, const models::RepoCreateOptions& opts);

// Push mirrors. owner/repo passed empty are taken from the App.
Result<std::vector<models::RepoMirror>> ExecuteRepoMirrorList(const Context& ctx, app::App& app,
                                                              const std::string& owner, const std::string& repo,
                                                              int64_t limit, int64_t page);

// The parameters of `zil repo mirror add`. Password is a secret: never logged or printed.
struct RepoMirrorAddParams {
    std::string Owner{};
    std::string Repo{};
    std::string URL{};
    std::string Username{};
    std::string Password{};
    std::string AuthFrom{};     // auth host to read stored credentials from
    std::string DestAccount{};  // stored account to use
    std::string Interval{};     // empty: "8h0m0s"
    bool SyncOnCommit = false;
};
// withoutCredentials, when given, says whether the mirror of an http(s) address was created without
// a user name and password (none given nor stored for its host): it cannot push until they are set.
Result<models::RepoMirror> ExecuteRepoMirrorAdd(const Context& ctx, app::App& app, const RepoMirrorAddParams& params,
                                                bool* withoutCredentials = nullptr);
Error ExecuteRepoMirrorRemove(const Context& ctx, app::App& app, const std::string& owner, const std::string& repo,
                              const std::string& remoteName);
Error ExecuteRepoMirrorSync(const Context& ctx, app::App& app, const std::string& owner, const std::string& repo);

}  // namespace zil::executor
