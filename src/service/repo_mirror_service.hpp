#pragma once

#include <string_view>
#include <vector>

#include "models/options.hpp"
#include "models/repo_mirror.hpp"
#include "service/repo_service.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// Push mirrors of a repository: a second interface that a repository service may implement
// besides RepoService. Platform does not hand it out; callers ask the Repo() service:
//     if (auto* mirrors = AsRepoMirrorService(platform.Repo())) { ... }
class RepoMirrorService {
public:
    virtual ~RepoMirrorService() = default;

    // Adds a push mirror to owner/repo; returns it as the forge reports it.
    virtual Result<models::RepoMirror> CreatePushMirror(const Context& ctx, std::string_view owner,
                                                        std::string_view repo,
                                                        const models::RepoMirrorCreateOptions& opts) = 0;
    // Removes the push mirror whose remote name is remoteName.
    virtual Error DeletePushMirror(const Context& ctx, std::string_view owner, std::string_view repo,
                                   std::string_view remoteName) = 0;
    // The push mirrors of owner/repo.
    virtual Result<std::vector<models::RepoMirror>> ListPushMirrors(const Context& ctx, std::string_view owner,
                                                                    std::string_view repo,
                                                                    const models::RepoMirrorListOptions& opts) = 0;
    // Asks the forge to push all mirrors of owner/repo now.
    virtual Error SyncMirror(const Context& ctx, std::string_view owner, std::string_view repo) = 0;
};

// The push-mirror interface of repo, or nullptr when the repository service does not offer one.
// The pointer refers to the same object as repo and lives as long as it.
inline RepoMirrorService* AsRepoMirrorService(RepoService& repo) {
    return dynamic_cast<RepoMirrorService*>(&repo);
}

}  // namespace zil::service
