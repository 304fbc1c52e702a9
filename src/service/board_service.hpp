#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "models/board.hpp"
#include "models/options.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// Boards (GitHub projects, GitLab issue boards); board and item ids are the forge's texts.
class BoardService {
public:
    virtual ~BoardService() = default;

    // Puts issue issueNumber of owner/repo on board boardID.
    virtual Error AddIssue(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view boardID,
                           int64_t issueNumber) = 0;
    // Board boardID with its lanes.
    virtual Result<models::Board> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                      std::string_view boardID) = 0;
    // The cards of board boardID matching opts.
    virtual Result<std::vector<models::BoardItem>> Items(const Context& ctx, std::string_view owner,
                                                         std::string_view repo, std::string_view boardID,
                                                         const models::BoardItemListOptions& opts) = 0;
    // The boards of owner/repo matching opts.
    virtual Result<std::vector<models::Board>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                                    const models::BoardListOptions& opts) = 0;
    // Moves card itemID of board boardID to the lane or status opts names.
    virtual Error MoveItem(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view boardID,
                           std::string_view itemID, const models::BoardMoveOptions& opts) = 0;
};

}  // namespace zil::service
