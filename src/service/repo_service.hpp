#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/options.hpp"
#include "models/repository.hpp"
#include "models/user.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// Repositories. A repository service may also implement RepoMirrorService (see
// repo_mirror_service.hpp); test for it with AsRepoMirrorService.
class RepoService {
public:
    virtual ~RepoService() = default;

    // The contributors of owner/repo.
    virtual Result<std::vector<models::User>> Contributors(const Context& ctx, std::string_view owner,
                                                           std::string_view repo) = 0;
    // Creates a repository (in opts.Org, or for the authenticated user when it is empty).
    virtual Result<models::Repository> Create(const Context& ctx, const models::RepoCreateOptions& opts) = 0;
    // Deletes owner/repo.
    virtual Error Delete(const Context& ctx, std::string_view owner, std::string_view repo) = 0;
    // Forks owner/repo into organisation org (empty: the authenticated user); returns the new fork.
    virtual Result<models::Repository> Fork(const Context& ctx, std::string_view owner, std::string_view repo,
                                            std::string_view org) = 0;
    // The repository owner/repo.
    virtual Result<models::Repository> Get(const Context& ctx, std::string_view owner, std::string_view repo) = 0;
    // The repositories of opts.Owner (empty: the authenticated user) matching opts.
    virtual Result<std::vector<models::Repository>> List(const Context& ctx, const models::RepoListOptions& opts) = 0;
    // Replaces all topics of owner/repo with topics.
    virtual Error SetTopics(const Context& ctx, std::string_view owner, std::string_view repo,
                            const std::vector<std::string>& topics) = 0;
    // The topics of owner/repo.
    virtual Result<std::vector<std::string>> Topics(const Context& ctx, std::string_view owner,
                                                    std::string_view repo) = 0;
};

}  // namespace zil::service
