#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/comment.hpp"
#include "models/issue.hpp"
#include "models/options.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// Issues of one repository; number is the per-repository issue number.
class IssueService {
public:
    virtual ~IssueService() = default;

    // Adds a comment with body to issue number; returns the comment as the forge stored it.
    virtual Result<models::Comment> AddComment(const Context& ctx, std::string_view owner, std::string_view repo,
                                               int64_t number, std::string_view body) = 0;
    // Closes issue number.
    virtual Error Close(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) = 0;
    // The comments of issue number.
    virtual Result<std::vector<models::Comment>> Comments(const Context& ctx, std::string_view owner,
                                                          std::string_view repo, int64_t number) = 0;
    // Opens an issue; returns it as created.
    virtual Result<models::Issue> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                         const models::IssueCreateOptions& opts) = 0;
    // Issue number; ErrNotFound or the forge's error when it does not exist.
    virtual Result<models::Issue> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                      int64_t number) = 0;
    // The issues matching opts.
    virtual Result<std::vector<models::Issue>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                                    const models::IssueListOptions& opts) = 0;
    // Reopens a closed issue.
    virtual Error Reopen(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number) = 0;
    // Replaces the assignees of issue number with the users named in assignees.
    virtual Error SetAssignees(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                               const std::vector<std::string>& assignees) = 0;
    // Replaces the labels of issue number with the labels named in labels.
    virtual Error SetLabels(const Context& ctx, std::string_view owner, std::string_view repo, int64_t number,
                            const std::vector<std::string>& labels) = 0;
    // Updates issue number from opts; returns it as updated.
    virtual Result<models::Issue> Update(const Context& ctx, std::string_view owner, std::string_view repo,
                                         int64_t number, const models::IssueCreateOptions& opts) = 0;
};

}  // namespace zil::service
