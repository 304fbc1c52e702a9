/*
 * Turns a result value into text by visiting the variant, each alternative taking one of four
 * routes. Scalars are converted on the spot, many records and lists are printed by a TablePrinter
 * into a string stream, and boards and board items go through small line-based formatters. What is
 * left falls to a recursive form that walks a record's declared fields and picks the text for each
 * by its kind at compile time. The helpers work only on their arguments and local strings, so no
 * state is kept between calls.
 */
#include "output/format_result.hpp"

#include <cstdio>
#include <sstream>
#include <type_traits>

#include "output/table.hpp"
#include "output/table_printer.hpp"
#include "util/time.hpp"

namespace zil::output {
namespace {

// Inherits the call operator of every lambda given, so std::visit chooses among them by ordinary
// overload resolution.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas; before C++20 an aggregate cannot do so
// without this guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Sign, two digits of hours and two of minutes; odd seconds are dropped. For -12600: 12600 / 3600
// = 3 and 12600 / 60 % 60 = 30, giving "-0330". The % 100 holds the hours to two digits, so the
// text fits buf.
void appendOffset(std::string& out, int32_t offset) {
    int32_t abs = offset < 0 ? -offset : offset;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%c%02d%02d", offset < 0 ? '-' : '+', abs / 3600 % 100, abs / 60 % 60);
    out += buf;
}

// The default text form of a value, field by field ("{1 bug ff0000 }" for a label).
template <class M>
void appendDefault(std::string& out, const M& value) {
    // Must be a constant: if constexpr then discards the other branches, which would not compile
    // for this M.
    constexpr models::ValueKind kind = models::KindOf<M>();
    using models::ValueKind;
    if constexpr (kind == ValueKind::Text) {
        out += value;
    } else if constexpr (kind == ValueKind::Integer) {
        out += std::to_string(value);
    } else if constexpr (kind == ValueKind::Flag) {
        out += value ? "true" : "false";
    } else if constexpr (kind == ValueKind::Time) {
        AppendDateTime(out, value);
        // Without this test a zero fraction would lose all its digits below and leave a lone '.'.
        if (value.nanos != 0) {
            // Adding 10^9 keeps the leading zeros: 50000000 becomes "1050000000", then "050000000"
            // without the first digit, then "05" once the trailing zeros are gone, so ".05" is
            // written.
            std::string frac = std::to_string(1'000'000'000 + value.nanos).substr(1);
            frac.erase(frac.find_last_not_of('0') + 1);
            out += '.';
            out += frac;
        }
        out += ' ';
        appendOffset(out, value.offset);
        out += ' ';
        // The second offset stands where a zone name would: 7200 ends in "+0200 +0200", 0 in
        // "+0000 UTC".
        if (value.offset == 0) {
            out += "UTC";
        } else {
            appendOffset(out, value.offset);
        }
    } else if constexpr (kind == ValueKind::Duration) {
        out += FormatDuration(value);
    } else if constexpr (kind == ValueKind::OptionalTime || kind == ValueKind::OptionalFlag ||
                         kind == ValueKind::NullableRecord) {
        // A present value looks the same as one that is not optional; only absence is marked.
        if (value) {
            appendDefault(out, *value);
        } else {
            out += "<nil>";
        }
    } else if constexpr (kind == ValueKind::RecordList || kind == ValueKind::TextList) {
        // Elements are not quoted, so a text containing a space cannot be told from two elements.
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += ' ';
            }
            appendDefault(out, value[i]);
        }
        out += ']';
    } else if constexpr (kind == ValueKind::TextMap) {
        out += "map[";
        bool first = true;
        for (const auto& [k, v] : value) {
            if (!first) {
                out += ' ';
            }
            first = false;
            out += k;
            out += ':';
            out += v;
        }
        out += ']';
    } else {
        out += '{';
        // A flag of its own is needed because out may already hold the text of enclosing values.
        // An empty field still gets its separator, which is why a record can end in " }".
        bool first = true;
        models::ForEachField<M>([&](const auto& field) {
            if (!first) {
                out += ' ';
            }
            first = false;
            appendDefault(out, field.get(value));
        });
        out += '}';
    }
}

// A positive number wins, as in "#7"; otherwise the board is known by its ID.
std::string boardRef(const models::Board& board) {
    return board.Number > 0 ? "#" + std::to_string(board.Number) : board.ID;
}

// Only value passes through AppendSingleLine. label is appended as it is, so callers give fixed
// text there and put record data in value.
void line(std::string& out, std::string_view label, std::string_view value) {
    out += label;
    AppendSingleLine(out, value);
    out += '\n';
}

// One line per board, such as "#7 Roadmap"; no boards give an empty string.
std::string formatBoards(const std::vector<models::Board>& boards) {
    std::string out;
    for (const auto& b : boards) {
        line(out, "", boardRef(b) + " " + b.Name);
    }
    return out;
}

std::string formatBoard(const models::Board& board) {
    std::string out;
    line(out, "Board ", boardRef(board));
    line(out, "  Name: ", board.Name);
    if (!board.URL.empty()) {
        line(out, "  URL: ", board.URL);
    }
    for (const auto& lane : board.Lists) {
        line(out, "  - ", lane.ID + " " + lane.Name);
    }
    return out;
}

// Number and lane lines appear only when the item has them, unlike in formatBoardItems, where each
// line has the same shape.
std::string formatBoardItem(const models::BoardItem& item) {
    std::string out;
    line(out, "Selected item: ", item.ID);
    line(out, "  Title: ", item.Title);
    if (item.Number > 0) {
        line(out, "  Issue: #", std::to_string(item.Number));
    }
    if (!item.Status.empty()) {
        line(out, "  Lane: ", item.Status);
    }
    return out;
}

std::string formatBoardItems(const std::vector<models::BoardItem>& items) {
    std::string out;
    for (const auto& item : items) {
        // Missing parts stay visible: number 0 and an empty status give "ID #0 Title []".
        line(out, "", item.ID + " #" + std::to_string(item.Number) + " " + item.Title + " [" + item.Status + "]");
    }
    return out;
}

// The table printer's output for value.
template <class T>
std::string table(const T& value, void (Printer::*print)(const T&)) {
    std::ostringstream out;
    // The method is called through a pointer to a virtual member of Printer, so TablePrinter's
    // override runs. T is deduced from both arguments of table, which makes a mismatch of value
    // and method a compile error.
    TablePrinter printer(out, false);
    (printer.*print)(value);
    return std::move(out).str();
}

template <class T>
std::string defaultText(const T& value) {
    std::string out;
    appendDefault(out, value);
    return out;
}

}  // namespace

std::string FormatResult(const ResultValue& value) {
    using namespace models;
    // Every lambda must return std::string, since std::visit needs one common type; hence the
    // explicit conversions. The generic lambda loses to an exact non-template match, so it takes
    // only what the others leave: a single label, organization, SSH key, gist or comment. A new
    // alternative in ResultValue would compile and land there silently.
    return std::visit(Overloaded{
                          [](const std::monostate&) { return std::string(); },
                          [](const std::string& text) { return text; },
                          [](int64_t n) { return std::to_string(n); },
                          [](bool b) { return std::string(b ? "true" : "false"); },
                          [](const PullRequest& v) { return table(v, &Printer::PrintPR); },
                          [](const std::vector<PullRequest>& v) { return table(v, &Printer::PrintPRList); },
                          [](const Issue& v) { return table(v, &Printer::PrintIssue); },
                          [](const std::vector<Issue>& v) { return table(v, &Printer::PrintIssueList); },
                          [](const Repository& v) { return table(v, &Printer::PrintRepo); },
                          [](const std::vector<Repository>& v) { return table(v, &Printer::PrintRepoList); },
                          [](const RepoMirror& v) { return table(v, &Printer::PrintRepoMirror); },
                          [](const std::vector<RepoMirror>& v) { return table(v, &Printer::PrintRepoMirrorList); },
                          [](const Pipeline& v) { return table(v, &Printer::PrintPipeline); },
                          [](const std::vector<Pipeline>& v) { return table(v, &Printer::PrintPipelineList); },
                          [](const Release& v) { return table(v, &Printer::PrintRelease); },
                          [](const std::vector<Release>& v) { return table(v, &Printer::PrintReleaseList); },
                          [](const std::vector<Label>& v) { return table(v, &Printer::PrintLabelList); },
                          [](const std::vector<Organization>& v) { return table(v, &Printer::PrintOrgList); },
                          [](const std::vector<SSHKey>& v) { return table(v, &Printer::PrintSSHKeyList); },
                          [](const std::vector<Gist>& v) { return table(v, &Printer::PrintGistList); },
                          [](const std::vector<Comment>& v) { return table(v, &Printer::PrintComments); },
                          [](const std::vector<Board>& v) { return formatBoards(v); },
                          [](const Board& v) { return formatBoard(v); },
                          [](const BoardItem& v) { return formatBoardItem(v); },
                          [](const std::vector<BoardItem>& v) { return formatBoardItems(v); },
                          [](const auto& v) { return defaultText(v); },
                      },
                      value);
}

}  // namespace zil::output
