#pragma once

// GitLab issue boards over the REST API: boards and their lanes, the open issues of each label
// lane as cards, and moves by swapping the issue's lane labels.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/board.hpp"
#include "service/board_service.hpp"

namespace zil::adapter::gitlab {

class Adapter;

class BoardService final : public service::BoardService {
public:
    explicit BoardService(Adapter& a) : a_(a) {}

    // Moves the issue to the board's first label lane.
    Error AddIssue(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view boardID,
                   int64_t issueNumber) override;
    Result<models::Board> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                              std::string_view boardID) override;
    // The open issues of each label lane, in lane order (an issue in two lanes comes twice),
    // filtered by opts.Query (see filterGitLabBoardItems) and cut to opts.Limit.
    Result<std::vector<models::BoardItem>> Items(const Context& ctx, std::string_view owner, std::string_view repo,
                                                 std::string_view boardID,
                                                 const models::BoardItemListOptions& opts) override;
    Result<std::vector<models::Board>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                            const models::BoardListOptions& opts) override;
    // itemID is the issue number; the target is lane opts.ListID, else the lane named opts.Status.
    // The issue gets the target lane's label and loses the labels of the board's other lanes.
    Error MoveItem(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view boardID,
                   std::string_view itemID, const models::BoardMoveOptions& opts) override;

private:
    Adapter& a_;
};

// The items query: every white-space separated term must match. "is:open" always does;
// "status:X" matches a status equal to X, "-status:X" one that is not (any letter case; quotes and
// backslashes around X are dropped); "#N" the item number N; any other term a piece of the title
// and status (any letter case). A blank query keeps everything.
bool matchesGitLabBoardQuery(const models::BoardItem& item, std::string_view query);
std::vector<models::BoardItem> filterGitLabBoardItems(std::vector<models::BoardItem> items, std::string_view query);

}  // namespace zil::adapter::gitlab
