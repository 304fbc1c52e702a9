#pragma once

// GitHub project operations of `zil project`: gh runs them by project number, with the auth
// store's token for the App's host in its environment. Independent of the board service.

#include <cstdint>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/fields.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

struct ProjectBoard {
    std::string ID{};
    int64_t Number = 0;
    std::string Title{};
    std::string URL{};
};

struct ProjectItem {
    std::string ID{};
    std::string Title{};
    std::string URL{};
    std::string Status{};
    int64_t Number = 0;
    std::string ContentType{};
};

// owner: a login or "@me" (blank: "@me"). Every operation needs a connection to GitHub.
Result<ProjectBoard> ExecuteProjectBoard(const Context& ctx, app::App& app, const std::string& owner, int64_t number);
Result<std::vector<ProjectItem>> ExecuteProjectItems(const Context& ctx, app::App& app, const std::string& owner,
                                                     int64_t number, int64_t limit, const std::string& query);
// Adds issue issueNumber of the App's repository.
Error ExecuteProjectAddIssue(const Context& ctx, app::App& app, const std::string& owner, int64_t number,
                             int64_t issueNumber);
// Sets the item's Status field to the option named status.
Error ExecuteProjectMove(const Context& ctx, app::App& app, const std::string& owner, int64_t number,
                         const std::string& itemID, const std::string& status);
// The first item matching query (blank: "is:open -status:Done"); moved to moveTo first when that
// is not blank. Fails with "no matching project items found".
Result<ProjectItem> ExecuteProjectNext(const Context& ctx, app::App& app, const std::string& owner, int64_t number,
                                       int64_t limit, const std::string& query, const std::string& moveTo);

}  // namespace zil::executor

namespace zil::models {

template <>
struct Fields<executor::ProjectBoard> {
    static constexpr std::string_view kRecordName = "ProjectBoard";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(executor::ProjectBoard, ID).Named("id"),
        ZIL_FIELD(executor::ProjectBoard, Number).Named("number"),
        ZIL_FIELD(executor::ProjectBoard, Title).Named("title"),
        ZIL_FIELD(executor::ProjectBoard, URL).Named("url").OmitEmpty());
    // clang-format on
};

template <>
struct Fields<executor::ProjectItem> {
    static constexpr std::string_view kRecordName = "ProjectItem";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(executor::ProjectItem, ID).Named("id"),
        ZIL_FIELD(executor::ProjectItem, Title).Named("title"),
        ZIL_FIELD(executor::ProjectItem, URL).Named("url").OmitEmpty(),
        ZIL_FIELD(executor::ProjectItem, Status).Named("status").OmitEmpty(),
        ZIL_FIELD(executor::ProjectItem, Number).Named("number").OmitEmpty(),
        ZIL_FIELD(executor::ProjectItem, ContentType).Named("content_type").OmitEmpty());
    // clang-format on
};

}  // namespace zil::models
