/*
 * Maps GitLab issue boards onto the service's board model, where an issue counts as a card in a
 * lane because it carries that lane's label. The BoardService methods check owner, repo and ids
 * before the first request, then read JSON into the wire records and convert those to models.
 * Moving and adding a card both end in moveToList, which swaps labels on the issue and does not
 * touch the board. Listing cards runs the other way: it asks for the open issues of each label
 * lane, then filters and cuts the result locally. No state is kept between calls beyond the
 * adapter whose client sends the requests.
 */
#include "adapter/gitlab/board.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "adapter/gitlab/adapter.hpp"
#include "adapter/gitlab/convert.hpp"
#include "adapter/rest/calls.hpp"
#include "models/domain_errors.hpp"
#include "util/format.hpp"
#include "wire/document.hpp"

namespace zil::adapter::gitlab {
namespace {

// ---- wire records ----

struct BoardLabelWire {
    int64_t id = 0;
    std::string name;
};
struct BoardUserWire {
    std::string username;
};
struct BoardMilestoneWire {
    std::string title;
};
// One lane. Which of the three optionals is set tells what the lane is based on;
// convertGitLabBoardList tests them in the order label, assignee, milestone and takes the first it
// finds.
struct BoardListWire {
    int64_t id = 0;
    int64_t position = 0;
    std::optional<BoardLabelWire> label;
    std::optional<BoardUserWire> assignee;
    std::optional<BoardMilestoneWire> milestone;
};
struct BoardWire {
    int64_t id = 0;
    std::string name;
    std::vector<BoardListWire> lists;
};

// clang-format off
inline constexpr auto kBoardLabel = wire::record<BoardLabelWire>(
    wire::field<&BoardLabelWire::id>("id"),
    wire::field<&BoardLabelWire::name>("name"));
inline constexpr auto kBoardUser = wire::record<BoardUserWire>(
    wire::field<&BoardUserWire::username>("username"));
inline constexpr auto kBoardMilestone = wire::record<BoardMilestoneWire>(
    wire::field<&BoardMilestoneWire::title>("title"));
// Later request paths are built from the lane id, so it is marked required. The other fields may
// keep their defaults, which the conversion copes with.
inline constexpr auto kBoardList = wire::record<BoardListWire>(
    wire::field<&BoardListWire::id>("id").required(),
    wire::field<&BoardListWire::position>("position"),
    wire::field<&BoardListWire::label>("label", kBoardLabel),
    wire::field<&BoardListWire::assignee>("assignee", kBoardUser),
    wire::field<&BoardListWire::milestone>("milestone", kBoardMilestone));
// The lanes come nested in the board object, so Get fills them without a second request. List
// decodes them as well but does not pass them on.
inline constexpr auto kBoard = wire::record<BoardWire>(
    wire::field<&BoardWire::id>("id").required(),
    wire::field<&BoardWire::name>("name"),
    wire::field<&BoardWire::lists>("lists", kBoardList));
// clang-format on

// ---- requests ----

rest::Path boardsPath(std::string_view owner, std::string_view repo) {
    // Has no trailing slash: callers append "/" and the board number, then "/lists" where they
    // want lanes.
    return "projects/" + ProjectPath(owner, repo) + "/boards";
}

// The record of a GET's JSON object answer.
template <class T, size_t N>
Result<T> getObject(Client& c, const Context& ctx, rest::Path path, const wire::Record<T, N>& rec) {
    return rest::callRecord(c, ctx, Call{.method = "GET", .path = std::move(path)}, rec);
}

// The records of a GET's JSON array answer.
template <class T, size_t N>
Result<std::vector<T>> getList(Client& c, const Context& ctx, rest::Path path, Query query,
                               const wire::Record<T, N>& rec) {
    return rest::callList(c, ctx, Call{.method = "GET", .path = std::move(path), .query = std::move(query)}, rec);
}

// A decimal id (digits only, optional sign), or nullopt.
std::optional<int64_t> decimalID(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // A lone sign has no digits and is refused. The cap of 18 digits keeps the sum below 10^18,
    // well inside int64_t, so the loop needs no overflow check; a 19-digit number is refused even
    // if it would fit.
    if (i == text.size() || text.size() - i > 18) {
        return std::nullopt;
    }
    int64_t n = 0;
    for (; i < text.size(); ++i) {
        // The cast matters because isdigit is undefined for negative char values, which bytes of
        // non-ASCII text can have.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
        // For "-42" the loop starts at index 1, n goes 4, then 42, and the return below applies
        // the sign, giving -42. "+42" gives 42.
        n = n * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -n : n;
}

// An empty Error means success and tests false, so callers write "if (auto err =
// checkProject(...))" and return early.
Error checkProject(std::string_view owner, std::string_view repo) {
    if (owner.empty() || repo.empty()) {
        return NewError("owner and repo are required");
    }
    return {};
}

// Turns the caller's board id into the number used in paths, with the rejected text quoted in the
// error. Text such as "abc", "" or "12a" fails here, before a request is made.
Result<int64_t> boardNumber(std::string_view boardID) {
    auto n = decimalID(boardID);
    if (!n) {
        return Errorf("invalid board id %q", boardID);
    }
    return *n;
}

// Flattens a lane to one Name, whatever it is based on. LabelName is filled for label lanes alone,
// and other code relies on that: AddIssue looks for a non-empty LabelName, and moveToList compares
// issue labels with it.
models::BoardList convertGitLabBoardList(const BoardListWire& l) {
    models::BoardList out;
    out.ID = std::to_string(l.id);
    out.Position = l.position;
    if (l.label) {
        out.Name = l.label->name;
        out.LabelName = l.label->name;
        out.LabelID = std::to_string(l.label->id);
        out.ListType = "label";
    } else if (l.assignee) {
        out.Name = l.assignee->username;
        out.ListType = "assignee";
    } else if (l.milestone) {
        out.Name = l.milestone->title;
        out.ListType = "milestone";
    }
    // Covers a lane with no label, assignee or milestone, and one whose name came back empty: lane
    // 7 is then called "list-7". ListType stays empty in the first case.
    if (out.Name.empty()) {
        out.Name = Sprintf("list-%d", l.id);
    }
    return out;
}

// Leaves Lists empty. Get adds the lanes afterwards, while boards returned by List have none.
models::Board convertBoard(const BoardWire& b) {
    models::Board out;
    out.ID = std::to_string(b.id);
    out.Number = b.id;
    out.Name = b.name;
    out.Platform = models::PlatformGitLab;
    return out;
}

// The lanes of board n; a failure leaves none.
std::vector<models::BoardList> issueBoardListsFromIssueBoard(Client& c, const Context& ctx, const rest::Path& boards,
                                                             int64_t n) {
    auto lists = getList(c, ctx, boards + "/" + std::to_string(n) + "/lists", {}, kBoardList);
    std::vector<models::BoardList> out;
    if (lists) {
        for (const auto& l : *lists) {
            out.push_back(convertGitLabBoardList(l));
        }
    }
    return out;
}

// Moves issue iid of the project to lane listID of board n. lanes are the board's lanes when the
// caller has them already: the board's lane list is fetched at most once per move.
Error moveToList(Client& c, const Context& ctx, std::string_view owner, std::string_view repo, int64_t n, int64_t iid,
                 int64_t listID, std::optional<std::vector<models::BoardList>> lanes) {
    const rest::Path boards = boardsPath(owner, repo);
    // The target lane is fetched by its id even when lanes were passed in, so an id that does not
    // belong to this board fails here, before the issue is changed.
    auto target = getObject(c, ctx, boards + "/" + std::to_string(n) + "/lists/" + std::to_string(listID), kBoardList);
    if (!target) {
        return target.error();
    }
    // A move is expressed purely as a label change, so a lane based on an assignee or a milestone
    // has nothing to add to the issue.
    if (!target->label) {
        return models::NotSupported(models::PlatformGitLab, "moving cards to non-label board lists");
    }
    const rest::Path issuePath = "projects/" + ProjectPath(owner, repo) + "/issues/" + std::to_string(iid);
    // The issue's current labels decide what to remove, so this read has to come before the PUT.
    auto issue = getObject(c, ctx, issuePath, records::kIssue);
    if (!issue) {
        return issue.error();
    }
    // A reference into target, which therefore has to outlive the request body built below.
    const std::string& targetLabel = target->label->name;
    std::vector<std::string> remove;
    // An issue without labels has no old lane to leave, so the lane request is skipped and remove
    // stays empty.
    if (!issue->Labels.empty()) {
        if (!lanes) {
            lanes = issueBoardListsFromIssueBoard(c, ctx, boards, n);
        }
        for (const auto& issueLabel : issue->Labels) {
            const std::string& label = issueLabel.Name;
            const bool onBoard = std::any_of(lanes->begin(), lanes->end(),
                                             [&](const models::BoardList& l) { return l.LabelName == label; });
            if (onBoard && label != targetLabel) {
                remove.push_back(label);
            }
        }
    }
    std::string removeText;
    for (const auto& label : remove) {
        removeText += (removeText.empty() ? "" : ",") + label;
    }
    // Adding and removing go in one PUT, so there is no step in between at which the issue sits in
    // no lane or in two.
    nlohmann::json body{{"add_labels", targetLabel}, {"remove_labels", removeText}};
    // By default dump throws on invalid UTF-8. The replace handler puts U+FFFD in place of the bad
    // bytes, so a broken label name cannot raise an exception here.
    Call put{.method = "PUT",
             .path = issuePath,
             .jsonBody = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    auto r = c.Do(ctx, put);
    return r ? Error() : r.error();
}

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    // Taking unsigned char keeps tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return out;
}

// Strips quotes and backslashes from both ends but not from the middle, so a value that still
// carries shell escaping, such as \"Doing\", becomes Doing.
std::string trimQuotes(std::string_view s) {
    auto quoteOrSlash = [](char ch) { return ch == '"' || ch == '\\'; };
    while (!s.empty() && quoteOrSlash(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && quoteOrSlash(s.back())) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// Tests one term without whitespace. The prefixes are case-sensitive while the values are not:
// "status:doing" matches lane Doing, but "Status:doing" is looked up as plain text in title and
// status.
bool matchesTerm(const models::BoardItem& item, std::string_view term) {
    // Holds for all cards because Items requests issues in state opened and no others.
    if (term == "is:open") {
        return true;
    }
    if (term.starts_with("-status:")) {
        return lowerASCII(item.Status) != lowerASCII(trimQuotes(term.substr(8)));
    }
    if (term.starts_with("status:")) {
        return lowerASCII(item.Status) == lowerASCII(trimQuotes(term.substr(7)));
    }
    if (term.starts_with("#")) {
        // Compares as text, so "#12" matches issue 12 but neither 120 nor "#012".
        return std::to_string(item.Number) == term.substr(1);
    }
    return lowerASCII(item.Title + " " + item.Status).find(lowerASCII(term)) != std::string::npos;
}

}  // namespace

// Splits the query at whitespace and requires all terms to match, stopping at the first that does
// not. "status:doing login" keeps cards in Doing that have "login" in the title or status. An
// empty or blank query has no terms and matches everything.
bool matchesGitLabBoardQuery(const models::BoardItem& item, std::string_view query) {
    size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && std::isspace(static_cast<unsigned char>(query[i]))) {
            ++i;
        }
        size_t j = i;
        while (j < query.size() && !std::isspace(static_cast<unsigned char>(query[j]))) {
            ++j;
        }
        // j equals i when only trailing whitespace was left; there is no term to test then.
        if (j > i && !matchesTerm(item, query.substr(i, j - i))) {
            return false;
        }
        i = j;
    }
    return true;
}

// Takes the items by value and erases in place, so the order of the remaining cards is unchanged
// and callers can move their vector in.
std::vector<models::BoardItem> filterGitLabBoardItems(std::vector<models::BoardItem> items, std::string_view query) {
    std::erase_if(items, [&](const models::BoardItem& item) { return !matchesGitLabBoardQuery(item, query); });
    return items;
}

Result<std::vector<models::Board>> BoardService::List(const Context& ctx, std::string_view owner, std::string_view repo,
                                                      const models::BoardListOptions&) {
    if (auto err = checkProject(owner, repo)) {
        return err;
    }
    auto boards = getList(a_.client(), ctx, boardsPath(owner, repo), {}, kBoard);
    if (!boards) {
        return boards.error();
    }
    std::vector<models::Board> out;
    for (const auto& b : *boards) {
        out.push_back(convertBoard(b));
    }
    return out;
}

Result<models::Board> BoardService::Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                        std::string_view boardID) {
    if (auto err = checkProject(owner, repo)) {
        return err;
    }
    auto n = boardNumber(boardID);
    if (!n) {
        return n.error();
    }
    auto b = getObject(a_.client(), ctx, boardsPath(owner, repo) + "/" + std::to_string(*n), kBoard);
    if (!b) {
        return b.error();
    }
    models::Board out = convertBoard(*b);
    for (const auto& l : b->lists) {
        out.Lists.push_back(convertGitLabBoardList(l));
    }
    return out;
}

// Builds cards lane by lane, in the order the lanes arrive. An issue with the labels of two lanes
// is returned twice, once with each Status. A failed request for one lane fails the whole call, so
// a partial board is not mistaken for a full one.
Result<std::vector<models::BoardItem>> BoardService::Items(const Context& ctx, std::string_view owner,
                                                           std::string_view repo, std::string_view boardID,
                                                           const models::BoardItemListOptions& opts) {
    if (auto err = checkProject(owner, repo)) {
        return err;
    }
    auto n = boardNumber(boardID);
    if (!n) {
        return n.error();
    }
    auto lanes =
        getList(a_.client(), ctx, boardsPath(owner, repo) + "/" + std::to_string(*n) + "/lists", {}, kBoardList);
    if (!lanes) {
        return lanes.error();
    }
    std::vector<models::BoardItem> items;
    const rest::Path issuesPath = "projects/" + ProjectPath(owner, repo) + "/issues";
    for (const auto& lane : *lanes) {
        // Issues are found by label, so lanes of another kind yield no cards.
        if (!lane.label || lane.label->name.empty()) {
            continue;
        }
        auto issues =
            getList(a_.client(), ctx, issuesPath, {{"state", "opened"}, {"labels", lane.label->name}}, records::kIssue);
        if (!issues) {
            return issues.error();
        }
        for (const auto& issue : *issues) {
            models::BoardItem item;
            // The issue number as text, the form that MoveItem parses from itemID.
            item.ID = std::to_string(issue.Number);
            item.Title = issue.Title;
            item.URL = issue.URL;
            item.Status = lane.label->name;
            item.Number = issue.Number;
            item.Owner = std::string(owner);
            item.Repo = std::string(repo);
            item.ContentType = "Issue";
            item.Platform = models::PlatformGitLab;
            items.push_back(std::move(item));
        }
    }
    items = filterGitLabBoardItems(std::move(items), opts.Query);
    if (opts.Limit > 0 && items.size() > static_cast<size_t>(opts.Limit)) {
        items.resize(static_cast<size_t>(opts.Limit));
    }
    return items;
}

// The target lane comes from ListID if given, otherwise from Status; with both set, Status is
// ignored.
Error BoardService::MoveItem(const Context& ctx, std::string_view owner, std::string_view repo,
                             std::string_view boardID, std::string_view itemID, const models::BoardMoveOptions& opts) {
    if (auto err = checkProject(owner, repo)) {
        return err;
    }
    auto n = boardNumber(boardID);
    if (!n) {
        return n.error();
    }
    auto iid = decimalID(itemID);
    if (!iid) {
        return Errorf("invalid issue/item id %q", itemID);
    }
    std::optional<std::vector<models::BoardList>> lanes;
    int64_t listID = 0;
    if (!opts.ListID.empty()) {
        auto id = decimalID(opts.ListID);
        if (!id) {
            return Errorf("invalid target list id %q", opts.ListID);
        }
        listID = *id;
    } else {
        if (opts.Status.empty()) {
            return NewError("target list id or status is required");
        }
        // Kept and handed on, so that moveToList need not fetch the lanes again. In the ListID
        // branch lanes stays nullopt and moveToList fetches them if the issue has labels.
        lanes = issueBoardListsFromIssueBoard(a_.client(), ctx, boardsPath(owner, repo), *n);
        auto lane = std::find_if(lanes->begin(), lanes->end(),
                                 [&](const models::BoardList& l) { return l.Name == opts.Status; });
        if (lane == lanes->end()) {
            return Errorf("board lane %q not found", opts.Status);
        }
        listID = *decimalID(lane->ID);
    }
    return moveToList(a_.client(), ctx, owner, repo, *n, *iid, listID, std::move(lanes));
}

// Puts an existing issue on the board by giving it the label of the first label-backed lane, in
// the order received; Position is not consulted. An issue already in another lane of this board is
// moved out of it.
Error BoardService::AddIssue(const Context& ctx, std::string_view owner, std::string_view repo,
                             std::string_view boardID, int64_t issueNumber) {
    if (auto err = checkProject(owner, repo)) {
        return err;
    }
    auto n = boardNumber(boardID);
    if (!n) {
        return n.error();
    }
    auto lanes = issueBoardListsFromIssueBoard(a_.client(), ctx, boardsPath(owner, repo), *n);
    auto lane =
        std::find_if(lanes.begin(), lanes.end(), [](const models::BoardList& l) { return !l.LabelName.empty(); });
    if (lane == lanes.end()) {
        return models::NotSupported(models::PlatformGitLab, "board add-issue without a label-backed lane");
    }
    const int64_t listID = *decimalID(lane->ID);
    return moveToList(a_.client(), ctx, owner, repo, *n, issueNumber, listID, std::move(lanes));
}

}  // namespace zil::adapter::gitlab
