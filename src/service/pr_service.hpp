#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/comment.hpp"
#include "models/options.hpp"
#include "models/pull_request.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// Pull requests (GitLab: merge requests) of one repository. owner is the user, organisation,
// group path or workspace; number is the per-repository number.
class PRService {
public:
    virtual ~PRService() = default;

    // Adds a comment with body to pull request number; returns the comment as the forge stored it.
    virtual Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                               int64_t number, std::string_view body) = 0;
    // Closes pull request number without merging it.
    virtual Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) = 0;
    // The comments of pull request number.
    virtual Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner,
                                                          std::string_view repo, int64_t number) = 0;
    // Opens a pull request; returns it as created.
    virtual Result<models::PullRequest> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                               const models::PRCreateOptions& opts) = 0;
    // The unified diff of pull request number.
    virtual Result<std::string> Diff(const Context& ctx, std::string_view owner, std::string_view repo,
                                     int64_t number) = 0;
    // Pull request number; ErrNotFound or the forge's error when it does not exist.
    virtual Result<models::PullRequest> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                            int64_t number) = 0;
    // The pull requests matching opts.
    virtual Result<std::vector<models::PullRequest>> List(const Context& ctx, std::string_view owner,
                                                          std::string_view repo, const models::PRListOptions& opts) = 0;
    // Merges pull request number with opts.Method (empty: the forge's default).
    virtual Error Merge(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                        const models::PRMergeOptions& opts) = 0;
    // Reopens a closed pull request.
    virtual Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) = 0;
    // Requests reviews from the users named in reviewers.
    virtual Error RequestReview(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                                const std::vector<std::string>& reviewers) = 0;
    // Updates pull request number from opts (most forges apply only Title and Body); returns it as updated.
    virtual Result<models::PullRequest> Update(const Context& ctx, std::string_view owner, std::string_view repo,
                                               int64_t number, const models::PRCreateOptions& opts) = 0;
};

}  // namespace zil::service
