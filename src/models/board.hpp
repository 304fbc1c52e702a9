#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/fields.hpp"
#include "models/platform.hpp"

namespace zil::models {

// One lane of a board. LabelID and LabelName name the label behind a label lane; ListType
// is the forge's lane kind.
struct BoardList {
    std::string ID{};
    std::string Name{};
    int64_t Position = 0;
    std::string LabelID{};
    std::string LabelName{};
    std::string ListType{};
    int64_t IssueCount = 0;

    friend bool operator==(const BoardList&, const BoardList&) = default;
};

template <>
struct Fields<BoardList> {
    static constexpr std::string_view kRecordName = "BoardList";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(BoardList, ID).Named("id"),
        ZIL_FIELD(BoardList, Name).Named("name"),
        ZIL_FIELD(BoardList, Position).Named("position").OmitEmpty(),
        ZIL_FIELD(BoardList, LabelID).Named("label_id").OmitEmpty(),
        ZIL_FIELD(BoardList, LabelName).Named("label_name").OmitEmpty(),
        ZIL_FIELD(BoardList, ListType).Named("list_type").OmitEmpty(),
        ZIL_FIELD(BoardList, IssueCount).Named("issue_count").OmitEmpty());
    // clang-format on
};

// A board (GitLab issue board) or project (GitHub project, where ID is the node id and
// Number the project number). Lists holds the lanes in board order.
struct Board {
    std::string ID{};
    int64_t Number = 0;
    std::string Name{};
    std::string URL{};
    std::vector<BoardList> Lists{};
    PlatformType Platform{};

    friend bool operator==(const Board&, const Board&) = default;
};

template <>
struct Fields<Board> {
    static constexpr std::string_view kRecordName = "Board";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Board, ID).Named("id"),
        ZIL_FIELD(Board, Number).Named("number").OmitEmpty(),
        ZIL_FIELD(Board, Name).Named("name"),
        ZIL_FIELD(Board, URL).Named("url").OmitEmpty(),
        ZIL_FIELD(Board, Lists).Named("lists").OmitEmpty(),
        ZIL_FIELD(Board, Platform).Named("platform").OmitEmpty());
    // clang-format on
};

// A card on a board. Status is the lane or status the card is in; ContentType what the
// card holds, as the forge names it; Number the issue or pull request number.
struct BoardItem {
    std::string ID{};
    std::string Title{};
    std::string URL{};
    std::string Status{};
    int64_t Number = 0;
    std::string Owner{};
    std::string Repo{};
    std::string ContentType{};
    PlatformType Platform{};

    friend bool operator==(const BoardItem&, const BoardItem&) = default;
};

template <>
struct Fields<BoardItem> {
    static constexpr std::string_view kRecordName = "BoardItem";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(BoardItem, ID).Named("id"),
        ZIL_FIELD(BoardItem, Title).Named("title"),
        ZIL_FIELD(BoardItem, URL).Named("url").OmitEmpty(),
        ZIL_FIELD(BoardItem, Status).Named("status").OmitEmpty(),
        ZIL_FIELD(BoardItem, Number).Named("number").OmitEmpty(),
        ZIL_FIELD(BoardItem, Owner).Named("owner").OmitEmpty(),
        ZIL_FIELD(BoardItem, Repo).Named("repo").OmitEmpty(),
        ZIL_FIELD(BoardItem, ContentType).Named("content_type").OmitEmpty(),
        ZIL_FIELD(BoardItem, Platform).Named("platform").OmitEmpty());
    // clang-format on
};

}  // namespace zil::models
