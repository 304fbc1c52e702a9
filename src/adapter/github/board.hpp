#pragma once

// GitHub boards are GitHub projects, reached by running gh (`gh project ...`): the REST API has
// no projects. Each operation builds a runner, gives it the adapter's host and token through the
// child's environment and decodes what gh prints.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cliwrapper/runner.hpp"
#include "service/board_service.hpp"
#include "util/secret.hpp"

namespace zil::adapter::github {

class BoardService final : public service::BoardService {
public:
    // host and token are the adapter's; newRunner empty: cliwrapper::NewCLIRunner.
    BoardService(std::string host, Secret token, cliwrapper::CLIRunnerFactory newRunner = {});

    Error AddIssue(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view boardID,
                   int64_t issueNumber) override;
    Result<models::Board> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                              std::string_view boardID) override;
    Result<std::vector<models::BoardItem>> Items(const Context& ctx, std::string_view owner, std::string_view repo,
                                                 std::string_view boardID,
                                                 const models::BoardItemListOptions& opts) override;
    Result<std::vector<models::Board>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                            const models::BoardListOptions& opts) override;
    // Sets the item's Status field to the option named opts.Status; ListID plays no part.
    Error MoveItem(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view boardID,
                   std::string_view itemID, const models::BoardMoveOptions& opts) override;

private:
    // gh's output for args, its failure wrapped under label.
    Result<std::string> run(const Context& ctx, std::string_view label, const std::vector<std::string>& args);

    std::string host_;
    Secret token_;
    cliwrapper::CLIRunnerFactory newRunner_;
};

// A failed gh run under label: "<label> failed: <err>", with the advice to grant the project
// scope when gh said the token lacks required scopes.
Error wrapGitHubBoardCLIError(std::string_view label, const Error& err);

}  // namespace zil::adapter::github
