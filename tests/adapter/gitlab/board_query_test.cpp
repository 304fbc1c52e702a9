// The board items query of GitLab issue boards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/gitlab/board.hpp"

namespace zil::adapter::gitlab {
namespace {

TEST(GitLabBoardQuery, Terms) {
    const models::BoardItem crash{.ID = "12", .Title = "Crash on Start", .Status = "Doing", .Number = 12};
    const models::BoardItem done{.ID = "3", .Title = "Docs", .Status = "done", .Number = 3};
    struct Case {
        std::string query;
        bool crash, done;
    };
    const std::vector<Case> cases = {
        {"", true, true},
        {"  \t ", true, true},
        {"is:open", true, true},
        {"is:open -status:Done", true, false},
        {"-status:\"DONE\"", true, false},
        {"status:doing", true, false},
        {"status:\\\"Doing\\\"", true, false},
        {"status:\"In Progress\"", false, false},  // split at the blank before the quotes are dropped
        {"#12", true, false},
        {"#012", false, false},
        {"#", false, false},
        {"crash", true, false},
        {"START doing", true, false},
        {"on doing", true, false},  // title and status are searched as one text
        {"start\tdocs", false, false},
        {"-crash", false, false},  // a minus before anything but status: is part of the text
        {"is:closed", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("query: " + c.query);
        EXPECT_EQ(matchesGitLabBoardQuery(crash, c.query), c.crash);
        EXPECT_EQ(matchesGitLabBoardQuery(done, c.query), c.done);
    }
    EXPECT_EQ(filterGitLabBoardItems({crash, done, crash}, "-status:done"),
              (std::vector<models::BoardItem>{crash, crash}));
}

}  // namespace
}  // namespace zil::adapter::gitlab
